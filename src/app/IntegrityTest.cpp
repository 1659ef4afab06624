#include "app/IntegrityTest.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstdlib>

#include "midi/MidiCons.h"

namespace sonvedra {

namespace {

// Where the kinds sit in a block of 8 messages: a system-exclusive message every 32nd, a
// real-time byte third in each block, the short messages in runs that share a status (0-3,
// 4-5, 6, 7): the messages after the first of a run go without their status byte, one of
// them after a real-time byte, which must not end a running status.
constexpr uint32_t BlockSize = 8;
constexpr uint32_t SysexEvery = 32;
constexpr uint32_t RealTimeSlot = 2;

constexpr uint32_t RunLimit = 4;       // messages of one status in a row, at most
constexpr uint32_t AcceptBehind = 512; // how far behind the highest a message may still come

constexpr uint8_t ManufacturerId = 0x7D; // non-commercial: no device takes it for its own
constexpr std::size_t SysexOverhead = 9; // F0 7D s0 s1 s2 … c0 c1 c2 F7

// Channel kinds by 7 × 16 channels, then the system common messages that carry data.
constexpr uint8_t ChannelKinds[7] = {MIDI_NOTEOFF,       MIDI_NOTEON,        MIDI_KEYAFTERTOUCH,
                                     MIDI_CONTROLCHANGE, MIDI_PROGRAMCHANGE, MIDI_CHANAFTERTOUCH,
                                     MIDI_PITCHBEND};
constexpr uint8_t SystemCommon[3] = {MIDI_MTC_QUARTERFRAME, MIDI_SONGPOSITION, MIDI_SONGSELECT};
constexpr uint32_t StatusCount = 7 * 16 + 3;

// Two data bytes carry n modulo 128 × 127 (the second never 0: a Note On of velocity 0 is
// a Note Off to many devices); one carries n modulo 128.
constexpr uint32_t TwoByteModulus = 128 * 127;
constexpr uint32_t OneByteModulus = 128;
constexpr uint32_t SeqModulus = 1u << 21;

int DataCount(uint8_t status) { return ShortMessageLength(status) - 1; }

bool IsChannelStatus(uint8_t status) { return status >= 0x80 && status < MIDI_BEGINSYSEX; }

// The number ≡ residue (mod modulus) nearest to `near`, or nothing below 0.
std::optional<uint32_t> Unwrap(uint32_t residue, uint32_t modulus, int64_t near) {
    const int64_t m = modulus;
    int64_t base = near - ((near - int64_t(residue)) % m + m) % m; // ≤ near, ≡ residue
    if (near - base > m / 2) base += m;
    if (base < 0) base += m;
    if (base < 0 || base > int64_t(UINT32_MAX)) return std::nullopt;
    return uint32_t(base);
}

// An excerpt of a long message around its first difference.
constexpr std::size_t ExcerptBytes = 8;
constexpr std::size_t WholeUpTo = 16;

void Describe(TIntegrityCase& c, const TBytes& expected, const TBytes& got) {
    c.ExpectedLength = uint32_t(expected.size());
    c.GotLength = uint32_t(got.size());
    if (expected.size() <= WholeUpTo && got.size() <= WholeUpTo) {
        c.Expected = expected;
        c.Got = got;
        return;
    }
    const auto diff = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
    std::size_t at = std::size_t(diff.first - expected.begin());
    // A little before the difference, so that the excerpt shows where it lies.
    at = at >= 2 ? at - 2 : 0;
    c.Offset = uint32_t(at);
    auto cut = [at](const TBytes& b) {
        if (at >= b.size()) return TBytes{};
        return TBytes(b.begin() + std::ptrdiff_t(at),
                      b.begin() + std::ptrdiff_t(std::min(b.size(), at + ExcerptBytes)));
    };
    c.Expected = cut(expected);
    c.Got = cut(got);
}

} // namespace

// ---- Plan ----------------------------------------------------------------------------------

TIntegrityPlan::TIntegrityPlan(const TIntegritySettings& settings) : FSettings(settings) {
    FSettings.SysexMax = std::max(FSettings.SysexMax, TIntegritySettings::MinSysex);
    if ((FSettings.Content & icAll) == 0) FSettings.Content = icAll;
    if (FSettings.ClockPasses) FRealTime.push_back(MIDI_TIMINGCLOCK);
    for (uint8_t b : {MIDI_START, MIDI_CONTINUE, MIDI_STOP})
        FRealTime.push_back(b);
}

TItemKind TIntegrityPlan::KindOf(uint32_t n) const {
    const uint8_t c = FSettings.Content;
    if ((c & icSysex) && (n % SysexEvery == SysexEvery - 1 || !(c & (icShort | icRealTime))))
        return TItemKind::Sysex;
    if ((c & icRealTime) && (n % BlockSize == RealTimeSlot || !(c & icShort)))
        return TItemKind::RealTime;
    if (c & icShort) return TItemKind::Short;
    return (c & icRealTime) ? TItemKind::RealTime : TItemKind::Sysex;
}

uint32_t TIntegrityPlan::SysexIndex(uint32_t n) const {
    const uint8_t c = FSettings.Content;
    if (!(c & (icShort | icRealTime))) return n;
    return n / SysexEvery;
}

uint32_t TIntegrityPlan::SysexSize(uint32_t k) const {
    uint32_t steps = 0;
    for (uint32_t size = TIntegritySettings::MinSysex; size < FSettings.SysexMax; size *= 2)
        ++steps;
    const uint32_t step = k % (steps + 1);
    const uint64_t size = uint64_t(TIntegritySettings::MinSysex) << step;
    return uint32_t(std::min<uint64_t>(size, FSettings.SysexMax));
}

uint8_t TIntegrityPlan::ShortStatus(uint32_t n) const {
    const uint32_t k = n % BlockSize;
    const uint32_t run = k < 4 ? 0 : k < 6 ? 1 : k == 6 ? 2 : 3;
    // Consecutive runs change kind and channel; every status comes once in 115 runs.
    const uint32_t t = uint32_t((uint64_t(n / BlockSize) * 4 + run) % StatusCount);
    if (t >= 7 * 16) return SystemCommon[t - 7 * 16];
    return ChannelStatus(ChannelKinds[t % 7], uint8_t(t / 7));
}

TIntegrityItem TIntegrityPlan::Item(uint32_t n) const {
    TIntegrityItem item;
    item.Kind = KindOf(n);
    switch (item.Kind) {
    case TItemKind::RealTime: item.Bytes = {FRealTime[(n / BlockSize) % FRealTime.size()]}; break;
    case TItemKind::Short: {
        const uint8_t status = ShortStatus(n);
        item.Bytes.push_back(status);
        if (DataCount(status) == 2) {
            item.Bytes.push_back(uint8_t(n % 128));
            item.Bytes.push_back(uint8_t(1 + (n / 128) % 127));
        } else {
            item.Bytes.push_back(uint8_t(n % 128));
        }
        // The earlier message of its run, past a real-time byte, has the same status.
        const uint32_t k = n % BlockSize;
        if (IsChannelStatus(status) && (k == 1 || k == 2 || k == 3 || k == 5)) {
            uint32_t before = n - 1;
            if (KindOf(before) == TItemKind::RealTime && k == 3) --before;
            item.Running = KindOf(before) == TItemKind::Short && ShortStatus(before) == status;
        }
        break;
    }
    case TItemKind::Sysex: {
        const uint32_t size = SysexSize(SysexIndex(n));
        TBytes& b = item.Bytes;
        b.resize(size);
        b[0] = MIDI_BEGINSYSEX;
        b[1] = ManufacturerId;
        const uint32_t seq = n % SeqModulus;
        b[2] = uint8_t(seq & 0x7F);
        b[3] = uint8_t((seq >> 7) & 0x7F);
        b[4] = uint8_t((seq >> 14) & 0x7F);
        // A pattern that differs from message to message and walks every data value.
        for (uint32_t i = 5; i + 4 < size; ++i)
            b[i] = uint8_t((n * 31u + i * 7u + (i >> 7)) & 0x7F);
        const uint16_t crc = IntegrityChecksum(b.data() + 2, size - 6);
        b[size - 4] = uint8_t(crc & 0x7F);
        b[size - 3] = uint8_t((crc >> 7) & 0x7F);
        b[size - 2] = uint8_t(crc >> 14);
        b[size - 1] = MIDI_ENDSYSEX;
        break;
    }
    }
    return item;
}

uint32_t TIntegrityPlan::ByteCount(uint32_t n) const {
    switch (KindOf(n)) {
    case TItemKind::RealTime: return 1;
    case TItemKind::Short: return uint32_t(ShortMessageLength(ShortStatus(n)));
    case TItemKind::Sysex: return SysexSize(SysexIndex(n));
    }
    return 0;
}

TBytes TIntegrityPlan::WireBytes(uint32_t n) const {
    TIntegrityItem item = Item(n);
    if (item.Running) item.Bytes.erase(item.Bytes.begin());
    return item.Bytes;
}

uint16_t IntegrityChecksum(const uint8_t* data, std::size_t count) {
    return qChecksum(QByteArrayView(data, qsizetype(count)), Qt::ChecksumItuV41);
}

// ---- Checker -------------------------------------------------------------------------------

void TIntegrityChecker::SetSent(uint32_t sent, uint64_t sentBytes) {
    FCounts.Sent = sent;
    FCounts.SentBytes = sentBytes;
    if (FSeen.size() < sent) FSeen.resize(sent, Unseen);
}

std::optional<uint32_t> TIntegrityChecker::NextDue() const {
    const int64_t next = FLast + 1;
    if (next >= int64_t(FCounts.Sent)) return std::nullopt;
    return uint32_t(next);
}

void TIntegrityChecker::Mark(uint32_t n, uint8_t how) {
    if (n >= FSeen.size()) FSeen.resize(std::size_t(n) + 1, Unseen);
    if (FSeen[n] == Unseen) ++FSeenCount;
    FSeen[n] = how;
    FHighest = std::max<int64_t>(FHighest, n);
    FLast = n;
}

void TIntegrityChecker::Matched(uint32_t n, const TBytes& got) {
    ++FCounts.Received;
    FCounts.ReceivedBytes += got.size();
    // A damaged message stood for this number: the number has come after all.
    const bool stoodIn = FSeen.size() > n && FSeen[n] == Damaged;
    if (FSeen.size() > n && FSeen[n] != Unseen && !stoodIn) {
        ++FCounts.Duplicated;
        if (!FCounts.FirstDuplicated) {
            TIntegrityCase c;
            c.Number = n;
            Describe(c, FPlan->Item(n).Bytes, got);
            FCounts.FirstDuplicated = c;
        }
        FLast = n;
        return;
    }
    if (int64_t(n) < FHighest && !stoodIn) {
        ++FCounts.OutOfOrder;
        if (!FCounts.FirstOutOfOrder) {
            TIntegrityCase c;
            c.Number = n;
            c.After = uint32_t(FLast);
            // What was due at that point: the message after the one it followed.
            TBytes due;
            if (FLast + 1 < int64_t(FCounts.Sent)) due = FPlan->Item(uint32_t(FLast + 1)).Bytes;
            Describe(c, due, got);
            FCounts.FirstOutOfOrder = c;
        }
    }
    if (FPlan->KindOf(n) == TItemKind::Sysex)
        FCounts.LargestSysexWhole = std::max(FCounts.LargestSysexWhole, uint32_t(got.size()));
    Mark(n, Whole);
}

void TIntegrityChecker::Damage(std::optional<uint32_t> n, const TBytes& got,
                               std::size_t gotLength) {
    ++FCounts.Received;
    FCounts.ReceivedBytes += gotLength;
    ++FCounts.Corrupted;
    if (!FCounts.FirstCorrupted) {
        TIntegrityCase c;
        c.Number = n.value_or(uint32_t(FLast + 1));
        Describe(c, n ? FPlan->Item(*n).Bytes : TBytes{}, got);
        FCounts.FirstCorrupted = c;
    }
    if (n && (FSeen.size() <= *n || FSeen[*n] == Unseen)) Mark(*n, Damaged);
}

void TIntegrityChecker::Unknown(const TBytes& got) {
    ++FCounts.Unexpected;
    FCounts.ReceivedBytes += got.size();
    if (!FCounts.FirstUnexpected) {
        TIntegrityCase c;
        c.Number = uint32_t(FLast + 1);
        Describe(c, {}, got);
        FCounts.FirstUnexpected = c;
    }
}

std::optional<uint32_t> TIntegrityChecker::FindRealTime(uint8_t status) const {
    // The real-time bytes carry no number: one of this value not seen yet, nearest to the
    // last message, else (a repeat) the nearest one seen.
    const int64_t span = 16 * int64_t(BlockSize);
    const int64_t from = std::max<int64_t>(FLast - span, 0);
    const int64_t to = std::min<int64_t>(FLast + span, FCounts.Sent);
    std::optional<uint32_t> fresh, repeat;
    auto nearer = [this](const std::optional<uint32_t>& best, int64_t n) {
        return !best || std::abs(n - FLast) < std::abs(int64_t(*best) - FLast);
    };
    for (int64_t n = from; n < to; ++n) {
        if (FPlan->KindOf(uint32_t(n)) != TItemKind::RealTime) continue;
        if (FPlan->Item(uint32_t(n)).Bytes[0] != status) continue;
        const bool seen = uint32_t(n) < FSeen.size() && FSeen[std::size_t(n)] != Unseen;
        std::optional<uint32_t>& best = seen ? repeat : fresh;
        if (nearer(best, n)) best = uint32_t(n);
    }
    return fresh ? fresh : repeat;
}

uint32_t TIntegrityChecker::ErrorsSoFar() const {
    const uint32_t missing = uint32_t(FHighest + 1) - FSeenCount;
    return std::max(missing, FCounts.Lost) + FCounts.Corrupted + FCounts.Duplicated +
           FCounts.OutOfOrder + FCounts.Unexpected;
}

void TIntegrityChecker::ShortReceived(uint8_t status, uint8_t data1, uint8_t data2) {
    if (status >= MIDI_TIMINGCLOCK) {
        const TBytes got{status};
        if (const auto n = FindRealTime(status))
            Matched(*n, got);
        else
            Unknown(got);
        return;
    }
    // A status byte ends a block whose end did not come.
    if (!FPending.empty()) SysexComplete();
    const int length = ShortMessageLength(status);
    TBytes got{status};
    if (length >= 2) got.push_back(data1);
    if (length >= 3) got.push_back(data2);
    if (status < 0x80 || status == MIDI_BEGINSYSEX || length < 2) {
        Unknown(got);
        return;
    }
    // No run of the plan has more than RunLimit messages of one status in a row: more is
    // what a receiver makes of data bytes whose status byte was lost (the running status
    // of the message before), as when the start of a system-exclusive message goes missing.
    // A message repeated by the cable is one of the run, not a new one.
    const uint16_t data = uint16_t(data1 | (length >= 3 ? data2 << 8 : 0));
    if (status != FRunStatus) {
        FRunStatus = status;
        FRunLength = 1;
    } else if (data != FRunData) {
        ++FRunLength;
    }
    FRunData = data;
    if (FRunLength > RunLimit) {
        Unknown(got);
        return;
    }
    const int64_t near = FLast + 1;
    std::optional<uint32_t> n;
    if (length == 3) {
        if (data2 >= 1 && data1 < 0x80 && data2 < 0x80)
            n = Unwrap(uint32_t(data1) + 128u * (data2 - 1u), TwoByteModulus, near);
    } else if (data1 < 0x80) {
        n = Unwrap(data1, OneByteModulus, near);
    }
    // A number far behind the highest cannot be on the way any more (the sender keeps a
    // window), whatever the bytes say.
    if (n && *n < FCounts.Sent && int64_t(*n) + int64_t(AcceptBehind) >= FHighest &&
        FPlan->KindOf(*n) == TItemKind::Short && FPlan->Item(*n).Bytes == got) {
        Matched(*n, got);
        return;
    }
    // It stands for the next number due when that is a short message too.
    std::optional<uint32_t> due = NextDue();
    if (due && FPlan->KindOf(*due) != TItemKind::Short) due.reset();
    Damage(due, got, got.size());
}

void TIntegrityChecker::SysexReceived(const uint8_t* data, std::size_t count) {
    if (!data || count == 0) return;
    if (data[0] == MIDI_BEGINSYSEX && !FPending.empty()) SysexComplete(); // its end never came
    FPending.insert(FPending.end(), data, data + count);
    if (FPending.back() == MIDI_ENDSYSEX) SysexComplete();
}

void TIntegrityChecker::SysexComplete() {
    FRunStatus = 0; // a block ends any running status
    TBytes got;
    got.swap(FPending);
    const std::size_t size = got.size();
    // A block of the run checks out by its own CRC, then against the message of its number.
    std::optional<uint32_t> n;
    bool sound = false;
    if (size >= SysexOverhead && got[0] == MIDI_BEGINSYSEX && got[1] == ManufacturerId &&
        got[size - 1] == MIDI_ENDSYSEX) {
        const uint32_t seq =
            uint32_t(got[2] & 0x7F) | uint32_t(got[3] & 0x7F) << 7 | uint32_t(got[4] & 0x7F) << 14;
        const uint16_t crc = uint16_t(got[size - 4] | got[size - 3] << 7 | got[size - 2] << 14);
        sound = IntegrityChecksum(got.data() + 2, size - 6) == crc;
        if (sound) n = Unwrap(seq, SeqModulus, FLast + 1);
    }
    if (n && *n < FCounts.Sent && FPlan->KindOf(*n) == TItemKind::Sysex &&
        FPlan->Item(*n).Bytes == got) {
        Matched(*n, got);
        return;
    }
    // Damaged: it stands for the next system-exclusive message due.
    std::optional<uint32_t> due;
    for (int64_t k = FLast + 1; k < int64_t(FCounts.Sent); ++k)
        if (FPlan->KindOf(uint32_t(k)) == TItemKind::Sysex) {
            due = uint32_t(k);
            break;
        }
    if (!due && FCounts.Sent == 0) {
        Unknown(got);
        return;
    }
    Damage(due, got, size);
}

void TIntegrityChecker::Finish(uint32_t awaited) {
    if (!FPending.empty()) SysexComplete();
    awaited = std::min(awaited, FCounts.Sent);
    for (uint32_t n = 0; n < awaited; ++n) {
        if (n < FSeen.size() && FSeen[n] != Unseen) continue;
        ++FCounts.Lost;
        if (!FCounts.FirstLost) {
            TIntegrityCase c;
            c.Number = n;
            Describe(c, FPlan->Item(n).Bytes, {});
            FCounts.FirstLost = c;
        }
    }
}

// ---- Result --------------------------------------------------------------------------------

uint32_t TIntegrityResult::Errors() const {
    return Counts.Lost + Counts.Corrupted + Counts.Duplicated + Counts.OutOfOrder +
           Counts.Unexpected;
}

bool TIntegrityResult::Clean() const {
    return !Stopped && Error.isEmpty() && Errors() == 0 && Counts.Sent > 0 &&
           Counts.Received == Counts.Sent;
}

// ---- Run -----------------------------------------------------------------------------------

namespace {
// How long a cable takes to carry `bytes`.
int64_t CableUs(uint64_t bytes) {
    return int64_t(double(bytes) * 1e6 / TIntegritySettings::CableBytesPerSecond);
}
} // namespace

void TIntegrityRun::Start(const TIntegritySettings& settings, int64_t nowUs) {
    FPlan = TIntegrityPlan(settings);
    FChecker = TIntegrityChecker(FPlan);
    FState = TState::Sending;
    FStartUs = nowUs;
    FFirstSendUs = -1;
    FLastReceiveUs = -1;
    FLastProgressUs = nowUs;
    FEndUs = nowUs;
    FSent = 0;
    FSentBytes = 0;
    FInFlight.clear();
    FInFlightBytes = 0;
    FStopped = false;
    FError.clear();
    FSamples.clear();
    FSampleAtUs = nowUs;
    FRecent.clear();
    if (Planned() == 0 && settings.Seconds == 0) End(TState::Finished, nowUs);
}

bool TIntegrityRun::SendingDone(int64_t nowUs) const {
    const TIntegritySettings& s = FPlan.Settings();
    if (s.Seconds > 0) return nowUs - FStartUs >= int64_t(s.Seconds) * 1'000'000;
    return FSent >= s.Count;
}

uint64_t TIntegrityRun::InFlightBytes() const { return FInFlightBytes; }

std::optional<uint32_t> TIntegrityRun::Due(int64_t nowUs) const {
    if (FState != TState::Sending || SendingDone(nowUs)) return std::nullopt;
    const uint32_t n = FSent;
    if (!FInFlight.empty()) {
        if (FInFlight.size() >= MaxInFlight) return std::nullopt;
        if (FInFlightBytes + FPlan.ByteCount(n) > MaxInFlightBytes) return std::nullopt;
    }
    if (FPlan.Settings().Pace == TIntegrityPace::Cable) {
        const int64_t dueUs = FStartUs + CableUs(FSentBytes + FPlan.ByteCount(n));
        if (nowUs < dueUs) return std::nullopt;
    }
    return n;
}

void TIntegrityRun::Sent(uint32_t n, int64_t nowUs) {
    if (FState != TState::Sending || n != FSent) return;
    const uint32_t bytes = FPlan.ByteCount(n);
    if (FFirstSendUs < 0) FFirstSendUs = nowUs;
    if (FInFlight.empty()) FLastProgressUs = nowUs; // the stall is timed from here
    ++FSent;
    FSentBytes += bytes;
    FInFlight.emplace_back(n, bytes);
    FInFlightBytes += bytes;
    FChecker.SetSent(FSent, FSentBytes);
}

void TIntegrityRun::Release() {
    const int64_t highest = FChecker.HighestSeen();
    while (!FInFlight.empty() && int64_t(FInFlight.front().first) <= highest) {
        FInFlightBytes -= FInFlight.front().second;
        FInFlight.pop_front();
    }
}

void TIntegrityRun::Progress(int64_t nowUs) {
    // Arrivals may be dated a little out of turn (a block by when it was taken).
    FLastReceiveUs = std::max(FLastReceiveUs, nowUs);
    FLastProgressUs = std::max(FLastProgressUs, nowUs);
    Release();
}

void TIntegrityRun::ShortReceived(uint8_t status, uint8_t data1, uint8_t data2, int64_t nowUs) {
    if (!Running()) return;
    FChecker.ShortReceived(status, data1, data2);
    Progress(nowUs);
}

void TIntegrityRun::SysexReceived(const uint8_t* data, std::size_t count, int64_t nowUs) {
    if (!Running()) return;
    FChecker.SysexReceived(data, count);
    Progress(nowUs);
}

std::optional<int64_t> TIntegrityRun::NextCheckUs(int64_t nowUs) const {
    if (!Running()) return std::nullopt;
    const int64_t stall =
        FLastProgressUs + StallUs +
        int64_t(double(FInFlightBytes) * 1e6 / TIntegritySettings::CableBytesPerSecond);
    int64_t next = std::min(stall, FSampleAtUs + SampleUs);
    if (FState == TState::Sending) {
        const TIntegritySettings& s = FPlan.Settings();
        if (s.Seconds > 0) next = std::min(next, FStartUs + int64_t(s.Seconds) * 1'000'000);
        if (s.Pace == TIntegrityPace::Cable && !SendingDone(nowUs))
            next = std::min(next, FStartUs + CableUs(FSentBytes + FPlan.ByteCount(FSent)));
    }
    return std::max(next, nowUs);
}

void TIntegrityRun::Tick(int64_t nowUs) {
    if (!Running()) return;
    if (nowUs - FSampleAtUs >= SampleUs) {
        // The rate over the last second: a whole block counts when it has come, and a
        // shorter span would show each one as a spike.
        const uint64_t bytes = FChecker.Counts().ReceivedBytes;
        FRecent.emplace_back(nowUs, bytes);
        while (FRecent.size() > 1 && nowUs - FRecent.front().first > RateSpanUs)
            FRecent.pop_front();
        const int64_t from = FRecent.size() > 1 ? FRecent.front().first : FStartUs;
        const uint64_t before = FRecent.size() > 1 ? FRecent.front().second : 0;
        const double span = double(std::max<int64_t>(nowUs - from, 1)) / 1e6;
        FSamples.push_back(
            {ElapsedSeconds(nowUs), double(bytes - before) / span, FChecker.ErrorsSoFar()});
        FSampleAtUs = nowUs;
    }
    if (FState == TState::Sending && SendingDone(nowUs)) FState = TState::Settling;
    if (FState == TState::Settling && FChecker.AllCame()) {
        End(TState::Finished, nowUs);
        return;
    }
    const int64_t stall =
        StallUs + int64_t(double(FInFlightBytes) * 1e6 / TIntegritySettings::CableBytesPerSecond);
    // Sending waits only while something is on the way; the tail waits for the messages
    // missing below the last that came, too, which may still come late.
    const bool waiting = FState == TState::Settling || !FInFlight.empty();
    if (waiting && nowUs - FLastProgressUs >= stall) End(TState::Finished, nowUs);
}

void TIntegrityRun::Stop(int64_t nowUs) {
    if (!Running()) return;
    FStopped = true;
    End(TState::Stopped, nowUs);
}

void TIntegrityRun::Fail(const QString& error, int64_t nowUs) {
    if (!Running()) return;
    FError = error;
    End(TState::Stopped, nowUs);
}

void TIntegrityRun::End(TState state, int64_t nowUs) {
    // A run that ends early does not wait for what is on the way: only the messages before
    // the last one that came can be lost.
    const bool early = state == TState::Stopped;
    FChecker.Finish(early ? uint32_t(FChecker.HighestSeen() + 1) : FSent);
    FState = state;
    FEndUs = nowUs;
}

double TIntegrityRun::ElapsedSeconds(int64_t nowUs) const {
    return double((Running() ? nowUs : FEndUs) - FStartUs) / 1e6;
}

TIntegrityResult TIntegrityRun::Result() const {
    TIntegrityResult r;
    r.Settings = FPlan.Settings();
    r.Counts = FChecker.Counts();
    r.Stopped = FStopped;
    r.Error = FError;
    // From the start: at a cable's pace the first message leaves once a cable would have
    // carried it, so that a message that crosses at once does not count without its time.
    if (FFirstSendUs >= 0 && FLastReceiveUs > FStartUs) {
        r.Seconds = double(FLastReceiveUs - FStartUs) / 1e6;
        r.BytesPerSecond = double(r.Counts.ReceivedBytes) / r.Seconds;
    }
    return r;
}

} // namespace sonvedra
