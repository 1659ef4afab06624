// The default MIDI service end to end over a private JACK server, below the ports: a peer
// client plays and records on the far side; on ours, the driver callback with its control
// record, a ring buffer, a notice window and receive headers, drained on the UI thread the
// way an input port drains them, and output blocks completed through their notices.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "midi/CircBuf.h"
#include "midi/MidiCallback.h"
#include "midi/MidiCons.h"
#include "midi/NoticeWindow.h"
#include "midi/platform/MidiService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "support/JackOnPipeWire.h"
#include "support/JackPeer.h"
#include "support/JackServer.h"
#include "support/TestMessages.h"

namespace {

using namespace sonvedra;
using namespace sonvedra::platform;
using sonvedra::testing::AsJackDelivers;
using sonvedra::testing::JackPeer;
using sonvedra::testing::JackServer;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t HdrSize = sizeof(MIDIHDR);
// As an input port sets itself up by default: 16 receive headers of 4096 bytes, which hold
// the largest block whole even before the drain has given any back.
constexpr uint16_t ReceiveHeaderSize = 4096;
constexpr int ReceiveHeaderCount = 16;
// The largest ring allowed (the ports use 1024): the peer plays 256 messages per 2.7 ms
// period, so a ring of 1024 is full after four periods in which the UI thread did not run,
// which a sanitizer build on two loaded cores does not always avoid.
constexpr uint16_t RingCapacity = RingMaxCapacity;
constexpr auto WaitLimit = 20s;
// Between midiInOpen and midiInStart: time stamps counted from the open would show it.
constexpr auto StartGap = 300ms;
// JACK dates an event by its frame, which may lie up to two periods (2.7 ms each) before the
// moment the peer's cycle took it; and a frame late in a cycle may lie up to a period, plus
// what the line from frames to moments leads the cycles by, after the moment the callback ran.
constexpr int64_t LateCycleSlackMs = 6;
constexpr int64_t EarlyStampSlackMs = 4;

// Runs the UI thread's event loop, so that notices are handled, until `done` holds; false
// when it still does not after `limit`. `done` may also depend on other threads (the peer's
// record), so it is looked at every few milliseconds.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = WaitLimit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets the UI thread run its event loop for `span`.
void RunFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(int(span.count()), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

int64_t WholeMs(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// ---------------------------------------------------------------------------------------------
// Traffic

Bytes Sysex(std::size_t size) { return sonvedra::testing::TestSysex(size, 7, 3); }

std::vector<Bytes> Burst(int count) { return sonvedra::testing::NumberedNotes(count); }

struct TrafficCase {
    const char* name;
    std::vector<Bytes> messages;
};

void PrintTo(const TrafficCase& c, std::ostream* os) { *os << c.name; }

std::vector<TrafficCase> TrafficCases() {
    return {
        {"ShortMessages", sonvedra::testing::ShortMessageSamples()},
        {"RealTimeBytes", sonvedra::testing::RealTimeSamples()},
        {"Sysex6", {Sysex(6)}},
        {"Sysex1024", {Sysex(1024)}},
        {"Sysex65535", {Sysex(65535)}},
        {"NotesAroundSysex", {{0x90, 0x3C, 0x40}, Sysex(5000), {0x80, 0x3C, 0x40}}},
        {"Burst10000", Burst(10000)},
    };
}

Bytes Concatenated(const std::vector<Bytes>& messages) {
    Bytes all;
    for (const auto& m : messages)
        all.insert(all.end(), m.begin(), m.end());
    return all;
}

uint32_t Packed(const Bytes& m) {
    return PackShortMessage(m[0], m.size() > 1 ? m[1] : 0, m.size() > 2 ? m[2] : 0);
}

// One ring entry as the UI thread took it: a short message, or the bytes of one returned
// receive header.
struct Entry {
    bool isSysex = false;
    uint32_t word = 0;
    Bytes sysex;
    bool operator==(const Entry&) const = default;
};

// What the ring must carry for `messages`: a short message per entry, a block in pieces of
// one receive header each, only its last piece shorter.
std::vector<Entry> ExpectedEntries(const std::vector<Bytes>& messages) {
    std::vector<Entry> entries;
    for (const auto& m : messages) {
        if (m[0] != MIDI_BEGINSYSEX) {
            entries.push_back({false, Packed(m), {}});
            continue;
        }
        for (std::size_t at = 0; at < m.size(); at += ReceiveHeaderSize) {
            const std::size_t n = std::min<std::size_t>(ReceiveHeaderSize, m.size() - at);
            entries.push_back({true, 0, Bytes(m.begin() + long(at), m.begin() + long(at + n))});
        }
    }
    return entries;
}

std::string Describe(const Entry& e) {
    char text[64];
    if (e.isSysex)
        std::snprintf(text, sizeof text, "a block piece of %zu bytes", e.sysex.size());
    else
        std::snprintf(text, sizeof text, "short message %06X", unsigned(e.word));
    return text;
}

// Empty when `got` is `want`; else where they first part.
std::string FirstDifference(const std::vector<Entry>& want, const std::vector<Entry>& got) {
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
        if (want[i] == got[i]) continue;
        std::string text = "entry " + std::to_string(i) + ": expected " + Describe(want[i]) +
                           ", got " + Describe(got[i]);
        if (want[i].isSysex && got[i].isSysex && want[i].sysex.size() == got[i].sysex.size()) {
            const auto at =
                std::mismatch(want[i].sysex.begin(), want[i].sysex.end(), got[i].sysex.begin());
            text += " differing from byte " + std::to_string(at.first - want[i].sysex.begin());
        }
        return text;
    }
    if (want.size() != got.size())
        return "expected " + std::to_string(want.size()) + " entries, got " +
               std::to_string(got.size());
    return {};
}

// ---------------------------------------------------------------------------------------------
// Our side, as the ports hold it

// An open input: control record, ring buffer, a notice window on the UI thread and receive
// headers. Each MM_MIM_DATA notice drains the ring: RingPeek, copy a returned header's bytes
// and give the header back (prepare, add), then RingRemove.
class DrainedInput {
public:
    // `expected`: entries the test will take, room made beforehand so that no growth of the
    // record stalls the drain while the ring fills.
    DrainedInput(MidiService& service, std::size_t expected)
        : service_(service), window_(std::make_unique<TNoticeWindow>(
                                 [this](uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
                                     return Notice(msg, wParam, lParam);
                                 })) {
        entries_.reserve(expected);
        stamps_.reserve(expected);
    }
    ~DrainedInput() { Close(); }
    DrainedInput(const DrainedInput&) = delete;
    DrainedInput& operator=(const DrainedInput&) = delete;

    MMRESULT Open(uint32_t device) {
        ring_ = RingCreate(RingCapacity);
        ctl_ = CtlInfoCreate();
        if (!ring_ || !ctl_) return MMSYSERR_NOMEM;
        ctl_->PBuffer = ring_;
        ctl_->hWindow = window_.get();
        if (MMRESULT r = service_.midiInOpen(&handle_, device, &DriverCallback,
                                             reinterpret_cast<DWORD_PTR>(ctl_), CALLBACK_FUNCTION))
            return r;
        for (int i = 0; i < ReceiveHeaderCount; ++i) {
            auto& owner = headers_.emplace_back(std::make_unique<TMyMidiHdr>(ReceiveHeaderSize));
            if (!owner->IsValid()) return MMSYSERR_NOMEM;
            owner->hdrPointer->dwUser = reinterpret_cast<DWORD_PTR>(owner.get());
            if (MMRESULT r = service_.midiInPrepareHeader(handle_, owner->hdrPointer, HdrSize))
                return r;
            if (MMRESULT r = service_.midiInAddBuffer(handle_, owner->hdrPointer, HdrSize))
                return r;
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Start() {
        beforeStart_ = Clock::now();
        const MMRESULT r = service_.midiInStart(handle_);
        afterStart_ = Clock::now();
        return r;
    }

    // Whole milliseconds since midiInStart returned: no time stamp of input that arrives
    // from now on can be smaller.
    int64_t FloorForLaterInput() const { return WholeMs(Clock::now() - afterStart_); }

    void Close() {
        if (handle_) {
            EXPECT_EQ(service_.midiInReset(handle_), MMSYSERR_NOERROR);
            for (auto& owner : headers_)
                EXPECT_EQ(service_.midiInUnprepareHeader(handle_, owner->hdrPointer, HdrSize),
                          MMSYSERR_NOERROR);
            EXPECT_EQ(service_.midiInClose(handle_), MMSYSERR_NOERROR);
            handle_ = nullptr;
        }
        // Closed: the notices still queued speak of the ring and headers freed below.
        window_->DiscardPending();
        headers_.clear();
        if (ctl_) ctl_->PBuffer = nullptr;
        RingFree(ring_);
        ring_ = nullptr;
        CtlInfoFree(ctl_);
        ctl_ = nullptr;
    }

    const std::vector<Entry>& Entries() const { return entries_; }
    // Per entry: its time stamp, and the whole milliseconds from just before midiInStart to
    // the moment the drain took it (no stamp can be larger).
    const std::vector<std::pair<int32_t, int64_t>>& Stamps() const { return stamps_; }
    int Overflows() const { return overflows_; }
    int GiveBackFailures() const { return giveBackFailures_; }
    int StrangeHeaders() const { return strangeHeaders_; }

private:
    intptr_t Notice(uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
        if (msg == WM_MIDI_OVERFLOW && wParam != 0) { // a server's xrun: told, but no ring overflow
            transportLosses_ += int(wParam);
            return 0;
        }
        if (msg == WM_MIDI_RINGOVERFLOW) {
            overflows_ += int(wParam);
            return 0;
        }
        if (msg == WM_MIDI_OVERFLOW) {
            ++overflows_;
            if (lParam) GiveBack(reinterpret_cast<MIDIHDR*>(lParam));
            return 0;
        }
        if (msg != MM_MIM_DATA) return 0;
        const std::size_t first = stamps_.size();
        TMidiBufferItem item;
        while (RingPeek(ring_, item)) {
            Entry entry;
            if (!item.IsShort()) {
                MIDIHDR* hdr = item.sysex;
                entry.isSysex = true;
                const uint32_t n = std::min(hdr->dwBytesRecorded, hdr->dwBufferLength);
                entry.sysex.assign(hdr->lpData, hdr->lpData + n);
                hdr->dwBytesRecorded = 0;
                GiveBack(hdr);
            } else {
                entry.word = uint32_t(item.data);
            }
            entries_.push_back(std::move(entry));
            stamps_.emplace_back(item.timestamp, 0);
            RingRemove(ring_);
        }
        // Everything taken in this pass had arrived by now.
        const int64_t seen = WholeMs(Clock::now() - beforeStart_);
        for (std::size_t i = first; i < stamps_.size(); ++i)
            stamps_[i].second = seen;
        return 0;
    }

    void GiveBack(MIDIHDR* hdr) {
        // The header must lead back to its owner, one of ours.
        const TMyMidiHdr* owner = TMyMidiHdr::FromHeader(hdr);
        if (std::none_of(headers_.begin(), headers_.end(), [&](const auto& own) {
                return own.get() == owner && own->hdrPointer == hdr;
            })) {
            ++strangeHeaders_;
            return;
        }
        if (service_.midiInPrepareHeader(handle_, hdr, HdrSize) != MMSYSERR_NOERROR ||
            service_.midiInAddBuffer(handle_, hdr, HdrSize) != MMSYSERR_NOERROR)
            ++giveBackFailures_;
    }

    MidiService& service_;
    std::unique_ptr<TNoticeWindow> window_;
    TCircularBuffer* ring_ = nullptr;
    TMidiCtlInfo* ctl_ = nullptr;
    HMIDIIN handle_ = nullptr;
    std::vector<std::unique_ptr<TMyMidiHdr>> headers_;
    Clock::time_point beforeStart_{}, afterStart_{};
    std::vector<Entry> entries_;
    std::vector<std::pair<int32_t, int64_t>> stamps_;
    int overflows_ = 0;
    int transportLosses_ = 0;
    int giveBackFailures_ = 0;
    int strangeHeaders_ = 0;
};

// An open output: control record (no ring), a notice window on the UI thread. A block goes
// in a header of its own, freed when its MM_MOM_DONE notice is handled.
class NotifiedOutput {
public:
    explicit NotifiedOutput(MidiService& service)
        : service_(service),
          window_(std::make_unique<TNoticeWindow>(
              [this](uint32_t msg, uintptr_t, uintptr_t lParam) { return Notice(msg, lParam); })) {}
    ~NotifiedOutput() { Close(); }
    NotifiedOutput(const NotifiedOutput&) = delete;
    NotifiedOutput& operator=(const NotifiedOutput&) = delete;

    MMRESULT Open(uint32_t device) {
        ctl_ = CtlInfoCreate();
        if (!ctl_) return MMSYSERR_NOMEM;
        ctl_->hWindow = window_.get();
        return service_.midiOutOpen(&handle_, device, &DriverCallback,
                                    reinterpret_cast<DWORD_PTR>(ctl_), CALLBACK_FUNCTION);
    }

    MMRESULT Send(const Bytes& m) {
        if (m[0] != MIDI_BEGINSYSEX) return service_.midiOutShortMsg(handle_, Packed(m));
        auto block = std::make_unique<Block>(uint16_t(m.size()), sent_);
        if (!block->IsValid()) return MMSYSERR_NOMEM;
        std::memcpy(block->sysexPointer, m.data(), m.size());
        MIDIHDR* hdr = block->hdrPointer;
        hdr->dwUser = reinterpret_cast<DWORD_PTR>(block.get());
        if (MMRESULT r = service_.midiOutPrepareHeader(handle_, hdr, HdrSize)) return r;
        if (MMRESULT r = service_.midiOutLongMsg(handle_, hdr, HdrSize)) {
            service_.midiOutUnprepareHeader(handle_, hdr, HdrSize);
            return r;
        }
        block.release(); // the service has it until MM_MOM_DONE
        ++sent_;
        return MMSYSERR_NOERROR;
    }

    void Close() {
        if (handle_) {
            // Blocks still out (a failed test) come back unsent, then are freed.
            if (Outstanding() > 0) {
                EXPECT_EQ(service_.midiOutReset(handle_), MMSYSERR_NOERROR);
                window_->ProcessPending();
            }
            EXPECT_EQ(service_.midiOutClose(handle_), MMSYSERR_NOERROR);
            handle_ = nullptr;
        }
        window_->DiscardPending();
        CtlInfoFree(ctl_);
        ctl_ = nullptr;
    }

    int Sent() const { return sent_; }
    int Outstanding() const { return sent_ - int(doneOrder_.size()); }
    // Sequence numbers of the blocks in the order their MM_MOM_DONE notices came.
    const std::vector<int>& DoneOrder() const { return doneOrder_; }
    int UnprepareFailures() const { return unprepareFailures_; }

private:
    struct Block : TMyMidiHdr {
        Block(uint16_t size, int n) : TMyMidiHdr(size), number(n) {}
        int number;
    };

    intptr_t Notice(uint32_t msg, uintptr_t lParam) {
        if (msg != MM_MOM_DONE || lParam == 0) return 0;
        auto* hdr = reinterpret_cast<MIDIHDR*>(lParam);
        std::unique_ptr<Block> block(static_cast<Block*>(TMyMidiHdr::FromHeader(hdr)));
        doneOrder_.push_back(block->number);
        if (service_.midiOutUnprepareHeader(handle_, hdr, HdrSize) != MMSYSERR_NOERROR)
            ++unprepareFailures_;
        return 0;
    }

    MidiService& service_;
    std::unique_ptr<TNoticeWindow> window_;
    TMidiCtlInfo* ctl_ = nullptr;
    HMIDIOUT handle_ = nullptr;
    int sent_ = 0;
    std::vector<int> doneOrder_;
    int unprepareFailures_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Fixture: the executable's private server, a peer on it, and the default service made
// afresh for each test (so it lists what is there now).

// JACK keeps a client's socket under its name alone, whatever the server: names of this
// process's own, so that a test run beside another on the same machine meets none of its
// clients.
std::string PeerName(const char* role) {
    return std::string(role) + "-" + std::to_string(QCoreApplication::applicationPid());
}

std::vector<std::string> InputNames(MidiService& service) {
    std::vector<std::string> names;
    const uint32_t count = service.midiInGetNumDevs();
    for (uint32_t i = 0; i < count; ++i) {
        MIDIINCAPS caps;
        EXPECT_EQ(service.midiInGetDevCaps(i, &caps), MMSYSERR_NOERROR);
        names.push_back(caps.szPname);
    }
    return names;
}

std::vector<std::string> OutputNames(MidiService& service) {
    std::vector<std::string> names;
    const uint32_t count = service.midiOutGetNumDevs();
    for (uint32_t i = 0; i < count; ++i) {
        MIDIOUTCAPS caps;
        EXPECT_EQ(service.midiOutGetDevCaps(i, &caps), MMSYSERR_NOERROR);
        names.push_back(caps.szPname);
    }
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text = "listed:";
    for (const auto& name : names)
        text += " \"" + name + "\"";
    return text;
}

// The device number listed under `name`, or -1.
int64_t NumberOf(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : it - names.begin();
}

class JackServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = JackServer::Shared(&serverError_); }

    void SetUp() override {
        ASSERT_NE(server_, nullptr) << serverError_;
        peer_ = std::make_unique<JackPeer>(PeerName("ServicePeer"));
        ASSERT_EQ(peer_->Error(), "");
        service_ = CreateDefaultService();
        ASSERT_NE(service_, nullptr);
    }

    void TearDown() override {
        service_.reset();
        peer_.reset();
    }

    static JackServer* server_;
    static std::string serverError_;
    std::unique_ptr<JackPeer> peer_;
    std::unique_ptr<MidiService> service_;
};

JackServer* JackServiceTest::server_ = nullptr;
std::string JackServiceTest::serverError_;

TEST_F(JackServiceTest, ListsThePeersPortsThenTheLoopback) {
    const auto inputs = InputNames(*service_);
    const auto outputs = OutputNames(*service_);
    ASSERT_FALSE(inputs.empty());
    ASSERT_FALSE(outputs.empty());
    EXPECT_TRUE(Contains(inputs, peer_->OutName()));
    EXPECT_TRUE(Contains(outputs, peer_->InName()));
    EXPECT_FALSE(Contains(inputs, peer_->InName()));
    EXPECT_FALSE(Contains(outputs, peer_->OutName()));
    EXPECT_EQ(inputs.back(), LoopbackDeviceName);
    EXPECT_EQ(outputs.back(), LoopbackDeviceName);

    // A client that joins later is listed at the next count, after every number given so
    // far, which all keep their ports.
    JackPeer late(PeerName("LatePeer"));
    ASSERT_EQ(late.Error(), "");
    const auto inputsNow = InputNames(*service_);
    const auto outputsNow = OutputNames(*service_);
    ASSERT_EQ(inputsNow.size(), inputs.size() + 1);
    ASSERT_EQ(outputsNow.size(), outputs.size() + 1);
    EXPECT_EQ(std::vector(inputsNow.begin(), inputsNow.end() - 1), inputs);
    EXPECT_EQ(std::vector(outputsNow.begin(), outputsNow.end() - 1), outputs);
    EXPECT_EQ(inputsNow.back(), late.OutName());
    EXPECT_EQ(outputsNow.back(), late.InName());
}

class JackServiceTraffic : public JackServiceTest,
                           public ::testing::WithParamInterface<TrafficCase> {};

// The case is played twice, the second time once the first has been drained: a block of the
// second round finds only the receive headers the drain gave back.
TEST_P(JackServiceTraffic, PeerToOurInput) {
    const auto& messages = GetParam().messages;
    const std::vector<Entry> once = ExpectedEntries(AsJackDelivers(messages));
    const auto names = InputNames(*service_);
    const int64_t device = NumberOf(names, peer_->OutName());
    ASSERT_GE(device, 0) << Joined(names);

    DrainedInput in(*service_, 2 * once.size());
    ASSERT_EQ(in.Open(uint32_t(device)), MMSYSERR_NOERROR);
    RunFor(StartGap);
    ASSERT_EQ(in.Start(), MMSYSERR_NOERROR);

    std::vector<Entry> expected;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        expected.insert(expected.end(), once.begin(), once.end());
        const std::size_t first = in.Entries().size();
        const int64_t floor = in.FloorForLaterInput();
        // All queued before the peer plays any: the UI thread drains from the burst's start.
        ASSERT_TRUE(peer_->SendAll(messages));
        ASSERT_TRUE(RunUntil([&] {
            return in.Entries().size() >= expected.size() || in.Overflows() > 0;
        })) << "took "
            << in.Entries().size() - first << " of " << once.size() << " entries";
        ASSERT_EQ(in.Overflows(), 0) << "the ring overflowed";
        ASSERT_EQ(FirstDifference(expected, in.Entries()), "");
        for (std::size_t i = first; i < in.Stamps().size(); ++i)
            ASSERT_GE(in.Stamps()[i].first, floor - LateCycleSlackMs) << "entry " << i;
    }
    EXPECT_EQ(in.GiveBackFailures(), 0);
    EXPECT_EQ(in.StrangeHeaders(), 0);

    // Time stamps count from midiInStart and never go back.
    const auto& stamps = in.Stamps();
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        ASSERT_LE(stamps[i].first, stamps[i].second + EarlyStampSlackMs);
        if (i > 0) {
            ASSERT_GE(stamps[i].first, stamps[i - 1].first);
        }
    }
}

TEST_P(JackServiceTraffic, OurOutputToPeer) {
    const auto& messages = GetParam().messages;
    const Bytes expected = Concatenated(AsJackDelivers(messages));
    const auto names = OutputNames(*service_);
    const int64_t device = NumberOf(names, peer_->InName());
    ASSERT_GE(device, 0) << Joined(names);

    NotifiedOutput out(*service_);
    ASSERT_EQ(out.Open(uint32_t(device)), MMSYSERR_NOERROR);
    for (const auto& m : messages)
        ASSERT_EQ(out.Send(m), MMSYSERR_NOERROR);
    ASSERT_TRUE(RunUntil([&] {
        return peer_->ReceivedCount() >= expected.size() && out.Outstanding() == 0;
    })) << "the peer received "
        << peer_->ReceivedCount() << " of " << expected.size()
        << " bytes; blocks still out: " << out.Outstanding();

    EXPECT_EQ(peer_->Received(), expected);
    EXPECT_EQ(peer_->Lost(), 0u);
    std::vector<int> inOrder(std::size_t(out.Sent()));
    for (int i = 0; i < out.Sent(); ++i)
        inOrder[std::size_t(i)] = i;
    EXPECT_EQ(out.DoneOrder(), inOrder);
    EXPECT_EQ(out.UnprepareFailures(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, JackServiceTraffic, ::testing::ValuesIn(TrafficCases()),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
