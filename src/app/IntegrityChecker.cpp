#include "app/IntegrityChecker.h"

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

constexpr uint32_t RunLimit = 4; // messages of one status in a row, at most

// Where a message that comes is looked for: behind the highest number come (a late message),
// ahead of it (what was lost before it), and behind the last one sent (after a long loss).
// Within their span the status and data bytes of a short message fit one number only.
constexpr int64_t LookBehind = 4096;
constexpr int64_t LookAhead = 8192;
// A suspect is read once the stream has gone this far past where it came.
constexpr int64_t SettleAfter = 16;
// Where the number a changed message stands for may lie, around where it came.
constexpr int64_t StandInBehind = 8;
constexpr int64_t StandInAhead = 16;
// A short message reading further ahead of the stream than this waits for the next one.
constexpr int64_t JumpLimit = 32;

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

TIntegrityChecker::TIntegrityChecker(const TIntegrityPlan& plan)
    : FPlan(&plan), FNumbered((plan.Settings().Content & (icShort | icSysex)) != 0) {}

void TIntegrityChecker::SetSent(uint32_t sent, uint64_t sentBytes) {
    FCounts.Sent = sent;
    FCounts.SentBytes = sentBytes;
    if (FSeen.size() < sent) FSeen.resize(sent, Unseen);
}

void TIntegrityChecker::Mark(uint32_t n, uint8_t how) {
    if (n >= FSeen.size()) FSeen.resize(std::size_t(n) + 1, Unseen);
    if (FSeen[n] == Unseen) ++FSeenCount;
    FSeen[n] = how;
}

// The stream stands at n now: the real-time bytes that came before n belong before it.
void TIntegrityChecker::Advance(uint32_t n) {
    if (int64_t(n) <= FHighest) return;
    PlaceRealTime(n);
    FHighest = n;
    SettleSuspects(false);
}

void TIntegrityChecker::Came(uint32_t n, const TBytes& got) {
    ++FCounts.Received;
    FCounts.ReceivedBytes += got.size();
    if (FPlan->KindOf(n) == TItemKind::Sysex)
        FCounts.LargestSysexWhole = std::max(FCounts.LargestSysexWhole, uint32_t(got.size()));
    // A changed message that stood for this number was another's after all; it stays counted.
    const bool stoodIn = SeenAt(n) == Damaged;
    if (FPlan->KindOf(n) == TItemKind::RealTime) {
        // Placed between numbered messages, it moves the stream only where nothing else can.
        if (!FNumbered) FHighest = std::max<int64_t>(FHighest, n);
    } else if (int64_t(n) < FHighest && !stoodIn) {
        Late(n, got);
    } else {
        Advance(n);
    }
    Mark(n, Whole);
}

void TIntegrityChecker::Late(uint32_t n, const TBytes& got) {
    ++FCounts.OutOfOrder;
    if (FCounts.FirstOutOfOrder) return;
    TIntegrityCase c;
    c.Number = n;
    c.After = uint32_t(FHighest);
    // What was due at that point: the message after the one it followed.
    TBytes due;
    if (FHighest + 1 < int64_t(FCounts.Sent)) due = FPlan->Item(uint32_t(FHighest + 1)).Bytes;
    Describe(c, due, got);
    FCounts.FirstOutOfOrder = c;
}

void TIntegrityChecker::Duplicate(uint32_t n, const TBytes& got) {
    ++FCounts.Received;
    FCounts.ReceivedBytes += got.size();
    ++FCounts.Duplicated;
    if (FCounts.FirstDuplicated) return;
    TIntegrityCase c;
    c.Number = n;
    Describe(c, FPlan->Item(n).Bytes, got);
    FCounts.FirstDuplicated = c;
}

void TIntegrityChecker::Corrupt(std::optional<uint32_t> n, const TBytes& got,
                                std::size_t gotLength) {
    ++FCounts.Received;
    FCounts.ReceivedBytes += gotLength;
    ++FCounts.Corrupted;
    if (!FCounts.FirstCorrupted) {
        TIntegrityCase c;
        c.Number = n.value_or(uint32_t(FHighest + 1));
        Describe(c, n ? FPlan->Item(*n).Bytes : TBytes{}, got);
        FCounts.FirstCorrupted = c;
    }
    if (n && SeenAt(*n) == Unseen) Mark(*n, Damaged);
}

