#pragma once
// What the main window offers beyond the monitor itself: the round-trip latency window, the
// integrity test window, sending
// a .syx file, saving the received system-exclusive messages and the log, and the tempo of an
// incoming MIDI clock beside each input's counter. The window feeds it every event it takes
// from an input and tells it when the log is cleared.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>

#include "app/ClockTempoMeter.h"
#include "app/SyxFile.h"
#include "ui/frmIntegrity.h"
#include "ui/frmLatency.h"

class QLabel;

namespace sonvedra {

class TfmMain;
class TMyMidiEvent;

class TMonitorExtras : public QObject {
    Q_OBJECT
public:
    static constexpr int TempoClearMs = int(TClockTempoMeter::ClearAfterUs / 1000);

    explicit TMonitorExtras(TfmMain& window);

    // An event just taken from input `input` (1 or 2), before it is logged.
    void EventTaken(int input, const TMyMidiEvent& event) noexcept;
    // "Effacer": the received system-exclusive messages start afresh with the log.
    void LogCleared() noexcept;

    const TSysexStore& SysexStore() const { return FSysex; }
    // The latency window, once opened.
    TfmLatency* LatencyWindow() const { return FLatency; }
    // The integrity test window, once opened.
    TfmIntegrity* IntegrityWindow() const { return FIntegrity; }

    // The menu commands.
    void ActToolsLatencyExecute() noexcept;
    void ActToolsIntegrityExecute() noexcept;
    void ActFileSendSyxExecute() noexcept;
    void ActFileSaveSysexExecute() noexcept;
    void ActFileSaveLogExecute() noexcept;

private:
    QLabel* TempoLabel(int input) const;
    void ClockTick(int input, const TMyMidiEvent& event);
    void ClearTempo(int input) noexcept;

    TfmMain& FWindow;
    QPointer<TfmLatency> FLatency;
    QPointer<TfmIntegrity> FIntegrity;
    TSysexStore FSysex;
    std::array<TClockTempoMeter, 2> FMeters;
    std::array<QTimer, 2> FTempoClear;
    std::array<QString, 2> FTempoHint; // the labels' own hints
};

} // namespace sonvedra
