#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/LoopbackBackend.h"
#include "support/ScriptBackend.h"
#include "support/ScriptRecorder.h"
#include "support/ScriptService.h"
#include "support/TestMessages.h"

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
using sonvedra::MM_MOM_CLOSE;
using sonvedra::MM_MOM_DONE;
using sonvedra::MM_MOM_GONE;
using sonvedra::MM_MOM_OPEN;
using sonvedra::testing::CallbackEvent;
using sonvedra::testing::ScriptBackend;
using sonvedra::testing::ScriptRecorder;
using sonvedra::testing::ScriptService;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t HdrSize = sizeof(MIDIHDR);
constexpr auto Limit = std::chrono::seconds(10);
constexpr uint8_t Sentinel = 0xFD; // an undefined real-time byte: disturbs no message

// Polls `done` (sleeping) for up to Limit.
template <class Done> bool WaitUntil(Done done) {
    const auto deadline = Clock::now() + Limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A header with its own data block.
struct Buffer {
    explicit Buffer(std::size_t size, uint8_t fill = 0) : data(size, fill) {
        hdr.lpData = data.data();
        hdr.dwBufferLength = uint32_t(size);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Bytes data;
    MIDIHDR hdr;
};

Bytes Sysex(std::size_t length) {
    return sonvedra::testing::TestSysex(length, 1, 0);
} // data counting up

std::vector<uint8_t> AllNotesOff(uint8_t channel) { return {uint8_t(0xB0 | channel), 0x7B, 0}; }

std::vector<MIDIHDR*> Headers(const std::vector<CallbackEvent>& events) {
    std::vector<MIDIHDR*> out;
    for (const auto& e : events)
        out.push_back(e.Header());
    return out;
}

int64_t Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// ---------------------------------------------------------------------------------------------
// Input: the same contract whether bytes come from a script or travel through the loopback.

enum class Road { Script, Loopback };

std::string RoadName(Road road) { return road == Road::Script ? "Script" : "Loopback"; }

class InputRoad {
public:
    explicit InputRoad(Road road) : road_(road) {
        if (road == Road::Script) {
            auto script = std::make_unique<ScriptService>(std::vector<std::string>{"In"},
                                                          std::vector<std::string>{"Out"});
            script_ = script.get();
            service_ = std::move(script);
        } else {
            std::vector<std::unique_ptr<MidiBackend>> backends;
            backends.push_back(CreateLoopbackBackend());
            service_ = std::make_unique<DeviceService>(std::move(backends));
            EXPECT_EQ(service_->midiOutOpen(&out_, 0, ScriptRecorder::Callback, sent_.Instance(),
                                            CALLBACK_FUNCTION),
                      MMSYSERR_NOERROR);
        }
        EXPECT_EQ(service_->midiInOpen(&in_, 0, ScriptRecorder::Callback, received_.Instance(),
                                       CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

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
    ScriptService* Script() const { return script_; }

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
                b.data = piece;
                b.hdr.lpData = b.data.data();
                ASSERT_EQ(service_->midiOutPrepareHeader(out_, &b.hdr, HdrSize), MMSYSERR_NOERROR);
                ASSERT_EQ(service_->midiOutLongMsg(out_, &b.hdr, HdrSize), MMSYSERR_NOERROR);
            }
            ASSERT_EQ(service_->midiOutShortMsg(out_, Sentinel), MMSYSERR_NOERROR);
            ASSERT_TRUE(sent_.WaitFor(MM_MOM_DONE, blocks_.size()));
        }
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
    std::unique_ptr<MidiService> service_;
    ScriptService* script_ = nullptr;
    HMIDIIN in_ = nullptr;
    HMIDIOUT out_ = nullptr;
    std::deque<Buffer> buffers_, blocks_;
    std::size_t sentinels_ = 0;
};

struct Expected {
    uint32_t msg;
    uint32_t word; // MM_MIM_DATA, MM_MIM_ERROR
    Bytes bytes;   // MM_MIM_LONGDATA, MM_MIM_LONGERROR
};
Expected Data(uint32_t word) { return {MM_MIM_DATA, word, {}}; }
Expected Invalid(uint32_t word) { return {MM_MIM_ERROR, word, {}}; }
Expected Long(Bytes bytes) { return {MM_MIM_LONGDATA, 0, std::move(bytes)}; }
Expected LongCut(Bytes bytes) { return {MM_MIM_LONGERROR, 0, std::move(bytes)}; }
Expected Lost(uint32_t count) { return {MM_MIM_LOST, count, {}}; }
Expected LastBufferTaken() { return {MM_MIM_MOREDATA, 0, {}}; }

struct ContractCase {
    const char* name;
    std::vector<Bytes> pieces;
    std::vector<Expected> expected;
    std::size_t buffers = 4;
    std::size_t bufferSize = 64;
};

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

TEST_P(InputContractTest, BytesBecomeCallbacks) {
    const auto& [road, c] = GetParam();
    InputRoad input(road);
    input.AddBuffers(c.buffers, c.bufferSize);
    ASSERT_EQ(input.Service().midiInStart(input.In()), MMSYSERR_NOERROR);
    input.Deliver(c.pieces);

    const auto got = input.Received();
    ASSERT_EQ(got.size(), c.expected.size());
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
                             return RoadName(std::get<0>(test.param)) + "_" +
                                    std::get<1>(test.param).name;
                         });

class InputRoadTest : public ::testing::TestWithParam<Road> {};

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
    EXPECT_LE(int64_t(all.back().p2), Ms(afterRestart - beforeRestart));
}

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
    ASSERT_EQ(returned.size(), 3u);
    EXPECT_EQ(returned[1].Header(), input.BufferHeader(1));
    EXPECT_EQ(returned[2].Header(), input.BufferHeader(2));
    EXPECT_EQ(returned[1].recorded, 0u);
    EXPECT_EQ(returned[2].recorded, 0u);
}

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
    void SetUp() override {
        ASSERT_EQ(service.midiInOpen(&in, 0, ScriptRecorder::Callback, received.Instance(),
                                     CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override { EXPECT_EQ(received.Overlaps(), 0); }

    std::vector<CallbackEvent> DataEvents() const { return received.Events(MM_MIM_DATA); }

    ScriptService service{{"In A", "In B"}, {"Out"}};
    ScriptRecorder received;
    HMIDIIN in = nullptr;
};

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
    EXPECT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service.midiInUnprepareHeader(in, &b.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service.midiInClose(in), MIDIERR_STILLPLAYING);

    ASSERT_EQ(service.midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInUnprepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    EXPECT_FALSE(b.hdr.dwFlags & MHDR_PREPARED);
    EXPECT_EQ(service.midiInAddBuffer(in, &b.hdr, HdrSize), MIDIERR_UNPREPARED);
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
}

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
// Opening, handles, capabilities.

TEST(DeviceServiceOpen, OpenErrors) {
    ScriptService service({"In"}, {"Out"});
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    ScriptRecorder rec;
    const auto cb = ScriptRecorder::Callback;
    const DWORD_PTR inst = rec.Instance();
    constexpr uint32_t CallbackWindow = 0x00010000;

    EXPECT_EQ(service.midiInOpen(nullptr, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutOpen(nullptr, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiInOpen(&in, 0, cb, inst, CallbackWindow), MMSYSERR_INVALFLAG);
    EXPECT_EQ(service.midiOutOpen(&out, 0, cb, inst, CallbackWindow), MMSYSERR_INVALFLAG);
    EXPECT_EQ(service.midiInOpen(&in, 1, cb, inst, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutOpen(&out, 1, cb, inst, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiInOpen(&in, MIDI_MAPPER, cb, inst, CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID); // no mapper for input
    EXPECT_TRUE(rec.Events().empty());

    // No callback at all (flags 0) is allowed; a device opens once.
    ASSERT_EQ(service.midiInOpen(&in, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    HMIDIIN again = nullptr;
    EXPECT_EQ(service.midiInOpen(&again, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
    ASSERT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInOpen(&again, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInClose(again), MMSYSERR_NOERROR);

    // A backend's refusal is passed on.
    service.Fail("OpenOutput", MMSYSERR_NOMEM, 1);
    EXPECT_EQ(service.midiOutOpen(&out, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_NOMEM);
    EXPECT_EQ(service.midiOutOpen(&out, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);
    const auto events = rec.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].msg, MM_MIM_OPEN);
    EXPECT_EQ(events[1].msg, MM_MIM_CLOSE);
    EXPECT_EQ(events[2].msg, MM_MOM_OPEN);
    EXPECT_EQ(events[2].handle, out);
    EXPECT_EQ(events[3].msg, MM_MOM_CLOSE);
}

TEST(DeviceServiceOpen, EveryHandleCallRefusesAHandleThatIsNotOpen) {
    ScriptService service({"In"}, {"Out"});
    HMIDIIN closedIn = nullptr;
    HMIDIOUT closedOut = nullptr;
    ASSERT_EQ(service.midiInOpen(&closedIn, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutOpen(&closedOut, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiInClose(closedIn), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutClose(closedOut), MMSYSERR_NOERROR);
    HMIDIIN openIn = nullptr;
    HMIDIOUT openOut = nullptr;
    ASSERT_EQ(service.midiInOpen(&openIn, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutOpen(&openOut, 0, nullptr, 0, 0), MMSYSERR_NOERROR);

    int stranger = 0;
    Buffer b(8);
    uint16_t patches[128] = {};
    struct Case {
        const char* name;
        HMIDIIN in;
        HMIDIOUT out;
    };
    const Case handles[] = {
        {"null", nullptr, nullptr},
        {"closed", closedIn, closedOut},
        {"stranger", reinterpret_cast<HMIDIIN>(&stranger), reinterpret_cast<HMIDIOUT>(&stranger)},
        {"other direction", reinterpret_cast<HMIDIIN>(openOut), reinterpret_cast<HMIDIOUT>(openIn)},
    };
    for (const Case& h : handles) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(service.midiInClose(h.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInPrepareHeader(h.in, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInUnprepareHeader(h.in, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInAddBuffer(h.in, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInStart(h.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInStop(h.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInReset(h.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutClose(h.out), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutPrepareHeader(h.out, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutUnprepareHeader(h.out, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutShortMsg(h.out, 0x403C90), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutLongMsg(h.out, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutReset(h.out), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutCachePatches(h.out, 0, patches, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutCacheDrumPatches(h.out, 0, patches, 0), MMSYSERR_INVALHANDLE);
    }
    EXPECT_EQ(b.hdr.dwFlags, 0u); // nothing touched the header
    EXPECT_EQ(service.Sent(0).size(), 0u);
    EXPECT_EQ(service.midiInClose(openIn), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutClose(openOut), MMSYSERR_NOERROR);
}

TEST(DeviceServiceCaps, WhatTheCapabilityRecordsSay) {
    ScriptService service({"Keys"}, {"Synth", "Cable"});
    ASSERT_EQ(service.midiInGetNumDevs(), 1u);
    ASSERT_EQ(service.midiOutGetNumDevs(), 2u);

    MIDIINCAPS in;
    ASSERT_EQ(service.midiInGetDevCaps(0, &in), MMSYSERR_NOERROR);
    EXPECT_EQ(in.szPname, "Keys");
    EXPECT_EQ(in.wMid, 0);
    EXPECT_EQ(in.wPid, 0);
    EXPECT_EQ(in.vDriverVersion, 0x0100u);
    EXPECT_EQ(service.midiInGetDevCaps(1, &in), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiInGetDevCaps(MIDI_MAPPER, &in), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiInGetDevCaps(0, nullptr), MMSYSERR_INVALPARAM);

    struct Case {
        uint32_t device;
        const char* name;
        uint16_t technology;
    };
    const Case outputs[] = {{0, "Synth", MOD_MIDIPORT},
                            {1, "Cable", MOD_MIDIPORT},
                            {MIDI_MAPPER, "MIDI Mapper", MOD_MAPPER}};
    for (const Case& c : outputs) {
        SCOPED_TRACE(c.name);
        MIDIOUTCAPS out;
        ASSERT_EQ(service.midiOutGetDevCaps(c.device, &out), MMSYSERR_NOERROR);
        EXPECT_EQ(out.szPname, c.name);
        EXPECT_EQ(out.wTechnology, c.technology);
        EXPECT_EQ(out.wMid, 0);
        EXPECT_EQ(out.wPid, 0);
        EXPECT_EQ(out.vDriverVersion, 0x0100u);
        EXPECT_EQ(out.wVoices, 0);
        EXPECT_EQ(out.wNotes, 0);
        EXPECT_EQ(out.wChannelMask, 0xFFFF);
        EXPECT_EQ(out.dwSupport, 0u);
    }
    MIDIOUTCAPS out;
    EXPECT_EQ(service.midiOutGetDevCaps(2, &out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutGetDevCaps(0, nullptr), MMSYSERR_INVALPARAM);
}

TEST(DeviceServiceCaps, MapperOpensOutputZeroAsItIsThen) {
    ScriptService service({}, {"Synth", "Cable"});
    HMIDIOUT mapper = nullptr, zero = nullptr;
    ASSERT_EQ(service.midiOutOpen(&mapper, MIDI_MAPPER, nullptr, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutOpen(&zero, 0, nullptr, 0, 0), MMSYSERR_ALLOCATED);
    ASSERT_EQ(service.midiOutShortMsg(mapper, 0x403C90), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Sent(0), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
    EXPECT_TRUE(service.Sent(1).empty());
    EXPECT_EQ(service.midiOutClose(mapper), MMSYSERR_NOERROR);

    ScriptService none({}, {});
    MIDIOUTCAPS caps;
    EXPECT_EQ(none.midiOutGetNumDevs(), 0u);
    EXPECT_EQ(none.midiOutGetDevCaps(MIDI_MAPPER, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(none.midiOutOpen(&mapper, MIDI_MAPPER, nullptr, 0, 0), MIDIERR_NODEVICE);
}

TEST(DeviceServiceCaps, UnpluggedDeviceKeepsItsNumberButIsNotOfferedNorOpened) {
    ScriptService service({"In A", "In B"}, {"Out A", "Out B"});
    service.Unplug(true, 0);
    service.Unplug(false, 0);
    EXPECT_EQ(service.midiInGetNumDevs(), 2u);
    EXPECT_EQ(service.midiOutGetNumDevs(), 2u);
    MIDIINCAPS in;
    MIDIOUTCAPS out;
    EXPECT_EQ(service.midiInGetDevCaps(0, &in), MIDIERR_NODEVICE);
    EXPECT_EQ(service.midiOutGetDevCaps(0, &out), MIDIERR_NODEVICE);
    ASSERT_EQ(service.midiInGetDevCaps(1, &in), MMSYSERR_NOERROR);
    EXPECT_EQ(in.szPname, "In B");

    HMIDIIN hin = nullptr;
    HMIDIOUT hout = nullptr;
    EXPECT_EQ(service.midiInOpen(&hin, 0, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutOpen(&hout, 0, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutOpen(&hout, MIDI_MAPPER, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.CallCount("OpenInput"), 0); // no backend port was opened instead
    EXPECT_EQ(service.CallCount("OpenOutput"), 0);
    EXPECT_EQ(hin, nullptr);
    EXPECT_EQ(hout, nullptr);
    // The neighbours keep their numbers and open as before.
    EXPECT_EQ(service.midiInOpen(&hin, 1, nullptr, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInClose(hin), MMSYSERR_NOERROR);
}

// Several backends under one service.
class DeviceTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto a = std::make_unique<ScriptBackend>(std::vector<std::string>{"X", "W", "Y"},
                                                 std::vector<std::string>{"X"});
        auto b = std::make_unique<ScriptBackend>(std::vector<std::string>{"X", "Z"},
                                                 std::vector<std::string>{"X", "X (2)"});
        a->SetPresent(true, 1, false); // "W" comes later
        first = a.get();
        second = b.get();
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(std::move(a));
        backends.push_back(std::move(b));
        service = std::make_unique<DeviceService>(std::move(backends));
    }

    std::vector<std::string> InputNames() {
        std::vector<std::string> names;
        const uint32_t count = service->midiInGetNumDevs();
        for (uint32_t i = 0; i < count; ++i) {
            MIDIINCAPS caps;
            const MMRESULT r = service->midiInGetDevCaps(i, &caps);
            EXPECT_TRUE(r == MMSYSERR_NOERROR || r == MIDIERR_NODEVICE) << r;
            names.push_back(r == MMSYSERR_NOERROR ? caps.szPname : "-"); // "-": gone now
        }
        return names;
    }

    ScriptBackend* first = nullptr;
    ScriptBackend* second = nullptr;
    std::unique_ptr<DeviceService> service;
};

TEST_F(DeviceTableTest, MergedInBackendOrderWithUniqueNames) {
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"X", "Y", "X (2)", "Z"}));
    ASSERT_EQ(service->midiOutGetNumDevs(), 3u);
    std::vector<std::string> outputs;
    for (uint32_t i = 0; i < 3; ++i) {
        MIDIOUTCAPS caps;
        ASSERT_EQ(service->midiOutGetDevCaps(i, &caps), MMSYSERR_NOERROR);
        outputs.push_back(caps.szPname);
    }
    // The second backend's own "X (2)" must not clash with the renamed "X".
    EXPECT_EQ(outputs, (std::vector<std::string>{"X", "X (2)", "X (2) (2)"}));
}

TEST_F(DeviceTableTest, NumbersStayWithTheirPortsAsPortsComeAndGo) {
    first->SetPresent(true, 1, true); // "W" appears: appended
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"X", "Y", "X (2)", "Z", "W"}));

    first->SetPresent(true, 0, false); // the first backend's "X" goes
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"-", "Y", "X (2)", "Z", "W"}));
    ScriptRecorder rec;
    HMIDIIN in = nullptr;
    EXPECT_EQ(
        service->midiInOpen(&in, 0, ScriptRecorder::Callback, rec.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_BADDEVICEID);
    // The other backend's "X" still opens under its own number and is not taken by device 0.
    HMIDIIN other = nullptr;
    ASSERT_EQ(service->midiInOpen(&other, 2, nullptr, 0, 0), MMSYSERR_NOERROR);

    first->SetPresent(true, 0, true); // it comes back under the same number
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"X", "Y", "X (2)", "Z", "W"}));
    ASSERT_EQ(
        service->midiInOpen(&in, 0, ScriptRecorder::Callback, rec.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    ASSERT_EQ(service->midiInStart(in), MMSYSERR_NOERROR);
    first->Inject(0, {0x90, 0x3C, 0x40});
    ASSERT_TRUE(first->WaitInjected(Limit));
    EXPECT_EQ(rec.Events(MM_MIM_DATA).size(), 1u); // device 0 is the first backend's "X"
    EXPECT_EQ(service->midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(service->midiInClose(other), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------------------------------------
// Output.

class ScriptOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(service.midiOutOpen(&out, 0, ScriptRecorder::Callback, done.Instance(),
                                      CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override {
        EXPECT_EQ(done.Overlaps(), 0);
        if (out) {
            EXPECT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);
        }
    }

    // A prepared block holding `bytes`.
    Buffer& Block(const Bytes& bytes) {
        Buffer& b = blocks.emplace_back(bytes.size());
        b.data = bytes;
        b.hdr.lpData = b.data.data();
        EXPECT_EQ(service.midiOutPrepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        return b;
    }

    ScriptService service{{}, {"Out A", "Out B"}};
    ScriptRecorder done;
    HMIDIOUT out = nullptr;
    std::deque<Buffer> blocks;
};

TEST_F(ScriptOutputTest, ShortMessageSendsTheBytesItsStatusImplies) {
    struct Case {
        uint32_t word;
        Bytes sent;
    };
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
    EXPECT_EQ(service.Sent(0), expected);
    EXPECT_TRUE(done.Events(MM_MOM_DONE).empty()); // short messages complete nothing
}

// A backend that cannot place a message at its moment gets it from the service then: not
// before, and in the order the messages were given, an undated one behind a due one.
TEST_F(ScriptOutputTest, DueMessagesLeaveAtTheirMomentInOrder) {
    const auto start = std::chrono::steady_clock::now();
    const auto first = start + std::chrono::milliseconds(30);
    const auto second = start + std::chrono::milliseconds(45);
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0x403C90, first), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0x403C80, second), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0xF8), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsgAt(out, 0xFA, start - std::chrono::seconds(1)),
              MMSYSERR_NOERROR);
    const auto deadline = start + std::chrono::seconds(10);
    while (service.Sent(0).size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(service.Sent(0),
              (std::vector<Bytes>{{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x40}, {0xF8}, {0xFA}}));
    const auto times = service.SentTimes(0);
    ASSERT_EQ(times.size(), 4u);
    EXPECT_GE(times[0], first);
    EXPECT_GE(times[1], second);
    EXPECT_GE(times[2], times[1]);
}

TEST_F(ScriptOutputTest, RunningStatus) {
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C), MMSYSERR_INVALPARAM); // none yet
    ASSERT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0x4540), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0xF8), MMSYSERR_NOERROR); // real-time keeps it
    ASSERT_EQ(service.midiOutShortMsg(out, 0x0041), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0x05C1), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutShortMsg(out, 0x06), MMSYSERR_NOERROR); // two-byte running status
    ASSERT_EQ(service.midiOutShortMsg(out, 0xF6), MMSYSERR_NOERROR); // system common ends it
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.Sent(0), (std::vector<Bytes>{{0x90, 0x3C, 0x40},
                                                   {0x90, 0x40, 0x45},
                                                   {0xF8},
                                                   {0x90, 0x41, 0x00},
                                                   {0xC1, 0x05},
                                                   {0xC1, 0x06},
                                                   {0xF6}}));
}

TEST_F(ScriptOutputTest, LongBlocksArriveWholeAndComplete) {
    for (std::size_t length : {std::size_t(1), std::size_t(1024), std::size_t(65535)}) {
        SCOPED_TRACE(length);
        service.ClearSent();
        const std::size_t before = done.Events(MM_MOM_DONE).size();
        Buffer& b = Block(length == 1 ? Bytes{0xF8} : Sysex(length));
        ASSERT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        service.WaitOutputIdle();
        EXPECT_EQ(service.Sent(0), std::vector<Bytes>{b.data});
        const auto completions = done.Events(MM_MOM_DONE);
        ASSERT_EQ(completions.size(), before + 1);
        EXPECT_EQ(completions.back().Header(), &b.hdr);
        EXPECT_EQ(completions.back().flags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED),
                  MHDR_DONE | MHDR_PREPARED);
        EXPECT_EQ(service.midiOutUnprepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    }
}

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
    EXPECT_EQ(Headers(done.Events(MM_MOM_DONE)), (std::vector<MIDIHDR*>{&a.hdr, &b.hdr}));
}

TEST_F(ScriptOutputTest, LongMessageErrors) {
    Buffer unprepared(4);
    Buffer& b = Block({0xF0, 0x01, 0xF7});
    Buffer noData(4), empty(4);
    noData.hdr.lpData = nullptr;
    empty.hdr.dwBufferLength = 0;
    EXPECT_EQ(service.midiOutPrepareHeader(out, nullptr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutPrepareHeader(out, &b.hdr, HdrSize - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutPrepareHeader(out, &noData.hdr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutPrepareHeader(out, &empty.hdr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutLongMsg(out, &unprepared.hdr, HdrSize), MIDIERR_UNPREPARED);
    EXPECT_EQ(service.midiOutLongMsg(out, nullptr, HdrSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize - 1), MMSYSERR_INVALPARAM);

    for (uint32_t length : {0u, 65536u}) { // changed after the prepare
        b.hdr.dwBufferLength = length;
        EXPECT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_INVALPARAM) << length;
    }
    b.hdr.dwBufferLength = 3;
    ASSERT_EQ(service.midiOutUnprepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MIDIERR_UNPREPARED);
    EXPECT_TRUE(service.Sent(0).empty());
}

TEST_F(ScriptOutputTest, AFailedSendIsReportedByEveryLaterSendUntilAReset) {
    service.Fail("Send", MMSYSERR_NODRIVER, 1);
    Buffer& b = Block(Sysex(8));
    ASSERT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR); // known later
    service.WaitOutputIdle();
    ASSERT_EQ(done.Events(MM_MOM_DONE).size(), 1u); // still comes back, with its failure
    EXPECT_EQ(done.Events(MM_MOM_DONE)[0].p2, MMSYSERR_NODRIVER);
    EXPECT_FALSE(b.hdr.dwFlags & MHDR_INQUEUE);

    const int sends = service.CallCount("Send");
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NODRIVER);
    EXPECT_EQ(service.midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NODRIVER);
    EXPECT_EQ(service.CallCount("Send"), sends); // nothing more went to the backend
    EXPECT_TRUE(service.Sent(0).empty());

    // A reset forgets the failure: its notes off go out, and so does what follows.
    EXPECT_EQ(service.midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Sent(0).size(), 16u);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Sent(0).back(), (Bytes{0x90, 0x3C, 0x40}));
}

TEST_F(ScriptOutputTest, AResetWhoseNotesOffFailStillSucceedsAndTheNextSendReportsIt) {
    // Without it a port that resets before it closes could never be closed again.
    service.Fail("Send", MMSYSERR_ERROR, 1);
    EXPECT_EQ(service.midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_ERROR);
    EXPECT_EQ(service.midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
}

TEST_F(ScriptOutputTest, AFailedShortMessageIsReportedAtOnce) {
    service.Fail("Send", MMSYSERR_ERROR, 1);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C90), MMSYSERR_ERROR);
    EXPECT_EQ(service.midiOutShortMsg(out, 0x403C80), MMSYSERR_ERROR);
    EXPECT_TRUE(service.Sent(0).empty());
}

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
        backend = script.get();
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(std::move(script));
        service = std::make_unique<DeviceService>(std::move(backends));
        ASSERT_EQ(service->midiOutOpen(&out, 0, ScriptRecorder::Callback, done.Instance(),
                                       CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        backend->HoldSends(true);
    }
    void TearDown() override {
        backend->HoldSends(false);
        EXPECT_EQ(done.Overlaps(), 0);
    }

    Buffer& QueueBlock(const Bytes& bytes) {
        Buffer& b = blocks.emplace_back(bytes.size());
        b.data = bytes;
        b.hdr.lpData = b.data.data();
        EXPECT_EQ(service->midiOutPrepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        EXPECT_EQ(service->midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        return b;
    }

    ScriptBackend* backend = nullptr;
    std::unique_ptr<DeviceService> service;
    ScriptRecorder done;
    HMIDIOUT out = nullptr;
    std::deque<Buffer> blocks;
};

TEST_F(HeldOutputTest, BlockCompletesWhenItHasLeftAndACloseSendsWhatIsQueuedBehindIt) {
    Buffer& a = QueueBlock(Sysex(16));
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
    auto closing = std::async(std::launch::async, [&] { return service->midiOutClose(out); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the close did not wait for the queued messages";
    backend->HoldSends(false);
    EXPECT_EQ(closing.get(), MMSYSERR_NOERROR);
    EXPECT_EQ(backend->Sent(0),
              (std::vector<Bytes>{a.data, {0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x40}}));
    EXPECT_EQ(done.Events().back().msg, MM_MOM_CLOSE);
}

// An open that waits for its server (JACK connects and waits for the cycles to run with the
// connection) holds up no other call of the service, and its device is taken meanwhile.
TEST(DeviceServiceOpen, AnOpenWaitingForItsBackendHoldsUpNoOtherCall) {
    auto failures = std::make_shared<sonvedra::testing::ScriptFailures>();
    auto script = std::make_unique<ScriptBackend>(
        std::vector<std::string>{"In"}, std::vector<std::string>{"Out", "Other"}, failures);
    ScriptBackend* backend = script.get();
    std::vector<std::unique_ptr<MidiBackend>> backends;
    backends.push_back(std::move(script));
    DeviceService service(std::move(backends));
    backend->HoldOpens(true);
    HMIDIOUT out = nullptr;
    auto opening =
        std::async(std::launch::async, [&] { return service.midiOutOpen(&out, 0, nullptr, 0, 0); });
    ASSERT_TRUE(backend->WaitOpenHeld(Limit));

    auto others = std::async(std::launch::async, [&] {
        MIDIOUTCAPS caps;
        HMIDIOUT again = nullptr;
        HMIDIIN in = nullptr;
        EXPECT_EQ(service.midiOutGetNumDevs(), 2u);
        EXPECT_EQ(service.midiOutGetDevCaps(1, &caps), MMSYSERR_NOERROR);
        EXPECT_EQ(service.midiOutOpen(&again, 0, nullptr, 0, 0), MMSYSERR_ALLOCATED);
        EXPECT_EQ(service.midiInOpen(&in, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
    });
    EXPECT_EQ(others.wait_for(Limit), std::future_status::ready)
        << "the service's other calls waited for the open";
    backend->HoldOpens(false);
    others.wait();
    ASSERT_EQ(opening.get(), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);

    // A failed open gives its device back.
    failures->Set("OpenOutput", MMSYSERR_NOMEM, 1);
    EXPECT_EQ(service.midiOutOpen(&out, 0, nullptr, 0, 0), MMSYSERR_NOMEM);
    ASSERT_EQ(service.midiOutOpen(&out, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(HeldOutputTest, ShortMessagesQueuedBehindABlockAreBoundedThenTheDeviceIsBusy) {
    QueueBlock(Sysex(16));
    ASSERT_TRUE(backend->WaitSendHeld(Limit));
    MMRESULT r = MMSYSERR_NOERROR;
    int taken = 0;
    for (; taken < 100000 && r == MMSYSERR_NOERROR; ++taken)
        r = service->midiOutShortMsg(out, 0x403C90);
    EXPECT_EQ(r, MIDIERR_NOTREADY);
    EXPECT_LT(taken, 100000);
    // Busy is not a failure that sticks: once the queue moves, messages are taken again.
    backend->HoldSends(false);
    ASSERT_TRUE(done.WaitFor(MM_MOM_DONE, 1));
    ASSERT_TRUE(
        WaitUntil([&] { return service->midiOutShortMsg(out, 0x403C80) == MMSYSERR_NOERROR; }));
    EXPECT_EQ(service->midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(HeldOutputTest, QueuedHeadersCannotBeSentAgainUnpreparedOrClosedOver) {
    Buffer& a = QueueBlock(Sysex(16));
    Buffer& b = QueueBlock(Sysex(4));
    ASSERT_TRUE(backend->WaitSendHeld(Limit));
    EXPECT_EQ(service->midiOutLongMsg(out, &b.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service->midiOutUnprepareHeader(out, &a.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service->midiOutUnprepareHeader(out, &b.hdr, HdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service->midiOutClose(out), MIDIERR_STILLPLAYING);
    backend->HoldSends(false);
    ASSERT_TRUE(done.WaitFor(MM_MOM_DONE, 2));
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
    const auto completions = done.Events(MM_MOM_DONE);
    EXPECT_EQ(Headers(completions), (std::vector<MIDIHDR*>{&a.hdr, &b.hdr, &c.hdr}));
    for (const auto& e : completions)
        EXPECT_EQ(e.flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    std::vector<Bytes> notesOff;
    for (uint8_t channel = 0; channel < 16; ++channel)
        notesOff.push_back(AllNotesOff(channel));
    backend->HoldSends(false);
    EXPECT_EQ(backend->Sent(0), notesOff); // a was cut, b and c never sent
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(HeldOutputTest, ResetWithNothingQueuedSendsAllNotesOffAndEndsRunningStatus) {
    backend->HoldSends(false);
    ASSERT_EQ(service->midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(service->midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(backend->Sent(0).size(), 17u);
    EXPECT_EQ(backend->Sent(0).back(), AllNotesOff(15));
    EXPECT_EQ(service->midiOutShortMsg(out, 0x403C), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------------------------------------
// Devices that go away while open, and input the transport lost.

TEST(DeviceServiceGone, AnInputWhoseDeviceGoesIsToldOnceAndIsLetGoAsUsual) {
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

TEST_F(HeldOutputTest, AnOutputWhoseDeviceGoesReturnsItsBlocksThenIsToldAndRefusesSends) {
    Buffer& a = QueueBlock(Sysex(16));
    Buffer& b = QueueBlock(Sysex(8));
    ASSERT_TRUE(backend->WaitSendHeld(Limit)); // a is being sent
    backend->SetPresent(false, 0, false);
    ASSERT_TRUE(done.WaitFor(MM_MOM_GONE, 1)) << "nobody was told";
    // Both blocks came back before the notice, a cut and b never sent.
    std::vector<uint32_t> order;
    for (const auto& e : done.Events())
        if (e.msg == MM_MOM_DONE || e.msg == MM_MOM_GONE) order.push_back(e.msg);
    EXPECT_EQ(order, (std::vector<uint32_t>{MM_MOM_DONE, MM_MOM_DONE, MM_MOM_GONE}));
    EXPECT_EQ(Headers(done.Events(MM_MOM_DONE)), (std::vector<MIDIHDR*>{&a.hdr, &b.hdr}));
    EXPECT_TRUE(backend->Sent(0).empty());

    EXPECT_EQ(service->midiOutShortMsg(out, 0x403C90), MMSYSERR_NODRIVER);
    EXPECT_EQ(service->midiOutLongMsg(out, &a.hdr, HdrSize), MMSYSERR_NODRIVER);
    EXPECT_EQ(service->midiOutReset(out), MMSYSERR_NOERROR); // nothing left to return
    EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(done.Events(MM_MOM_GONE).size(), 1u);
}

TEST(DeviceServiceLoss, LossesReachTheCallbackInTurnWithDataWhileInputRuns) {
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
    for (const auto& e : rec.Events())
        if (e.msg == MM_MIM_DATA || e.msg == MM_MIM_LOST) got.emplace_back(e.msg, e.p1);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, DWORD_PTR>>{
                       {MM_MIM_DATA, 0x403C90}, {MM_MIM_LOST, 3}, {MM_MIM_DATA, 0x403C80}}));
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------------------------------------
// Error texts and the script service's own controls.

TEST(DeviceServiceErrorText, EveryCodeHasATextAndOthersAreRefused) {
    ScriptService service({}, {});
    std::vector<MMRESULT> codes;
    for (MMRESULT code = 0; code <= 21; ++code)
        codes.push_back(code);
    for (MMRESULT code = 64; code <= 71; ++code)
        codes.push_back(code);
    std::vector<std::string> seen;
    for (MMRESULT code : codes) {
        SCOPED_TRACE(code);
        std::string in, out;
        ASSERT_EQ(service.midiInGetErrorText(code, &in), MMSYSERR_NOERROR);
        ASSERT_EQ(service.midiOutGetErrorText(code, &out), MMSYSERR_NOERROR);
        EXPECT_FALSE(in.empty());
        EXPECT_LT(in.size(), std::size_t(MAXERRORLENGTH));
        EXPECT_EQ(in, out);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), in), seen.end()) << "text used twice";
        seen.push_back(in);
    }
    for (MMRESULT code : {22u, 63u, 72u, 1000u, 0xFFFFFFFFu}) {
        std::string text = "untouched";
        EXPECT_EQ(service.midiInGetErrorText(code, &text), MMSYSERR_BADERRNUM) << code;
        EXPECT_EQ(service.midiOutGetErrorText(code, &text), MMSYSERR_BADERRNUM) << code;
    }
    EXPECT_EQ(service.midiInGetErrorText(0, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutGetErrorText(0, nullptr), MMSYSERR_INVALPARAM);
}

TEST(ScriptServiceControls, FailuresCountsAndPatchedCapabilities) {
    ScriptService service({"In"}, {"Out"});
    service.Fail("midiOutGetDevCaps", MMSYSERR_NODRIVER, 2);
    service.SetOutputTechnology(0, MOD_SYNTH);
    service.SetOutputSupport(0, 0x0C);
    MIDIOUTCAPS caps;
    EXPECT_EQ(service.midiOutGetDevCaps(0, &caps), MMSYSERR_NODRIVER);
    EXPECT_EQ(service.midiOutGetDevCaps(0, &caps), MMSYSERR_NODRIVER);
    ASSERT_EQ(service.midiOutGetDevCaps(0, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wTechnology, MOD_SYNTH);
    EXPECT_EQ(caps.dwSupport, 0x0Cu);
    ASSERT_EQ(service.midiOutGetDevCaps(MIDI_MAPPER, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wTechnology, MOD_MAPPER); // the mapper is not patched
    EXPECT_EQ(service.CallCount("midiOutGetDevCaps"), 4);

    service.Fail("midiInOpen", MMSYSERR_ALLOCATED);
    HMIDIIN in = nullptr;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(service.midiInOpen(&in, 0, nullptr, 0, 0), MMSYSERR_ALLOCATED);
    EXPECT_EQ(service.CallCount("OpenInput"), 0); // failed without doing anything
    service.ClearFailures();
    EXPECT_EQ(service.midiInOpen(&in, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(service.CallCount("midiInOpen"), 4);
    EXPECT_EQ(service.CallCount("midiInStart"), 0);
}

TEST(ScriptServiceControls, ScopedServiceInstallsAndRestores) {
    auto first =
        std::make_unique<ScriptService>(std::vector<std::string>{"A"}, std::vector<std::string>{});
    MidiService* firstPtr = first.get();
    sonvedra::testing::ScopedService outer(std::move(first));
    EXPECT_EQ(&Service(), firstPtr);
    {
        sonvedra::testing::ScopedService inner(std::make_unique<ScriptService>(
            std::vector<std::string>{"B", "C"}, std::vector<std::string>{}));
        EXPECT_EQ(Service().midiInGetNumDevs(), 2u);
    }
    EXPECT_EQ(&Service(), firstPtr);
}

} // namespace
