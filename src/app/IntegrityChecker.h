#pragma once
// A cable and interface integrity test without the window or the ports that drive it: the
// numbered messages that go out (TIntegrityPlan), the check of what comes back
// (TIntegrityChecker) and the course of a run with its pace, window and end
// (TIntegrityRun). Times are microseconds on one clock of the caller's choosing.
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace sonvedra {

using TBytes = std::vector<uint8_t>;

// What a test sends (a mask).
enum TIntegrityContent : uint8_t {
    icShort = 1,    // channel and system common messages, with and without running status
    icRealTime = 2, // real-time bytes between them
    icSysex = 4,    // system-exclusive messages of growing sizes
    icAll = icShort | icRealTime | icSysex,
};

enum class TIntegrityPace : uint8_t {
    Cable,   // the rate of a MIDI cable: 31,250 baud, 10 bits a byte
    Maximum, // as fast as the loop carries it back
};

struct TIntegritySettings {
    static constexpr uint32_t DefaultCount = 10'000;
    static constexpr uint16_t DefaultSysexMax = 4096;
    static constexpr uint16_t MinSysex = 16;
    static constexpr double CableBytesPerSecond = 3125.0;

    uint8_t Content = icAll;
    uint32_t Count = DefaultCount; // messages; a duration replaces it when Seconds > 0
    uint32_t Seconds = 0;
    uint16_t SysexMax = DefaultSysexMax; // MinSysex .. 65535, F0 and F7 included
    TIntegrityPace Pace = TIntegrityPace::Cable;
    // Timing Clock is among the real-time bytes unless the input filters it.
    bool ClockPasses = true;
};

enum class TItemKind : uint8_t { Short, RealTime, Sysex };

// Message n of a run. Every short message carries n in its data bytes (14 bits with two data
// bytes, 7 with one) and its status is a function of n, so that a message that changed no
// longer fits its number. A system-exclusive message is
//   F0 7D s0 s1 s2 <payload> c0 c1 c2 F7
// with n in s0..s2 (21 bits) and the CRC-16 of s0..payload in c0..c2: all data bytes.
// Real-time bytes carry nothing; they are placed by the messages around them.
struct TIntegrityItem {
    TItemKind Kind = TItemKind::Short;
    TBytes Bytes; // the whole message, status included
    // Handed to the service without its status byte: the running status of the message before.
    bool Running = false;
};

class TIntegrityPlan {
public:
    TIntegrityPlan() = default;
    explicit TIntegrityPlan(const TIntegritySettings& settings);

    const TIntegritySettings& Settings() const { return FSettings; }
    TItemKind KindOf(uint32_t n) const;
    TIntegrityItem Item(uint32_t n) const;
    // Bytes of message n as it leaves the service (a running status is sent whole).
    uint32_t ByteCount(uint32_t n) const;
    // Size of the k-th system-exclusive message: 16, 32, 64 … doubling up to SysexMax, then
    // again from 16.
    uint32_t SysexSize(uint32_t k) const;
    // The system-exclusive messages before message n.
    uint32_t SysexIndex(uint32_t n) const;
    // The bytes handed to the transmission service for message n.
    TBytes WireBytes(uint32_t n) const;

    // Status of short message n.
    uint8_t ShortStatus(uint32_t n) const;

private:
    TIntegritySettings FSettings;
    std::vector<uint8_t> FRealTime; // the real-time bytes in turn
};

// The CRC a system-exclusive message of the test carries, over s0..payload.
uint16_t IntegrityChecksum(const uint8_t* data, std::size_t count);

// The first case of a fault: which message, what was expected and what came. For a long
// message the bytes are an excerpt from Offset on (the first byte that differs).
struct TIntegrityCase {
    uint32_t Number = 0;
    TBytes Expected;
    TBytes Got;
    uint32_t Offset = 0;
    uint32_t ExpectedLength = 0;
    uint32_t GotLength = 0;
    // Out of order: the message it came after.
    std::optional<uint32_t> After;
};

struct TIntegrityCounts {
    uint32_t Sent = 0;
    uint64_t SentBytes = 0;
    uint32_t Received = 0; // messages that came, whole or not
    uint64_t ReceivedBytes = 0;
    uint32_t Lost = 0;
    uint32_t Corrupted = 0;
    uint32_t Duplicated = 0;
    uint32_t OutOfOrder = 0;
    uint32_t Unexpected = 0; // what matches no message of the run
    uint32_t LargestSysexWhole = 0;
    std::optional<TIntegrityCase> FirstLost, FirstCorrupted, FirstDuplicated, FirstOutOfOrder,
        FirstUnexpected;
};

// Classifies what comes back against the plan, one reading per fault:
//   lost        a number that never came;
//   corrupted   a message that came with other bytes: it stands for the number missing
//               where it came (a short message of its status, else of any status; a block
//               by the number in its header, else the block due);
//   duplicated  a number that came again;
//   out of order a number that came after a higher one (a late message is only that);
//   unexpected  what stands for no number of the run.
// A short message is found among the numbers its bytes fit, near the highest number come
// and near the last one sent; where it fits one that has come already while a number of its
// status is missing beside it, the numbering cannot tell a repeat from a change that made it
// read as its neighbour, and it is read as changed once the stream has gone past.
// Real-time bytes carry no number: they are given, in turn, to the real-time places between
// the numbered messages around them, and never move where the stream stands.
class TIntegrityChecker {
public:
    explicit TIntegrityChecker(const TIntegrityPlan& plan);

    // Messages sent so far: nothing beyond is looked for.
    void SetSent(uint32_t sent, uint64_t sentBytes);
    void ShortReceived(uint8_t status, uint8_t data1, uint8_t data2);
    // A system-exclusive block as the input gives it: a whole message, or a part when the
    // input's buffer was too small (the next part follows, without F0).
    void SysexReceived(const uint8_t* data, std::size_t count);
    // The messages below `awaited` that never came are lost. Settles everything pending.
    void Finish(uint32_t awaited);

    const TIntegrityCounts& Counts() const { return FCounts; }
    // The highest number matched, -1 before any.
    int64_t HighestSeen() const { return FHighest; }
    // Whether every message sent has come (real-time bytes still to be placed included).
    bool AllCame() const { return FSeenCount + FRealTimeCount + (FJump ? 1 : 0) >= FCounts.Sent; }
    // The faults so far, the messages missing below the highest number seen counted lost.
    uint32_t ErrorsSoFar() const;

private:
    static constexpr uint8_t Unseen = 0, Whole = 1, Damaged = 2;
    // A short message whose reading waits until the stream has gone past it.
    struct TSuspect {
        TBytes Got;
        std::optional<uint32_t> Copy; // the number it fits, which had come already
        int64_t At = -1;              // the highest number when it came
    };
    static constexpr std::size_t MaxSuspects = 64;
    static constexpr std::size_t MaxRealTime = 64;

    void Advance(uint32_t n);
    void Came(uint32_t n, const TBytes& got);
    void Corrupt(std::optional<uint32_t> n, const TBytes& got, std::size_t gotLength);
    void Duplicate(uint32_t n, const TBytes& got);
    void Unknown(const TBytes& got);
    void Late(uint32_t n, const TBytes& got);
    void RealTimeReceived(uint8_t status);
    void PlaceRealTime(int64_t to);
    void Settle(const TSuspect& s);
    void SettleSuspects(bool all);
    void Suspect(TBytes got, std::optional<uint32_t> copy);
    // Takes a short message that read far ahead of the stream as that number when the next
    // numbered message `next` follows it, as a suspect otherwise.
    void ConfirmJump(std::optional<uint32_t> next);
    void SysexComplete();
    void LoneEnd();
    std::optional<uint32_t> FindShort(uint8_t status, uint8_t data1, uint8_t data2,
                                      bool& taken) const;
    std::optional<uint32_t> MissingShort(int64_t at, uint8_t status) const;
    bool IsRealTimeAt(int64_t n, uint8_t status) const;
    uint8_t SeenAt(int64_t n) const {
        return n >= 0 && uint64_t(n) < FSeen.size() ? FSeen[std::size_t(n)] : Unseen;
    }
    void Mark(uint32_t n, uint8_t how);

    const TIntegrityPlan* FPlan;
    bool FNumbered = true; // the plan has short or system-exclusive messages
    TIntegrityCounts FCounts;
    std::vector<uint8_t> FSeen; // by number
    uint32_t FSeenCount = 0;
    int64_t FHighest = -1;
    TBytes FPending; // a block whose end has not come yet
    // Real-time bytes come since the stream last moved on, in their order.
    uint8_t FRealTime[MaxRealTime] = {};
    uint32_t FRealTimeCount = 0;
    std::deque<TSuspect> FSuspects;
    // A short message that read far ahead of the stream: a loss before it, or a change that
    // made it read as another number; the next numbered message tells.
    struct TJump {
        TBytes Got;
        uint32_t Number = 0;
    };
    std::optional<TJump> FJump;
    uint8_t FRunStatus = 0; // the status of the last short messages, and how many in a row
    uint32_t FRunLength = 0;
    uint16_t FRunData = 0; // the data bytes of the last one: a repeat does not lengthen the run
};

// One point of the plot: the rate received over the last interval and the faults so far.
struct TIntegritySample {
    double Seconds = 0;
    double BytesPerSecond = 0;
    uint32_t Errors = 0;
};

// What a run's end says, in order of precedence: the run could not go on (a device gone, a
// block the service failed), it was interrupted, the program lost data itself and faults of
// the kind its losses make were seen, so that the cable cannot be judged, the cable is at
// fault, or all is well.
enum class TIntegrityVerdict : uint8_t { Ok, Failed, Inconclusive, Interrupted, Error };

struct TIntegrityResult {
    TIntegritySettings Settings;
    TIntegrityCounts Counts;
    double Seconds = 0;        // from the start to the last message that came
    double BytesPerSecond = 0; // received bytes over that time
    bool Stopped = false;      // ended by a stop request (the user, a signal) before its end
    QString Error;             // why the run could not go on, in French, else empty
    // What the input itself lost meanwhile: its queue full, or the transport (JACK xruns).
    // Losses of the program, not of the cable: with any, a fault found cannot be blamed on
    // the cable.
    uint64_t InputOverflows = 0;
    uint64_t TransportLosses = 0;

    bool Clean() const;
    uint32_t Errors() const;
    bool OwnLosses() const { return InputOverflows + TransportLosses > 0; }
    TIntegrityVerdict Verdict() const;
};

// The course of a run: which message is due when, how many may be on the way, when it ends.
//   Start(); then whenever Due(now) gives a number, send that message and call Sent(n, now);
//   give what comes back to ShortReceived / SysexReceived; call Tick(now) at NextCheckUs() at
//   the latest. The state goes from Sending to Settling (all sent, the tail on its way) to
//   Finished; Stop() or Fail() end it early.
// At "Maximum" the messages on the way (sent, not yet passed by what came back) are held
// below MaxInFlight and MaxInFlightBytes, below what the input can hold (SetInputRoom) and
// below a quarter second of what the loop has carried back so far (WindowUs), so that the
// receiving side is never flooded past its queue and a slow loop (a cable's pace) has little
// on the way when the run ends: the rate is what the loop carries. At "Cable" message n is due once
// a cable would have carried it and every byte before it.
class TIntegrityRun {
public:
    static constexpr uint32_t MaxInFlight = 256;
    static constexpr uint64_t MaxInFlightBytes = 128 * 1024;
    static constexpr int64_t WindowUs = 250'000;
    static constexpr uint64_t MinWindowBytes = 1024;
    // With messages on the way and nothing coming back for this long (plus the time the
    // bytes on the way take on a cable), the rest is lost.
    static constexpr int64_t StallUs = 1'000'000;
    static constexpr int64_t SampleUs = 250'000;
    static constexpr int64_t RateSpanUs = 1'000'000; // a sample's rate is over this long

    enum class TState : uint8_t { Idle, Sending, Settling, Finished, Stopped };

    TIntegrityRun() = default;
    TIntegrityRun(const TIntegrityRun&) = delete; // the checker points at the plan
    TIntegrityRun& operator=(const TIntegrityRun&) = delete;

    void Start(const TIntegritySettings& settings, int64_t nowUs);
    // What the receiving input holds before it loses: entries of its queue, bytes of its
    // system-exclusive buffers. Half the queue is left for what else comes (real-time bytes
    // of other senders, the log's own pace).
    void SetInputRoom(uint32_t entries, uint64_t sysexBytes);
    TState State() const { return FState; }
    bool Running() const { return FState == TState::Sending || FState == TState::Settling; }
    const TIntegrityPlan& Plan() const { return FPlan; }

    // The message to send now, if one is due and the window lets it go.
    std::optional<uint32_t> Due(int64_t nowUs) const;
    void Sent(uint32_t n, int64_t nowUs);
    // When Tick should run next (a message falls due, the stall limit, the end of the
    // duration); nothing once the run has ended.
    std::optional<int64_t> NextCheckUs(int64_t nowUs) const;
    // Moves the run on: the duration over, the tail come or stalled. Records samples.
    void Tick(int64_t nowUs);

    void ShortReceived(uint8_t status, uint8_t data1, uint8_t data2, int64_t nowUs);
    void SysexReceived(const uint8_t* data, std::size_t count, int64_t nowUs);

    // Ended by the user: what was on the way is not counted lost.
    void Stop(int64_t nowUs);
    // Sending failed: the run ends as by Stop, with the reason.
    void Fail(const QString& error, int64_t nowUs);

    uint32_t SentCount() const { return FSent; }
    // The messages a count-long run sends; 0 for a duration.
    uint32_t Planned() const { return FPlan.Settings().Seconds > 0 ? 0 : FPlan.Settings().Count; }
    double ElapsedSeconds(int64_t nowUs) const;
    const TIntegrityCounts& Counts() const { return FChecker.Counts(); }
    const std::vector<TIntegritySample>& Samples() const { return FSamples; }
    TIntegrityResult Result() const;

private:
    bool SendingDone(int64_t nowUs) const;
    void Progress(int64_t nowUs);
    void Release();
    void End(TState state, int64_t nowUs);
    uint64_t InFlightBytes() const;

    TIntegrityPlan FPlan;
    TIntegrityChecker FChecker{FPlan};
    TState FState = TState::Idle;
    int64_t FStartUs = 0;
    int64_t FFirstSendUs = -1;
    int64_t FLastReceiveUs = -1;
    int64_t FLastProgressUs = 0;
    int64_t FEndUs = 0;
    uint32_t FSent = 0;
    uint64_t FSentBytes = 0;
    std::deque<std::pair<uint32_t, uint32_t>> FInFlight; // number, bytes
    uint64_t FInFlightBytes = 0;
    uint32_t FRoomMessages = MaxInFlight;
    uint64_t FRoomBytes = MaxInFlightBytes;
    bool FStopped = false;
    QString FError;
    std::vector<TIntegritySample> FSamples;
    int64_t FSampleAtUs = 0;
    std::deque<std::pair<int64_t, uint64_t>> FRecent; // samples of the last RateSpanUs
};

} // namespace sonvedra
