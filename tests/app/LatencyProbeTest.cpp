/*
 * Drives a TLatencyProbe by hand, with invented times in microseconds passed to its calls, so no
 * test waits or needs a MIDI port. One round is NextNote(), then NoteSent(), then either
 * Received() or CheckTimeout(), which settles the note and leaves the probe ready for the next or
 * finished. Start() opens a run and clears the figures; Stop() ends it early. The tests follow the
 * state, the deadline and the statistics through these steps.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/LatencyProbe.h"

using namespace sonvedra;

namespace {

using TState = TLatencyProbe::TState;

// Sends the next note at `sentUs` and returns it.
TLatencyProbe::TNote Send(TLatencyProbe& probe, int64_t sentUs) {
    // The order matters: NextNote() gives the bytes to send, and NoteSent() then starts the wait
    // for that note from `sentUs`.
    const TLatencyProbe::TNote note = probe.NextNote();
    probe.NoteSent(sentUs);
    return note;
}

// Returns the note's own three bytes to the probe, as a loop cable would.
bool Reply(TLatencyProbe& probe, const TLatencyProbe::TNote& note, int64_t receivedUs) {
    return probe.Received(note.Status, note.Note, note.Velocity, receivedUs);
}

} // namespace

TEST(LatencyProbe, RunsToTheEndThroughALoop) {
    TLatencyProbe probe;
    EXPECT_EQ(probe.State(), TState::Idle);
    probe.Start(5, 500'000, 0x13); // channel masked to 3
    int64_t now = 1'000'000;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(probe.State(), TState::ReadyToSend) << k;
        const TLatencyProbe::TNote note = Send(probe, now);
        // 0x13 keeps its low four bits, 3, which joined to the Note On status 0x90 gives 0x93.
        EXPECT_EQ(note.Status, 0x93);
        ASSERT_EQ(probe.State(), TState::Waiting);
        EXPECT_EQ(probe.DeadlineUs(), now + 500'000);
        // The trips take 300, 400, up to 700 µs. The 10 µs added after each reply lie between two
        // notes and must not show in the figures.
        now += 300 + 100 * k;
        EXPECT_TRUE(Reply(probe, note, now)) << k;
        now += 10;
    }
    EXPECT_EQ(probe.State(), TState::Finished);
    EXPECT_FALSE(probe.DeadlineUs().has_value());
    EXPECT_EQ(probe.Stats().RoundTripsUs(), (std::vector<int64_t>{300, 400, 500, 600, 700}));
    EXPECT_EQ(probe.Stats().Lost(), 0u);

    // A new start clears the figures.
    probe.Start(2);
    EXPECT_EQ(probe.State(), TState::ReadyToSend);
    EXPECT_EQ(probe.Stats().Sent(), 0u);
    EXPECT_EQ(probe.NextNote().Note, 0);
}

TEST(LatencyProbe, NotesRepeatOnlyAfter16256Messages) {
    TLatencyProbe probe;
    // There are 128 notes and 127 velocities, 1 to 127, so 128 × 127 = 16256 pairs. The run is one
    // message longer, so that the first repeat can be asked for.
    probe.Start(16257, 1);
    std::set<std::pair<int, int>> seen;
    TLatencyProbe::TNote first;
    for (uint32_t k = 0; k < 16256; ++k) {
        const TLatencyProbe::TNote note = Send(probe, k);
        if (k == 0) first = note;
        EXPECT_EQ(note.Status, 0x90);
        EXPECT_LT(note.Note, 128);
        EXPECT_GE(note.Velocity, 1); // a Note On of velocity 0 may come back as a Note Off
        EXPECT_LT(note.Velocity, 128);
        seen.insert({note.Note, note.Velocity});
        // With a timeout of 1 µs the note sent at k is lost at k + 1, which moves the probe on
        // without any reply.
        ASSERT_TRUE(probe.CheckTimeout(k + 1));
    }
    // A set keeps equal pairs once, so the full size proves that no pair came twice.
    EXPECT_EQ(seen.size(), 16256u);
    const TLatencyProbe::TNote again = probe.NextNote();
    EXPECT_EQ(std::make_pair(again.Note, again.Velocity),
              std::make_pair(first.Note, first.Velocity));
}

TEST(LatencyProbe, TakesOnlyTheReplyToTheNoteThatIsOut) {
    TLatencyProbe probe;
    probe.Start(3, 1000);
    // A reply before anything went out is not ours.
    EXPECT_FALSE(probe.Received(0x90, 0, 1, 0));

    const TLatencyProbe::TNote n0 = Send(probe, 0);
    EXPECT_TRUE(probe.CheckTimeout(1000)); // lost
    const TLatencyProbe::TNote n1 = Send(probe, 1000);
    struct Case {
        const char* what;
        uint8_t status, data1, data2;
    };
    // The first row is the lost note's own reply; each of the others differs from n1 in one byte.
    // At 1200 the deadline of 2000 is still ahead, so only the bytes can be the reason for
    // refusing them.
    const Case others[] = {
        {"late reply to the lost note", n0.Status, n0.Note, n0.Velocity},
        {"other channel", uint8_t(n1.Status + 1), n1.Note, n1.Velocity},
        {"Note Off", 0x80, n1.Note, n1.Velocity},
        {"other velocity", n1.Status, n1.Note, uint8_t(n1.Velocity + 1)},
        {"other note", n1.Status, uint8_t(n1.Note + 1), n1.Velocity},
    };
    for (const Case& c : others)
        EXPECT_FALSE(probe.Received(c.status, c.data1, c.data2, 1200)) << c.what;
    EXPECT_EQ(probe.State(), TState::Waiting);
    EXPECT_TRUE(Reply(probe, n1, 1250));
    EXPECT_FALSE(Reply(probe, n1, 1260)); // a doubled reply
    EXPECT_EQ(probe.Stats().RoundTripsUs(), std::vector<int64_t>{250});
    EXPECT_EQ(probe.Stats().Lost(), 1u);
}

TEST(LatencyProbe, LosesANoteAtItsDeadline) {
    struct Case {
        const char* what;
        bool byTimer;    // CheckTimeout, else the reply itself
        // The deadline itself already counts as lost: a reply after 499'999 µs is returned, one
        // after 500'000 µs is not.
        int64_t afterUs; // after the note went out
        bool settled;
        bool returned;
    };
    const Case cases[] = {
        {"timer before the deadline", true, 499'999, false, false},
        {"timer at the deadline", true, 500'000, true, false},
        {"timer late", true, 900'000, true, false},
        {"reply just in time", false, 499'999, true, true},
        {"reply at the deadline", false, 500'000, true, false},
        {"reply before the timer ran", false, 700'000, true, false},
    };
    for (const Case& c : cases) {
        TLatencyProbe probe;
        // Two notes, so that settling the first leads to ReadyToSend and not to Finished. The
        // timeout is left to its default, which the rows fix at 500'000 µs.
        probe.Start(2);
        const TLatencyProbe::TNote note = Send(probe, 10'000);
        // Both calls answer whether the note was settled, not whether it came back: a matching
        // reply after the deadline gives true and still counts as lost.
        const bool settled = c.byTimer ? probe.CheckTimeout(10'000 + c.afterUs)
                                       : Reply(probe, note, 10'000 + c.afterUs);
        EXPECT_EQ(settled, c.settled) << c.what;
        EXPECT_EQ(probe.State(), c.settled ? TState::ReadyToSend : TState::Waiting) << c.what;
        EXPECT_EQ(probe.Stats().Returned(), c.returned ? 1u : 0u) << c.what;
        EXPECT_EQ(probe.Stats().Lost(), c.settled && !c.returned ? 1u : 0u) << c.what;
    }
}

TEST(LatencyProbe, StopLeavesTheNoteThatIsOutUncounted) {
    TLatencyProbe probe;
    probe.Start(10);
    const TLatencyProbe::TNote n0 = Send(probe, 0);
    ASSERT_TRUE(Reply(probe, n0, 400));
    const TLatencyProbe::TNote n1 = Send(probe, 1000);
    probe.Stop();
    EXPECT_EQ(probe.State(), TState::Stopped);
    EXPECT_FALSE(probe.DeadlineUs().has_value());
    // A reply, a timeout and a send that arrive after Stop() must change nothing.
    EXPECT_FALSE(Reply(probe, n1, 1300));
    EXPECT_FALSE(probe.CheckTimeout(10'000'000));
    probe.NoteSent(20'000'000);
    EXPECT_EQ(probe.State(), TState::Stopped);
    // Two notes went out, but the second was never settled, so Sent() stays at 1 and the stop does
    // not look like a loss.
    EXPECT_EQ(probe.Stats().Sent(), 1u);
    EXPECT_EQ(probe.Stats().Returned(), 1u);

    probe.Start(0);
    EXPECT_EQ(probe.State(), TState::Finished);
    probe.Stop(); // a finished run stays finished
    EXPECT_EQ(probe.State(), TState::Finished);
}

TEST(LatencyProbe, TheServicesDepartureReplacesTheSendTime) {
    TLatencyProbe probe;
    probe.Start(2, 500'000);
    probe.NoteDeparted(1'000); // nothing out yet: ignored
    const TLatencyProbe::TNote first = Send(probe, 10'000);
    // The first departure after the send wins: 15'000 - 12'000 = 3'000 µs. The send time would
    // give 5'000, and the later departure 500.
    probe.NoteDeparted(12'000); // written to the port 2 ms after the UI thread's send
    probe.NoteDeparted(14'500); // the service's date of a later send (an echo): not the note's
    EXPECT_TRUE(Reply(probe, first, 15'000));
    const TLatencyProbe::TNote second = Send(probe, 20'000);
    EXPECT_TRUE(Reply(probe, second, 20'700)); // no departure given: the send time stands
    probe.NoteDeparted(30'000);                // finished: ignored
    EXPECT_EQ(probe.Stats().RoundTripsUs(), (std::vector<int64_t>{3'000, 700}));
}
