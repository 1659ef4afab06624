#pragma once
// The round-trip latency window: Note On messages go out on MIDI Out one at a time and each
// is timed until it comes back on the chosen input. The run is driven by the receive path
// (MessageTaken) and a timer for each message's timeout; nothing waits in a loop.
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "app/LatencyProbe.h"
#include "ui_frmLatency.h"

namespace sonvedra {

class TMyMidiEvent;

class TfmLatency : public QWidget {
    Q_OBJECT
public:
    explicit TfmLatency(QWidget* parent = nullptr);

    // An event just taken from input `input` (1 or 2): a short message is timed as it
    // arrived (MessageTaken); system-exclusive messages and clock ticks are left alone.
    void EventTaken(int input, const TMyMidiEvent& event) noexcept;
    // A short message taken from input `input` (1 or 2) that arrived at `takenUs`
    // (LatencyReceiveTimeUs). The departure is asked from the output as the reply comes.
    // Messages of the other input, and any while no run is going, are left alone.
    void MessageTaken(int input, uint8_t status, uint8_t data1, uint8_t data2,
                      int64_t takenUs) noexcept;

    bool Running() const;
    const TLatencyProbe& Probe() const { return FProbe; }

    void btnStartClick() noexcept;
    void btnStopClick() noexcept;
    void btnCopyClick() noexcept;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SendNext();
    void ArmTimeout();
    void TimeoutDue() noexcept;
    void Settled();
    void ShowRunState();
    void ShowFigures();

    friend struct TFormAccess; // the tests' way to the form
    Ui::TfmLatency ui_;
    TLatencyProbe FProbe;
    QTimer FTimeout;
    int FInput = 1;
    bool FSendQueued = false;
};

} // namespace sonvedra
