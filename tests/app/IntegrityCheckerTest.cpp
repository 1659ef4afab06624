// The integrity test without ports: the messages it sends, the classification of what comes
// back, the course of a run with its pace and window, and its report.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "app/IntegrityChecker.h"
#include "app/IntegrityReport.h"
#include "midi/MidiCons.h"

using namespace sonvedra;

namespace {

// Checks the integrity run without any port, by feeding it planned messages and reading its
// counts. A plan yields the same bytes for a given number each time, so a test can build the
// stream that should return, damage it by index, and know which count must move and which number
// must come first. The checker tests push such streams straight in; the run tests drive sending
// and receiving on a clock passed as microsecond arguments, so no real time passes. In those, a
// number from Due is confirmed with Sent, echoes follow, and Tick lets the state move. The report
// tests compare text, JSON and exit status against results partly filled in by hand.
TIntegritySettings Settings(uint8_t content, uint32_t count, uint16_t sysexMax = 4096) {
    TIntegritySettings s;
    s.Content = content;
    s.Count = count;
    s.SysexMax = sysexMax;
    s.Pace = TIntegrityPace::Maximum;
    return s;
}

// What comes back, one message a entry, as the input gives it.
using TStream = std::vector<TBytes>;

// Builds the undamaged stream. Index and message number agree in it, which is what lets a fault
// name its victim by index, as long as nothing before that index has been inserted or erased.
TStream Messages(const TIntegrityPlan& plan, uint32_t count) {
    TStream stream;
    for (uint32_t n = 0; n < count; ++n)
        stream.push_back(plan.Item(n).Bytes);
    return stream;
}

void Feed(TIntegrityChecker& checker, const TStream& stream) {
    for (const TBytes& m : stream) {
        // An empty message has no first byte to choose a route by.
        if (m.empty()) continue;
        // A block goes in as one buffer even when its end is missing. A lone F7 is not caught
        // here: it is above 0x80 and not F0, so it takes the short route with two zero data bytes.
        if (m[0] == MIDI_BEGINSYSEX || m[0] < 0x80)
            checker.SysexReceived(m.data(), m.size());
        else
            checker.ShortReceived(m[0], m.size() > 1 ? m[1] : 0, m.size() > 2 ? m[2] : 0);
    }
}

// Totals whole messages, status bytes included even where the wire form would leave them out. The
// undamaged case relies on this when it compares received bytes with sent bytes.
uint64_t Bytes(const TIntegrityPlan& plan, uint32_t count) {
    uint64_t bytes = 0;
    for (uint32_t n = 0; n < count; ++n)
        bytes += plan.ByteCount(n);
    return bytes;
}

// ---- The messages --------------------------------------------------------------------------

TEST(IntegrityPlan, EveryMessageIsValidMidiAndCarriesItsNumber) {
    const TIntegrityPlan plan(Settings(icAll, 0, 1024));
    // 3680 messages, enough for every status to come round several times among the real-time and
    // system-exclusive ones.
    const uint32_t count = 8 * 115 * 4;
    for (uint32_t n = 0; n < count; ++n) {
        const TIntegrityItem item = plan.Item(n);
        ASSERT_FALSE(item.Bytes.empty());
        EXPECT_GE(item.Bytes[0], 0x80) << n;
        const std::size_t last = item.Bytes.size() - 1;
        for (std::size_t i = 1; i < item.Bytes.size(); ++i) {
            // The closing F7 is the one byte after the first that may have its high bit set, and
            // only in a block.
            if (item.Kind == TItemKind::Sysex && i == last) continue;
            EXPECT_LT(item.Bytes[i], 0x80) << "message " << n << " byte " << i;
        }
        EXPECT_EQ(plan.ByteCount(n), item.Bytes.size()) << n;
        switch (item.Kind) {
        case TItemKind::RealTime: EXPECT_GE(item.Bytes[0], MIDI_TIMINGCLOCK); break;
        case TItemKind::Short:
            EXPECT_EQ(int(item.Bytes.size()), ShortMessageLength(item.Bytes[0]));
            // In MIDI a Note On with velocity 0 means Note Off, so a device could legitimately
            // hand it back in another form and the comparison of bytes would blame the cable.
            if ((item.Bytes[0] & 0xF0) == MIDI_NOTEON) {
                EXPECT_NE(item.Bytes[2], 0) << "never a Note Off";
            }
            break;
        case TItemKind::Sysex:
            EXPECT_EQ(item.Bytes[0], MIDI_BEGINSYSEX);
            EXPECT_EQ(item.Bytes[last], MIDI_ENDSYSEX);
            break;
        }
    }
    // Two messages of the same kind and status are never the same bytes within the range a
    // number can be told apart in.
    std::set<TBytes> seen;
    // 128 × 127 = 16256 is the number of data byte pairs whose second byte is not zero. Messages
    // with a single data byte are left out, since their 128 values must repeat much sooner.
    for (uint32_t n = 0; n < 128 * 127; ++n)
        if (plan.KindOf(n) == TItemKind::Short && plan.Item(n).Bytes.size() == 3) {
            EXPECT_TRUE(seen.insert(plan.Item(n).Bytes).second) << n;
        }
}

TEST(IntegrityPlan, ShortMessagesCoverEveryChannelAndKindWithAndWithoutRunningStatus) {
    const TIntegrityPlan plan(Settings(icShort | icRealTime, 0));
    // A set holding both false and true proves that a status was seen in both forms; how often
    // does not matter.
    std::map<uint8_t, std::set<bool>> forms; // status: sent whole, sent running
    bool afterRealTime = false;
    uint32_t realTime = 0;
    for (uint32_t n = 0; n < 8 * 115 * 4; ++n) {
        const TIntegrityItem item = plan.Item(n);
        if (item.Kind == TItemKind::RealTime) {
            ++realTime;
            continue;
        }
        forms[item.Bytes[0]].insert(item.Running);
        const TBytes wire = plan.WireBytes(n);
        // Running status saves exactly the status byte: a three-byte message takes two bytes on
        // the wire, while its full form keeps all three.
        EXPECT_EQ(wire.size() + (item.Running ? 1 : 0), item.Bytes.size());
        if (item.Running) {
            EXPECT_LT(wire[0], 0x80) << "no status byte on the wire form";
            afterRealTime = afterRealTime || plan.KindOf(n - 1) == TItemKind::RealTime;
        }
    }
    // Seven kinds, 0x80 to 0xE0, on 16 channels make 112 statuses; the three system common ones
    // below bring it to 115. A status that never came gets an empty set from the map's index
    // operator, so it shows up as a failed comparison.
    for (uint8_t kind = 0x80; kind < 0xF0; kind += 0x10)
        for (uint8_t channel = 0; channel < 16; ++channel)
            EXPECT_EQ(forms[uint8_t(kind | channel)], (std::set<bool>{false, true}))
                << std::hex << int(kind | channel);
    for (uint8_t common : {MIDI_MTC_QUARTERFRAME, MIDI_SONGPOSITION, MIDI_SONGSELECT})
        EXPECT_EQ(forms[common], (std::set<bool>{false}))
            << "a system common message has no running status";
    EXPECT_TRUE(afterRealTime) << "a running status goes on past a real-time byte";
    // Every eighth message is a real-time one: 3680 / 8 = 460.
    EXPECT_EQ(realTime, 8u * 115 * 4 / 8);
}

TEST(IntegrityPlan, SysexSizesGrowToTheMaximumAndStartAgain) {
    struct Case {
        uint16_t max;
        std::vector<uint32_t> sizes;
    };
    // Sizes double from 16 and the last step is clipped to the maximum. With 100, the step after
    // 64 would be 128, so 100 is sent instead and the next block starts again at 16. With 16, the
    // first size is already the maximum.
    const Case cases[] = {
        {4096, {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 16}},
        {65535, {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65535, 16}},
        {100, {16, 32, 64, 100, 16}},
        {16, {16, 16}},
    };
    for (const Case& c : cases) {
        const TIntegrityPlan plan(Settings(icSysex, 0, c.max));
        for (uint32_t k = 0; k < c.sizes.size(); ++k) {
            EXPECT_EQ(plan.Item(k).Bytes.size(), c.sizes[k]) << c.max << " #" << k;
            EXPECT_EQ(plan.Item(k).Kind, TItemKind::Sysex);
        }
    }
    // Among short messages, every 32nd message is a system-exclusive one.
    const TIntegrityPlan mixed(Settings(icAll, 0));
    // Blocks sit at numbers 32k + 31, and the size follows k, not the message number. Number 63 is
    // k = 1, hence 32 bytes. Later tests count on this: 223 is k = 6 and has 1024 bytes, 479 is k
    // = 14, the sixth size of the second round, and has 512.
    EXPECT_EQ(mixed.KindOf(31), TItemKind::Sysex);
    EXPECT_EQ(mixed.KindOf(63), TItemKind::Sysex);
    EXPECT_EQ(mixed.Item(63).Bytes.size(), 32u);
}

// ---- What comes back -----------------------------------------------------------------------

struct FaultCase {
    const char* name;
    uint8_t content;
    uint32_t count;
    // Damages the stream in place before it is fed. The plan is untouched, so the checker still
    // expects the original messages.
    std::function<void(TStream&)> fault;
    // The expected counts, in the order used by the table's rows. At most one of them is nonzero
    // in a row, because the check of the first case picks a single class.
    uint32_t lost, corrupted, duplicated, outOfOrder, unexpected;
    std::optional<uint32_t> firstCase; // number of the first case of the one fault
};

TEST(IntegrityChecker, ClassifiesEachFaultWithItsFirstCase) {
    const FaultCase cases[] = {
        {"clean", icAll, 3000, [](TStream&) {}, 0, 0, 0, 0, 0, {}},
        {"one dropped", icAll, 3000, [](TStream& s) { s.erase(s.begin() + 1234); }, 1, 0, 0, 0, 0,
         1234},
        {"one in a thousand dropped", icShort | icRealTime, 5000,
         [](TStream& s) {
             // Erasing from the back keeps the lower indices equal to their message numbers. It
             // removes 4500, 3500, 2500, 1500 and 500: five losses, of which 500 is the first in
             // the stream.
             for (std::ptrdiff_t i = 4500; i >= 500; i -= 1000)
                 s.erase(s.begin() + i);
         },
         5, 0, 0, 0, 0, 500},
        {"a real-time byte dropped", icAll, 200, [](TStream& s) { s.erase(s.begin() + 18); }, 1, 0,
         0, 0, 0, 18},
        {"one data byte of a sysex changed", icAll, 3000, [](TStream& s) { s[479][300] ^= 0x01; },
         0, 1, 0, 0, 0, 479},
        {"the number of a sysex changed", icSysex, 20, [](TStream& s) { s[7][2] ^= 0x10; }, 0, 1, 0,
         0, 0, 7},
        {"a short message changed", icShort, 1000, [](TStream& s) { s[321][1] ^= 0x04; }, 0, 1, 0,
         0, 0, 321},
        {"a status changed", icShort, 1000, [](TStream& s) { s[321][0] ^= 0x01; }, 0, 1, 0, 0, 0,
         321},
        {"two swapped", icAll, 3000, [](TStream& s) { std::swap(s[700], s[701]); }, 0, 0, 0, 1, 0,
         700},
        {"a sysex swapped with the next", icAll, 3000, [](TStream& s) { std::swap(s[95], s[96]); },
         0, 0, 0, 1, 0, 95},
        {"one repeated", icAll, 3000, [](TStream& s) { s.insert(s.begin() + 901, s[900]); }, 0, 0,
         1, 0, 0, 900},
        {"every message doubled", icShort, 1000,
         [](TStream& s) {
             // Working backwards doubles every message once; going forwards would meet the copies
             // just inserted. The index is signed so that it can fall to -1 and end the loop after
             // message 0.
             for (auto i = std::ptrdiff_t(s.size()) - 1; i >= 0; --i)
                 s.insert(s.begin() + i, s[std::size_t(i)]);
         },
         0, 0, 1000, 0, 0, 0},
        {"a sysex repeated", icSysex, 30, [](TStream& s) { s.insert(s.begin() + 12, s[11]); }, 0, 0,
         1, 0, 0, 11},
        {"a stray message", icShort, 1000, [](TStream& s) { s.insert(s.begin() + 10, {0xF6}); }, 0,
         0, 0, 0, 1, 10},
        {"a sysex cut short by a status byte", icAll, 200,
         [](TStream& s) { s[95].resize(s[95].size() - 3); }, 0, 1, 0, 0, 0, 95},
        {"the tail lost", icShort, 1000, [](TStream& s) { s.resize(990); }, 10, 0, 0, 0, 0, 990},
        // Real-time bytes among the 40 never move the stream: every one of them is lost.
        {"forty in a row dropped, twice", icAll, 3000,
         [](TStream& s) {
             // The later range goes first, so that index 1000 still means message 1000 in the next
             // line. The two ranges make 80 losses.
             s.erase(s.begin() + 2000, s.begin() + 2040);
             s.erase(s.begin() + 1000, s.begin() + 1040);
         },
         80, 0, 0, 0, 0, 1000},
        {"two hundred in a row dropped", icShort | icRealTime, 3000,
         [](TStream& s) { s.erase(s.begin() + 1500, s.begin() + 1700); }, 200, 0, 0, 0, 0, 1500},
        // 733 × k: real-time bytes (1466) and short messages alike.
        {"every 733rd of any kind repeated", icShort | icRealTime, 5000,
         [](TStream& s) {
             // 4398 is 6 × 733, so the indices 4398 down to 0 give seven repeats, the first of
             // them of message 0. Going down keeps the insertions from shifting the indices still
             // to come.
             for (std::ptrdiff_t i = 4398; i >= 0; i -= 733)
                 s.insert(s.begin() + i, s[std::size_t(i)]);
         },
         0, 0, 7, 0, 0, 0},
        {"a message three hundred late", icShort | icRealTime, 3000,
         [](TStream& s) {
             // Copied before the erase, which moves the following messages down. Afterwards index
             // 1300 holds message 1301, so the insertion puts message 1000 right behind 1300.
             const TBytes late = s[1000];
             s.erase(s.begin() + 1000);
             s.insert(s.begin() + 1300, late);
         },
         0, 0, 0, 1, 0, 1000},
        // Short messages of one data byte carry their number modulo 128 only: the change
        // makes many of them read as a neighbour or as a message far away.
        {"the last data byte of every 37th short message changed", icShort | icRealTime, 5000,
         [](TStream& s) {
             // The step hits 136 of the 5000 messages. 17 of those are real-time bytes, which have
             // no data byte to change and are skipped, leaving the 119 expected corruptions.
             for (std::size_t i = 0; i < s.size(); i += 37)
                 if (s[i].size() > 1) s[i].back() ^= 0x01;
         },
         0, 119, 0, 0, 0, 0},
        // Real-time bytes alone carry nothing to tell equal ones apart (eight in a row): the
        // last of the eight is the one missing.
        {"a real-time byte dropped among real-time bytes alone", icRealTime, 200,
         [](TStream& s) { s.erase(s.begin() + 50); }, 1, 0, 0, 0, 0, 55},
        // The receiver drops the data bytes of a block that lost its start: only F7 comes.
        {"the start of a block lost", icAll, 200, [](TStream& s) { s[95] = {MIDI_ENDSYSEX}; }, 0, 1,
         0, 0, 0, 95},
        {"a stray end after a block", icAll, 200,
         [](TStream& s) { s.insert(s.begin() + 96, TBytes{MIDI_ENDSYSEX}); }, 0, 0, 0, 0, 1, 96},
        {"a sysex cut by five bytes", icSysex, 30,
         [](TStream& s) {
             // Removes five data bytes but keeps the F7, so the block still ends properly and only
             // its length and content give it away. Message 4 shrinks from 256 to 251 bytes and
             // message 9, at the start of the next round of sizes, from 16 to 11.
             s[4].erase(s[4].end() - 6, s[4].end() - 1);
             s[9].erase(s[9].end() - 6, s[9].end() - 1);
         },
         0, 2, 0, 0, 0, 4},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TIntegrityPlan plan(Settings(c.content, c.count));
        TIntegrityChecker checker(plan);
        // The checker is told the full number and bytes sent, whatever the fault does to the
        // stream afterwards; that is what makes a lost tail count as lost.
        checker.SetSent(c.count, Bytes(plan, c.count));
        TStream stream = Messages(plan, c.count);
        c.fault(stream);
        Feed(checker, stream);
        checker.Finish(c.count);
        const TIntegrityCounts& got = checker.Counts();
        EXPECT_EQ(got.Lost, c.lost);
        EXPECT_EQ(got.Corrupted, c.corrupted);
        EXPECT_EQ(got.Duplicated, c.duplicated);
        EXPECT_EQ(got.OutOfOrder, c.outOfOrder);
        EXPECT_EQ(got.Unexpected, c.unexpected);
        // Points at the first case of the class the row expects. It stays null for the undamaged
        // row, which has no number to compare.
        const std::optional<TIntegrityCase>* first = nullptr;
        if (c.lost) first = &got.FirstLost;
        if (c.corrupted) first = &got.FirstCorrupted;
        if (c.duplicated) first = &got.FirstDuplicated;
        if (c.outOfOrder) first = &got.FirstOutOfOrder;
        if (c.unexpected) first = &got.FirstUnexpected;
        if (c.firstCase) {
            ASSERT_NE(first, nullptr);
            ASSERT_TRUE(first->has_value());
            EXPECT_EQ((*first)->Number, *c.firstCase);
        } else {
            // Without a fault every message and every byte must be accounted for, not merely no
            // error counted.
            EXPECT_EQ(got.Received, c.count);
            EXPECT_EQ(got.ReceivedBytes, got.SentBytes);
        }
    }
}

TEST(IntegrityChecker, DataBytesOfASysexWhoseStartWasLostAreUnexpectedNotMatched) {
    // A receiver that missed the first part of a block, F0 included, reads the rest as
    // messages of the running status before it; none of them may pass for a message of the
    // run, nor push the messages that follow out of order.
    const TIntegrityPlan plan(Settings(icAll, 3000));
    // Guards the choice of 223: the pieces below start at byte 256 and need a long block to cut
    // from.
    ASSERT_EQ(plan.Item(223).Bytes.size(), 1024u);
    // A receiver applies the last status it saw to data bytes that come without one, here that of
    // the message just before the block.
    const uint8_t running = plan.Item(222).Bytes[0];
    const int length = ShortMessageLength(running);
    TStream stream = Messages(plan, 3000);
    const TBytes block = stream[223];
    TStream garbage;
    // Cuts the rest of the block into groups of as many data bytes as the status takes. The strict
    // comparison stops before the closing F7, which is no data byte. The status must take at least
    // one data byte, or the step would be zero.
    for (std::size_t i = 256; i + std::size_t(length - 1) < block.size();
         i += std::size_t(length - 1)) {
        TBytes m{running};
        m.insert(m.end(), block.begin() + std::ptrdiff_t(i),
                 block.begin() + std::ptrdiff_t(i + std::size_t(length) - 1));
        garbage.push_back(m);
    }
    stream.erase(stream.begin() + 223);
    // The pieces take the block's place between 222 and 224, so the checker has to find its way
    // back to 224 after them.
    stream.insert(stream.begin() + 223, garbage.begin(), garbage.end());
    TIntegrityChecker checker(plan);
    checker.SetSent(3000, Bytes(plan, 3000));
    Feed(checker, stream);
    checker.Finish(3000);
    const TIntegrityCounts& c = checker.Counts();
    EXPECT_EQ(c.Lost, 1u);
    ASSERT_TRUE(c.FirstLost);
    EXPECT_EQ(c.FirstLost->Number, 223u);
    EXPECT_EQ(c.Duplicated, 0u);
    EXPECT_EQ(c.OutOfOrder, 0u);
    // No piece may vanish from the counts: each is either a corrupted message or an unexpected
    // one. The next check allows three at most to be taken for damaged messages of the plan.
    EXPECT_EQ(c.Corrupted + c.Unexpected, garbage.size());
    EXPECT_GE(c.Unexpected, garbage.size() - 3) << "past a plan's run of one status";
}

TEST(IntegrityChecker, FirstCasesShowTheBytesExpectedAndGot) {
    const TIntegrityPlan plan(Settings(icSysex, 20, 4096));
    TIntegrityChecker checker(plan);
    checker.SetSent(20, Bytes(plan, 20));
    TStream stream = Messages(plan, 20);
    // Message 8 is the ninth size of the series, the first one at the maximum.
    ASSERT_EQ(stream[8].size(), 4096u);
    // Done before the erase below, while index 8 still holds message 8.
    stream[8][1000] = 0x55; // was something else
    // If the plan had 0x55 at this place, the write would change nothing and the test would check
    // no corruption.
    ASSERT_NE(plan.Item(8).Bytes[1000], 0x55);
    stream.erase(stream.begin() + 3);
    Feed(checker, stream);
    checker.Finish(20);
    const TIntegrityCounts& c = checker.Counts();
    ASSERT_TRUE(c.FirstCorrupted);
    EXPECT_EQ(c.FirstCorrupted->Number, 8u);
    // The excerpt begins two bytes ahead of the first difference: 1000 - 2 = 998. The changed byte
    // is therefore at index 2 of both excerpts.
    EXPECT_EQ(c.FirstCorrupted->Offset, 998u) << "the excerpt starts just before the change";
    EXPECT_EQ(c.FirstCorrupted->Got[2], 0x55);
    EXPECT_EQ(c.FirstCorrupted->Expected[2], plan.Item(8).Bytes[1000]);
    EXPECT_EQ(c.FirstCorrupted->ExpectedLength, 4096u);
    EXPECT_EQ(c.LargestSysexWhole, 4096u) << "message 17 came whole";
    ASSERT_TRUE(c.FirstLost);
    EXPECT_EQ(c.FirstLost->Number, 3u);
    EXPECT_EQ(c.FirstLost->Expected.size(), 8u) << "an excerpt of the 128-byte message";
    EXPECT_TRUE(c.FirstLost->Got.empty());
    // A corrupted message still counts as received; of the 20 sent, only the erased one is
    // missing.
    EXPECT_EQ(c.Received, 19u);
}

TEST(IntegrityChecker, ABlockSplitAcrossInputBuffersIsWhole) {
    // The input's buffers hold 63999 bytes: a 65535-byte message comes in two parts.
    const TIntegrityPlan plan(Settings(icSysex, 13, 65535));
    TIntegrityChecker checker(plan);
    checker.SetSent(13, Bytes(plan, 13));
    for (uint32_t n = 0; n < 13; ++n) {
        const TBytes m = plan.Item(n).Bytes;
        // Smaller messages go in with one call. Only number 12 is split, into 63999 and 1536
        // bytes; its second part starts with a data byte, so the checker has to join it to the
        // block still open.
        const std::size_t first = std::min<std::size_t>(m.size(), 63999);
        checker.SysexReceived(m.data(), first);
        if (first < m.size()) checker.SysexReceived(m.data() + first, m.size() - first);
    }
    checker.Finish(13);
    EXPECT_EQ(checker.Counts().Received, 13u);
    EXPECT_EQ(checker.Counts().Corrupted, 0u);
    EXPECT_EQ(checker.Counts().LargestSysexWhole, 65535u);
}

// ---- The course of a run -------------------------------------------------------------------

// Sends whatever is due at `now`; returns how many.
uint32_t SendDue(TIntegrityRun& run, int64_t now) {
    uint32_t sent = 0;
    // Due hands out the next number and Sent confirms it, so the loop ends when the pace, the
    // window or the end of the run holds the next message back.
    while (const auto n = run.Due(now)) {
        run.Sent(*n, now);
        ++sent;
    }
    // Ticks even if nothing was due, so that the run can notice that it has sent everything or
    // that its time is up.
    run.Tick(now);
    return sent;
}

// Returns the messages from `from` up to but not including `to`. They are rebuilt from the plan,
// so a test can leave a gap, or return a message twice, just by choosing the ranges.
void Echo(TIntegrityRun& run, uint32_t from, uint32_t to, int64_t now) {
    for (uint32_t n = from; n < to; ++n) {
        const TBytes m = run.Plan().Item(n).Bytes;
        if (m[0] == MIDI_BEGINSYSEX)
            run.SysexReceived(m.data(), m.size(), now);
        else
            run.ShortReceived(m[0], m.size() > 1 ? m[1] : 0, m.size() > 2 ? m[2] : 0, now);
    }
}

TEST(IntegrityRun, AtTheCablePaceEachMessageWaitsUntilACableWouldHaveCarriedIt) {
    TIntegritySettings s = Settings(icShort, 10'000);
    s.Pace = TIntegrityPace::Cable;
    TIntegrityRun run;
    run.Start(s, 0);
    // A MIDI cable carries 31250 bits a second at ten bits a byte, so 3125 bytes. A three-byte
    // message takes 960 µs and is due when those have passed, not at time 0.
    const int64_t first = int64_t(run.Plan().ByteCount(0) * 1e6 / 3125.0);
    EXPECT_EQ(SendDue(run, 0), 0u);
    EXPECT_EQ(run.NextCheckUs(0), first);
    EXPECT_EQ(SendDue(run, first), 1u);
    // Computed from the sum of both lengths, as adding two times already cut to whole microseconds
    // could come out one too low.
    const int64_t second =
        int64_t((run.Plan().ByteCount(0) + run.Plan().ByteCount(1)) * 1e6 / 3125.0);
    EXPECT_EQ(SendDue(run, second - 1), 0u);
    EXPECT_EQ(SendDue(run, second), 1u);
    // A second later, a cable's second of bytes has gone out, and no more.
    for (int64_t t = second; t <= 1'000'000; t += 1000) {
        // Remembers where this step began, so that Echo returns just what the step sent.
        const uint32_t before = run.SentCount();
        SendDue(run, t);
        Echo(run, before, run.SentCount(), t);
    }
    const uint64_t bytes = run.Result().Counts.SentBytes;
    EXPECT_LE(bytes, 3125u);
    // Falling short by three bytes or more would mean that a message which still fitted into the
    // second was held back.
    EXPECT_GT(bytes + 3, 3125u);
    EXPECT_NEAR(run.Result().BytesPerSecond, 3125.0, 10.0);
}

TEST(IntegrityRun, AtMaximumTheWindowWaitsForWhatComesBack) {
    TIntegrityRun run;
    run.Start(Settings(icShort, 1000), 0);
    EXPECT_EQ(SendDue(run, 0), TIntegrityRun::MaxInFlight);
    EXPECT_EQ(SendDue(run, 10), 0u) << "nothing came back";
    Echo(run, 0, 100, 20);
    // The window counts messages not yet returned: 100 came back, so exactly 100 more may leave.
    EXPECT_EQ(SendDue(run, 20), 100u);
    Echo(run, 100, run.SentCount(), 30);
    SendDue(run, 30);
    while (run.State() == TIntegrityRun::TState::Sending) {
        const uint32_t before = run.SentCount();
        // Returns the latest full window, including messages that may have come back before. The
        // minimum keeps the unsigned subtraction from wrapping while fewer than a window have been
        // sent.
        Echo(run, before - std::min(before, TIntegrityRun::MaxInFlight), before, 40);
        SendDue(run, 40);
    }
    Echo(run, 0, 1000, 50); // the tail, and every earlier one again
    run.Tick(50);
    EXPECT_EQ(run.State(), TIntegrityRun::TState::Finished);
    EXPECT_EQ(run.SentCount(), 1000u);
}

TEST(IntegrityRun, NothingComingBackEndsTheRunAfterTheStallWithAllLost) {
    TIntegrityRun run;
    run.Start(Settings(icShort, 1000), 0);
    SendDue(run, 0);
    // Checked when asked, until the stall limit and the bytes' time on a cable have passed.
    int64_t now = 0;
    // The run names the next time it wants to be looked at, and none once it has finished, which
    // ends the loop.
    while (const auto next = run.NextCheckUs(now)) {
        // A time that did not advance would keep this loop going forever.
        ASSERT_GT(*next, now);
        now = *next;
        run.Tick(now);
    }
    const uint64_t bytes = run.Result().Counts.SentBytes;
    // The wait is the stall limit plus the time a cable would need for the bytes sent. For 625
    // bytes that would add 200,000 µs.
    EXPECT_EQ(now, TIntegrityRun::StallUs + int64_t(double(bytes) * 1e6 / 3125.0));
    EXPECT_EQ(run.State(), TIntegrityRun::TState::Finished);
    const TIntegrityResult r = run.Result();
    // Losses are counted against what was sent. The window closed after its first filling, so the
    // rest of the 1000 never left and is not lost.
    EXPECT_EQ(r.Counts.Lost, TIntegrityRun::MaxInFlight);
    EXPECT_FALSE(r.Clean());
}

TEST(IntegrityRun, AMessageLostBeforeTheLastEndsTheRunAfterTheStall) {
    TIntegrityRun run;
    run.Start(Settings(icShort, 100), 0);
    SendDue(run, 0);
    Echo(run, 0, 50, 10);
    // Message 50 is skipped. The last message does come back, so the gap alone keeps the run from
    // finishing.
    Echo(run, 51, 100, 10);
    run.Tick(10);
    EXPECT_EQ(run.State(), TIntegrityRun::TState::Settling) << "50 may still come late";
    // The stall is measured from the last arrival, at 10, not from the start.
    run.Tick(10 + TIntegrityRun::StallUs);
    EXPECT_EQ(run.State(), TIntegrityRun::TState::Finished);
    EXPECT_EQ(run.Result().Counts.Lost, 1u);
    ASSERT_TRUE(run.Result().Counts.FirstLost);
    EXPECT_EQ(run.Result().Counts.FirstLost->Number, 50u);
}

TEST(IntegrityRun, ADurationSendsUntilItsEnd) {
    TIntegritySettings s = Settings(icShort, 0);
    // With a count of 0, it is the duration that ends the run.
    s.Seconds = 2;
    s.Pace = TIntegrityPace::Cable;
    TIntegrityRun run;
    run.Start(s, 0);
    for (int64_t t = 0; t <= 2'000'000; t += 10'000) {
        const uint32_t before = run.SentCount();
        SendDue(run, t);
        Echo(run, before, run.SentCount(), t);
    }
    run.Tick(2'000'000);
    EXPECT_EQ(run.State(), TIntegrityRun::TState::Finished);
    // Two seconds of cable make 6250 bytes. The clock moves in steps of 10 ms, about 31 bytes
    // each, so the total can miss that by a step and a message.
    EXPECT_NEAR(double(run.Result().Counts.SentBytes), 2 * 3125.0, 40.0);
    EXPECT_TRUE(run.Result().Clean());
    EXPECT_FALSE(run.Samples().empty());
}

TEST(IntegrityRun, AtMaximumTowardsACablePacedLoopLittleIsOnTheWayAndTheDurationHolds) {
    // A loop that carries 3,125 bytes a second, as a MIDI cable does: what is on the way is
    // what the run waits for at its end.
    TIntegritySettings s = Settings(icAll, 0);
    s.Seconds = 10;
    TIntegrityRun run;
    run.Start(s, 0);
    std::deque<std::pair<int64_t, uint32_t>> onCable; // delivered at, number
    // When the cable will have carried everything handed to it so far.
    int64_t cableFreeUs = 0;
    uint64_t mostOnTheWay = 0;
    int64_t now = 0;
    // The limit of 60 simulated seconds makes a run that never ends fail the state check below
    // instead of hanging.
    for (; run.Running() && now < 60'000'000; now += 1000) {
        while (const auto n = run.Due(now)) {
            run.Sent(*n, now);
            // A message starts when it is sent or when the cable becomes free, whichever is later.
            // Three bytes sent at 5000 arrive at 5960 if the cable is idle, but at 8960 if it is
            // busy until 8000.
            cableFreeUs =
                std::max(cableFreeUs, now) + int64_t(run.Plan().ByteCount(*n) * 1e6 / 3125.0);
            onCable.emplace_back(cableFreeUs, *n);
        }
        // Added up after sending and before delivery, so that the highest point of each step is
        // seen.
        uint64_t bytes = 0;
        for (const auto& m : onCable)
            bytes += run.Plan().ByteCount(m.second);
        mostOnTheWay = std::max(mostOnTheWay, bytes);
        while (!onCable.empty() && onCable.front().first <= now) {
            Echo(run, onCable.front().second, onCable.front().second + 1, now);
            onCable.pop_front();
        }
        run.Tick(now);
    }
    EXPECT_EQ(run.State(), TIntegrityRun::TState::Finished);
    EXPECT_TRUE(run.Result().Clean()) << IntegrityVerdictLine(run.Result()).toStdString();
    // A quarter second of the loop's pace, or the window's least, and the message after it.
    EXPECT_LE(mostOnTheWay, TIntegrityRun::MinWindowBytes + 4096);
    // Allows three seconds past the ten for what is still on the cable to arrive.
    EXPECT_LT(now, 10'000'000 + 3'000'000) << "the duration ends the run, not the bytes queued";
    // Ten seconds of cable are 31,250 bytes; at least 25,000 must have been used, so a window that
    // is too small fails here.
    EXPECT_GT(run.Result().Counts.SentBytes, 3125u * 8) << "yet the loop was kept busy";
}

TEST(IntegrityRun, StopCountsNothingOnTheWayAsLost) {
    TIntegrityRun run;
    run.Start(Settings(icShort, 1000), 0);
    SendDue(run, 0);
    Echo(run, 0, 10, 5);
    // Message 10 counts as lost because later ones overtook it. Nothing after 99 came back, so
    // nothing speaks against 100 and up still arriving.
    Echo(run, 11, 100, 5); // 10 is missing; 100 … 255 are on the way
    run.Stop(6);
    EXPECT_EQ(run.State(), TIntegrityRun::TState::Stopped);
    EXPECT_FALSE(run.Due(7));
    const TIntegrityResult r = run.Result();
    EXPECT_EQ(r.Counts.Lost, 1u);
    EXPECT_TRUE(r.Stopped);
    // Being stopped decides the verdict although a message is lost; the loss is still named in the
    // line.
    EXPECT_EQ(r.Verdict(), TIntegrityVerdict::Interrupted);
    EXPECT_EQ(IntegrityVerdictLine(r), QStringLiteral("Test d'intégrité : INTERROMPU (1 perdu)"));
    EXPECT_EQ(IntegrityExitStatus(r), 4);
    EXPECT_TRUE(IntegrityReportJson(r)[QStringLiteral("interrupted")].toBool());
}

// ---- The report ----------------------------------------------------------------------------

TEST(IntegrityReport, VerdictTextAndJson) {
    TIntegrityRun run;
    run.Start(Settings(icAll, 100), 0);
    SendDue(run, 0);
    Echo(run, 0, 100, 1'000'000);
    run.Tick(1'000'000);
    ASSERT_EQ(run.State(), TIntegrityRun::TState::Finished);
    TIntegrityResult clean = run.Result();
    EXPECT_EQ(IntegrityVerdictLine(clean), QStringLiteral("Test d'intégrité : OK."));
    const QString text = IntegrityReportText(clean);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Test d'intégrité : OK.\nEnvoyés : 100 messages, ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nPerdus : 0\n")));
    // Among 100 messages the blocks are 31, 63 and 95, with 16, 32 and 64 bytes.
    EXPECT_TRUE(text.contains(QStringLiteral("\nPlus grand SysEx passé entier : 64 octets\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("d'un câble MIDI"))) << text.toStdString();

    // Altered by hand from a good result, so the wording is checked with exact numbers,
    // independently of how the checker finds faults.
    TIntegrityResult failed = clean;
    TIntegrityCase lost;
    lost.Number = 500;
    lost.Expected = {0x92, 0x74, 0x04};
    lost.ExpectedLength = 3;
    failed.Counts.Lost = 3;
    failed.Counts.FirstLost = lost;
    // Keeps received plus lost equal to the 100 sent.
    failed.Counts.Received -= 3;
    failed.Counts.Corrupted = 1;
    TIntegrityCase bad;
    bad.Number = 2047;
    // Three bytes from offset 298 of a 4096-byte message leave bytes out on both sides, which the
    // text shows with an ellipsis at each end. The lost message above is shown whole, so it has
    // none.
    bad.Offset = 298;
    bad.Expected = {0x10, 0x20, 0x30};
    bad.Got = {0x10, 0x21, 0x30};
    bad.ExpectedLength = bad.GotLength = 4096;
    failed.Counts.FirstCorrupted = bad;
    EXPECT_EQ(IntegrityVerdictLine(failed),
              QStringLiteral("Test d'intégrité : ÉCHEC (3 perdus, 1 corrompu)"));
    const QString failedText = IntegrityReportText(failed);
    EXPECT_TRUE(failedText.contains(
        QStringLiteral("Perdus : 3 — premier : message n° 500 ; attendu 92 74 04, reçu rien")))
        << failedText.toStdString();
    EXPECT_TRUE(failedText.contains(QStringLiteral(
        "Corrompus : 1 — premier : message n° 2047, octet 298 ; attendu … 10 20 30 … (4096 "
        "octets), reçu … 10 21 30 … (4096 octets)")))
        << failedText.toStdString();

    const QJsonObject json = IntegrityReportJson(failed);
    EXPECT_EQ(json[QStringLiteral("verdict")].toString(), QStringLiteral("ÉCHEC"));
    EXPECT_EQ(json[QStringLiteral("verdictLine")].toString(), IntegrityVerdictLine(failed));
    EXPECT_EQ(json[QStringLiteral("lost")][QStringLiteral("count")].toInt(), 3);
    EXPECT_EQ(
        json[QStringLiteral("lost")][QStringLiteral("first")][QStringLiteral("message")].toInt(),
        500);
    // The JSON carries the bare bytes, without the ellipses of the text.
    EXPECT_EQ(json[QStringLiteral("corrupted")][QStringLiteral("first")][QStringLiteral("got")]
                  .toString(),
              QStringLiteral("10 21 30"));
    EXPECT_EQ(json[QStringLiteral("sent")][QStringLiteral("messages")].toInt(), 100);
    EXPECT_EQ(json[QStringLiteral("settings")][QStringLiteral("pace")].toString(),
              QStringLiteral("max"));
    // A class without a case leaves the key out rather than giving it an empty value.
    EXPECT_FALSE(json[QStringLiteral("duplicated")].toObject().contains(QStringLiteral("first")));
    EXPECT_EQ(IntegrityReportJson(clean)[QStringLiteral("verdict")].toString(),
              QStringLiteral("OK"));
}

TEST(IntegrityReport, EachVerdictHasItsLineAndExitStatus) {
    TIntegrityResult clean;
    clean.Settings.Content = icShort;
    clean.Counts.Sent = clean.Counts.Received = 100;
    // Each call changes a fresh copy, so the good result stays as it is and a row differs from it
    // only by what its function sets.
    auto with = [&clean](const std::function<void(TIntegrityResult&)>& change) {
        TIntegrityResult r = clean;
        change(r);
        return r;
    };
    const struct {
        const char* name;
        TIntegrityResult result;
        TIntegrityVerdict verdict;
        int status;
        const char* line;
    } cases[] = {
        {"clean", clean, TIntegrityVerdict::Ok, 0, "Test d'intégrité : OK."},
        {"the cable lost",
         with([](TIntegrityResult& r) { r.Counts.Lost = 2, r.Counts.Received = 98; }),
         TIntegrityVerdict::Failed, 1, "Test d'intégrité : ÉCHEC (2 perdus)"},
        {"the program lost too", with([](TIntegrityResult& r) {
             // The same losses as in the row before, but now the program dropped input too. They
             // can no longer be pinned on the cable, so the verdict turns from failed to
             // inconclusive.
             r.Counts.Lost = 2, r.Counts.Received = 98, r.InputOverflows = 3;
         }),
         TIntegrityVerdict::Inconclusive, 3,
         "Test d'intégrité : NON CONCLUANT (le programme a perdu des données : file d'entrée du "
         "programme pleine 3 fois, le câble ne peut être jugé, constaté : 2 perdus)"},
        {"an xrun, yet only repeats: the cable's",
         with([](TIntegrityResult& r) { r.Counts.Duplicated = 1, r.TransportLosses = 1; }),
         TIntegrityVerdict::Failed, 1, "Test d'intégrité : ÉCHEC (1 dupliqué)"},
        {"an xrun that touched nothing", with([](TIntegrityResult& r) { r.TransportLosses = 2; }),
         TIntegrityVerdict::Ok, 0, "Test d'intégrité : OK."},
        {"interrupted", with([](TIntegrityResult& r) { r.Stopped = true; }),
         TIntegrityVerdict::Interrupted, 4, "Test d'intégrité : INTERROMPU (100 reçus sur 100)"},
        {"a device gone", with([](TIntegrityResult& r) {
             // A device error takes precedence over the losses: they are reported after it, but
             // the status is 2 and not 1.
             r.Error = QStringLiteral("l'appareil « Câble » a disparu");
             r.Counts.Lost = 5;
         }),
         TIntegrityVerdict::Error, 2,
         "Test d'intégrité : ERREUR (l'appareil « Câble » a disparu, 5 perdus)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.Verdict(), c.verdict);
        EXPECT_EQ(IntegrityExitStatus(c.result), c.status);
        // The expected lines are plain UTF-8 literals with accented letters, so they need an
        // explicit conversion before the comparison.
        EXPECT_EQ(IntegrityVerdictLine(c.result), QString::fromUtf8(c.line));
        const QJsonObject json = IntegrityReportJson(c.result);
        EXPECT_EQ(json[QStringLiteral("exitStatus")].toInt(), c.status);
        EXPECT_EQ(json[QStringLiteral("interrupted")].toBool(), c.result.Stopped);
        EXPECT_EQ(json[QStringLiteral("error")].toString(), c.result.Error);
    }
}

} // namespace
