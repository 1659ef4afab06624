/*
 * Runs the output half of the device service against a scripted backend and compares the codes the
 * calls return, the messages that reached the backend with their times, and the callbacks a
 * recorder saw. One fixture lets sends through as they come; the other holds them at the backend,
 * so a test can look at the service while blocks are in flight. Both keep their blocks as members,
 * because a completion hands back the very header that was queued. Sending goes on beside the
 * test's own thread, so a test waits for idleness, a callback or a held send before it compares.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"
#include "support/ScriptBackend.h"
#include "support/ScriptRecorder.h"
#include "support/ScriptService.h"

namespace {

using namespace sonvedra::platform;
using sonvedra::MM_MOM_CLOSE;
using sonvedra::MM_MOM_DONE;
using sonvedra::MM_MOM_GONE;
using namespace sonvedra::testing;

// Control change 0x7B with value 0, the channel in the low four bits of the status. The channel
// must lie in 0 to 15, or it would spill into the message type; 15 gives BF 7B 00.
std::vector<uint8_t> AllNotesOff(uint8_t channel) { return {uint8_t(0xB0 | channel), 0x7B, 0}; }

// ---------------------------------------------------------------------------------------------
// Output.

class ScriptOutputTest : public ::testing::Test {
protected:
    // Device 0 is opened, which is why the tests of this fixture read Sent(0). A failed assertion
    // here keeps the test body from running with a null handle. The open is itself announced to
    // the recorder, so tests pick out completions by message.
    void SetUp() override {
        ASSERT_EQ(service.midiOutOpen(&out, 0, ScriptRecorder::Callback, done.Instance(),
                                      CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    // A test that closes the port itself must set `out` to null, or the second close would answer
    // MMSYSERR_INVALHANDLE and fail the test. The close must succeed, so a test has to let its
    // blocks come back before it ends.
    void TearDown() override {
        EXPECT_EQ(done.Overlaps(), 0);
        if (out) {
            EXPECT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);
        }
    }

    // A prepared block holding `bytes`.
    Buffer& Block(const Bytes& bytes) {
        // A deque leaves its elements in place when it grows at the end. That keeps references to
        // earlier blocks, and the header addresses given to the service, valid while more blocks
        // are added.
        Buffer& b = blocks.emplace_back(bytes.size());
        // The assignment may give the vector new storage, so the header's pointer is set after it
        // and before the prepare. The length is not set here; it rests on the size given to the
        // constructor.
        b.data = bytes;
        b.hdr.lpData = b.data.data();
        EXPECT_EQ(service.midiOutPrepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        return b;
    }

    // No inputs and two outputs, numbered by their place in the list. Members are destroyed from
    // last to first, so blocks and recorder go before the service; the close in TearDown ends its
    // use of them while they still exist.
    ScriptService service{{}, {"Out A", "Out B"}};
    ScriptRecorder done;
    HMIDIOUT out = nullptr;
    std::deque<Buffer> blocks;
};

// A short message is packed with its status in the lowest byte and the data bytes above it, so
// 0x403C90 leaves as 90 3C 40. The status alone decides how many bytes go out.
TEST_F(ScriptOutputTest, ShortMessageSendsTheBytesItsStatusImplies) {
    struct Case {
        uint32_t word;
        Bytes sent;
    };
    // Some words carry more than their status needs: 0x7705C0 must leave as C0 05 without the 77,
    // and 0x3C90F8 as a single F8. Among the system messages F2 takes two data bytes, F1 and F3
    // one, F6 and the real-time ones none.
    const Case cases[] = {
        {0x403C90, {0x90, 0x3C, 0x40}},
        {0x403C80, {0x80, 0x3C, 0x40}},
        {0x7F3CA0, {0xA0, 0x3C, 0x7F}},
        {0x0007B5, {0xB5, 0x07, 0x00}},
        {0x7705C0, {0xC0, 0x05}},
        {0x7740D3, {0xD3, 0x40}},
        {0x4000E0, {0xE0, 0x00, 0x40}},
        {0x0025F1, {0xF1, 0x25}},
        {0x0201F2, {0xF2, 0x01, 0x02}},
        {0x0005F3, {0xF3, 0x05}},
        {0x0000F6, {0xF6}},
        {0x3C90F8, {0xF8}},
        {0x0000FA, {0xFA}},
        {0x0000FE, {0xFE}},
        {0x0000FF, {0xFF}},
    };
    std::vector<Bytes> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(service.midiOutShortMsg(out, c.word), MMSYSERR_NOERROR) << std::hex << c.word;
        expected.push_back(c.sent);
    }
    // Comparing the whole list also catches a message that was split, joined with its neighbour,
    // sent twice or sent out of order.
    EXPECT_EQ(service.Sent(0), expected);
    EXPECT_TRUE(done.Events(MM_MOM_DONE).empty()); // short messages complete nothing
}

// A backend that cannot place a message at its moment gets it from the service then: not
// before, and in the order the messages were given, an undated one behind a due one.
TEST_F(ScriptOutputTest, DueMessagesLeaveAtTheirMomentInOrder) {
    // Both moments are counted from one reading of the clock, so they stay 15 ms apart however
    // long the calls between them take.
    const auto start = std::chrono::steady_clock::now();
    const auto first = start + std::chrono::milliseconds(30);
    const auto second = start + std::chrono::milliseconds(45);
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0x403C90, first), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0x403C80, second), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0xF8), MMSYSERR_NOERROR);
    // This moment has already passed when the message is given. It still has to go last, because
    // the order of the calls ranks above the moments.
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0xFA, start - std::chrono::seconds(1)),
              MMSYSERR_NOERROR);
    const auto deadline = start + std::chrono::seconds(10);
    // Polling ends as soon as four messages have left. After ten seconds it gives up, and the
    // comparison below then shows what is missing.
    while (service.Sent(0).size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(service.Sent(0),
              (std::vector<Bytes>{{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x40}, {0xF8}, {0xFA}}));
    const auto times = service.SentTimes(0);
    ASSERT_EQ(times.size(), 4u);
    // These are lower bounds alone, since a busy machine may wake the sender late. F8 has no
    // moment of its own, so it is measured against the message before it.
    EXPECT_GE(times[0], first);
    EXPECT_GE(times[1], second);
    EXPECT_GE(times[2], times[1]);
}

// A withdrawal takes back the messages held for a moment after its own and nothing else: what
// was due until then has left or still leaves, an undated message queued behind the ones taken
// back leaves at once. It tells the moment of the last dated one that left.
TEST_F(ScriptOutputTest, AWithdrawalTakesBackWhatIsDueAfterItsMoment) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::now();
    const auto early = start + 20ms;
    // Already due, so it leaves ahead of the one at 20 ms. That gives the withdrawal two dated
    // messages to choose from, and it has to report the later.
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0xFA, start - 1s), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0x403C90, early), MMSYSERR_NOERROR);
    // This and the next message lie beyond the 100 ms used for the withdrawal, so neither may show
    // up in the sent list.
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0x403C80, start + 300ms), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0x0201B0, start + 400ms), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0xF8), MMSYSERR_NOERROR); // queued behind them
    std::this_thread::sleep_for(60ms);                               // the early one has left

    std::chrono::steady_clock::time_point lastLeft;
    // The moment lies between the early message at 20 ms and the first one to be taken back at 300
    // ms, with room on both sides for a slow machine.
    ASSERT_EQ(service.midiOutWithdraw(out, start + 100ms, &lastLeft), MMSYSERR_NOERROR);
    EXPECT_EQ(lastLeft, early);
    // Sent() waits past the last moment given: the undated one did not wait for the moments
    // taken back.
    EXPECT_EQ(service.Sent(0), (std::vector<Bytes>{{0xFA}, {0x90, 0x3C, 0x40}, {0xF8}}));
    const auto times = service.SentTimes(0);
    ASSERT_EQ(times.size(), 3u);
    // Had F8 kept its place behind the withdrawn messages, it would have left at 300 ms or later,
    // so a limit of 200 ms tells the two cases apart.
    EXPECT_LT(times[2], start + 200ms) << "the undated one waited";

    // Closed inside the test to show that a withdrawal checks its handle too. Clearing `out`
    // afterwards keeps TearDown from closing it again.
    ASSERT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutWithdraw(out, start, &lastLeft), MMSYSERR_INVALHANDLE);
    out = nullptr;
}

// A reset drops a message held for a later moment, and a block sent after it does not wait
// for that moment.
TEST_F(ScriptOutputTest, AResetDropsAHeldMessageAndWhatFollowsDoesNotWaitForIt) {
    // Three seconds leave ample room between a block that goes at once and one that waits for the
    // dropped message, even after the 100 ms sleep.
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0x403C90, later), MMSYSERR_NOERROR);
    // Time for the sender to take the held message up and sleep towards its moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(service.midiOutReset(out), MMSYSERR_NOERROR);
    Buffer& b = Block({0xF0, 0x01, 0xF7});
    ASSERT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_TRUE(done.WaitFor(MM_MOM_DONE, 1));
    EXPECT_LT(std::chrono::steady_clock::now(), later)
        << "the block was held until the dropped message's moment";
    const auto sent = service.Sent(0); // returns once the dropped message's moment has passed
    // Sixteen All Notes Off from the reset, one for each channel, plus the block. The dropped Note
    // On would have made it eighteen.
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(sent.back(), (Bytes{0xF0, 0x01, 0xF7}));
}

// A word whose lowest byte is below 0x80 has no status, so the service puts the last channel
// status in front and reads the bytes as data. After 0x403C90 the word 0x4540 leaves as 90 40 45,
// a complete message.
TEST_F(ScriptOutputTest, RunningStatus) {
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C), MMSYSERR_INVALPARAM); // none yet
    ASSERT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0x4540), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0xF8), MMSYSERR_NOERROR); // real-time keeps it
    // The 0x90 from before the F8 still applies, so 0x0041 becomes 90 41 00, with a zero second
    // data byte that must not be lost.
    ASSERT_EQ(service.midiOutShortMsg(out, 0x0041), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0x05C1), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0x06), MMSYSERR_NOERROR); // two-byte running status
    ASSERT_EQ(service.midiOutShortMsg(out, 0xF6), MMSYSERR_NOERROR); // system common ends it
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C), MMSYSERR_INVALPARAM);
    // Nine calls but seven messages: the two refused words, before the first status and after F6,
    // leave nothing behind.
    EXPECT_EQ(service.Sent(0), (std::vector<Bytes>{{0x90, 0x3C, 0x40},
                                                   {0x90, 0x40, 0x45},
                                                   {0xF8},
                                                   {0x90, 0x41, 0x00},
                                                   {0xC1, 0x05},
                                                   {0xC1, 0x06},
                                                   {0xF6}}));
}

// The lengths run from the shortest block to 65535, the longest the service takes;
// LongMessageErrors shows 65536 refused.
TEST_F(ScriptOutputTest, LongBlocksArriveWholeAndComplete) {
    for (std::size_t length : {std::size_t(1), std::size_t(1024), std::size_t(65535)}) {
        SCOPED_TRACE(length);
        service.ClearSent();
        // ClearSent empties the backend's list but not the recorder, so completions are counted
        // from where this round began.
        const std::size_t before = done.Events(MM_MOM_DONE).size();
        // A System Exclusive message needs at least its F0 and F7, so the block of one byte holds
        // a real-time message instead.
        Buffer& b = Block(length == 1 ? Bytes{0xF8} : Sysex(length));
        ASSERT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        // The send call returns before the block is known to have gone, so the results are read
        // after the output has come to rest.
        service.WaitOutputIdle();
        EXPECT_EQ(service.Sent(0), std::vector<Bytes>{b.data});
        const auto completions = done.Events(MM_MOM_DONE);
        ASSERT_EQ(completions.size(), before + 1);
        EXPECT_EQ(completions.back().Header(), &b.hdr);
        // These flags belong to the recorded completion. By then the header must be out of the
        // queue and marked done, while its prepared flag stays until the unprepare below.
        EXPECT_EQ(completions.back().flags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED),
                  MHDR_DONE | MHDR_PREPARED);
        EXPECT_EQ(service.midiOutUnprepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    }
}

// A long block is followed by a much shorter one and a short message, so anything that overtakes
// would show up as a changed order.
TEST_F(ScriptOutputTest, BlocksCompleteInOrderAndShortMessagesStayBehindThem) {
    Buffer& a = Block(Sysex(300));
    Buffer& b = Block(Sysex(5));
    ASSERT_EQ(service.midiOutLongMsg(out, &a.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    service.WaitOutputIdle();
    // The blocks are done; the message behind them follows on its own.
    ASSERT_TRUE(WaitUntil([&] { return service.Sent(0).size() == 3; }));
    EXPECT_EQ(service.Sent(0), (std::vector<Bytes>{a.data, b.data, {0x90, 0x3C, 0x40}}));
    // Two headers for three messages, since the short one reports no completion.
    EXPECT_EQ(Headers(done.Events(MM_MOM_DONE)), (std::vector<MIDIHDR*>{&a.hdr, &b.hdr}));
}

TEST_F(ScriptOutputTest, LongMessageErrors) {
    // Whole in every other respect, so the missing prepare alone explains the refusal further
    // down.
    Buffer unprepared(4);
    Buffer& b = Block({0xF0, 0x01, 0xF7});
    Buffer noData(4), empty(4);
    noData.hdr.lpData = nullptr;
    empty.hdr.dwBufferLength = 0;
    EXPECT_EQ(service.midiOutPrepareHeader(out, nullptr, HdrSize), MMSYSERR_INVALPARAM);
    // A size one byte below that of the header structure is refused, by the prepare here and by
    // the send later.
    EXPECT_EQ(service.midiOutPrepareHeader(out, &b.hdr, HdrSize - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutPrepareHeader(out, &noData.hdr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutPrepareHeader(out, &empty.hdr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutLongMsg(out, &unprepared.hdr, HdrSize), MIDIERR_UNPREPARED);
    EXPECT_EQ(service.midiOutLongMsg(out, nullptr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize - 1), MMSYSERR_INVALPARAM);

    // The caller can change the length between prepare and send, so the send has to check it
    // again. Both values lie just outside the accepted range of 1 to 65535.
    for (uint32_t length : {0u, 65536u}) { // changed after the prepare
        b.hdr.dwBufferLength = length;
        EXPECT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_INVALPARAM) << length;
    }
    // The true length is put back first, so the last refusal comes from the missing prepare and
    // not from the length.
    b.hdr.dwBufferLength = 3;
    ASSERT_EQ(service.midiOutUnprepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MIDIERR_UNPREPARED);
    EXPECT_TRUE(service.Sent(0).empty());
}

// The script fails a single Send. When later calls return the same code, it must therefore come
// from what the port remembers, not from the backend.
TEST_F(ScriptOutputTest, AFailedSendIsReportedByEveryLaterSendUntilAReset) {
    service.Fail("Send", MMSYSERR_NODRIVER, 1);
    Buffer& b = Block(Sysex(8));
    ASSERT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR); // known later
    service.WaitOutputIdle();
    ASSERT_EQ(done.Events(MM_MOM_DONE).size(), 1u); // still comes back, with its failure
    // A block's failure cannot be returned by the call that queued it, so the completion carries
    // the code in its second parameter.
    EXPECT_EQ(done.Events(MM_MOM_DONE)[0].p2, MMSYSERR_NODRIVER);
    EXPECT_FALSE(b.hdr.dwFlags & MHDR_INQUEUE);

    // Taken once the output is idle, so an unchanged count afterwards proves that the two refused
    // calls stopped short of the backend.
    const int sends = service.CallCount("Send");
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NODRIVER);
    EXPECT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NODRIVER);
    EXPECT_EQ(service.CallCount("Send"), sends); // nothing more went to the backend
    EXPECT_TRUE(service.Sent(0).empty());

    // A reset forgets the failure: its notes off go out, and so does what follows.
    EXPECT_EQ(service.midiOutReset(out), MMSYSERR_NOERROR);
    // One All Notes Off for each of the 16 channels, and no trace of the block or the message
    // refused before.
    EXPECT_EQ(service.Sent(0).size(), 16u);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Sent(0).back(), (Bytes{0x90, 0x3C, 0x40}));
}

TEST_F(ScriptOutputTest, AResetWhoseNotesOffFailStillSucceedsAndTheNextSendReportsIt) {
    // Without it a port that resets before it closes could never be closed again.
    service.Fail("Send", MMSYSERR_ERROR, 1);
    // The scripted failure strikes the first All Notes Off. The reset still answers success, and
    // the code is kept for the next send until the second reset clears it.
    EXPECT_EQ(service.midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_ERROR);
    EXPECT_EQ(service.midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
}

// With nothing queued ahead, the outcome is known before the call returns, so the code comes back
// directly. The second message gets the same code although one failure was scripted, because the
// port keeps it until a reset.
TEST_F(ScriptOutputTest, AFailedShortMessageIsReportedAtOnce) {
    service.Fail("Send", MMSYSERR_ERROR, 1);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_ERROR);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C80), MMSYSERR_ERROR);
    EXPECT_TRUE(service.Sent(0).empty());
}

// Volume and driver messages take a device number, so they work on output 1, which is not open.
// The number is checked before the feature: 2 is past the last output and gives
// MMSYSERR_BADDEVICEID instead of MMSYSERR_NOTSUPPORTED.
TEST_F(ScriptOutputTest, VolumeCachingAndDriverMessagesAreNotSupported) {
    uint32_t volume = 0;
    uint16_t patches[128] = {};
    EXPECT_EQ(service.midiOutGetVolume(1, &volume), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(service.midiOutSetVolume(MIDI_MAPPER, 0xFFFFFFFF), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(service.midiOutMessage(0, 0x800, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(service.midiOutCachePatches(out, 0, patches, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(service.midiOutCacheDrumPatches(out, 0, patches, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(service.midiOutGetVolume(2, &volume), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutSetVolume(2, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutMessage(2, 0x800, 0, 0), MMSYSERR_BADDEVICEID);
}

// Output whose backend holds each send until told: what happens while blocks are in flight.
class HeldOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto script = std::make_unique<ScriptBackend>(std::vector<std::string>{},
                                                      std::vector<std::string>{"Out"});
        // The service takes ownership of the backend, so the plain pointer is fetched before the
        // move. It stays valid as long as the service lives.
        backend = script.get();
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(std::move(script));
        service = std::make_unique<DeviceService>(std::move(backends));
        ASSERT_EQ(service->midiOutOpen(&out, 0, ScriptRecorder::Callback, done.Instance(),
                                       CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        backend->HoldSends(true);
    }
    // A test that stops at a failed assertion may leave a send held. Letting sends through first
    // allows it to return before the service is destroyed. Closing the port is left to the tests.
    void TearDown() override {
        backend->HoldSends(false);
        EXPECT_EQ(done.Overlaps(), 0);
    }

    // Prepares and sends in one step. The first block queued is taken up and held at the backend,
    // and those after it wait in the service. The deque keeps their header addresses fixed.
    Buffer& QueueBlock(const Bytes& bytes) {
        Buffer& b = blocks.emplace_back(bytes.size());
        b.data = bytes;
        b.hdr.lpData = b.data.data();
        EXPECT_EQ(service->midiOutPrepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        EXPECT_EQ(service->midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        return b;
    }

    // Owned by the service below; the tests use it to hold and release sends and to read what was
    // sent.
    ScriptBackend* backend = nullptr;
    std::unique_ptr<DeviceService> service;
    ScriptRecorder done;
    HMIDIOUT out = nullptr;
    std::deque<Buffer> blocks;
};

TEST_F(HeldOutputTest, BlockCompletesWhenItHasLeftAndACloseSendsWhatIsQueuedBehindIt) {
    Buffer& a = QueueBlock(Sysex(16));
    // Until the block has reached the backend, the test cannot tell a block being sent from one
    // still waiting in the queue.
    ASSERT_TRUE(backend->WaitSendHeld(Limit));
    ASSERT_EQ(service->midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR); // returns at once
    ASSERT_EQ(service->midiOutShortMsg(out, 0x403C80), MMSYSERR_NOERROR);
    EXPECT_TRUE(backend->Sent(0).empty());
    backend->ReleaseOneSend(); // the block goes; the messages behind it stay held
    ASSERT_TRUE(done.WaitFor(MM_MOM_DONE, 1));
    EXPECT_EQ(backend->Sent(0), (std::vector<Bytes>{a.data}));
    // With the block done the device closes, but only once the messages accepted behind it
    // have gone: a Note Off sent just before a device switch must not be dropped.
    ASSERT_TRUE(backend->WaitSendHeld(Limit));
    // The close is expected to block, so it runs on a thread of its own while this one watches it
    // and then lets the sends go.
    auto closing = std::async(std::launch::async, [&] { return service->midiOutClose(out); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the close did not wait for the queued messages";
    backend->HoldSends(false);
    EXPECT_EQ(closing.get(), MMSYSERR_NOERROR);
    EXPECT_EQ(backend->Sent(0),
              (std::vector<Bytes>{a.data, {0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x40}}));
    // The close notice must be the last callback, as its receiver may drop its state once it
    // arrives.
    EXPECT_EQ(done.Events().back().msg, MM_MOM_CLOSE);
}

TEST_F(HeldOutputTest, ShortMessagesQueuedBehindABlockAreBoundedThenTheDeviceIsBusy) {
    QueueBlock(Sysex(16));
    ASSERT_TRUE(backend->WaitSendHeld(Limit));
    MMRESULT r = MMSYSERR_NOERROR;
    int taken = 0;
    // The limit ends the loop if the queue had no bound. The refused call is counted too, so
    // `taken` is one more than the messages accepted when the device turns busy.
    for (; taken < 100000 && r == MMSYSERR_NOERROR; ++taken)
        r = service->midiOutShortMsg(out, 0x403C90);
    EXPECT_EQ(r, MIDIERR_NOTREADY);
    EXPECT_LT(taken, 100000);
    // Busy is not a failure that sticks: once the queue moves, messages are taken again.
    backend->HoldSends(false);
    ASSERT_TRUE(done.WaitFor(MM_MOM_DONE, 1));
    // The queue drains at its own pace, so the first tries may still find it full; the call is
    // repeated until one is accepted.
    ASSERT_TRUE(
        WaitUntil([&] { return service->midiOutShortMsg(out, 0x403C80) == MMSYSERR_NOERROR; }));
    EXPECT_EQ(service->midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(HeldOutputTest, QueuedHeadersCannotBeSentAgainUnpreparedOrClosedOver) {
    Buffer& a = QueueBlock(Sysex(16));
    Buffer& b = QueueBlock(Sysex(4));
    ASSERT_TRUE(backend->WaitSendHeld(Limit));
    // The first block is at the backend and the second still waits, yet both count as playing:
    // neither may be queued twice or unprepared.
    EXPECT_EQ(service->midiOutLongMsg(out, &b.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service->midiOutUnprepareHeader(out, &a.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service->midiOutUnprepareHeader(out, &b.hdr, HdrSize), MIDIERR_STILLPLAYING);
    // Blocks make a close fail at once, where queued short messages make it wait. The handle stays
    // open, and the same call succeeds after both blocks are back.
    EXPECT_EQ(service->midiOutClose(out), MIDIERR_STILLPLAYING);
    backend->HoldSends(false);
    ASSERT_TRUE(done.WaitFor(MM_MOM_DONE, 2));
    // Block b is left prepared on purpose or not, the close succeeds all the same: it asks for the
    // blocks to be back, not unprepared.
    EXPECT_EQ(service->midiOutUnprepareHeader(out, &a.hdr, HdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(done.Events().back().msg, MM_MOM_CLOSE);
}

TEST_F(HeldOutputTest, ResetReturnsQueuedBlocksUnsentThenSendsAllNotesOff) {
    Buffer& a = QueueBlock(Sysex(16));
    Buffer& b = QueueBlock(Sysex(8));
    Buffer& c = QueueBlock(Sysex(4));
    ASSERT_TRUE(backend->WaitSendHeld(Limit));                            // a is being sent
    ASSERT_EQ(service->midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR); // queued: dropped

    ASSERT_EQ(service->midiOutReset(out), MMSYSERR_NOERROR);
    // Read without waiting, so the reset must have returned all three blocks before it came back
    // itself, in the order they were queued.
    const auto completions = done.Events(MM_MOM_DONE);
    EXPECT_EQ(Headers(completions), (std::vector<MIDIHDR*>{&a.hdr, &b.hdr, &c.hdr}));
    for (const auto& e : completions)
        EXPECT_EQ(e.flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    // The expected list holds the notes off for channels 0 to 15 and nothing else. The queued Note
    // On must not follow them, or a note would sound after the reset.
    std::vector<Bytes> notesOff;
    for (uint8_t channel = 0; channel < 16; ++channel)
        notesOff.push_back(AllNotesOff(channel));
    backend->HoldSends(false);
    EXPECT_EQ(backend->Sent(0), notesOff); // a was cut, b and c never sent
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(HeldOutputTest, ResetWithNothingQueuedSendsAllNotesOffAndEndsRunningStatus) {
    // Nothing needs to be held in this test, so sends pass straight through and can be counted as
    // soon as the calls return.
    backend->HoldSends(false);
    ASSERT_EQ(service->midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(service->midiOutReset(out), MMSYSERR_NOERROR);
    // The Note On plus 16 notes off make 17. Afterwards 0x403C has no status to lean on and is
    // refused, though 0x90 was the last one the caller sent.
    EXPECT_EQ(backend->Sent(0).size(), 17u);
    EXPECT_EQ(backend->Sent(0).back(), AllNotesOff(15));
    EXPECT_EQ(service->midiOutShortMsg(out, 0x403C), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(HeldOutputTest, AnOutputWhoseDeviceGoesReturnsItsBlocksThenIsToldAndRefusesSends) {
    Buffer& a = QueueBlock(Sysex(16));
    Buffer& b = QueueBlock(Sysex(8));
    ASSERT_TRUE(backend->WaitSendHeld(Limit)); // a is being sent
    backend->SetPresent(false, 0, false);
    ASSERT_TRUE(done.WaitFor(MM_MOM_GONE, 1)) << "nobody was told";
    // Both blocks came back before the notice, a cut and b never sent.
    std::vector<uint32_t> order;
    // The open was recorded as well, so the list is narrowed to the completions and the notice
    // whose order matters.
    for (const auto& e : done.Events())
        if (e.msg == MM_MOM_DONE || e.msg == MM_MOM_GONE) order.push_back(e.msg);
    EXPECT_EQ(order, (std::vector<uint32_t>{MM_MOM_DONE, MM_MOM_DONE, MM_MOM_GONE}));
    EXPECT_EQ(Headers(done.Events(MM_MOM_DONE)), (std::vector<MIDIHDR*>{&a.hdr, &b.hdr}));
    EXPECT_TRUE(backend->Sent(0).empty());

    // Sends are refused with the code for a missing driver, while reset and close still succeed,
    // so an owner can give up the port in the usual way.
    EXPECT_EQ(service->midiOutShortMsg(out, 0x403C90), MMSYSERR_NODRIVER);
    EXPECT_EQ(service->midiOutLongMsg(out, &a.hdr, HdrSize), MMSYSERR_NODRIVER);
    EXPECT_EQ(service->midiOutReset(out), MMSYSERR_NOERROR); // nothing left to return
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
    // Neither the refused sends nor the reset and close repeat the notice.
    EXPECT_EQ(done.Events(MM_MOM_GONE).size(), 1u);
}

} // namespace
