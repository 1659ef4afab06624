// The ALSA backend on a real sequencer: the kernel's Midi Through port, VirMIDI ports that come
// and go and a USB MIDI device on the kernel's virtual bus (tools/run-alsa-vm.sh sets them up
// in a guest). What needs what it does not find is skipped, saying why.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/alsa/AlsaBackend.h"
#include "support/ScriptRecorder.h"
#include "support/TestMessages.h"

namespace {

using namespace sonvedra;
using namespace sonvedra::platform;
using sonvedra::testing::CallbackEvent;
using sonvedra::testing::ScriptRecorder;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Compared whole with the listed names, which read client name, colon, port name.
constexpr const char* kThrough = "Midi Through:Midi Through Port-0";
constexpr const char* kUsb = "VM USB MIDI:VM USB MIDI MIDI 1";
constexpr uint32_t HdrSize = sizeof(MIDIHDR);
// Sixteen headers of 4096 bytes hold 65536 bytes, one more than the longest single block sent here
// (65535).
constexpr std::size_t kHeaderSize = 4096;
constexpr int kHeaderCount = 16;

// Asks for both read and write access, as the tests send and receive.
bool HaveSequencer() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

// Runs a helper of the guest (the USB gadget, modprobe); false when it failed.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A variable set to an empty text counts as not set.
std::optional<std::string> Env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// Up to `limit` (the guest runs code about five times slower) for `done`.
template <class Done> bool WaitUntil(Done done, Clock::duration limit = 30s) {
    // The condition is tested before the deadline, so one that is already true, or turns true in
    // the last sleep, still succeeds. It runs again every 2 ms or so and may do work of its own:
    // the waits that call Input::Sysex() also give headers back while they wait.
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Reads the lists afresh at each call, so polling it shows devices coming and going. A device
// whose caps call fails is left out.
std::vector<std::string> Names(MidiService& s, bool input) {
    std::vector<std::string> names;
    const uint32_t n = input ? s.midiInGetNumDevs() : s.midiOutGetNumDevs();
    for (uint32_t i = 0; i < n; ++i) {
        if (input) {
            MIDIINCAPS caps;
            if (s.midiInGetDevCaps(i, &caps) == MMSYSERR_NOERROR) names.push_back(caps.szPname);
        } else {
            MIDIOUTCAPS caps;
            if (s.midiOutGetDevCaps(i, &caps) == MMSYSERR_NOERROR) names.push_back(caps.szPname);
        }
    }
    return names;
}

bool Listed(MidiService& s, bool input, const std::string& name) {
    for (const auto& n : Names(s, input))
        if (n == name) return true;
    return false;
}

std::optional<uint32_t> DeviceNamed(MidiService& s, bool input, const std::string& name) {
    const auto names = Names(s, input);
    for (uint32_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

// The clients the sequencer has, as another program sees them: name and port names.
struct ClientSeen {
    std::string name;
    std::vector<std::string> ports;
};

// Opens a client of its own for the query, so that client is in the result too. The result is
// empty when the sequencer cannot be opened.
std::vector<ClientSeen> SequencerClients() {
    std::vector<ClientSeen> out;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return out;
    snd_seq_client_info_t* c = nullptr;
    snd_seq_port_info_t* p = nullptr;
    snd_seq_client_info_alloca(&c);
    snd_seq_port_info_alloca(&p);
    // The query moves on to the next number above the one set, so -1 makes it begin with client 0.
    // The port query below starts over from -1 for each client in the same way.
    snd_seq_client_info_set_client(c, -1);
    while (snd_seq_query_next_client(seq, c) >= 0) {
        ClientSeen seen{snd_seq_client_info_get_name(c), {}};
        snd_seq_port_info_set_client(p, snd_seq_client_info_get_client(c));
        snd_seq_port_info_set_port(p, -1);
        // Ports marked NO_EXPORT are passed over: a client can hold one without it showing in the
        // list of names the tests compare.
        while (snd_seq_query_next_port(seq, p) >= 0)
            if ((snd_seq_port_info_get_capability(p) & SND_SEQ_PORT_CAP_NO_EXPORT) == 0)
                seen.ports.push_back(snd_seq_port_info_get_name(p));
        out.push_back(seen);
    }
    snd_seq_close(seq);
    return out;
}

// One open input with its receive headers, and what arrived on it.
struct Input {
    // The service keeps pointers into blocks and headers while the input is open. Both are sized
    // once in the constructor and never resized, since a reallocation would leave those pointers
    // dangling. The destructor closes the handle before any member goes, so the recorder and the
    // memory outlive the last callback.
    MidiService& service;
    ScriptRecorder rec;
    HMIDIIN handle = nullptr;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<MIDIHDR> headers;
    // Index of the first recorded event that Sysex() has not handled yet: each header is read and
    // given back once.
    std::size_t seen_ = 0;
    Bytes sysex_, cut_;

    explicit Input(MidiService& s) : service(s), blocks(kHeaderCount), headers(kHeaderCount) {}
    ~Input() { Close(); }

    // A refused open returns its code before any header is touched, so a test can check for the
    // refusal itself. Otherwise the headers are queued before the start: a system-exclusive block
    // that came first would find no room if the order were reversed.
    MMRESULT Open(uint32_t device) {
        MMRESULT r = service.midiInOpen(&handle, device, &ScriptRecorder::Callback, rec.Instance(),
                                        CALLBACK_FUNCTION);
        if (r != MMSYSERR_NOERROR) return r;
        for (int i = 0; i < kHeaderCount; ++i) {
            blocks[i].assign(kHeaderSize, 0);
            headers[i] = MIDIHDR{};
            headers[i].lpData = blocks[i].data();
            headers[i].dwBufferLength = uint32_t(kHeaderSize);
            service.midiInPrepareHeader(handle, &headers[i], HdrSize);
            service.midiInAddBuffer(handle, &headers[i], HdrSize);
        }
        return service.midiInStart(handle);
    }

    // The reset comes first because it hands back the headers still queued, and a queued header
    // can be neither unprepared nor left behind by a close. The handle is then cleared, so the
    // destructor does nothing after an explicit call.
    void Close() {
        if (!handle) return;
        service.midiInReset(handle);
        for (auto& h : headers)
            service.midiInUnprepareHeader(handle, &h, HdrSize);
        service.midiInClose(handle);
        handle = nullptr;
    }

    // The system-exclusive bytes received so far, in order. Each returned header is read and
    // then given back, so that a long block finds room; only this thread calls it.
    const Bytes& Sysex() {
        const auto events = rec.Events();
        for (; seen_ < events.size(); ++seen_) {
            const CallbackEvent& e = events[seen_];
            if (e.msg != MM_MIM_LONGDATA && e.msg != MM_MIM_LONGERROR) continue;
            // The bytes are copied out before the header is given back below: from then on the
            // service may write the next block over them.
            const Bytes b = e.Bytes();
            Bytes& to = e.msg == MM_MIM_LONGDATA ? sysex_ : cut_;
            to.insert(to.end(), b.begin(), b.end());
            service.midiInAddBuffer(handle, e.Header(), HdrSize);
        }
        return sysex_;
    }
    // What came in blocks cut off by another message.
    const Bytes& Cut() {
        // Goes through the new events first, as it is Sysex() that sorts blocks into whole and
        // cut.
        Sysex();
        return cut_;
    }

    // Rebuilt from the full record each time, so it holds every short message since the input
    // opened, and the tests count totals: 6 notes, then 6 + 16.
    std::vector<uint32_t> Data() {
        std::vector<uint32_t> words;
        for (const CallbackEvent& e : rec.Events(MM_MIM_DATA))
            words.push_back(uint32_t(e.p1));
        return words;
    }
};

struct Output {
    MidiService& service;
    ScriptRecorder rec;
    HMIDIOUT handle = nullptr;

    explicit Output(MidiService& s) : service(s) {}
    // The reset drops what is still waiting, which would otherwise keep the close from succeeding.
    ~Output() {
        if (handle) {
            service.midiOutReset(handle);
            service.midiOutClose(handle);
        }
    }

    MMRESULT Open(uint32_t device) {
        return service.midiOutOpen(&handle, device, &ScriptRecorder::Callback, rec.Instance(),
                                   CALLBACK_FUNCTION);
    }

    MMRESULT Short(const Bytes& m) { return service.midiOutShortMsg(handle, Packed(m)); }

    // Sends a block and waits for it to be done; its result code.
    MMRESULT Block(Bytes bytes) {
        MIDIHDR hdr{};
        hdr.lpData = bytes.data();
        hdr.dwBufferLength = uint32_t(bytes.size());
        if (MMRESULT r = service.midiOutPrepareHeader(handle, &hdr, HdrSize)) return r;
        // Counted before the send, since the done callback may come before midiOutLongMsg returns.
        // Counted afterwards, it could include this block's own event and the wait would run to
        // its limit.
        const std::size_t before = rec.Events(MM_MOM_DONE).size();
        if (MMRESULT r = service.midiOutLongMsg(handle, &hdr, HdrSize)) return r;
        if (!WaitUntil([&] { return rec.Events(MM_MOM_DONE).size() > before; }, 120s))
            return MIDIERR_STILLPLAYING;
        service.midiOutUnprepareHeader(handle, &hdr, HdrSize);
        // Blocks are sent one at a time and each is waited for, so the last done event belongs to
        // this one; its second parameter carries the result.
        return MMRESULT(rec.Events(MM_MOM_DONE).back().p2);
    }

    // The status byte is the lowest: {0x90, 0x3C, 0x40} becomes 0x403C90. Bytes a shorter message
    // lacks count as 0, so a lone 0xF8 becomes 0x0000F8. The message must hold at least one byte.
    static uint32_t Packed(const Bytes& m) {
        return PackShortMessage(m[0], m.size() > 1 ? m[1] : 0, m.size() > 2 ? m[2] : 0);
    }
};

class AlsaSequencer : public ::testing::Test {
protected:
    // Builds a fresh service for each test, with the ALSA backend alone. There are two ways to be
    // skipped: the device node is not accessible, or it is but no client could be made. A skip
    // here keeps the test body from running, so the bodies may use the service without a null
    // check.
    void SetUp() override {
        if (!HaveSequencer())
            GTEST_SKIP() << "No ALSA sequencer on this machine (/dev/snd/seq): left out";
        auto backend = CreateAlsaBackend();
        if (!backend) GTEST_SKIP() << "No ALSA sequencer on this machine (no client): left out";
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(std::move(backend));
        service = std::make_unique<DeviceService>(std::move(backends));
    }

    // Opens an output and an input on the same port (a loop: Midi Through, or the USB loop).
    void OpenLoop(const std::string& name, Output& out, Input& in) {
        // Inputs and outputs are numbered separately, so the same name is looked up once in each
        // list.
        const auto outDevice = DeviceNamed(*service, false, name);
        const auto inDevice = DeviceNamed(*service, true, name);
        ASSERT_TRUE(outDevice && inDevice) << name << " is not listed";
        ASSERT_EQ(out.Open(*outDevice), MMSYSERR_NOERROR);
        ASSERT_EQ(in.Open(*inDevice), MMSYSERR_NOERROR);
    }

    void NeedUsb() {
        if (!Listed(*service, true, kUsb))
            GTEST_SKIP() << "No USB MIDI device (" << kUsb << "): tools/run-alsa-vm.sh plugs one";
    }

    // Belongs to the fixture, so it outlives the Input and Output objects in the test bodies,
    // which hold a reference to it and close through it.
    std::unique_ptr<DeviceService> service;
};

TEST_F(AlsaSequencer, OneClientHoldsEveryOpenPortAndItsOwnAreNeverOffered) {
    ASSERT_TRUE(Listed(*service, true, kThrough));
    ASSERT_TRUE(Listed(*service, false, kThrough));
    Input in1(*service), in2(*service);
    Output out(*service);
    OpenLoop(kThrough, out, in1);
    // The first input still holds the device, so a second one on the same service is refused.
    ASSERT_EQ(in2.Open(*DeviceNamed(*service, true, kThrough)), MMSYSERR_ALLOCATED)
        << "one device, one open";

    // Looks from outside, through a separate client: one output and one input are open, yet a
    // single client must carry both, with exactly these two ports in this order.
    int ours = 0;
    for (const ClientSeen& c : SequencerClients()) {
        if (c.name != kAlsaClientName) continue;
        ++ours;
        EXPECT_EQ(c.ports, (std::vector<std::string>{"MIDI Out 1", "MIDI In 1"}));
    }
    EXPECT_EQ(ours, 1);
    for (bool input : {true, false})
        for (const std::string& name : Names(*service, input)) {
            // rfind with position 0 yields 0 only when the name begins with the prefix:
            // "System:Timer" would give 0 and fail.
            EXPECT_NE(name.rfind(std::string(kAlsaClientName) + ":", 0), 0u) << name;
            EXPECT_NE(name.rfind("System:", 0), 0u) << name;
        }
}

// One case of the loop test. The name becomes part of the test's name, so it may hold only letters
// and digits.
struct Traffic {
    const char* name;
    std::vector<Bytes> messages;
};

class AlsaThrough : public AlsaSequencer, public ::testing::WithParamInterface<Traffic> {};

// Sends each message by the call its first byte asks for and keeps what must come back in two
// lists, short words and system-exclusive bytes. Each list is checked for content and order; the
// order between the two is not checked, as they are recorded apart.
TEST_P(AlsaThrough, WhatGoesOutComesBackWhole) {
    Input in(*service);
    Output out(*service);
    OpenLoop(kThrough, out, in);
    std::vector<uint32_t> words;
    Bytes sysex;
    for (const Bytes& m : GetParam().messages) {
        if (m[0] == 0xF0) {
            ASSERT_EQ(out.Block(m), MMSYSERR_NOERROR);
            sysex.insert(sysex.end(), m.begin(), m.end());
        } else {
            ASSERT_EQ(out.Short(m), MMSYSERR_NOERROR);
            words.push_back(Output::Packed(m));
        }
    }
    // Waits for at least the expected amount: a surplus ends the wait and then fails the
    // comparison. Calling Sysex() in the condition also returns filled headers during the wait.
    ASSERT_TRUE(WaitUntil([&] {
        return in.Data().size() >= words.size() && in.Sysex().size() >= sysex.size();
    })) << in.Data().size()
        << " of " << words.size() << " short, " << in.Sysex().size() << " of " << sysex.size()
        << " sysex bytes";
    EXPECT_EQ(in.Data(), words);
    EXPECT_EQ(in.Sysex(), sysex);
    EXPECT_TRUE(in.rec.Events(MM_MIM_LOST).empty());
    EXPECT_TRUE(in.rec.Events(MM_MIM_LONGERROR).empty());
}

// The longest block fills sixteen headers of 4096 bytes but for one byte; the 5000-byte one needs
// two.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlsaThrough,
    ::testing::Values(
        Traffic{"ShortMessages", sonvedra::testing::ShortMessageSamples()},
        Traffic{"RealTime", sonvedra::testing::RealTimeSamples()},
        Traffic{"Sysex65535", {sonvedra::testing::TestSysex(65535)}},
        Traffic{"NotesAroundSysex",
                {{0x90, 0x3C, 0x40}, sonvedra::testing::TestSysex(5000), {0x80, 0x3C, 0x40}}},
        Traffic{"Burst1000", sonvedra::testing::NumberedNotes(1000)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(AlsaSequencer, ASysexCutOffByANoteComesBackAsAnErrorThenTheNote) {
    Input in(*service);
    Output out(*service);
    OpenLoop(kThrough, out, in);
    ASSERT_EQ(out.Block({0xF0, 0x01, 0x02, 0x03}), MMSYSERR_NOERROR); // no F7
    ASSERT_EQ(out.Short({0x90, 0x3C, 0x40}), MMSYSERR_NOERROR);
    // The note is what cuts the block off, so once it has arrived the error has been recorded
    // before it and no further wait is needed.
    ASSERT_TRUE(in.rec.WaitForData(Output::Packed({0x90, 0x3C, 0x40})));
    EXPECT_EQ(in.rec.Events(MM_MIM_LONGERROR).size(), 1u);
    EXPECT_EQ(in.Cut(), (Bytes{0xF0, 0x01, 0x02, 0x03}));
    EXPECT_TRUE(in.Sysex().empty());
}

TEST_F(AlsaSequencer, DueMessagesLeaveInTheOrderOfTheirMomentsAndAResetTakesBackTheRest) {
    Input in(*service);
    Output out(*service);
    OpenLoop(kThrough, out, in);
    const auto now = Clock::now();
    // Handed over out of order: the queue plays them by their moments.
    const int order[] = {5, 1, 4, 2, 3, 0};
    for (int i : order)
        ASSERT_EQ(service->midiOutShortMsgAt(out.handle, Output::Packed({0x90, uint8_t(i), 0x40}),
                                             now + std::chrono::milliseconds(200 + 100 * i)),
                  MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitUntil([&] { return in.Data().size() >= 6; }));
    std::vector<uint32_t> expected;
    for (int i = 0; i < 6; ++i)
        expected.push_back(Output::Packed({0x90, uint8_t(i), 0x40}));
    EXPECT_EQ(in.Data(), expected);

    // One due far ahead, then a reset: only the reset's notes off arrive.
    ASSERT_EQ(service->midiOutShortMsgAt(out.handle, Output::Packed({0x90, 0x7F, 0x7F}),
                                         Clock::now() + 3s),
              MMSYSERR_NOERROR);
    ASSERT_EQ(service->midiOutReset(out.handle), MMSYSERR_NOERROR);
    // The reset sends one All Notes Off for each of the 16 channels, on top of the 6 notes already
    // recorded.
    ASSERT_TRUE(WaitUntil([&] { return in.Data().size() >= 6 + 16; }));
    // Sleeps past the 3 s at which the dropped note was due, so that it would be in the record if
    // it were still queued.
    std::this_thread::sleep_for(4s);
    const auto words = in.Data();
    ASSERT_EQ(words.size(), 6u + 16u);
    // The mask drops the channel and the value: on channel index 3 the word 0x007BB3 gives 0x7BB0,
    // while the dropped note, 0x7F7F90, would give 0x7F90.
    for (std::size_t i = 6; i < words.size(); ++i)
        EXPECT_EQ(words[i] & 0xFFF0u, 0x7BB0u) << "All Notes Off, not the dropped note";
}

// A withdrawal takes back from the kernel's queue what is due after its moment; what is due
// until then, a message due at that very moment included, still plays.
TEST_F(AlsaSequencer, AWithdrawalTakesBackFromTheQueueWhatIsDueAfterItsMoment) {
    // Seconds apart, so that a slow machine (a guest) cannot let a message due after the cut
    // leave before the withdrawal is made.
    Input in(*service);
    Output out(*service);
    OpenLoop(kThrough, out, in);
    const auto first = Clock::now() + 100ms;
    ASSERT_EQ(service->midiOutShortMsgAt(out.handle, Output::Packed({0x90, 0, 0x40}), first),
              MMSYSERR_NOERROR);
    // The first note must have come back before the cut is made: the check on lastLeft needs one
    // message known to have left.
    ASSERT_TRUE(WaitUntil([&] { return in.Data().size() >= 1; }));
    const auto now = Clock::now();
    const auto cut = now + 2s;
    // The cut is at 2 s: note 1, due at 1 s, stays; notes 2, 3 and 4, due at 3 s, 3.002 s and 4 s,
    // are taken back.
    const std::pair<uint8_t, Clock::duration> notes[] = {{1, 1s}, {2, 3s}, {3, 3s + 2ms}, {4, 4s}};
    for (const auto& [note, at] : notes)
        ASSERT_EQ(
            service->midiOutShortMsgAt(out.handle, Output::Packed({0x90, note, 0x40}), now + at),
            MMSYSERR_NOERROR);
    Clock::time_point lastLeft;
    ASSERT_EQ(service->midiOutWithdraw(out.handle, cut, &lastLeft), MMSYSERR_NOERROR);
    // Holds whether or not note 1 has already left on a slow machine: its moment too lies between
    // the first note's and the cut.
    EXPECT_GE(lastLeft, first) << "the first had left";
    EXPECT_LT(lastLeft, cut);
    // One second after the last withdrawn note was due, so that a note left in the queue would
    // show.
    std::this_thread::sleep_until(now + 5s);
    EXPECT_EQ(in.Data(), (std::vector<uint32_t>{Output::Packed({0x90, 0, 0x40}),
                                                Output::Packed({0x90, 1, 0x40})}))
        << "what was due before the cut plays, nothing after it";
}

TEST_F(AlsaSequencer, SysexOfEveryLengthComesBackWholeThroughTheUsbLoop) {
    NeedUsb();
    Input in(*service);
    Output out(*service);
    OpenLoop(kUsb, out, in);
    Bytes expected;
    // The lengths lie on both sides of 256, and 4097 is one byte more than a header holds.
    // Together they make 71429 bytes, more than the 65536 of all the headers, so the test passes
    // only if headers are given back on the way, which the wait below does through Sysex().
    for (std::size_t length : {2, 3, 255, 256, 257, 1024, 4097, 65535}) {
        SCOPED_TRACE(length);
        const Bytes block = sonvedra::testing::TestSysex(length, 3, unsigned(length));
        ASSERT_EQ(out.Block(block), MMSYSERR_NOERROR);
        expected.insert(expected.end(), block.begin(), block.end());
        ASSERT_TRUE(WaitUntil([&] { return in.Sysex().size() >= expected.size(); }, 120s))
            << in.Sysex().size() << " of " << expected.size();
    }
    EXPECT_EQ(in.Sysex(), expected);
    EXPECT_TRUE(in.rec.Events(MM_MIM_LOST).empty());
}

TEST_F(AlsaSequencer, AUsbDevicePulledWhileOpenClosesBothWaysAndComesBackPlugged) {
    NeedUsb();
    const auto gadget = Env("SONVEDRA_USB_GADGET");
    if (!gadget) GTEST_SKIP() << "SONVEDRA_USB_GADGET does not name the USB gadget's helper";
    {
        Input in(*service);
        Output out(*service);
        OpenLoop(kUsb, out, in);
        ASSERT_TRUE(Shell(*gadget + " unplug"));
        EXPECT_TRUE(in.rec.WaitFor(MM_MIM_GONE, 1));
        EXPECT_TRUE(out.rec.WaitFor(MM_MOM_GONE, 1));
        EXPECT_EQ(out.Short({0x90, 0x3C, 0x40}), MMSYSERR_NODRIVER);
        // Waited for rather than checked at once: the list may drop the device a little after the
        // callbacks have told of it.
        EXPECT_TRUE(WaitUntil([&] { return !Listed(*service, true, kUsb); }));
    }
    ASSERT_TRUE(Shell(*gadget + " replug"));
    ASSERT_TRUE(WaitUntil([&] { return Listed(*service, true, kUsb); }));
    Input in(*service);
    Output out(*service);
    // Looks the device up by name again, as its number may differ after the replug.
    OpenLoop(kUsb, out, in);
    ASSERT_EQ(out.Short({0x90, 0x3C, 0x40}), MMSYSERR_NOERROR);
    EXPECT_TRUE(in.rec.WaitForData(Output::Packed({0x90, 0x3C, 0x40})));
}

// One thread reads both lists without a pause while this one loads and unloads the driver three
// times, so the service is called from two threads as its devices change. Each round waits until
// the ports are seen, then until they are gone.
TEST_F(AlsaSequencer, VirmidiPortsComeAndGoWhileTheListsAreRead) {
    const auto initrd = Env("VM_INITRD");
    if (!initrd) GTEST_SKIP() << "VM_INITRD is not set: snd-virmidi cannot be loaded here";
    const std::string modprobe = "chroot " + *initrd + " modprobe ";
    const std::string rmmod = "chroot " + *initrd + " rmmod snd-virmidi";
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            Names(*service, true);
            Names(*service, false);
            reads.fetch_add(1);
        }
    });
    const auto virmidi = [&] {
        for (const auto& n : Names(*service, false))
            if (n.find("VirMIDI") != std::string::npos) return true;
        return false;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Shell(modprobe + "snd-virmidi midi_devs=2"));
        EXPECT_TRUE(WaitUntil(virmidi));
        ASSERT_TRUE(Shell(rmmod));
        EXPECT_TRUE(WaitUntil([&] { return !virmidi(); }));
    }
    // Set before the join, which would otherwise never return.
    stop.store(true);
    reader.join();
    // Shows that the reader did run; without a read the rounds would have tested nothing of the
    // kind.
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(Listed(*service, true, kThrough));
}

// Our announcement port can be written to by anyone: only the System client closes a device.
TEST_F(AlsaSequencer, AForgedAnnouncementClosesNothing) {
    Input in(*service);
    Output out(*service);
    OpenLoop(kThrough, out, in);
    int ours = -1;
    {
        snd_seq_t* seq = nullptr;
        ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
        snd_seq_client_info_t* c = nullptr;
        snd_seq_client_info_alloca(&c);
        snd_seq_client_info_set_client(c, -1);
        // Finds the service's client by its name, as any other program could.
        while (snd_seq_query_next_client(seq, c) >= 0)
            if (std::string(snd_seq_client_info_get_name(c)) == kAlsaClientName)
                ours = snd_seq_client_info_get_client(c);
        ASSERT_GE(ours, 0);
        const int port = snd_seq_create_simple_port(seq, "forger", SND_SEQ_PORT_CAP_READ,
                                                    SND_SEQ_PORT_TYPE_APPLICATION);
        ASSERT_GE(port, 0);
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_direct(&ev);
        // The announcement port's number is not known here, so ports 0 to 3 each get both kinds of
        // exit event, eight in all. The sends go unchecked, since some of these numbers may belong
        // to no port.
        for (int ourPort = 0; ourPort < 4; ++ourPort) { // the announcement port among them
            for (snd_seq_event_type_t type : {SND_SEQ_EVENT_PORT_EXIT, SND_SEQ_EVENT_CLIENT_EXIT}) {
                ev.type = type;
                ev.data.addr.client = 14; // Midi Through
                ev.data.addr.port = 0;
                snd_seq_ev_set_dest(&ev, ours, ourPort);
                snd_seq_event_output_direct(seq, &ev);
            }
        }
        snd_seq_close(seq);
    }
    // The round trip shows both handles still working right after the forged events; the second's
    // sleep then gives the service about five more looks at its devices before the GONE events are
    // counted.
    ASSERT_EQ(out.Short({0x90, 0x3C, 0x40}), MMSYSERR_NOERROR);
    ASSERT_TRUE(in.rec.WaitForData(Output::Packed({0x90, 0x3C, 0x40})));
    std::this_thread::sleep_for(1s); // the service looks at its devices every 200 ms
    EXPECT_TRUE(in.rec.Events(MM_MIM_GONE).empty());
    EXPECT_TRUE(out.rec.Events(MM_MOM_GONE).empty());
    EXPECT_EQ(out.Short({0x80, 0x3C, 0x40}), MMSYSERR_NOERROR);
}

// A program that floods our input faster than it is read: what the kernel's FIFO lost is what
// the service reports lost.
TEST_F(AlsaSequencer, AnOverrunOfTheInputFifoIsCountedAsWhatWentMissing) {
    snd_seq_t* flood = nullptr;
    // Opened without blocking, so that a send the kernel cannot take returns an error instead of
    // waiting. The client must exist before its port is looked up as an input below.
    ASSERT_GE(snd_seq_open(&flood, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK), 0);
    snd_seq_set_client_name(flood, "Flood");
    const int port =
        snd_seq_create_simple_port(flood, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    Input in(*service);
    const auto device = DeviceNamed(*service, true, "Flood:out");
    ASSERT_TRUE(device);
    ASSERT_EQ(in.Open(*device), MMSYSERR_NOERROR);

    // The first message holds the input thread in its callback while the flood comes.
    in.rec.HoldNextData();
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port);
    // Addressed to the port's subscribers, which the service's input became when it was opened,
    // and sent directly, past any queue.
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_noteon(&ev, 0, 0, 0);
    ASSERT_GE(snd_seq_event_output_direct(flood, &ev), 0);
    // The flood starts only when the input thread is known to be stuck in its callback; earlier,
    // it could still be emptying the FIFO.
    ASSERT_TRUE(in.rec.WaitHeld());
    // Starts at 1 for the note that holds the thread. Refused sends are not counted, as they never
    // reached the FIFO.
    int accepted = 1;
    for (int i = 1; i < 6000; ++i) {
        // Splits i over key and velocity so that every note differs: i = 300 gives key 2, velocity
        // 44, and the last, 5999, gives key 46, velocity 111.
        snd_seq_ev_set_noteon(&ev, 0, uint8_t((i >> 7) & 0x7F), uint8_t(i & 0x7F));
        if (snd_seq_event_output_direct(flood, &ev) >= 0) ++accepted;
    }
    in.rec.Release();
    // One more after the flood, to know that everything that could come has come.
    snd_seq_ev_set_controller(&ev, 0, 0x7B, 0);
    // Tried again until the kernel takes it, as the FIFO may still be full just after the release.
    ASSERT_TRUE(WaitUntil([&] { return snd_seq_event_output_direct(flood, &ev) >= 0; }));
    ASSERT_TRUE(in.rec.WaitForData(Output::Packed({0xB0, 0x7B, 0x00})));
    // Less the closing controller message, which is not in the accepted count either.
    const auto received = in.Data().size() - 1;
    uint64_t lost = 0;
    // Each LOST event carries a number of messages, so the numbers are added up, not the events.
    for (const CallbackEvent& e : in.rec.Events(MM_MIM_LOST))
        lost += e.p1;
    std::printf("flood: %d accepted by the kernel, %zu received, %llu reported lost\n", accepted,
                received, static_cast<unsigned long long>(lost));
    // Checks the premise: with nothing lost, the equality below would hold as 0 = 0 and show
    // nothing.
    EXPECT_LT(received, std::size_t(accepted)) << "the FIFO did not overrun";
    EXPECT_EQ(lost, uint64_t(accepted) - received);
    // The input is closed while the port it listens to still exists; its destructor then finds
    // nothing left to do.
    in.Close();
    snd_seq_close(flood);
}

} // namespace