void TIntegrityChecker::Unknown(const TBytes& got) {
    ++FCounts.Unexpected;
    FCounts.ReceivedBytes += got.size();
    if (FCounts.FirstUnexpected) return;
    TIntegrityCase c;
    c.Number = uint32_t(FHighest + 1);
    Describe(c, {}, got);
    FCounts.FirstUnexpected = c;
}

uint32_t TIntegrityChecker::ErrorsSoFar() const {
    const int64_t missing = std::max<int64_t>(FHighest + 1 - int64_t(FSeenCount), 0);
    return std::max(uint32_t(missing), FCounts.Lost) + FCounts.Corrupted + FCounts.Duplicated +
           FCounts.OutOfOrder + FCounts.Unexpected;
}

bool TIntegrityChecker::IsRealTimeAt(int64_t n, uint8_t status) const {
    return n >= 0 && n < int64_t(FCounts.Sent) &&
           FPlan->KindOf(uint32_t(n)) == TItemKind::RealTime &&
           FPlan->Item(uint32_t(n)).Bytes[0] == status;
}

void TIntegrityChecker::RealTimeReceived(uint8_t status) {
    // The usual case at once: the next places after the stream are real-time, one of them
    // not come yet and of this value.
    if (FRealTimeCount == 0) {
        for (int64_t n = FHighest + 1; n < int64_t(FCounts.Sent) && n <= FHighest + 64; ++n) {
            if (FPlan->KindOf(uint32_t(n)) != TItemKind::RealTime) break;
            if (SeenAt(n) != Unseen) continue;
            if (!IsRealTimeAt(n, status)) break;
            Came(uint32_t(n), TBytes{status});
            return;
        }
    }
    if (FRealTimeCount == MaxRealTime) PlaceRealTime(FHighest + LookAhead);
    FRealTime[FRealTimeCount++] = status;
}

// Gives the real-time bytes waiting, in turn, to the real-time places before `to`.
void TIntegrityChecker::PlaceRealTime(int64_t to) {
    const uint32_t count = FRealTimeCount;
    FRealTimeCount = 0;
    to = std::min<int64_t>(to, FCounts.Sent);
    int64_t cursor = FHighest + 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t status = FRealTime[i];
        const TBytes got{status};
        std::optional<int64_t> place;
        for (int64_t n = cursor; n < to; ++n)
            if (SeenAt(n) == Unseen && IsRealTimeAt(n, status)) {
                place = n;
                break;
            }
        if (place) {
            cursor = *place + 1;
            Came(uint32_t(*place), got);
            continue;
        }
        // One that came already, near: the byte came again.
        std::optional<int64_t> copy;
        for (int64_t n = std::min<int64_t>(to, FCounts.Sent) - 1;
             n >= std::max<int64_t>(FHighest - 64, 0); --n)
            if (IsRealTimeAt(n, status) && SeenAt(n) != Unseen) {
                copy = n;
                break;
            }
        if (copy)
            Duplicate(uint32_t(*copy), got);
        else
            Unknown(got);
    }
}

// The number a short message's bytes fit, near where the stream stands or where sending
// stands; one that has not come preferred. `taken`: the one found had come.
std::optional<uint32_t> TIntegrityChecker::FindShort(uint8_t status, uint8_t data1, uint8_t data2,
                                                     bool& taken) const {
    const int length = ShortMessageLength(status);
    uint32_t residue = 0, modulus = 0;
    if (length == 3) {
        if (data2 < 1) return std::nullopt;
        residue = uint32_t(data1) + 128u * (data2 - 1u);
        modulus = TwoByteModulus;
    } else {
        residue = data1;
        modulus = OneByteModulus;
    }
    const int64_t sent = FCounts.Sent;
    const int64_t near = FHighest + 1;
    std::optional<uint32_t> fresh, seen;
    auto nearer = [near](const std::optional<uint32_t>& best, int64_t n) {
        return !best || std::abs(n - near) < std::abs(int64_t(*best) - near);
    };
    auto look = [&](int64_t from, int64_t to) {
        from = std::max<int64_t>(from, 0);
        to = std::min(to, sent);
        if (from >= to) return;
        int64_t n = from + ((int64_t(residue) - from) % modulus + modulus) % modulus;
        for (; n < to; n += modulus) {
            if (FPlan->KindOf(uint32_t(n)) != TItemKind::Short) continue;
            if (FPlan->ShortStatus(uint32_t(n)) != status) continue;
            std::optional<uint32_t>& best = SeenAt(n) == Whole ? seen : fresh;
            if (nearer(best, n)) best = uint32_t(n);
        }
    };
    look(near - LookBehind, near + LookAhead);
    if (sent - LookAhead > near + LookAhead) look(sent - LookAhead, sent);
    taken = !fresh && seen;
    return fresh ? fresh : seen;
}

