/*
 * Measures round trips one note at a time, with FProbe as the state machine and FTimeout bounding
 * the wait for each note. SendNext takes a note from the probe, sends it, records the send time
 * and arms the timer. The note is then settled by MessageTaken when it comes back or by TimeoutDue
 * when it does not; both lead to Settled, which moves the bar and calls SendNext again until the
 * probe is Finished. Handlers check the probe's state first, so late or foreign events do not
 * disturb a run.
 */
#include "ui/frmLatency.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <exception>

#include "app/LatencyClock.h"
#include "app/uComm.h"
#include "midi/MidiOut.h"
#include "midi/MidiType.h"
#include "ui/HandlerGuard.h"

namespace sonvedra {

TfmLatency::TfmLatency(QWidget* parent) : QWidget(parent, Qt::Window) {
    ui_.setupUi(this);
    ui_.seCount->setValue(int(TLatencyProbe::DefaultCount));
    ui_.seTimeoutMs->setValue(int(TLatencyProbe::DefaultTimeoutUs / 1000));
    FTimeout.setSingleShot(true);
    // Qt's default coarse timer may be 5 % off, such as 50 ms on a timeout of 1000 ms.
    FTimeout.setTimerType(Qt::PreciseTimer);
    connect(&FTimeout, &QTimer::timeout, this, [this] { TimeoutDue(); });
    connect(ui_.btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(ui_.btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
    connect(ui_.btnCopy, &QPushButton::clicked, this, [this] { btnCopyClick(); });
    ShowFigures();
}

// Both states of a run count, between two notes and waiting for one, so a stop works in either.
bool TfmLatency::Running() const {
    const auto s = FProbe.State();
    return s == TLatencyProbe::TState::ReadyToSend || s == TLatencyProbe::TState::Waiting;
}

void TfmLatency::btnStartClick() noexcept {
    Guarded([this] {
        if (Running()) return;
        FInput = ui_.cbInput->currentIndex() == 1 ? 2 : 1;
        // The control is in milliseconds and the probe in microseconds: 500 becomes 500000. The
        // value is widened before the multiplication so that it cannot overflow an int.
        FProbe.Start(uint32_t(ui_.seCount->value()), int64_t(ui_.seTimeoutMs->value()) * 1000);
        // A round trip shorter than the transport allows is a fault of the dating, never the
        // minimum.
        FProbe.SetFloorUs(MidiOutPorts[1] ? MidiOutPorts[1]->MinRoundTripUs() : 0);
        ui_.pbRun->setRange(0, ui_.seCount->value());
        ui_.pbRun->setValue(0);
        ui_.lblStatus->setText(QStringLiteral("Mesure en cours…"));
        ShowFigures();
        ShowRunState();
        SendNext();
    });
}

void TfmLatency::btnStopClick() noexcept {
    Guarded([this] {
        if (!Running()) return;
        FProbe.Stop();
        FTimeout.stop();
        ui_.lblStatus->setText(QStringLiteral("Mesure arrêtée."));
        ShowFigures();
        ShowRunState();
    });
}

void TfmLatency::btnCopyClick() noexcept {
    Guarded([this] { QGuiApplication::clipboard()->setText(FProbe.Stats().ReportText()); });
}

void TfmLatency::closeEvent(QCloseEvent* event) {
    btnStopClick(); // a hidden window sends nothing
    event->accept();
}

void TfmLatency::EventTaken(int input, const TMyMidiEvent& event) noexcept {
    const int64_t takenUs = LatencyReceiveTimeUs(event.ArrivalUs);
    if (event.IsSysex() || event.MidiMessage == MIDI_TIMINGCLOCK) return;
    MessageTaken(input, event.MidiMessage, event.Data1, event.Data2, takenUs);
}

void TfmLatency::MessageTaken(int input, uint8_t status, uint8_t data1, uint8_t data2,
                              int64_t takenUs) noexcept {
    Guarded([&] {
        if (input != FInput || FProbe.State() != TLatencyProbe::TState::Waiting) return;
        // By now the note has left: the service's date of it replaces the send time.
        if (const auto departed = LatencyDepartureUs(1)) FProbe.NoteDeparted(*departed);
        // False means that the message did not settle the note; the timer is left running and the
        // wait goes on.
        if (!FProbe.Received(status, data1, data2, takenUs)) return;
        FTimeout.stop();
        // The next message goes out from the event loop, not from inside the input's drain.
        if (!FSendQueued) {
            FSendQueued = true;
            QTimer::singleShot(0, this, [this] {
                // FSendQueued allows one pending call at a time. It is cleared before Settled
                // runs, so the next reply can queue again even if Settled throws.
                FSendQueued = false;
                Guarded([this] { Settled(); });
            });
        }
    });
}

void TfmLatency::TimeoutDue() noexcept {
    Guarded([this] {
        if (FProbe.State() != TLatencyProbe::TState::Waiting) return;
        if (FProbe.CheckTimeout(LatencyReceiveTimeUs()))
            Settled();
        else
            ArmTimeout(); // the timer came a little early
    });
}

void TfmLatency::Settled() {
    // Settled notes advance the bar whether they came back or timed out, as it follows the number
    // sent.
    ui_.pbRun->setValue(int(FProbe.Stats().Sent()));
    SendNext();
}

void TfmLatency::SendNext() {
    if (FProbe.State() == TLatencyProbe::TState::Finished) {
        const uint32_t impossible = FProbe.Stats().Impossible();
        ui_.lblStatus->setText(
            impossible == 0
                ? QStringLiteral("Mesure terminée.")
                : QStringLiteral("Mesure terminée : %1 aller-retour(s) impossible(s) (daté(s) "
                                 "avant le départ ou plus court(s) que le transport ne le "
                                 "permet), une faute de mesure, laissé(s) hors des chiffres.")
                      .arg(impossible));
        ShowFigures();
        ShowRunState();
        return;
    }
    // A queued call may arrive after a stop and a new start, when the new run's note is already
    // out; nothing more is sent then.
    if (FProbe.State() != TLatencyProbe::TState::ReadyToSend) return;
    const TLatencyProbe::TNote note = FProbe.NextNote();
    const uint8_t bytes[3] = {note.Status, note.Note, note.Velocity};
    try {
        // Not logged: writing the line would delay the time taken after the send.
        SendMidiMessage(1, bytes, 3, false);
    } catch (const std::exception& e) {
        // Stopping the probe is enough: FTimeout has fired or been stopped before this point and
        // is armed only after a successful send.
        FProbe.Stop();
        ui_.lblStatus->setText(
            QStringLiteral("Envoi impossible : %1").arg(QString::fromLocal8Bit(e.what())));
        ShowFigures();
        ShowRunState();
        return;
    }
    FProbe.NoteSent(LatencySendTimeUs());
    ArmTimeout();
}

void TfmLatency::ArmTimeout() {
    const std::optional<int64_t> deadline = FProbe.DeadlineUs();
    if (!deadline) return;
    // Rounded up to whole milliseconds so that the timer does not fire before the deadline: 1500
    // µs left gives 2 ms, 1000 gives 1. A deadline already past gives 0, which fires on the next
    // pass of the event loop.
    const int64_t remainingUs = *deadline - LatencyReceiveTimeUs();
    FTimeout.start(int(std::max<int64_t>(0, (remainingUs + 999) / 1000)));
}

void TfmLatency::ShowRunState() {
    const bool running = Running();
    // Pacing of the inputs is off during a run and back on afterwards. Each path that starts or
    // ends a run must therefore come through here, or the inputs would keep the wrong mode.
    SetInputsPaced(!running);
    ui_.btnStart->setEnabled(!running);
    ui_.btnStop->setEnabled(running);
    // The casts give the braced list one element type, which it needs because the controls are of
    // different classes.
    for (QWidget* w : {static_cast<QWidget*>(ui_.seCount), static_cast<QWidget*>(ui_.seTimeoutMs),
                       static_cast<QWidget*>(ui_.cbInput)})
        w->setEnabled(!running);
}

void TfmLatency::ShowFigures() {
    // Names and values go to two labels, one line per row in the same order, so that line n of one
    // belongs to line n of the other.
    QStringList names, values;
    for (const auto& [name, value] : FProbe.Stats().ReportRows()) {
        names << name;
        values << value;
    }
    ui_.lblFigureNames->setText(names.join(QLatin1Char('\n')));
    ui_.lblFigureValues->setText(values.join(QLatin1Char('\n')));
    ui_.pnlHistogram->SetHistogram(FProbe.Stats().Histogram());
}

} // namespace sonvedra
