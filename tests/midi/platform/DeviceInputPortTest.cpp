/*
 * Checks how bytes arriving at an open MIDI input become callbacks, returned buffers and result
 * codes. InputRoad feeds the input either from a script or through a loopback output, and the
 * parameterized tests run over both roads with the same expectations. The later tests use the
 * script service alone, because they wait for injected bytes, unplug the device or inject losses.
 * Callbacks collect in a ScriptRecorder, which is read once the bytes are known to have been
 * handled. Buffers are prepared, then added, and those still queued must come back through a reset
 * before the input will close.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DeviceTestSupport.h"
#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "support/ScriptRecorder.h"
#include "support/ScriptService.h"

namespace {

using namespace sonvedra::platform;
using sonvedra::MM_MIM_CLOSE;
using sonvedra::MM_MIM_DATA;
using sonvedra::MM_MIM_ERROR;
using sonvedra::MM_MIM_GONE;
using sonvedra::MM_MIM_LONGDATA;
using sonvedra::MM_MIM_LONGERROR;
using sonvedra::MM_MIM_LOST;
using sonvedra::MM_MIM_MOREDATA;
using sonvedra::MM_MIM_OPEN;
using sonvedra::MM_MOM_DONE;
using namespace sonvedra::testing;
using Clock = std::chrono::steady_clock;

// It is delivered at once even while a system exclusive block is open, so it can also follow an
// unfinished block. Test data must not contain it, as InputRoad::Received filters it out.
constexpr uint8_t Sentinel = 0xFD; // an undefined real-time byte: disturbs no message

// Cuts to whole milliseconds, the unit of the time stamps it is compared with.
int64_t Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// ---------------------------------------------------------------------------------------------
// Input: the same contract whether bytes come from a script or travel through the loopback.

enum class Road { Script, Loopback };

std::string RoadName(Road road) { return road == Road::Script ? "Script" : "Loopback"; }

// Holds an open input together with everything its callbacks and queued headers point to. A test
// adds buffers, starts the input, delivers bytes and reads what was received; the destructor then
// lets everything go and makes the final checks.
class InputRoad {
public:
    // The checks here are EXPECT because ASSERT returns from the function, which a constructor
    // does not allow. If an open fails, its handle should stay null, and the destructor skips null
    // handles.
    explicit InputRoad(Road road) : road_(road) {
        if (road == Road::Script) {
            auto script = std::make_unique<ScriptService>(std::vector<std::string>{"In"},
                                                          std::vector<std::string>{"Out"});
            // Kept before the move: service_ takes ownership, and this plain pointer is the way to
            // the script's own calls afterwards.
            script_ = script.get();
            service_ = std::move(script);
        } else {
            std::vector<std::unique_ptr<MidiBackend>> backends;
            backends.push_back(CreateLoopbackBackend());
            service_ = std::make_unique<DeviceService>(std::move(backends));
            // On this road bytes written to output 0 come back at input 0, so the output has its
            // own recorder for its own notices.
            EXPECT_EQ(service_->midiOutOpen(&out_, 0, ScriptRecorder::Callback, sent_.Instance(),
                                            CALLBACK_FUNCTION),
                      MMSYSERR_NOERROR);
        }
        EXPECT_EQ(service_->midiInOpen(&in_, 0, ScriptRecorder::Callback, received_.Instance(),
                                       CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

    // Reset comes before close, since close answers MIDIERR_STILLPLAYING while buffers are queued.
    // The recorders are checked last, so that the callbacks made by the reset and the closes are
    // covered too.
    ~InputRoad() {
        if (in_) {
            EXPECT_EQ(service_->midiInReset(in_), MMSYSERR_NOERROR);
            EXPECT_EQ(service_->midiInClose(in_), MMSYSERR_NOERROR);
        }
        if (out_) {
            EXPECT_EQ(service_->midiOutClose(out_), MMSYSERR_NOERROR);
        }
        EXPECT_EQ(received_.Overlaps(), 0);
        EXPECT_EQ(sent_.Overlaps(), 0);
        EXPECT_FALSE(received_.Overflowed());
    }

    MidiService& Service() { return *service_; }
    HMIDIIN In() const { return in_; }
    // Null on the loopback road; tests ask this before they look into the script's queue.
    ScriptService* Script() const { return script_; }

    // The service keeps pointers to the queued headers, so they must not move: a deque leaves its
    // elements in place when it grows at the end. A count of 0 is valid and leaves the input
    // without buffers. The order of adding is the index order of BufferHeader.
    void AddBuffers(std::size_t count, std::size_t size) {
        for (std::size_t i = 0; i < count; ++i) {
            Buffer& b = buffers_.emplace_back(size);
            ASSERT_EQ(service_->midiInPrepareHeader(in_, &b.hdr, HdrSize), MMSYSERR_NOERROR);
            ASSERT_EQ(service_->midiInAddBuffer(in_, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        }
    }
    MIDIHDR* BufferHeader(std::size_t i) { return &buffers_[i].hdr; }

    // The bytes reach the input as a device would send them, in these pieces; returns once
    // the input has handled them (a sentinel sent after them has come through).
    void Deliver(const std::vector<Bytes>& pieces) {
        if (road_ == Road::Script) {
            for (const Bytes& piece : pieces)
                script_->Inject(0, piece);
            script_->Inject(0, {Sentinel});
        } else {
            for (const Bytes& piece : pieces) {
                Buffer& b = blocks_.emplace_back(piece.size());
                // The assignment may give `data` new storage, so lpData has to be pointed at it
                // again before the header is prepared.
                b.data = piece;
                b.hdr.lpData = b.data.data();
                ASSERT_EQ(service_->midiOutPrepareHeader(out_, &b.hdr, HdrSize), MMSYSERR_NOERROR);
                ASSERT_EQ(service_->midiOutLongMsg(out_, &b.hdr, HdrSize), MMSYSERR_NOERROR);
            }
            ASSERT_EQ(service_->midiOutShortMsg(out_, Sentinel), MMSYSERR_NOERROR);
            // The recorder keeps its events, so the number to wait for is that of all blocks sent
            // since construction, not of this call.
            ASSERT_TRUE(sent_.WaitFor(MM_MOM_DONE, blocks_.size()));
        }
        // Also a running total: after a second Deliver, two sentinels must have been seen. If only
        // one were awaited, the call would return before its own bytes were handled.
        ++sentinels_;
        ASSERT_TRUE(WaitSentinels()) << "the input never handled the bytes";
    }

    // What the input reported, without the open notice and the sentinels.
    std::vector<CallbackEvent> Received(uint32_t msg = 0) const {
        std::vector<CallbackEvent> out;
        for (const auto& e : received_.Events(msg))
            if (e.msg != MM_MIM_OPEN && !(e.msg == MM_MIM_DATA && e.p1 == Sentinel))
                out.push_back(e);
        return out;
    }

private:
    // Up to 10 s for every sentinel sent so far.
    bool WaitSentinels() const {
        // The count is looked at before the clock, so sentinels that arrive just as the limit
        // passes still succeed.
        const auto deadline = Clock::now() + Limit;
        for (;;) {
            std::size_t seen = 0;
            for (const auto& e : received_.Events(MM_MIM_DATA))
                seen += e.p1 == Sentinel;
            if (seen >= sentinels_) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Road road_;
    ScriptRecorder received_, sent_;
    // Declared after the recorders and so destroyed before them: a callback made while the service
    // shuts down would still find its recorder.
    std::unique_ptr<MidiService> service_;
    ScriptService* script_ = nullptr;
    HMIDIIN in_ = nullptr;
    HMIDIOUT out_ = nullptr;
    // These are destroyed before service_, so the destructor's body must already have brought back
    // the input's headers; Deliver waits for the output's blocks itself.
    std::deque<Buffer> buffers_, blocks_;
    std::size_t sentinels_ = 0;
};

// One expected callback. For buffer events `bytes` is compared, for all others `word` is compared
// with the first parameter, which is the loss count for MM_MIM_LOST and 0 for MM_MIM_MOREDATA.
struct Expected {
    uint32_t msg;
    uint32_t word; // MM_MIM_DATA, MM_MIM_ERROR
    Bytes bytes;   // MM_MIM_LONGDATA, MM_MIM_LONGERROR
};
// Short messages are packed with the status in the lowest byte: 0x90 0x3C 0x40 becomes 0x403C90.
Expected Data(uint32_t word) { return {MM_MIM_DATA, word, {}}; }
Expected Invalid(uint32_t word) { return {MM_MIM_ERROR, word, {}}; }
Expected Long(Bytes bytes) { return {MM_MIM_LONGDATA, 0, std::move(bytes)}; }
Expected LongCut(Bytes bytes) { return {MM_MIM_LONGERROR, 0, std::move(bytes)}; }
Expected Lost(uint32_t count) { return {MM_MIM_LOST, count, {}}; }
// Comes when a block starts to use the last queued buffer, hence before that buffer itself is
// returned.
Expected LastBufferTaken() { return {MM_MIM_MOREDATA, 0, {}}; }

struct ContractCase {
    const char* name;
    std::vector<Bytes> pieces;
    std::vector<Expected> expected;
    // Enough that the default cases, which use two buffers at most, never reach the last one and
    // so get no MM_MIM_MOREDATA.
    std::size_t buffers = 4;
    // Larger than the blocks of the cases that use it, so there a buffer comes back because its
    // block ended or was cut, not because it was full.
    std::size_t bufferSize = 64;
};

// With three buffers of 4, ten bytes split into 4, 4 and 2, and the notice about the last buffer
// comes between the second and third return, when byte 8 needs it. With a single buffer of 4, F0 1
// 2 3 fill it, byte 4 finds no room and gives the one Lost(1), and 5 and F7 vanish silently, while
// F8 still arrives. A message cut short is reported with what had come: 0x90 0x3C gives 0x3C90.
const ContractCase ContractCases[] = {
    {"NoteOn", {{0x90, 0x3C, 0x40}}, {Data(0x403C90)}},
    {"RunningStatus", {{0x90, 0x3C, 0x40, 0x3E, 0x41}}, {Data(0x403C90), Data(0x413E90)}},
    {"RunningStatusAcrossPieces",
     {{0x90, 0x3C}, {0x40, 0x3E}, {0x41}},
     {Data(0x403C90), Data(0x413E90)}},
    {"TwoByteMessagesAndTheirRunningStatus",
     {{0xC0, 0x05, 0x06, 0xD0, 0x7F}},
     {Data(0x05C0), Data(0x06C0), Data(0x7FD0)}},
    {"RealTimeInsideAMessage",
     {{0x90, 0xF8, 0x3C, 0xFE, 0x40}},
     {Data(0xF8), Data(0xFE), Data(0x403C90)}},
    {"RealTimeInsideSysexAtOnceAndNotStored",
     {{0xF0, 0x01, 0xF8, 0x02, 0xF7}},
     {Data(0xF8), Long({0xF0, 0x01, 0x02, 0xF7})}},
    {"SystemCommonLengths",
     {{0xF1, 0x25, 0xF2, 0x01, 0x02, 0xF3, 0x05, 0xF6}},
     {Data(0x25F1), Data(0x0201F2), Data(0x05F3), Data(0xF6)}},
    {"SystemCommonEndsRunningStatus",
     {{0x90, 0x3C, 0x40, 0xF6, 0x3C}},
     {Data(0x403C90), Data(0xF6), Invalid(0x3C)}},
    {"StrayDataByte", {{0x3C, 0x90, 0x3C, 0x40}}, {Invalid(0x3C), Data(0x403C90)}},
    {"MessageCutShortByAStatus",
     {{0x90, 0x3C, 0x80, 0x3C, 0x40}},
     {Invalid(0x3C90), Data(0x403C80)}},
    {"SysexCutByAStatus",
     {{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x40}},
     {LongCut({0xF0, 0x01, 0x02}), Data(0x403C90)}},
    {"SysexStartInsideSysex",
     {{0xF0, 0x01, 0xF0, 0x02, 0xF7}},
     {LongCut({0xF0, 0x01}), Long({0xF0, 0x02, 0xF7})}},
    {"SysexAcrossPieces", {{0xF0, 0x01}, {0x02}, {0xF7}}, {Long({0xF0, 0x01, 0x02, 0xF7})}},
    {"SysexOverThreeBuffersInOrder",
     {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}},
     {Long({0xF0, 1, 2, 3}), Long({4, 5, 6, 7}), LastBufferTaken(), Long({8, 0xF7})},
     3,
     4},
    {"SysexWithoutBufferIsLostAndSaidShortMessagesStillArrive",
     {{0xF0, 0x01, 0x02, 0xF7, 0x90, 0x3C, 0x40}},
     {Lost(1), Data(0x403C90)},
     0},
    {"SysexRunningOutOfBuffersLosesTheRestAndSaysSoAtItsFirstByte",
     {{0xF0, 1, 2, 3, 4, 5, 0xF7, 0xF8}},
     {LastBufferTaken(), Long({0xF0, 1, 2, 3}), Lost(1), Data(0xF8)},
     1,
     4},
};

class InputContractTest : public ::testing::TestWithParam<std::tuple<Road, ContractCase>> {};

// The callbacks must match in number, order and content, with nothing extra. That is why a notice
// such as MM_MIM_MOREDATA has to be listed in the case.
TEST_P(InputContractTest, BytesBecomeCallbacks) {
    const auto& [road, c] = GetParam();
    InputRoad input(road);
    input.AddBuffers(c.buffers, c.bufferSize);
    ASSERT_EQ(input.Service().midiInStart(input.In()), MMSYSERR_NOERROR);
    input.Deliver(c.pieces);

    const auto got = input.Received();
    // Stops here on a mismatch, as the loop below indexes both lists together.
    ASSERT_EQ(got.size(), c.expected.size());
    // Moves on only when a buffer comes back; short messages and notices in between do not use one
    // up.
    std::size_t nextBuffer = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(got[i].msg, c.expected[i].msg);
        EXPECT_EQ(got[i].handle, input.In());
        if (got[i].msg == MM_MIM_LONGDATA || got[i].msg == MM_MIM_LONGERROR) {
            EXPECT_EQ(got[i].Header(), input.BufferHeader(nextBuffer++)); // in the order added
            EXPECT_EQ(got[i].Bytes(), c.expected[i].bytes);
            EXPECT_TRUE(got[i].flags & MHDR_DONE);
            EXPECT_FALSE(got[i].flags & MHDR_INQUEUE);
        } else {
            EXPECT_EQ(got[i].p1, c.expected[i].word);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, InputContractTest,
                         ::testing::Combine(::testing::Values(Road::Script, Road::Loopback),
                                            ::testing::ValuesIn(ContractCases)),
                         [](const auto& test) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores here, for instance Script_NoteOn.
                             return RoadName(std::get<0>(test.param)) + "_" +
                                    std::get<1>(test.param).name;
                         });

class InputRoadTest : public ::testing::TestWithParam<Road> {};

// The moment the input takes as its start lies somewhere between beforeStart and afterStart. The
// smallest stamp allowed is thus beforeSend - afterStart, and the largest is afterAll -
// beforeStart.
TEST_P(InputRoadTest, TimeStampsCountFromStartAndNeverDecrease) {
    InputRoad input(GetParam());
    const auto beforeStart = Clock::now();
    ASSERT_EQ(input.Service().midiInStart(input.In()), MMSYSERR_NOERROR);
    const auto afterStart = Clock::now();
    // Let the clock move on: a stamp counted from anything later than the start would show.
    std::this_thread::sleep_until(afterStart + std::chrono::milliseconds(20));
    const auto beforeSend = Clock::now();
    input.Deliver({{0x90, 0x3C, 0x40}, {0xF8}, {0x80, 0x3C}, {0x40}, {0xFE}});
    const auto afterAll = Clock::now();

    const auto first = input.Received(MM_MIM_DATA);
    // Five pieces but four messages: the note off is split over the third and fourth piece.
    ASSERT_EQ(first.size(), 4u);
    DWORD_PTR previous = 0;
    for (const auto& e : first) {
        EXPECT_GE(int64_t(e.p2), Ms(beforeSend - afterStart));
        EXPECT_LE(int64_t(e.p2), Ms(afterAll - beforeStart));
        EXPECT_GE(e.p2, previous);
        previous = e.p2;
    }

    // A new start counts from itself again.
    ASSERT_EQ(input.Service().midiInStop(input.In()), MMSYSERR_NOERROR);
    const auto beforeRestart = Clock::now();
    ASSERT_EQ(input.Service().midiInStart(input.In()), MMSYSERR_NOERROR);
    input.Deliver({{0x90, 0x3D, 0x40}});
    const auto afterRestart = Clock::now();
    const auto all = input.Received(MM_MIM_DATA);
    ASSERT_EQ(all.size(), 5u);
    // A stamp still counted from the first start would include the 20 ms slept above and exceed
    // this bound, unless the restart itself took that long.
    EXPECT_LE(int64_t(all.back().p2), Ms(afterRestart - beforeRestart));
}

// Stop gives back just the buffer that already holds bytes, even though its block has no F7, and
// it comes as MM_MIM_LONGDATA rather than as an error. Untouched buffers stay queued for a later
// start.
TEST_P(InputRoadTest, StopReturnsThePartlyFilledBufferAndKeepsTheEmptyOnes) {
    InputRoad input(GetParam());
    input.AddBuffers(3, 16);
    ASSERT_EQ(input.Service().midiInStart(input.In()), MMSYSERR_NOERROR);
    input.Deliver({{0xF0, 0x01, 0x02}});
    EXPECT_TRUE(input.Received(MM_MIM_LONGDATA).empty()); // nothing full, no F7 yet

    ASSERT_EQ(input.Service().midiInStop(input.In()), MMSYSERR_NOERROR);
    auto returned = input.Received(MM_MIM_LONGDATA);
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0].Header(), input.BufferHeader(0));
    EXPECT_EQ(returned[0].Bytes(), (Bytes{0xF0, 0x01, 0x02}));
    if (input.Script()) {
        EXPECT_EQ(input.Script()->QueuedInputBuffers(0), 2u);
    }

    // The two empty ones were still queued: a reset brings them back, in order.
    ASSERT_EQ(input.Service().midiInReset(input.In()), MMSYSERR_NOERROR);
    returned = input.Received(MM_MIM_LONGDATA);
    // One from the stop and two from the reset; the first is not returned again.
    ASSERT_EQ(returned.size(), 3u);
    EXPECT_EQ(returned[1].Header(), input.BufferHeader(1));
    EXPECT_EQ(returned[2].Header(), input.BufferHeader(2));
    EXPECT_EQ(returned[1].recorded, 0u);
    EXPECT_EQ(returned[2].recorded, 0u);
}

// Ten bytes meet buffers of 8: the first is returned full, the second holds 2 and the third none.
// With two still queued, close is refused and the input stays usable, so the reset can return them
// in the order they were added.
TEST_P(InputRoadTest, ResetReturnsEveryQueuedBufferThenCloseSucceeds) {
    InputRoad input(GetParam());
    input.AddBuffers(3, 8);
    ASSERT_EQ(input.Service().midiInStart(input.In()), MMSYSERR_NOERROR);
    input.Deliver({{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}); // fills one, starts the next
    EXPECT_EQ(input.Service().midiInClose(input.In()), MIDIERR_STILLPLAYING);

    ASSERT_EQ(input.Service().midiInReset(input.In()), MMSYSERR_NOERROR);
    const auto returned = input.Received(MM_MIM_LONGDATA);
    ASSERT_EQ(returned.size(), 3u);
    EXPECT_EQ(Headers(returned),
              (std::vector<MIDIHDR*>{input.BufferHeader(0), input.BufferHeader(1),
                                     input.BufferHeader(2)}));
    EXPECT_EQ(returned[0].recorded, 8u);
    EXPECT_EQ(returned[1].recorded, 2u);
    EXPECT_EQ(returned[2].recorded, 0u);
    // Comparing the masked pair checks both at once: DONE is set and INQUEUE is cleared.
    for (const auto& e : returned)
        EXPECT_EQ(e.flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    if (input.Script()) {
        EXPECT_EQ(input.Script()->QueuedInputBuffers(0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, InputRoadTest, ::testing::Values(Road::Script, Road::Loopback),
                         [](const auto& test) { return RoadName(test.param); });

// ---------------------------------------------------------------------------------------------
// Input through the script service: what needs to know that injected bytes were handled.

class ScriptInputTest : public ::testing::Test {
protected:
    // Opens the input without starting it, so that each test decides when bytes begin to count.
    void SetUp() override {
        ASSERT_EQ(service.midiInOpen(&in, 0, ScriptRecorder::Callback, received.Instance(),
                                     CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    // The input is not closed here: each test does so itself and checks the result. It has to,
    // because `received` is destroyed before `service`, and no callback may come after that.
    void TearDown() override { EXPECT_EQ(received.Overlaps(), 0); }

    std::vector<CallbackEvent> DataEvents() const { return received.Events(MM_MIM_DATA); }

    ScriptService service{{"In A", "In B"}, {"Out"}};
    ScriptRecorder received;
    HMIDIIN in = nullptr;
};

// WaitInjected stands before each start and stop because injected bytes are handled later than the
// call. Without it, the first note might be handled after the start and be let through. Of the
// three notes only the middle one, 0x3D, may arrive.
TEST_F(ScriptInputTest, InputFlowsOnlyBetweenStartAndStop) {
    service.Inject(0, {0x90, 0x3C, 0x40});
    service.WaitInjected();
    ASSERT_EQ(service.midiInStart(in), MMSYSERR_NOERROR);
    service.Inject(0, {0x90, 0x3D, 0x40});
    service.WaitInjected();
    ASSERT_EQ(service.midiInStop(in), MMSYSERR_NOERROR);
    service.Inject(0, {0x90, 0x3E, 0x40});
    service.WaitInjected();

    const auto data = DataEvents();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].p1, 0x403D90u);
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
    const auto all = received.Events();
    EXPECT_EQ(all.front().msg, MM_MIM_OPEN);
    EXPECT_EQ(all.back().msg, MM_MIM_CLOSE);
    EXPECT_EQ(all.back().handle, in);
}

TEST_F(ScriptInputTest, HeaderErrors) {
    // Each buffer serves one kind of error: b is sound, unprepared is never prepared, noData loses
    // its pointer and empty its length.
    Buffer b(16), unprepared(16), noData(16), empty(16);
    noData.hdr.lpData = nullptr;
    empty.hdr.dwBufferLength = 0;
    EXPECT_EQ(service.midiInPrepareHeader(in, nullptr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiInPrepareHeader(in, &b.hdr, HdrSize - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiInPrepareHeader(in, &noData.hdr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiInPrepareHeader(in, &empty.hdr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiInAddBuffer(in, &unprepared.hdr, HdrSize), MIDIERR_UNPREPARED);
    EXPECT_EQ(service.midiInAddBuffer(in, nullptr, HdrSize), MMSYSERR_INVALPARAM);

    ASSERT_EQ(service.midiInPrepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInPrepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR); // again: fine
    ASSERT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.QueuedInputBuffers(0), 1u);
    // While queued, a header can be neither added a second time nor unprepared, and the input
    // cannot close.
    EXPECT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service.midiInUnprepareHeader(in, &b.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service.midiInClose(in), MIDIERR_STILLPLAYING);

    // The reset returns the buffer although the input was never started, and only then does
    // unprepare succeed. Unprepare clears MHDR_PREPARED, so adding the header again fails as it
    // did for the one never prepared.
    ASSERT_EQ(service.midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInUnprepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    EXPECT_FALSE(b.hdr.dwFlags & MHDR_PREPARED);
    EXPECT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MIDIERR_UNPREPARED);
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
}

// The block has 3 bytes and the buffer 4, so it is the F7 that returns it. If writing went on from
// the old position, the second block would start in the fourth byte instead of the first.
TEST_F(ScriptInputTest, BuffersComeBackRefilledWhenAddedAgain) {
    Buffer b(4);
    ASSERT_EQ(service.midiInPrepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiInStart(in), MMSYSERR_NOERROR);
    service.Inject(0, {0xF0, 0x01, 0xF7});
    service.WaitInjected();
    ASSERT_EQ(received.Events(MM_MIM_LONGDATA).size(), 1u);
    // As a port does: prepare again (accepted while prepared) and hand it back.
    ASSERT_EQ(service.midiInPrepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    service.Inject(0, {0xF0, 0x02, 0xF7});
    service.WaitInjected();
    const auto longs = received.Events(MM_MIM_LONGDATA);
    ASSERT_EQ(longs.size(), 2u);
    EXPECT_EQ(longs[1].Bytes(), (Bytes{0xF0, 0x02, 0xF7})); // written from the start again
    ASSERT_EQ(service.midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
}

// The loss belongs to the block, not to the moment. 0x03 and 0xF7 still end the lost block, so
// they neither go into the new buffer nor count as stray bytes, which would give MM_MIM_ERROR.
// After that F7 the note passes, and the next F0 starts a block that is stored from its first
// byte.
TEST_F(ScriptInputTest, ABufferAddedInTheMiddleOfABlockGetsNoneOfItsTail) {
    ASSERT_EQ(service.midiInStart(in), MMSYSERR_NOERROR);
    service.Inject(0, {0xF0, 0x01, 0x02}); // no buffer queued: this block is lost, and said
    service.WaitInjected();
    Buffer b(16);
    ASSERT_EQ(service.midiInPrepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    service.Inject(0, {0x03, 0xF7, 0x90, 0x3C, 0x40, 0xF0, 0x05, 0xF7});
    service.WaitInjected();

    const auto longs = received.Events(MM_MIM_LONGDATA);
    ASSERT_EQ(longs.size(), 1u);
    EXPECT_EQ(longs[0].Bytes(), (Bytes{0xF0, 0x05, 0xF7})); // the next block, whole
    const auto lost = received.Events(MM_MIM_LOST);
    ASSERT_EQ(lost.size(), 1u) << "one loss, at the block's first byte";
    EXPECT_EQ(lost[0].p1, 1u);
    ASSERT_EQ(DataEvents().size(), 1u);
    EXPECT_EQ(DataEvents()[0].p1, 0x403C90u);
    EXPECT_TRUE(received.Events(MM_MIM_ERROR).empty());
}

// ---------------------------------------------------------------------------------------------
// Devices that go away while open, and input the transport lost.

TEST(DeviceServiceGone, AnInputWhoseDeviceGoesIsToldOnceAndIsLetGoAsUsual) {
    // Once the device has gone, starting fails with MMSYSERR_NODRIVER, but reset, unprepare and
    // close must still work, or the caller could never get its buffer back.
    ScriptService service({"In A"}, {});
    ScriptRecorder rec;
    HMIDIIN in = nullptr;
    ASSERT_EQ(
        service.midiInOpen(&in, 0, ScriptRecorder::Callback, rec.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    Buffer b(64);
    ASSERT_EQ(service.midiInPrepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiInStart(in), MMSYSERR_NOERROR);
    service.Inject(0, {0xF0, 0x01, 0x02}); // a block the device never finishes
    service.WaitInjected();

    service.Unplug(true, 0);
    // The notice does not come from within Unplug, so the test has to wait for it.
    ASSERT_TRUE(rec.WaitFor(MM_MIM_GONE, 1)) << "nobody was told";
    EXPECT_EQ(service.midiInStart(in), MMSYSERR_NODRIVER);
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // several looks later
    EXPECT_EQ(rec.Events(MM_MIM_GONE).size(), 1u);

    // What the device did send comes back with the reset, then the handle closes.
    ASSERT_EQ(service.midiInReset(in), MMSYSERR_NOERROR);
    const auto returned = rec.Events(MM_MIM_LONGDATA);
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0].Bytes(), (Bytes{0xF0, 0x01, 0x02}));
    EXPECT_EQ(service.midiInUnprepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(rec.Overlaps(), 0);
}

TEST(DeviceServiceLoss, LossesReachTheCallbackInTurnWithDataWhileInputRuns) {
    // A loss must keep its place in the stream: the 3 injected between the note on and the note
    // off has to be reported between them. The 5 injected before the start must not appear, nor be
    // added to the later count.
    ScriptService service({"In A"}, {});
    ScriptRecorder rec;
    HMIDIIN in = nullptr;
    ASSERT_EQ(
        service.midiInOpen(&in, 0, ScriptRecorder::Callback, rec.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    service.InjectLoss(0, 5); // before the start: not counted, as no input is
    service.WaitInjected();
    ASSERT_EQ(service.midiInStart(in), MMSYSERR_NOERROR);
    service.Inject(0, {0x90, 0x3C, 0x40});
    service.InjectLoss(0, 3);
    service.Inject(0, {0x80, 0x3C, 0x40});
    service.WaitInjected();
    std::vector<std::pair<uint32_t, DWORD_PTR>> got;
    // Keeps only data and losses, so the open notice does not disturb the comparison.
    for (const auto& e : rec.Events())
        if (e.msg == MM_MIM_DATA || e.msg == MM_MIM_LOST) got.emplace_back(e.msg, e.p1);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, DWORD_PTR>>{
                       {MM_MIM_DATA, 0x403C90}, {MM_MIM_LOST, 3}, {MM_MIM_DATA, 0x403C80}}));
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
}

} // namespace
