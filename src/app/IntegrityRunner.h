#pragma once
// Drives an integrity test through the program's own ports: messages go out on MIDI Out
// through the transmission service, and whoever drains the chosen input hands each event to
// EventTaken. The run goes on from the event loop (a precise timer to the next message due,
// and each batch of replies); nothing waits in a loop, so the window or the command line
// stays live.
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "app/IntegrityChecker.h"
#include "midi/MidiType.h"

namespace sonvedra {

class TMyMidiEvent;

class TIntegrityRunner : public QObject {
    Q_OBJECT
public:
    // Progress is told at most this often.
    static constexpr int ProgressMs = 100;
    // Sending yields to the event loop after this long, so that the replies are taken.
    static constexpr int64_t SliceUs = 4000;

    explicit TIntegrityRunner(QObject* parent = nullptr);
    // Gives the ports back their own handlers for a device gone.
    ~TIntegrityRunner() override;

    // Starts a run from output 1 to input `input` (1 or 2). False, with the reason, when a
    // run is going or a port is not open. Timing Clock is left out when the input filters it.
    bool Start(TIntegritySettings settings, int input, QString* error = nullptr);
    // Ends the run at once, its report so far marked interrupted: blocks still queued on the
    // output are cut. The window's stop button and the command line's quit signals (SIGINT,
    // SIGTERM, SIGHUP) call it; Finished follows at once.
    void Stop();
    bool Running() const { return FRun.Running(); }
    int Input() const { return FInput; }
    // Whether each message sent gets its outgoing line in the monitor log, asked at each
    // send (the log may be switched off meanwhile); none when empty.
    void SetLogged(std::function<bool()> logged) { FLogged = std::move(logged); }

    // An event just taken from input `input`; others than the run's input are left alone.
    void EventTaken(int input, const TMyMidiEvent& event) noexcept;

    const TIntegrityRun& Run() const { return FRun; }
    TIntegrityResult Result() const;
    double ElapsedSeconds() const { return FRun.ElapsedSeconds(SteadyNowUs()); }

signals:
    void Progress();
    void Finished();

private:
    // Microseconds of the steady clock, the one the service dates arrivals on.
    void Pump() noexcept;
    void QueuePump();
    void Arm();
    void Ended();
    // Whether the run can go on; else ends it with the cause, in French.
    bool CheckPorts();
    // Which device went away, in French; empty while both ports are open.
    QString GoneDevice() const;
    void Fail(const QString& cause);
    void WatchDevices();
    void UnwatchDevices();

    TIntegrityRun FRun;
    QTimer FTimer;
    QTimer FProgress;
    int FInput = 1;
    std::function<bool()> FLogged;
    bool FPumpQueued = false;
    uint64_t FOverflowsAtStart = 0;
    uint64_t FLossesAtStart = 0;
    QString FOutName, FInName;
    // The ports' own handlers for a device gone, called on before the run's.
    TNotifyEvent FOutGoneBefore, FInGoneBefore;
    bool FWatching = false;
};

} // namespace sonvedra
