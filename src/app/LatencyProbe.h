#pragma once
// The course of a round-trip latency measurement, without the window that drives it: Note On
// messages go out one at a time and each is timed until it comes back through a loop cable.
#include <cstdint>
#include <optional>

#include "app/LatencyStats.h"

namespace sonvedra {

// Times are microseconds on one clock of the caller's choosing, given with every call; the
// probe reads no clock itself. The window's course:
//   Start(); then while State() is ReadyToSend: send NextNote(), call NoteSent(now) and wait
//   (NoteDeparted once the service has dated the departure);
//   each short message received on either input goes to Received(); a timer at DeadlineUs()
//   calls CheckTimeout(now). Either settles the outstanding note and the state goes back to
//   ReadyToSend, or to Finished once Count notes are settled. Stop() ends a run early.
// Message k (from 0) is Note On on the chosen channel with note k mod 128 and velocity
// 1 + k mod 127 (never 0, which some devices turn into a Note Off), and a reply must match all
// three bytes: a late reply of one message is not taken for the next one until 16256
// messages later.
class TLatencyProbe {
public:
    static constexpr uint32_t DefaultCount = 1000;
    static constexpr int64_t DefaultTimeoutUs = 500'000;

    enum class TState : uint8_t {
        Idle,        // never started
        ReadyToSend, // NextNote is due
        Waiting,     // one note is out, waiting for it or its timeout
        Finished,    // Count notes settled
        Stopped,     // ended by Stop
    };

    struct TNote {
        uint8_t Status = 0; // Note On with the channel
        uint8_t Note = 0;
        uint8_t Velocity = 0;
    };

    // A new run of `count` notes on `channel` (0-15, masked), each lost when it has not come
    // back within `timeoutUs` (at least 1). Clears the figures. A count of 0 is Finished at once.
    void Start(uint32_t count = DefaultCount, int64_t timeoutUs = DefaultTimeoutUs,
               uint8_t channel = 0);
    // Ends the run; a note still out is counted neither returned nor lost.
    void Stop();

    TState State() const { return FState; }
    uint32_t Count() const { return FCount; }
    int64_t TimeoutUs() const { return FTimeoutUs; }
    // The message to send now; meaningful in ReadyToSend.
    TNote NextNote() const;
    // NextNote went out at `sentUs`. Ignored unless ReadyToSend.
    void NoteSent(int64_t sentUs);
    // The note that is out left at `departedUs` by a finer clock than the one NoteSent had
    // (where the MIDI service wrote it): that time counts instead. Ignored unless Waiting,
    // and once a departure was taken for the note: the service dates the last message sent,
    // which later may be another's (an echo of what came meanwhile), later than the note's.
    void NoteDeparted(int64_t departedUs);
    // The shortest round trip the transport allows (see TLatencyStats::SetFloorUs).
    void SetFloorUs(int64_t floorUs) { FStats.SetFloorUs(floorUs); }
    // A short message received at `receivedUs` on either input. True when it is the reply to
    // the note that is out, which is then settled: returned, or lost when it came at or after
    // the deadline. Anything else (another message, a late reply to an earlier note, a reply
    // while no note is out) is ignored: false.
    bool Received(uint8_t status, uint8_t data1, uint8_t data2, int64_t receivedUs);
    // When the note that is out will be lost; nothing unless Waiting.
    std::optional<int64_t> DeadlineUs() const;
    // At or after the deadline the note that is out is lost; true when it was.
    bool CheckTimeout(int64_t nowUs);

    const TLatencyStats& Stats() const { return FStats; }

private:
    void Settled();

    TLatencyStats FStats;
    TState FState = TState::Idle;
    uint32_t FCount = 0;
    int64_t FTimeoutUs = DefaultTimeoutUs;
    uint8_t FChannel = 0;
    uint32_t FIndex = 0;    // number of the next or outstanding note
    int64_t FSentUs = 0;    // when the outstanding note went out
    bool FDeparted = false; // FSentUs is the service's date of its departure
};

} // namespace sonvedra
