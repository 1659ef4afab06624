/*
 * Checks the loopback device, where what is sent to the output comes back at the input, first on
 * the bare backend and then beneath a DeviceService. The fixture opens output 0 and input 0 with a
 * recorder as callback on each; a test sends, waits until a recorder has seen the callbacks it
 * expects, then compares them with what it sent. The input is left unstarted by the fixture, so a
 * test that wants to receive must call midiInStart itself. Headers and their bytes stay in the
 * fixture until the handles are closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "support/ScriptRecorder.h"
#include "support/TestMessages.h"

namespace {

using namespace sonvedra::platform;
using sonvedra::MM_MIM_DATA;
using sonvedra::MM_MIM_LONGDATA;
using sonvedra::MM_MIM_LONGERROR;
using sonvedra::MM_MOM_DONE;
using sonvedra::testing::CallbackEvent;
using sonvedra::testing::ScriptRecorder;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t HdrSize = sizeof(MIDIHDR);

// The header points into the vector beside it, so a copy's header would still point at the
// source's bytes. Deleting the copy operations also leaves the type without a move: it has to be
// built in place and stay where it is.
struct Buffer {
    explicit Buffer(Bytes bytes) : data(std::move(bytes)) {
        hdr.lpData = data.data();
        hdr.dwBufferLength = uint32_t(data.size());
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Bytes data;
    MIDIHDR hdr;
};

Bytes Sysex(std::size_t length) { return sonvedra::testing::TestSysex(length, 7, 0); }

// Nothing waits for a sink in the backend itself: it is driven directly here.
class NullSink final : public MidiInputSink {
public:
    // The bytes can be dropped because the test using this sink only opens and closes, and sends
    // nothing.
    void OnBytes(const uint8_t*, std::size_t) noexcept override {}
};

TEST(LoopbackBackend, OneInputAndOneOutputEachOpenOnce) {
    auto backend = CreateLoopbackBackend();
    ASSERT_EQ(backend->Inputs().size(), 1u);
    ASSERT_EQ(backend->Outputs().size(), 1u);
    EXPECT_EQ(backend->Inputs()[0].name, "Sonvedra Loopback");
    EXPECT_EQ(backend->Outputs()[0].name, "Sonvedra Loopback");

    // Declared before the inputs and outputs, the sink is destroyed after them, so an open input
    // does not outlive the sink it was given.
    NullSink sink;
    std::unique_ptr<BackendInput> in, in2;
    std::unique_ptr<BackendOutput> out, out2;
    // An unknown key is refused while the input is still free, so this result cannot come from the
    // device being taken.
    EXPECT_EQ(backend->OpenInput("elsewhere", sink, in), MMSYSERR_BADDEVICEID);
    ASSERT_EQ(backend->OpenInput(backend->Inputs()[0].key, sink, in), MMSYSERR_NOERROR);
    EXPECT_EQ(backend->OpenInput(backend->Inputs()[0].key, sink, in2), MMSYSERR_ALLOCATED);
    ASSERT_EQ(backend->OpenOutput(backend->Outputs()[0].key, out), MMSYSERR_NOERROR);
    EXPECT_EQ(backend->OpenOutput(backend->Outputs()[0].key, out2), MMSYSERR_ALLOCATED);
    // Destroying the opened objects is what frees the device; the same keys then open again.
    in.reset();
    out.reset();
    EXPECT_EQ(backend->OpenInput(backend->Inputs()[0].key, sink, in2), MMSYSERR_NOERROR);
    EXPECT_EQ(backend->OpenOutput(backend->Outputs()[0].key, out2), MMSYSERR_NOERROR);
}

// The loopback under the service, output and input open.
class LoopbackTest : public ::testing::Test {
protected:
    // The loopback is the service's only backend, so it is device 0 in both directions.
    void SetUp() override {
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(CreateLoopbackBackend());
        service = std::make_unique<DeviceService>(std::move(backends));
        ASSERT_EQ(service->midiOutOpen(&out, 0, ScriptRecorder::Callback, sent.Instance(),
                                       CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(service->midiInOpen(&in, 0, ScriptRecorder::Callback, received.Instance(),
                                      CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    // The reset comes before the close so that receive buffers still queued are returned first.
    // The overlap counts are read last and so include callbacks made by the reset and the closes.
    void TearDown() override {
        EXPECT_EQ(service->midiInReset(in), MMSYSERR_NOERROR);
        EXPECT_EQ(service->midiInClose(in), MMSYSERR_NOERROR);
        EXPECT_EQ(service->midiOutClose(out), MMSYSERR_NOERROR);
        EXPECT_EQ(received.Overlaps(), 0);
        EXPECT_EQ(sent.Overlaps(), 0);
    }

    void AddBuffer(std::size_t size) {
        Buffer& b = buffers.emplace_back(Bytes(size));
        ASSERT_EQ(service->midiInPrepareHeader(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        ASSERT_EQ(service->midiInAddBuffer(in, &b.hdr, HdrSize), MMSYSERR_NOERROR);
    }
    // Returns a value, so it cannot use ASSERT, which needs a void function. The reference stays
    // valid while later blocks are added.
    Buffer& SendBlock(Bytes bytes) {
        Buffer& b = blocks.emplace_back(std::move(bytes));
        EXPECT_EQ(service->midiOutPrepareHeader(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        EXPECT_EQ(service->midiOutLongMsg(out, &b.hdr, HdrSize), MMSYSERR_NOERROR);
        return b;
    }

    // Declared first and therefore destroyed last, after the recorders and buffers it was given
    // addresses of. TearDown must have closed both handles by then.
    std::unique_ptr<DeviceService> service;
    ScriptRecorder sent, received;
    HMIDIOUT out = nullptr;
    HMIDIIN in = nullptr;
    // A deque keeps its elements in place as it grows at the end; the service holds the headers'
    // addresses until it returns them.
    std::deque<Buffer> buffers, blocks;
};

TEST_F(LoopbackTest, ListedUnderItsNameAndOpenedOnce) {
    MIDIINCAPS inCaps;
    MIDIOUTCAPS outCaps;
    ASSERT_EQ(service->midiInGetNumDevs(), 1u);
    ASSERT_EQ(service->midiOutGetNumDevs(), 1u);
    ASSERT_EQ(service->midiInGetDevCaps(0, &inCaps), MMSYSERR_NOERROR);
    ASSERT_EQ(service->midiOutGetDevCaps(0, &outCaps), MMSYSERR_NOERROR);
    EXPECT_EQ(inCaps.szPname, LoopbackDeviceName);
    EXPECT_EQ(outCaps.szPname, LoopbackDeviceName);
    HMIDIIN in2 = nullptr;
    HMIDIOUT out2 = nullptr;
    EXPECT_EQ(service->midiInOpen(&in2, 0, nullptr, 0, 0), MMSYSERR_ALLOCATED);
    EXPECT_EQ(service->midiOutOpen(&out2, 0, nullptr, 0, 0), MMSYSERR_ALLOCATED);
}

TEST_F(LoopbackTest, ManyShortMessagesArriveInOrder) {
    // More bytes than the FIFO holds, so sends wait for room and pieces split messages.
    constexpr int Count = 3000;
    ASSERT_EQ(service->midiInStart(in), MMSYSERR_NOERROR);
    std::vector<uint32_t> words;
    for (int i = 0; i < Count; ++i) {
        // Note and third byte together count up to 16384, so all 3000 words differ and a lost or
        // swapped message shows. For i = 300 the bytes are 9C 2C 02, the word 0x022C9C.
        const uint32_t word = sonvedra::PackShortMessage(uint8_t(0x90 | (i % 16)), uint8_t(i % 128),
                                                         uint8_t((i / 128) % 128));
        words.push_back(word);
        ASSERT_EQ(service->midiOutShortMsg(out, word), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(received.WaitFor(MM_MIM_DATA, Count));
    const auto data = received.Events(MM_MIM_DATA);
    ASSERT_EQ(data.size(), std::size_t(Count));
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(data[i].p1, words[i]) << i;
}

// Cut to whole microseconds, so two moments close together can be equal; the comparisons below
// allow for that.
int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

TEST_F(LoopbackTest, ShortMessagesAreDatedWhereTheyLeaveAndArrive) {
    int64_t departed = 0;
    EXPECT_EQ(service->midiOutGetDepartureUs(out, &departed), MIDIERR_NOTREADY) << "nothing sent";
    // Still nothing sent, yet the null pointer is what gets reported, not the missing date.
    EXPECT_EQ(service->midiOutGetDepartureUs(out, nullptr), MMSYSERR_INVALPARAM);
    ASSERT_EQ(service->midiInStart(in), MMSYSERR_NOERROR);
    for (uint8_t note = 0; note < 20; ++note) {
        const int64_t before = NowUs();
        const uint32_t word = sonvedra::PackShortMessage(0x90, note, 0x40);
        ASSERT_EQ(service->midiOutShortMsg(out, word), MMSYSERR_NOERROR);
        ASSERT_EQ(service->midiOutGetDepartureUs(out, &departed), MMSYSERR_NOERROR);
        // Waiting for each message before sending the next makes the last recorded event this one.
        // Each note has its own word, so an earlier arrival cannot end the wait.
        ASSERT_TRUE(received.WaitForData(word));
        const int64_t after = NowUs();
        const CallbackEvent arrival = received.Events(MM_MIM_DATA).back();
        ASSERT_EQ(arrival.p1, word);
        // Both on the steady clock, within the send and the wait for the reply.
        EXPECT_LE(before, departed) << int(note);
        EXPECT_LE(departed, arrival.arrivalUs) << int(note);
        EXPECT_LE(arrival.arrivalUs, after) << int(note);
    }
    // A block is no short message: the date stays that of the last one.
    const int64_t lastShort = departed;
    // No receive buffer was added, so only the output's completion can be waited for.
    SendBlock(Sysex(64));
    ASSERT_TRUE(sent.WaitFor(MM_MOM_DONE, 1));
    ASSERT_EQ(service->midiOutGetDepartureUs(out, &departed), MMSYSERR_NOERROR);
    EXPECT_EQ(departed, lastShort);
}

TEST_F(LoopbackTest, LargestBlockArrivesWholeInOneBuffer) {
    // Exactly the block's size: with one byte less it could not arrive in a single buffer.
    AddBuffer(65535);
    ASSERT_EQ(service->midiInStart(in), MMSYSERR_NOERROR);
    Buffer& block = SendBlock(Sysex(65535));
    ASSERT_TRUE(received.WaitFor(MM_MIM_LONGDATA, 1));
    ASSERT_TRUE(sent.WaitFor(MM_MOM_DONE, 1));
    EXPECT_EQ(received.Events(MM_MIM_LONGDATA)[0].Bytes(), block.data);
}

// Eight blocks make 524280 bytes, far beyond the FIFO, which the 9000 bytes of the 3000 short
// messages already exceed. If sends waited for a reader, the eight completions would not come.
TEST_F(LoopbackTest, SendsDoNotWaitWhenNothingListens) {
    // Input open but not started: the loop drops everything and no send waits for it.
    for (int i = 0; i < 8; ++i)
        SendBlock(Sysex(65535));
    ASSERT_TRUE(sent.WaitFor(MM_MOM_DONE, 8));
    EXPECT_TRUE(received.Events(MM_MIM_DATA).empty());
}

TEST_F(LoopbackTest, ResetCutsTheBlockBeingSentAndReturnsTheQueuedOne) {
    ASSERT_EQ(service->midiInStart(in), MMSYSERR_NOERROR);
    // Hold the input thread in the callback of a first message, so that the loop's FIFO
    // fills up and a long block stays in the middle of its send.
    received.HoldNextData();
    ASSERT_EQ(service->midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    // Only once the input thread is known to be held can the long block fill the FIFO; sent
    // earlier, it might be read away.
    ASSERT_TRUE(received.WaitHeld());
    Buffer& cut = SendBlock(Sysex(65535));
    Buffer& unsent = SendBlock({0x91, 0x3D, 0x40});

    // Runs on its own thread because the reset also sends messages, which may wait for room in the
    // full FIFO until this thread calls Release.
    std::thread reset([&] { EXPECT_EQ(service->midiOutReset(out), MMSYSERR_NOERROR); });
    // Both blocks come back while the input is still held: the first cannot have been sent
    // whole through the full FIFO, the second was never sent.
    ASSERT_TRUE(sent.WaitFor(MM_MOM_DONE, 2));
    const auto done = sent.Events(MM_MOM_DONE);
    EXPECT_EQ(done[0].Header(), &cut.hdr);
    EXPECT_EQ(done[1].Header(), &unsent.hdr);
    received.Release();
    reset.join();

    // Then the sixteen All Notes Off; nothing of the unsent block.
    ASSERT_TRUE(received.WaitForData(0x007BBF));
    std::vector<uint32_t> data;
    for (const auto& e : received.Events(MM_MIM_DATA))
        data.push_back(uint32_t(e.p1));
    // The held first message, then one word per channel, 0x007BB0 to 0x007BBF. Had the second
    // block gone out, 0x403D91 would stand among them.
    std::vector<uint32_t> expected{0x403C90};
    for (uint32_t channel = 0; channel < 16; ++channel)
        expected.push_back(0x007BB0 | channel);
    EXPECT_EQ(data, expected);
}

} // namespace