// A short message of `status` missing near `at`, the nearest after it first.
std::optional<uint32_t> TIntegrityChecker::MissingShort(int64_t at, uint8_t status) const {
    std::optional<uint32_t> best;
    const int64_t from = std::max<int64_t>(at - StandInBehind, 0);
    const int64_t to = std::min<int64_t>(at + StandInAhead, FCounts.Sent);
    for (int64_t n = from; n < to; ++n) {
        if (SeenAt(n) != Unseen || FPlan->KindOf(uint32_t(n)) != TItemKind::Short) continue;
        if (status != 0 && FPlan->ShortStatus(uint32_t(n)) != status) continue;
        const int64_t d = n > at ? n - at - 1 : at - n + StandInAhead; // ahead first
        const int64_t bestD =
            best ? (int64_t(*best) > at ? int64_t(*best) - at - 1 : at - *best + StandInAhead)
                 : INT64_MAX;
        if (d < bestD) best = uint32_t(n);
    }
    return best;
}

void TIntegrityChecker::Settle(const TSuspect& s) {
    const uint8_t status = s.Got[0];
    // A number of its own status missing beside it: the numbering changed, not repeated.
    std::optional<uint32_t> n = MissingShort(s.At, status);
    // Without any fitting number, its status may have changed too.
    if (!n && !s.Copy) n = MissingShort(s.At, 0);
    if (n)
        Corrupt(n, s.Got, s.Got.size());
    else if (s.Copy)
        Duplicate(*s.Copy, s.Got);
    else
        Unknown(s.Got);
}

void TIntegrityChecker::SettleSuspects(bool all) {
    while (!FSuspects.empty() && (all || FSuspects.front().At + SettleAfter <= FHighest)) {
        const TSuspect s = std::move(FSuspects.front());
        FSuspects.pop_front();
        Settle(s);
    }
}

