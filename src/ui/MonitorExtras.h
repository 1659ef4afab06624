#pragma once
// What the main window keeps beside the monitor itself: the received system-exclusive
// messages (Fichier > Enregistrer les SysEx reçus) and the tempo of an incoming MIDI clock
// beside each input's counter. The window feeds it every event it takes from an input and
// tells it when the log is cleared.
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>

#include "app/ClockTempoMeter.h"
#include "app/SyxFile.h"

class QLabel;

namespace sonvedra {

class TMyMidiEvent;

class TMonitorExtras : public QObject {
    Q_OBJECT
public:
    static constexpr int TempoClearMs = int(TClockTempoMeter::ClearAfterUs / 1000);

    // The tempo of input 1 shows on `tempo1`, that of input 2 on `tempo2`; both must outlive
    // this object.
    TMonitorExtras(QLabel& tempo1, QLabel& tempo2, QObject* parent);

    // An event just taken from input `input` (1 or 2), before it is logged.
    void EventTaken(int input, const TMyMidiEvent& event) noexcept;
    // "Effacer": the received system-exclusive messages start afresh with the log.
    void LogCleared() noexcept;

    const TSysexStore& SysexStore() const { return FSysex; }

private:
    QLabel& TempoLabel(int input) const;
    void ClockTick(int input, const TMyMidiEvent& event);
    void ClearTempo(int input) noexcept;

    std::array<QLabel*, 2> FTempoLabels;
    TSysexStore FSysex;
    std::array<TClockTempoMeter, 2> FMeters;
    std::array<QTimer, 2> FTempoClear;
    std::array<QString, 2> FTempoHint; // the labels' own hints
};

} // namespace sonvedra
