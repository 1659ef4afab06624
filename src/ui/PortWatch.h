#pragma once
// Keeps the main window's device lists in step with the system and tells the transport's
// losses on the error LED's tool tip, without touching the window's own handlers: the main
// window calls WatchPorts once, with its controls.
class QComboBox;
class QWidget;

namespace sonvedra {

// Each time one of the lists is about to open (mouse press, F4, Alt+Up/Down, Space), it is
// filled afresh with the devices present now, the chosen device staying chosen while it is
// there. The LED's tool tip is written when it is about to show.
void WatchPorts(QComboBox* cbMIDIIn1, QComboBox* cbMIDIIn2, QComboBox* cbMIDIOut,
                QWidget* LedMidiErr);

// Another list that shows cbMIDIOut's entries (the bulk sender window's, on the same model):
// opening it reads the output devices afresh in the same way.
void WatchOutputList(QComboBox* list);

} // namespace sonvedra