void TIntegrityChecker::ShortReceived(uint8_t status, uint8_t data1, uint8_t data2) {
    if (status >= MIDI_TIMINGCLOCK) {
        RealTimeReceived(status);
        return;
    }
    // A status byte ends a block whose end did not come.
    if (!FPending.empty()) SysexComplete();
    const int length = ShortMessageLength(status);
    TBytes got{status};
    if (length >= 2) got.push_back(data1);
    if (length >= 3) got.push_back(data2);
    if (status == MIDI_ENDSYSEX) {
        LoneEnd();
        return;
    }
    if (status < 0x80 || status == MIDI_BEGINSYSEX || length < 2 || data1 >= 0x80 ||
        (length == 3 && data2 >= 0x80)) {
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
    bool taken = false;
    const std::optional<uint32_t> n = FindShort(status, data1, data2, taken);
    if (n && !taken) ConfirmJump(n);
    if (n && !taken) {
        if (int64_t(*n) > FHighest + JumpLimit)
            FJump = TJump{std::move(got), *n};
        else
            Came(*n, got);
        return;
    }
    Suspect(std::move(got), taken ? n : std::nullopt);
}

void TIntegrityChecker::Suspect(TBytes got, std::optional<uint32_t> copy) {
    // Read once the stream has gone past: whether a number beside it is missing tells a
    // changed message from a repeated or stray one.
    if (FSuspects.size() == MaxSuspects) {
        const TSuspect s = std::move(FSuspects.front());
        FSuspects.pop_front();
        Settle(s);
    }
    FSuspects.push_back({std::move(got), copy, FHighest});
}

void TIntegrityChecker::ConfirmJump(std::optional<uint32_t> next) {
    if (!FJump) return;
    TJump jump = std::move(*FJump);
    FJump.reset();
    if (!next || (*next > jump.Number && int64_t(*next) <= int64_t(jump.Number) + JumpLimit))
        Came(jump.Number, jump.Got);
    else
        Suspect(std::move(jump.Got), std::nullopt);
}

// An F7 outside any block: the end of one whose start went missing (the receiver drops the
// data bytes before it), which stands for the block due; after a block that came, a stray.
void TIntegrityChecker::LoneEnd() {
    const TBytes got{MIDI_ENDSYSEX};
    for (int64_t k = std::max<int64_t>(FHighest - 64, 0);
         k <= std::min<int64_t>(FHighest + 1, int64_t(FCounts.Sent) - 1); ++k)
        if (FPlan->KindOf(uint32_t(k)) == TItemKind::Sysex && SeenAt(k) == Unseen) {
            Corrupt(uint32_t(k), got, got.size());
            return;
        }
    Unknown(got);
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
    // A block of the run carries its number in its header, checked by its CRC, then against
    // the message of that number.
    std::optional<uint32_t> n;
    bool sound = false;
    if (size >= 5 && got[0] == MIDI_BEGINSYSEX && got[1] == ManufacturerId) {
        const uint32_t seq =
            uint32_t(got[2] & 0x7F) | uint32_t(got[3] & 0x7F) << 7 | uint32_t(got[4] & 0x7F) << 14;
        n = Unwrap(seq, SeqModulus, FHighest + 1);
        if (n && (*n >= FCounts.Sent || FPlan->KindOf(*n) != TItemKind::Sysex)) n.reset();
        if (n && size >= SysexOverhead && got[size - 1] == MIDI_ENDSYSEX) {
            const uint16_t crc = uint16_t(got[size - 4] | got[size - 3] << 7 | got[size - 2] << 14);
            sound =
                IntegrityChecksum(got.data() + 2, size - 6) == crc && FPlan->Item(*n).Bytes == got;
        }
    }
    if (n) ConfirmJump(n);
    if (n && sound) {
        if (SeenAt(*n) == Whole)
            Duplicate(*n, got);
        else
            Came(*n, got);
        return;
    }
    if (n) {
        // Its header still names it: that message, damaged. A damaged copy of one that came
        // is a copy that came with other bytes.
        Advance(*n);
        Corrupt(n, got, size);
        return;
    }
    // Nothing names it: it stands for the block due after the stream.
    std::optional<uint32_t> due;
    for (int64_t k = std::max<int64_t>(FHighest - 64, 0);
         k < std::min<int64_t>(FHighest + 64, FCounts.Sent); ++k)
        if (FPlan->KindOf(uint32_t(k)) == TItemKind::Sysex && SeenAt(k) == Unseen) {
            due = uint32_t(k);
            break;
        }
    if (!due) {
        Unknown(got);
        return;
    }
    Corrupt(due, got, size);
}

void TIntegrityChecker::Finish(uint32_t awaited) {
    if (!FPending.empty()) SysexComplete();
    ConfirmJump(std::nullopt);
    PlaceRealTime(FCounts.Sent);
    SettleSuspects(true);
    awaited = std::min(awaited, FCounts.Sent);
    for (uint32_t n = 0; n < awaited; ++n) {
        if (SeenAt(n) != Unseen) continue;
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

TIntegrityVerdict TIntegrityResult::Verdict() const {
    if (!Error.isEmpty()) return TIntegrityVerdict::Error;
    if (Stopped) return TIntegrityVerdict::Interrupted;
    if (Clean()) return TIntegrityVerdict::Ok;
    // What the program loses itself reads as lost messages and as blocks that lost a piece;
    // repeats, reorderings, changed short messages and strays are the cable's whatever else
    // happened. Everything come whole in spite of the losses is no doubt either.
    const bool ownKind = Counts.Lost > 0 || Counts.Received < Counts.Sent ||
                         (Counts.Corrupted > 0 && (Settings.Content & icSysex));
    if (OwnLosses() && ownKind) return TIntegrityVerdict::Inconclusive;
    return TIntegrityVerdict::Failed;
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

void TIntegrityRun::SetInputRoom(uint32_t entries, uint64_t sysexBytes) {
    FRoomMessages = std::max<uint32_t>(entries / 2, 1);
    FRoomBytes = std::max<uint64_t>(sysexBytes, 1);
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
        if (FInFlight.size() >= std::min(MaxInFlight, FRoomMessages)) return std::nullopt;
        uint64_t window = std::min(MaxInFlightBytes, FRoomBytes);
        if (FPlan.Settings().Pace == TIntegrityPace::Maximum) {
            // A quarter second of what the loop carries back: a cable's pace keeps little on
            // the way, a fast loop soon opens the window to its limits.
            const int64_t span = nowUs - (FFirstSendUs >= 0 ? FFirstSendUs : nowUs);
            const uint64_t carried =
                span > 0 ? uint64_t(double(FChecker.Counts().ReceivedBytes) * WindowUs / span) : 0;
            window = std::min(window, std::max(MinWindowBytes, carried));
        }
        if (FInFlightBytes + FPlan.ByteCount(n) > window) return std::nullopt;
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
