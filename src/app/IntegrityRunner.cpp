/*
 * Moves messages between a TIntegrityRun, which decides what is due and judges what comes back,
 * and the MIDI ports. Start notes the port's loss counters and queues the first pump. Each pump
 * sends what is due, lets the run check its time limits, then either reports the end or sets the
 * timer for the next check. Arriving events go to the run and queue another pump. It all relies on
 * the event loop, so no step may block.
 */
#include "app/IntegrityRunner.h"

#include <algorithm>
#include <exception>

#include "app/DroppedErrors.h"
#include "app/uComm.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/MidiType.h"
#include "midi/platform/MidiService.h"

namespace sonvedra {

TIntegrityRunner::TIntegrityRunner(QObject* parent) : QObject(parent) {
    // Each pump works out its own next delay, so this timer fires once, while the progress timer
    // repeats.
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, [this] { Pump(); });
    FProgress.setInterval(ProgressMs);
    connect(&FProgress, &QTimer::timeout, this, [this] { emit Progress(); });
}

bool TIntegrityRunner::Start(TIntegritySettings settings, int input, QString* error) {
    auto refuse = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (Running()) return refuse(QStringLiteral("Un test est déjà en cours."));
    TMidiOutput* out = MidiOutPorts[1];
    if (!out || out->State() != MidiOutputState::mosOpen)
        return refuse(QStringLiteral("Le port MIDI Out n'est pas ouvert."));
    TMidiInput* in = MidiInPorts[input];
    if (!in || in->State() != MidiInputState::misOpen)
        return refuse(QStringLiteral("Le port MIDI In %1 n'est pas ouvert.").arg(input));
    // A message the input filters would be counted as lost, so with this bit set the plan leaves
    // MIDI_TIMINGCLOCK out.
    settings.ClockPasses = (in->FilteredMessages() & msgMidiTimeCode) == 0;
    FInput = input;
    // The port's counters are not reset for a run. Result subtracts these values: 12 at the start
    // and 15 later give 3.
    FOverflowsAtStart = in->RingOverflows();
    FLossesAtStart = in->TransportLosses();
    FRun.Start(settings, SteadyNowUs());
    FProgress.start();
    QueuePump();
    return true;
}

void TIntegrityRunner::Stop() {
    if (!Running()) return;
    // The run ends before the output is cut, so late events and a pump already queued find it over
    // and do nothing.
    FRun.Stop(SteadyNowUs());
    // Short messages leave at once; blocks wait in the service's queue: nothing of the run
    // may go on playing after it.
    if (TMidiOutput* out = MidiOutPorts[1]; out && out->BlocksInFlight() > 0)
        platform::Service().midiOutReset(out->MIDIHandle());
    Ended();
}

TIntegrityResult TIntegrityRunner::Result() const {
    TIntegrityResult r = FRun.Result();
    if (const TMidiInput* in = MidiInPorts[FInput]) {
        r.InputOverflows = in->RingOverflows() - FOverflowsAtStart;
        r.TransportLosses = in->TransportLosses() - FLossesAtStart;
    }
    return r;
}

void TIntegrityRunner::EventTaken(int input, const TMyMidiEvent& event) noexcept {
    if (input != FInput || !Running()) return;
    DropErrors([&] {
        const int64_t now = SteadyNowUs();
        if (event.IsSysex())
            FRun.SysexReceived(event.Sysex, event.SysexLength, now);
        else
            // Dated where it arrived when the service tells: the input hands its events over
            // once a monitor frame, which would blur the rate.
            FRun.ShortReceived(event.MidiMessage, event.Data1, event.Data2,
                               event.ArrivalUs > 0 ? std::min(event.ArrivalUs, now) : now);
        // The window may have opened, or the tail come: looked at once the drain is over.
        QueuePump();
    });
}

// Merges requests: ten events taken in one drain lead to a single pump.
void TIntegrityRunner::QueuePump() {
    if (FPumpQueued) return;
    FPumpQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pump, which may need to queue another one.
        FPumpQueued = false;
        Pump();
    });
}

void TIntegrityRunner::Pump() noexcept {
    DropErrors([this] {
        if (!Running()) return;
        const int64_t sliceEnd = SteadyNowUs() + SliceUs;
        // Tests whether there is a number, not its value, so message 0 is sent too.
        while (const auto n = FRun.Due(SteadyNowUs())) {
            const TBytes wire = FRun.Plan().WireBytes(*n);
            try {
                SendMidiMessage(1, wire.data(), uint16_t(wire.size()), FLogged && FLogged());
            } catch (const std::exception& e) {
                FRun.Fail(QString::fromLocal8Bit(e.what()), SteadyNowUs());
                Ended();
                return;
            }
            // Told only after the send succeeded. This also moves the run on to the next number.
            FRun.Sent(*n, SteadyNowUs());
            if (SteadyNowUs() >= sliceEnd) {
                QueuePump();
                break;
            }
        }
        FRun.Tick(SteadyNowUs());
        if (!Running()) {
            Ended();
            return;
        }
        Arm();
    });
}

void TIntegrityRunner::Arm() {
    const int64_t now = SteadyNowUs();
    const std::optional<int64_t> next = FRun.NextCheckUs(now);
    if (!next) return;
    // Rounded up to whole milliseconds: 1500 µs gives 2 ms, as 1 ms would wake too early.
    FTimer.start(int(std::max<int64_t>(0, (*next - now + 999) / 1000)));
}

// The timers stop before the signals, so a run started from a Finished handler keeps its own.
void TIntegrityRunner::Ended() {
    FTimer.stop();
    FProgress.stop();
    emit Progress();
    emit Finished();
}

} // namespace sonvedra
