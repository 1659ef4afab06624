// TMidiInput through the scriptable service (every call can fail on demand), through the
// loopback device, and under a burst of 100,000 messages.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PortRoundTrip.h"
#include "PortTestSupport.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/PortFaults.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "support/ScriptService.h"

namespace sonvedra::testing {
namespace {

using namespace platform;

// Asks the service installed at the moment of the call, so an expected text follows that service's
// own wording. A ScopedService has to be alive by then. A failed lookup is recorded against the
// test, but the function still returns whatever text it has.
std::string ServiceText(MMRESULT code) {
    std::string text;
    EXPECT_EQ(Service().midiInGetErrorText(code, &text), MMSYSERR_NOERROR) << code;
    return text;
}

// Runs `action`, expects EMidiInputError with `text`.
void ExpectInputError(const std::function<void()>& action, const std::string& text) {
    try {
        action();
        // Reached only when the action returned normally. An exception of another type is not
        // caught here and goes on to GoogleTest, which reports it as a failure of the running
        // test.
        ADD_FAILURE() << "no exception, expected \"" << text << '"';
    } catch (const EMidiInputError& e) {
        // The whole text is compared, so the trailing blank in "not installed " counts as part of
        // the message.
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// Bytes of a received event, as they were on the wire.
std::vector<uint8_t> Wire(const Received& r) {
    // A block is already complete, with its 0xF0 and 0xF7, so it needs no trimming.
    if (r.hasSysex) return r.sysex;
    // A short message fills three fields whatever its real length, and the unused ones must not
    // take part in a comparison. The status decides how many bytes stay: 0x90 keeps three, 0xF1
    // keeps two (F1 05) and 0xF8 keeps one.
    std::vector<uint8_t> bytes = {r.status, r.data1, r.data2};
    bytes.resize(std::size_t(ShortMessageLength(r.status)));
    return bytes;
}

// Gives each test a fresh service with two inputs and one output, plus counters for the port's
// three notifications. Ports are locals of the test bodies, so they are destroyed before the
// service that this fixture owns. The counters and `got` belong to the fixture, not to a port: a
// test that makes several ports has to reset them itself.
class InputPortTest : public ::testing::Test {
protected:
    InputPortTest()
        : script_(new ScriptService({"In A", "In B"}, {"Out A"})),
          scoped_(std::unique_ptr<MidiService>(script_)) {}

    // The failure counter is a global. A request for memory that never came would leave it set,
    // and the next test would then fail at an allocation of its own.
    ~InputPortTest() override { SimulatedBlockFailures = 0; }

    // The port under test, with the probe's handlers: taken events are kept in `got`.
    std::unique_ptr<TMidiInput> MakePort() {
        auto port = std::make_unique<TMidiInput>();
        // The handler captures this plain pointer because the local unique_ptr is moved out on
        // return, and a reference to it would dangle.
        TMidiInput* p = port.get();
        // Drains the ring on each notice, so one call may take several events and a later notice
        // may find nothing left. `inputs` therefore counts notices, not events. Copy turns the
        // event into a self-contained record within the same statement, which lets a test look at
        // it after the port has moved on or closed.
        p->SetOnMidiInput([this, p](TMidiIO* sender) {
            EXPECT_EQ(sender, p);
            ++inputs;
            if (!hold)
                while (p->MessageCount() > 0)
                    got.push_back(Copy(*p->GetMidiEvent()));
        });
        p->SetOnOverflow([this](TMidiIO*) { ++overflows; });
        p->SetOnDeviceChanged([this](TMidiIO*) { ++changes; });
        return port;
    }

    // Pumps events while it waits, since the handler that fills `got` runs from them. The count is
    // a running total since `got` was last cleared, and with `hold` set it cannot grow.
    bool Arrived(std::size_t count) {
        return WaitWithEvents([&] { return got.size() >= count; });
    }

    ScriptService& script() { return *script_; }

    // Must stay declared before scoped_: members are initialised in declaration order, and scoped_
    // is built from this pointer. The ownership goes to scoped_; this one is kept only to script
    // and inspect the service.
    ScriptService* script_;
    ScopedService scoped_;
    std::vector<Received> got;
    // While true, the input handler only counts and leaves the events in the ring, so a test can
    // fill the ring or call GetMidiEvent at a moment it chooses.
    bool hold = false;
    int inputs = 0, overflows = 0, changes = 0;
};

TEST_F(InputPortTest, ValuesAfterConstruction) {
    // MakePort attaches handlers and sets no property, so the values below are those the
    // constructor left.
    auto port = MakePort();
    EXPECT_EQ(port->State(), MidiInputState::misClosed);
    EXPECT_EQ(port->NumDevs(), 2u);
    EXPECT_EQ(port->DeviceID(), 0u);
    EXPECT_EQ(port->ProductName(), "In A");
    EXPECT_EQ(port->Capacity(), 1024);
    EXPECT_EQ(port->SysexBufferSize(), 4096);
    EXPECT_EQ(port->SysexBufferCount(), 16);
    EXPECT_EQ(port->FilteredMessages(), msgActiveSensing | msgMidiTimeCode);
    EXPECT_FALSE(port->SysexOnly());
    EXPECT_EQ(port->MIDIHandle(), nullptr);
    EXPECT_EQ(port->MessageCount(), 0);
    EXPECT_EQ(port->GetMidiEvent(), nullptr);
    EXPECT_EQ(port->Handle()->Send(WM_QUERYENDSESSION), 1) << "never holds up logging off";
}

TEST(InputPortWithoutDevices, SelectsNothingAndTheNameScanReportsTheService) {
    // Uses no fixture, because the fixture would install a service with two inputs. The vector
    // types are spelled out because make_unique cannot deduce a type from braces alone.
    ScopedService scoped(std::make_unique<ScriptService>(std::vector<std::string>{},
                                                         std::vector<std::string>{"Out"}));
    TMidiInput port;
    EXPECT_EQ(port.DeviceID(), 0u);
    EXPECT_EQ(port.ProductName(), "");
    EXPECT_EQ(port.NumDevs(), 0u);
    // Device 0 is always asked, so the service's own text for a bad device number comes back.
    ExpectInputError([&] { port.SetProductName("In A"); }, ServiceText(MMSYSERR_BADDEVICEID));
}

// One failing selection. `arrange` may be empty. `text` is a function, so the service is asked
// only when the case runs. `deviceAfter` is separate from the name because a failure may come
// after the number was stored: SetDeviceID(2) with two devices leaves 0, while SetDeviceID(1) with
// unreadable capabilities leaves 1 beside the name "In A".
struct SelectionCase {
    const char* name;
    std::function<void(ScriptService&)> arrange;
    std::function<void(TMidiInput&)> action;
    std::function<std::string()> text;
    uint32_t deviceAfter;
};

TEST_F(InputPortTest, SelectionErrorsLeaveTheNameAndFireNothing) {
    const SelectionCase cases[] = {
        {"number past the last device",
         {},
         [](TMidiInput& p) { p.SetDeviceID(2); },
         [] { return std::string("Invalid device ID"); },
         0},
        {"name in another letter case",
         {},
         [](TMidiInput& p) { p.SetProductName("in b"); },
         [] { return std::string("MIDI Input Device in b not installed "); },
         0},
        {"part of a name",
         {},
         [](TMidiInput& p) { p.SetProductName("In"); },
         [] { return std::string("MIDI Input Device In not installed "); },
         0},
        // The number is stored before the capabilities are read.
        {"mapper number (no mapper for input)",
         {},
         [](TMidiInput& p) { p.SetDeviceID(MIDI_MAPPER); },
         [] { return ServiceText(MMSYSERR_BADDEVICEID); },
         MIDI_MAPPER},
        {"capabilities unreadable",
         [](ScriptService& s) { s.Fail("midiInGetDevCaps", MMSYSERR_NODRIVER, 1); },
         [](TMidiInput& p) { p.SetDeviceID(1); }, [] { return ServiceText(MMSYSERR_NODRIVER); }, 1},
        {"no text for the code", [](ScriptService& s) { s.Fail("midiInGetDevCaps", 999, 1); },
         [](TMidiInput& p) { p.SetDeviceID(1); },
         [] { return std::string("Specified error number is out of range"); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases leave another device number behind, so each one starts from a new port.
        auto port = MakePort();
        changes = 0;
        // Has to follow MakePort: the constructor reads the name of device 0 too and would use up
        // a failure scripted for a single call.
        if (c.arrange) c.arrange(script());
        ExpectInputError([&] { c.action(*port); }, c.text());
        // Drops a failure that was not used up, before the next case constructs its port.
        script().ClearFailures();
        EXPECT_EQ(port->DeviceID(), c.deviceAfter);
        EXPECT_EQ(port->ProductName(), "In A");
        EXPECT_EQ(changes, 0);
    }
}

TEST_F(InputPortTest, SelectsByExactName) {
    auto port = MakePort();
    port->SetProductName("In B");
    EXPECT_EQ(port->DeviceID(), 1u);
    EXPECT_EQ(port->ProductName(), "In B");
    EXPECT_EQ(changes, 1);
    // Selecting by number refreshes the name, just as selecting by name sets the number. Either
    // way one selection gives one change notice.
    port->SetDeviceID(0);
    EXPECT_EQ(port->ProductName(), "In A");
    EXPECT_EQ(changes, 2);
}

TEST_F(InputPortTest, RefusesSelectionAndBufferChangesWhileOpen) {
    const struct {
        std::function<void(TMidiInput&)> action;
        const char* text;
    } cases[] = {
        {[](TMidiInput& p) { p.SetDeviceID(1); }, "Change to DeviceID while device was open"},
        {[](TMidiInput& p) { p.SetProductName("In B"); },
         "Change to ProductName while device was open"},
        {[](TMidiInput& p) { p.SetSysexBufferSize(64); },
         "Change to SysexBufferSize while device was open"},
        {[](TMidiInput& p) { p.SetSysexBufferCount(2); },
         "Change to SysexBufferCount while device was open"},
    };
    auto port = MakePort();
    // Opened but not started: the refusal depends on the open state alone, not on input flowing.
    port->Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // After each refusal all the guarded values are read, not just the one addressed. A
        // SetProductName("In B") that moved the device number to 1 before refusing would show
        // here.
        ExpectInputError([&] { c.action(*port); }, c.text);
        EXPECT_EQ(port->State(), MidiInputState::misOpen);
        EXPECT_EQ(port->DeviceID(), 0u);
        EXPECT_EQ(port->ProductName(), "In A");
        EXPECT_EQ(port->SysexBufferSize(), 4096);
        EXPECT_EQ(port->SysexBufferCount(), 16);
    }
    // Capacity and the filters may change at any time.
    port->SetCapacity(8);
    port->SetSysexOnly(true);
    port->SetFilteredMessages(0);
    EXPECT_EQ(port->Capacity(), 8);
}

// One way for Open to fail. `deviceOpened` tells whether the failing step comes after midiInOpen
// has succeeded, in which case the clean-up owes exactly one reset and one close. `prepared` is
// the number of headers it has to unprepare.
struct OpenFailureCase {
    const char* name;
    std::function<void(ScriptService&, TMidiInput&)> arrange;
    MMRESULT code;
    bool deviceOpened;
    int prepared; // receive buffers prepared before the failure
    bool canReopen;
};

TEST_F(InputPortTest, FailedOpenReleasesEverythingAndKeepsTheCode) {
    const OpenFailureCase cases[] = {
        {"ring of 0 entries", [](ScriptService&, TMidiInput& p) { p.SetCapacity(0); },
         MMSYSERR_NOMEM, false, 0, true},
        {"ring of 4096 entries", [](ScriptService&, TMidiInput& p) { p.SetCapacity(4096); },
         MMSYSERR_NOMEM, false, 0, true},
        {"no memory for the control record",
         [](ScriptService&, TMidiInput&) { SimulatedBlockFailures = 1; }, MMSYSERR_NOMEM, false, 0,
         true},
        {"device refuses to open",
         [](ScriptService& s, TMidiInput&) { s.Fail("midiInOpen", MMSYSERR_ALLOCATED, 1); },
         MMSYSERR_ALLOCATED, false, 0, true},
        {"no memory for a receive buffer",
         [](ScriptService&, TMidiInput& p) {
             p.Open(); // the control record now exists: the next request is a buffer
             p.Close();
             SimulatedBlockFailures = 1;
         },
         MMSYSERR_NOMEM, true, 0, true},
        {"buffer cannot be prepared",
         [](ScriptService& s, TMidiInput&) { s.Fail("midiInPrepareHeader", MMSYSERR_NOMEM, 1); },
         MMSYSERR_NOMEM, true, 0, true},
        {"buffer cannot be queued",
         [](ScriptService& s, TMidiInput&) { s.Fail("midiInAddBuffer", MMSYSERR_INVALPARAM, 1); },
         MMSYSERR_INVALPARAM, true, 3, true},
        // Last: the device stays unplugged.
        {"device unplugged since it was selected",
         [](ScriptService& s, TMidiInput&) { s.Unplug(true, 0); }, MMSYSERR_BADDEVICEID, false, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = MakePort();
        // Three buffers instead of the default sixteen: enough to tell "all prepared" from "only
        // the first prepared".
        port->SetSysexBufferCount(3);
        c.arrange(script(), *port);
        // Counted from here because the totals run on over all cases, and because the arrangement
        // itself may open and close the port, as the receive buffer case does. Only calls made by
        // the failing Open are then measured.
        const int resets = script().CallCount("midiInReset");
        const int unprepares = script().CallCount("midiInUnprepareHeader");
        const int closes = script().CallCount("midiInClose");

        // A bad capacity shows up here and not in SetCapacity, which accepts 0 and 4096 without
        // complaint.
        ExpectInputError([&] { port->Open(); }, TMidiInput::InputErrorText(c.code));
        EXPECT_EQ(port->Error(), c.code);
        EXPECT_EQ(port->State(), MidiInputState::misClosed);
        EXPECT_EQ(port->MIDIHandle(), nullptr);
        EXPECT_EQ(port->MessageCount(), 0);
        EXPECT_EQ(port->GetMidiEvent(), nullptr);
        const int opened = c.deviceOpened ? 1 : 0;
        EXPECT_EQ(script().CallCount("midiInReset") - resets, opened);
        // For the refused midiInAddBuffer this is 3, although the very first queueing failed: the
        // port prepares all its buffers before it queues any. Preparing and queueing one by one
        // would give 1.
        EXPECT_EQ(script().CallCount("midiInUnprepareHeader") - unprepares, c.prepared);
        EXPECT_EQ(script().CallCount("midiInClose") - closes, opened);

        script().ClearFailures();
        // A simulated failure still pending would hit the reopening below, which is meant to run
        // undisturbed. The capacity is set again for the same reason, as two cases left a value
        // that Open refuses.
        SimulatedBlockFailures = 0;
        if (!c.canReopen) continue;
        // Nothing is left half-made: the same port opens and receives normally.
        port->SetCapacity(1024);
        port->OpenAndStart();
        // All three buffers are with the driver again, so the failed attempt has not cost the port
        // any of them.
        EXPECT_EQ(script().QueuedInputBuffers(0), 3u);
        got.clear();
        script().Inject(0, {0x90, 0x3C, 0x64});
        EXPECT_TRUE(Arrived(1));
        port->Close();
    }
}

TEST_F(InputPortTest, OpenOnAnOpenPortDoesNothing) {
    auto port = MakePort();
    port->Open();
    const auto handle = port->MIDIHandle();
    EXPECT_NO_THROW(port->Open());
    // The first Open accounts for this one call. Sixteen is the default buffer count, so a
    // repeated set-up would show either here or in the number of queued buffers.
    EXPECT_EQ(script().CallCount("midiInOpen"), 1);
    EXPECT_EQ(port->MIDIHandle(), handle);
    EXPECT_EQ(script().QueuedInputBuffers(0), 16u) << "no second set of buffers";
}

// One driver call that fails inside Close. `deviceStaysOpen` says whether the handle survives: a
// failed unprepare still lets the device close, whereas a failed reset or close keeps it open.
struct CloseFailureCase {
    const char* call;
    MMRESULT code;
    bool deviceStaysOpen;
};

// The port turns closed whatever fails; what the driver may still write stays allocated until
// a later Close manages to close the device.
TEST_F(InputPortTest, FailingCallInsideCloseRaisesTheFirstFailureAtTheEnd) {
    const CloseFailureCase cases[] = {
        // The reset does nothing, so buffers stay queued and the close is refused as well:
        // the reset's code is the one raised.
        {"midiInReset", MMSYSERR_ERROR, true},
        {"midiInUnprepareHeader", MMSYSERR_INVALHANDLE, false},
        {"midiInClose", MMSYSERR_HANDLEBUSY, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        auto port = MakePort();
        port->SetSysexBufferCount(3);
        port->OpenAndStart();
        // The previous case ended by receiving a note, which raised this counter.
        inputs = 0;
        // Fails once only, so that the second Close further down meets a driver that works again.
        script().Fail(c.call, c.code, 1);
        ExpectInputError([&] { port->Close(); }, TMidiInput::InputErrorText(c.code));
        EXPECT_EQ(port->Error(), c.code);
        EXPECT_EQ(port->State(), MidiInputState::misClosed);
        EXPECT_EQ(port->MessageCount(), 0);
        EXPECT_EQ(port->MIDIHandle() != nullptr, c.deviceStaysOpen);

        // Input still reaching a device that would not close lands in memory still owned
        // by the port, and fires nothing.
        script().Inject(0, {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7});
        // Both steps are needed before `inputs` is read: the wait lets the driver finish its
        // delivery, the pump handles the notices it queued. Without them a count of 0 would only
        // mean that nothing had happened yet.
        script().WaitInjected();
        port->Handle()->ProcessPending();
        EXPECT_EQ(inputs, 0);

        EXPECT_NO_THROW(port->Close()) << "the next Close finishes the release";
        EXPECT_EQ(port->MIDIHandle(), nullptr);
        got.clear();
        port->OpenAndStart();
        script().Inject(0, {0x90, 0x3C, 0x65});
        EXPECT_TRUE(Arrived(1));
        port->Close();
    }
}

TEST_F(InputPortTest, OpenAfterACloseThatCouldNotCloseFinishesItFirst) {
    auto port = MakePort();
    port->OpenAndStart();
    script().Fail("midiInClose", MMSYSERR_HANDLEBUSY, 1);
    EXPECT_THROW(port->Close(), EMidiInputError);
    ASSERT_NE(port->MIDIHandle(), nullptr);
    // Makes the second midiInClose call before its own midiInOpen. The totals below come out as
    // one refused close plus this one, and one open for each of the two sessions.
    port->OpenAndStart();
    EXPECT_EQ(script().CallCount("midiInClose"), 2);
    EXPECT_EQ(script().CallCount("midiInOpen"), 2);
    script().Inject(0, {0x90, 0x3C, 0x64});
    EXPECT_TRUE(Arrived(1));
}

TEST_F(InputPortTest, DestroyedWhileTheDeviceWillNotCloseFreesNothingTheDriverMayWrite) {
    {
        auto port = MakePort();
        // The default filters drop active sensing. With none set, the 0xFE injected after the
        // destruction is treated like any other message and heads for the ring as well.
        port->SetFilteredMessages(0);
        port->OpenAndStart();
        // Without a count the failure lasts until ClearFailures, so both attempts made during the
        // destruction are refused and the device is still open afterwards.
        script().Fail("midiInReset", MMSYSERR_ERROR);
        script().Fail("midiInClose", MMSYSERR_HANDLEBUSY);
    }
    EXPECT_EQ(script().CallCount("midiInClose"), 2) << "tried twice";
    // The device is still open and delivering: into the ring, the buffers and the window the
    // port left behind (the address sanitizer build would catch a freed one).
    script().Inject(0, {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7, 0xFE});
    script().WaitInjected();
    // The port and its Handle() are gone, so the application's own event loop is pumped to bring
    // out anything still queued. A handler that ran now would raise `inputs`.
    QCoreApplication::processEvents();
    EXPECT_EQ(inputs, 0);
    script().ClearFailures();
}

// `expected` lists the messages in order of arrival, as wire bytes and without the marker that the
// test adds. `setWhileOpen` moves the same settings from before Open to after the start.
struct FilterCase {
    const char* name;
    TMidiMsgFilter filter;
    bool sysexOnly;
    bool setWhileOpen;
    std::vector<uint8_t> input;
    std::vector<std::vector<uint8_t>> expected;
};

TEST_F(InputPortTest, FiltersAndSysexOnlyActBeforeOpenAndWhileOpen) {
    const std::vector<uint8_t> mixed = {0xF8, 0xFE, 0xF1, 0x05, 0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7};
    // msgMidiTimeCode acts on the clock byte 0xF8. The quarter frame F1 05 passes with it set and
    // disappears only under system exclusive only, so the two must not be treated as one kind.
    const FilterCase cases[] = {
        {"clock and active sensing dropped",
         msgActiveSensing | msgMidiTimeCode,
         false,
         false,
         mixed,
         {{0xF1, 0x05}, {0x90, 0x3C, 0x64}, {0xF0, 0x01, 0xF7}}},
        {"control and program change only noted",
         msgMidiCC | msgMidiPC,
         false,
         false,
         mixed,
         {{0xF8}, {0xFE}, {0xF1, 0x05}, {0x90, 0x3C, 0x64}, {0xF0, 0x01, 0xF7}}},
        {"clock only, set while open",
         msgMidiTimeCode,
         false,
         true,
         mixed,
         {{0xFE}, {0xF1, 0x05}, {0x90, 0x3C, 0x64}, {0xF0, 0x01, 0xF7}}},
        {"system exclusive only", 0, true, false, mixed, {{0xF0, 0x01, 0xF7}}},
        {"system exclusive only, set while open", 0, true, true, mixed, {{0xF0, 0x01, 0xF7}}},
    };
    const std::vector<uint8_t> marker = {0xF0, 0x7D, 0x7F, 0xF7}; // never filtered
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = MakePort();
        auto apply = [&] {
            port->SetFilteredMessages(c.filter);
            port->SetSysexOnly(c.sysexOnly);
        };
        if (!c.setWhileOpen) apply();
        port->OpenAndStart();
        if (c.setWhileOpen) apply();
        got.clear();
        std::vector<uint8_t> bytes = c.input;
        // The marker travels last. Once it is the newest event received, everything before it has
        // been handled, so a message absent from `got` was dropped and is not merely late.
        bytes.insert(bytes.end(), marker.begin(), marker.end());
        script().Inject(0, bytes);
        ASSERT_TRUE(WaitWithEvents([&] { return !got.empty() && Wire(got.back()) == marker; }));
        // Leaves just the messages of the case for the comparison with `expected`.
        got.pop_back();
        std::vector<std::vector<uint8_t>> wire;
        for (const auto& r : got)
            wire.push_back(Wire(r));
        EXPECT_EQ(wire, c.expected);
    }
}

TEST_F(InputPortTest, EventsCarryWhatWasReceivedAndBuffersGoBack) {
    auto port = MakePort();
    port->SetSysexBufferCount(2);
    port->OpenAndStart();

    script().Inject(0, {0x90, 0x3C, 0x64});
    ASSERT_TRUE(Arrived(1));
    EXPECT_EQ(got[0].status, 0x90);
    EXPECT_EQ(got[0].data1, 60);
    EXPECT_EQ(got[0].data2, 100);
    EXPECT_FALSE(got[0].hasSysex);

    const std::vector<uint8_t> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    script().Inject(0, identity);
    ASSERT_TRUE(Arrived(2));
    EXPECT_EQ(got[1].status, 0xF0);
    EXPECT_EQ(got[1].sysex, identity);
    EXPECT_EQ(script().QueuedInputBuffers(0), 2u) << "the buffer is back with the driver";

    // A reset hands back every queued buffer empty: events with no data, buffers requeued.
    ASSERT_EQ(Service().midiInReset(port->MIDIHandle()), MMSYSERR_NOERROR);
    // Two events were already there and two buffers were queued, so the reset brings the total to
    // four. The call goes straight to the service and not through the port, which therefore stays
    // open and gives the buffers back as usual.
    ASSERT_TRUE(Arrived(4));
    for (int i : {2, 3}) {
        EXPECT_EQ(got[i].status, 0xF0);
        EXPECT_FALSE(got[i].hasSysex);
        EXPECT_TRUE(got[i].sysex.empty());
    }
    EXPECT_EQ(script().QueuedInputBuffers(0), 2u);
}

// Giving a buffer back may fail; the event and its data are not lost for it, and the buffer
// goes back at the next GetMidiEvent.
TEST_F(InputPortTest, BufferThatCannotGoBackKeepsItsEventAndIsOfferedAgain) {
    auto port = MakePort();
    port->SetSysexBufferCount(2);
    port->OpenAndStart();
    // Keeps the handler from taking the event, so that the GetMidiEvent below is the call that
    // meets the refusal.
    hold = true;
    const std::vector<uint8_t> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    script().Inject(0, identity);
    script().WaitInjected();
    ASSERT_EQ(port->MessageCount(), 1);

    // Refuses exactly one return. Of the two buffers one is still queued and the other is kept by
    // the port, hence the count of 1 below.
    script().Fail("midiInAddBuffer", MMSYSERR_NOMEM, 1);
    auto event = port->GetMidiEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Copy(*event).sysex, identity);
    EXPECT_EQ(port->Error(), MMSYSERR_NOMEM);
    EXPECT_EQ(port->MessageCount(), 0) << "the entry is removed";
    EXPECT_EQ(script().QueuedInputBuffers(0), 1u);

    // The ring is empty, so there is no event to return, but the call still offers the kept buffer
    // again. That succeeds now and also clears the error code.
    EXPECT_EQ(port->GetMidiEvent(), nullptr);
    EXPECT_EQ(script().QueuedInputBuffers(0), 2u) << "given back at the next GetMidiEvent";
    EXPECT_EQ(port->Error(), 0);

    // Still refused when the port closes: released there.
    script().Inject(0, identity);
    script().WaitInjected();
    // Refused without limit this time. The first call takes the event and cannot return its
    // buffer, the second retries in vain, and Close has to release a buffer that is with neither
    // the driver nor the ring.
    script().Fail("midiInAddBuffer", MMSYSERR_NOMEM);
    EXPECT_NE(port->GetMidiEvent(), nullptr);
    EXPECT_EQ(port->GetMidiEvent(), nullptr);
    EXPECT_EQ(script().QueuedInputBuffers(0), 1u);
    EXPECT_NO_THROW(port->Close());
    EXPECT_EQ(port->MIDIHandle(), nullptr);
}

TEST_F(InputPortTest, BlocksLostToAFullRingGiveTheirBuffersBack) {
    auto port = MakePort();
    port->SetCapacity(1);
    port->SetSysexBufferCount(2);
    port->SetSysexBufferSize(16);
    port->OpenAndStart();
    // The first note must stay in the single ring entry, or the messages that follow would find
    // room.
    hold = true;
    script().Inject(0, {0x90, 0x3C, 0x01});
    script().WaitInjected();
    ASSERT_EQ(port->MessageCount(), 1);
    // Both blocks find the ring full and take both buffers with them; the note is lost too.
    script().Inject(0, {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7, 0x90, 0x3C, 0x02});
    script().WaitInjected();
    // Read before any events are pumped: a lost block's buffer comes back only when the port
    // handles the overflow notice, not on the driver's side. The wait below pumps until all three
    // losses, two blocks and a note, have been told.
    EXPECT_EQ(script().QueuedInputBuffers(0), 0u);
    ASSERT_TRUE(WaitWithEvents([&] { return overflows == 3; }));
    EXPECT_EQ(script().QueuedInputBuffers(0), 2u);

    auto first = port->GetMidiEvent();
    ASSERT_NE(first, nullptr);
    // The entry stored first is the one kept. An overflow loses the newcomer and overwrites
    // nothing.
    EXPECT_EQ(first->Data2, 0x01);
    // From here the handler empties the ring again, which makes room for the next block.
    hold = false;
    // One at a time: the ring holds one entry.
    script().Inject(0, {0xF0, 0x03, 0xF7});
    ASSERT_TRUE(Arrived(1));
    script().Inject(0, {0xF0, 0x04, 0xF7});
    ASSERT_TRUE(Arrived(2));
    EXPECT_EQ(overflows, 3);
    EXPECT_EQ(got[0].sysex, (std::vector<uint8_t>{0xF0, 0x03, 0xF7}));
    EXPECT_EQ(got[1].sysex, (std::vector<uint8_t>{0xF0, 0x04, 0xF7}));
}

// More lost messages than the window queue holds: notices past its capacity, among them the
// blocks' buffers (linked through the buffers themselves), still reach the port while it is
// open, and are forgotten by Close before the buffers are freed.
TEST_F(InputPortTest, OverflowBeyondTheNoticeQueueStillReturnsBuffersOrIsDiscardedByClose) {
    // Eight more than the queue can hold. The first note takes the only ring entry, so for a queue
    // of Q places Q + 7 notes and 2 blocks are lost, Q + 9 in all.
    constexpr uint32_t notes = TNoticeWindow::QueueCapacity + 8;
    std::vector<uint8_t> flood;
    for (uint32_t i = 0; i < notes; ++i)
        flood.insert(flood.end(), {0x90, 0x3C, uint8_t(i & 0x7F)});
    flood.insert(flood.end(), {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7});
    for (bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed before the notices are handled" : "handled while open");
        auto port = MakePort();
        port->SetCapacity(1);
        port->SetSysexBufferCount(2);
        port->OpenAndStart();
        hold = true;
        // The counter runs on from the first pass, which ended with three calls.
        overflows = 0;
        script().Inject(0, flood);
        script().WaitInjected();
        EXPECT_EQ(script().QueuedInputBuffers(0), 0u);
        // Closes while the notices are still unhandled and both buffers are attached to them. The
        // pump that follows must then report nothing.
        if (closeFirst) port->Close();
        port->Handle()->ProcessPending();
        if (closeFirst) {
            EXPECT_EQ(overflows, 0);
            continue;
        }
        // The notes not stored plus the two blocks. This total counts messages, while `overflows`
        // counts handler calls: one for the whole run of notes and one for each block.
        EXPECT_EQ(port->RingOverflows(), notes - 1 + 2) << "every loss counted";
        EXPECT_EQ(overflows, 1 + 2) << "the short messages' losses told once, each block's";
        EXPECT_EQ(script().QueuedInputBuffers(0), 2u) << "both buffers given back";
    }
}

TEST_F(InputPortTest, OverflowNoticeWithAHeaderNotOfThisPortTouchesNothing) {
    auto port = MakePort();
    port->SetSysexBufferCount(2);
    port->OpenAndStart();
    MIDIHDR foreign{};
    // A recognisable value: if the port took this header for one of its own and reset or requeued
    // it, the number would change.
    foreign.dwBytesRecorded = 99;
    const auto address = reinterpret_cast<uintptr_t>(&foreign);

    port->Handle()->Send(WM_MIDI_OVERFLOW, 0, address);
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(foreign.dwBytesRecorded, 99u);
    EXPECT_EQ(script().QueuedInputBuffers(0), 2u);
    // Both calls date from Open, which queued the two buffers. The notice added none.
    EXPECT_EQ(script().CallCount("midiInAddBuffer"), 2);

    // A round's ring overflows come as one notice with their number.
    port->Handle()->Send(WM_MIDI_RINGOVERFLOW, 5, 0);
    EXPECT_EQ(overflows, 2);
    // The notice with the foreign header still counts as one loss, and the second notice adds the
    // five it carries, although each fired the handler once.
    EXPECT_EQ(port->RingOverflows(), 1u + 5u);

    port->Close();
    // Sent directly, so these reach the window even though Close has already discarded what was
    // queued. The port has to check its own state here.
    port->Handle()->Send(WM_MIDI_OVERFLOW, 0, address);
    port->Handle()->Send(WM_MIDI_OVERFLOW, 0, 0);
    port->Handle()->Send(WM_MIDI_RINGOVERFLOW, 5, 0);
    EXPECT_EQ(overflows, 2) << "a closed port reports no overflow";
    EXPECT_EQ(foreign.dwBytesRecorded, 99u);
}

TEST_F(InputPortTest, NoticesHandledAfterCloseFireNothing) {
    auto port = MakePort();
    port->OpenAndStart();
    script().Inject(0, {0x90, 0x3C, 0x64});
    script().WaitInjected(); // stored, notice queued, not handled
    ASSERT_EQ(port->MessageCount(), 1);
    port->Close();
    port->Handle()->ProcessPending();
    // Covers a notice that arrives after the queue was emptied: Send delivers it at once, without
    // passing through the queue.
    port->Handle()->Send(MM_MIM_DATA);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(port->GetMidiEvent(), nullptr);
}

TEST_F(InputPortTest, ChangeDevice) {
    auto port = MakePort();
    port->OpenAndStart();
    const auto handle = port->MIDIHandle();
    // Selecting a device raises this counter, so it is zeroed before ChangeDevice is watched.
    changes = 0;

    port->ChangeDevice(0, true);
    EXPECT_EQ(script().CallCount("midiInStop"), 0) << "the current device: not even a stop";
    EXPECT_EQ(script().CallCount("midiInClose"), 0);
    EXPECT_EQ(port->MIDIHandle(), handle);
    EXPECT_EQ(changes, 0);

    // The second argument decides whether the new device is opened and started. With true, input
    // from device 1 flows with no further call; with false, further down, the port ends up closed.
    port->ChangeDevice(1, true);
    EXPECT_EQ(port->DeviceID(), 1u);
    EXPECT_EQ(port->ProductName(), "In B");
    EXPECT_EQ(port->State(), MidiInputState::misOpen);
    EXPECT_EQ(changes, 1);
    script().Inject(1, {0x90, 0x3C, 0x64});
    EXPECT_TRUE(Arrived(1)) << "opened and started on the new device";

    port->ChangeDevice(0, false);
    EXPECT_EQ(port->DeviceID(), 0u);
    EXPECT_EQ(port->State(), MidiInputState::misClosed);
}

TEST_F(InputPortTest, FlushQueueTakesEveryEventAndReturnsEveryBuffer) {
    auto port = MakePort();
    port->SetSysexBufferCount(2);
    port->OpenAndStart();
    hold = true;
    // Three notes and two blocks, so both buffers are in use and five entries wait. Flushing has
    // to return the buffers as well as empty the ring, or no block could be received afterwards.
    script().Inject(0, {0x90, 0x3C, 0x01, 0xF0, 0x01, 0xF7, 0x90, 0x3C, 0x02, 0xF0, 0x02, 0xF7,
                        0x90, 0x3C, 0x03});
    script().WaitInjected();
    ASSERT_EQ(port->MessageCount(), 5);
    EXPECT_EQ(script().QueuedInputBuffers(0), 0u);
    port->FlushQueue();
    EXPECT_EQ(port->MessageCount(), 0);
    EXPECT_EQ(script().QueuedInputBuffers(0), 2u);
}

TEST_F(InputPortTest, StartAndStop) {
    auto port = MakePort();
    port->Start();
    port->Stop();
    EXPECT_EQ(script().CallCount("midiInStart") + script().CallCount("midiInStop"), 0)
        << "nothing on a closed port";

    port->Open();
    const struct {
        const char* call;
        std::function<void()> action;
    } cases[] = {{"midiInStart", [&] { port->Start(); }}, {"midiInStop", [&] { port->Stop(); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A refused Start or Stop raises the error and leaves the port open, so the caller can try
        // again without reopening.
        script().Fail(c.call, MMSYSERR_INVALHANDLE, 1);
        ExpectInputError(c.action, TMidiInput::InputErrorText(MMSYSERR_INVALHANDLE));
        EXPECT_EQ(port->Error(), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(port->State(), MidiInputState::misOpen);
    }
    // Input flows only after Start.
    script().Inject(0, {0x90, 0x3C, 0x01});
    // The earlier Start failed, so the device is open but not running. Waiting for the delivery to
    // end makes the 0 below mean "ignored" and not "still on its way".
    script().WaitInjected();
    EXPECT_EQ(port->MessageCount(), 0);
    port->Start();
    script().Inject(0, {0x90, 0x3C, 0x02});
    EXPECT_TRUE(Arrived(1));
}

// ---- The loopback device ----

class LoopbackRig {
public:
    // The service has to be in place before the output is created, because selecting a device by
    // name asks that service. Hence the output is made in the body, after scoped_.
    LoopbackRig() : scoped_(MakeService()) {
        output_ = std::make_unique<TMidiOutput>();
        output_->SetProductName(LoopbackDeviceName);
        ready_ = output_->Open();
    }
    bool Ready() const { return ready_; }
    std::string Why() const { return "loopback output did not open"; }
    bool NoteOnZeroAsNoteOff() const { return false; }
    void Select(TMidiInput& in) { in.SetProductName(LoopbackDeviceName); }
    TMidiOutput& Output() { return *output_; }
    // Expects a non-empty message of at most 65,535 bytes, since the block length is passed as 16
    // bits. Short messages are padded with zeros to the three values PutShort takes: {0xF1, 0x05}
    // is sent as 0xF1, 5, 0.
    void SendToInput(const std::vector<uint8_t>& message) {
        if (message.front() == MIDI_BEGINSYSEX)
            output_->PutLong(message.data(), uint16_t(message.size()));
        else
            output_->PutShort(message[0], message.size() > 1 ? message[1] : 0,
                              message.size() > 2 ? message[2] : 0);
    }

private:
    static std::unique_ptr<MidiService> MakeService() {
        // The loopback backend is the only one, so real devices of the machine take no part.
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(CreateLoopbackBackend());
        return std::make_unique<DeviceService>(std::move(backends));
    }

    // Declared before output_ and so destroyed after it: the output can still close its device
    // through this service.
    ScopedService scoped_;
    std::unique_ptr<TMidiOutput> output_;
    bool ready_ = false;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Loopback, PortRoundTrip, LoopbackRig);

// ---- A burst ----

// 100,000 numbered messages arrive while the UI thread drains one event per notice and
// toggles the filters. One event per notice makes the log follow the driver's own order of
// stored and lost messages (a run of losses told once, with its number), so each loss can be
// placed between two received messages. In the
// first half the filters change while messages flow, so a missing filterable message may have
// been filtered or lost; in the second half they change only between chunks, when the driver
// is idle, so every missing message is known to be filtered or lost and the count of reported
// losses must match exactly.
TEST(InputStress, BurstKeepsOrderAndReportsEveryLoss) {
    auto* script = new ScriptService({"Burst"}, {});
    ScopedService scoped{std::unique_ptr<MidiService>(script)};

    enum Kind : uint8_t { Note, Sysex, Clock, Sensing };
    constexpr uint32_t Sent = 100'000, Exact = Sent / 2; // from Exact on: filters known
    constexpr uint32_t Chunk = 2'000, Piece = 100;
    // The first condition keeps every chunk within one half, as 50,000 / 2,000 = 25. The second
    // makes the number Sent + 5 a block, which the last check relies on.
    static_assert(Exact % Chunk == 0 && Sent % 16 == 0);
    // The kind follows from the number alone, so the check can work out what was sent without a
    // record of it. Sixteen numbers in a row hold one block, two clocks, two active sensings and
    // eleven notes.
    auto kindOf = [](uint32_t i) {
        if (i % 16 == 5) return Sysex;
        if (i % 8 == 3) return Clock;
        if (i % 8 == 6) return Sensing;
        return Note;
    };
    auto encode = [&](uint32_t i, std::vector<uint8_t>& out) {
        // Splits the number into 7-bit parts, as data bytes must stay below 0x80. The top part is
        // at most 6 here and fits the channel bits of a note. For example 20,000 gives 1, 28 and
        // 32 and is sent as 91 1C 20; the handler rebuilds it as 16,384 + 3,584 + 32.
        const uint8_t hi = uint8_t((i >> 14) & 0x7F), mid = uint8_t((i >> 7) & 0x7F),
                      lo = uint8_t(i & 0x7F);
        switch (kindOf(i)) {
        case Sysex: out.insert(out.end(), {0xF0, 0x7D, hi, mid, lo, 0xF7}); break;
        case Clock: out.push_back(0xF8); break;
        case Sensing: out.push_back(0xFE); break;
        case Note: out.insert(out.end(), {uint8_t(0x90 | hi), mid, lo}); break;
        }
    };
    struct Filters {
        bool sysexOnly, clock, sensing;
        // Blocks are missing from the conditions because no filter stops them.
        bool Drops(Kind k) const {
            return (k == Note && sysexOnly) || (k == Clock && (clock || sysexOnly)) ||
                   (k == Sensing && (sensing || sysexOnly));
        }
    };
    // Takes the chunk's index, not its first message. Sender and check both call it, so they agree
    // on the filters. Index 25 gives clock only; index 28 gives system exclusive only and clock.
    auto filtersOfChunk = [](uint32_t chunk) {
        return Filters{chunk % 5 == 3, chunk % 3 == 1, chunk % 4 == 2};
    };

    struct Entry {
        bool overflow;
        Kind kind;
        int64_t number; // -1 for clock and active sensing; for an overflow, the events lost
        int32_t time;
    };
    // Received events and losses share one list, because the place of a loss between two events is
    // what the check evaluates. Both handlers run on the thread that pumps, so no lock is needed.
    std::vector<Entry> log;
    log.reserve(Sent + 16);
    std::string malformed;

    TMidiInput port;
    // Small enough to overflow when a chunk is not drained. A chunk brings at most 125 blocks, so
    // the 1,024 buffers outlast it.
    port.SetCapacity(256);
    port.SetSysexBufferCount(1024); // never short of buffers: a block is lost only to the ring
    port.SetSysexBufferSize(8);
    port.SetFilteredMessages(0);
    port.SetOnMidiInput([&](TMidiIO*) {
        auto e = port.GetMidiEvent();
        if (!e) {
            malformed += "notice without an entry; ";
            return;
        }
        Entry entry{false, Note, -1, e->Time};
        if (e->Sysex) {
            entry.kind = Sysex;
            if (e->SysexLength == 6 && e->Sysex[0] == 0xF0 && e->Sysex[1] == 0x7D &&
                e->Sysex[5] == 0xF7)
                entry.number = (e->Sysex[2] << 14) | (e->Sysex[3] << 7) | e->Sysex[4];
            else
                malformed += "broken block; ";
        } else if (e->MidiMessage == 0xF8) {
            entry.kind = Clock;
        } else if (e->MidiMessage == 0xFE) {
            entry.kind = Sensing;
        } else {
            entry.number = ((e->MidiMessage & 0x0F) << 14) | (e->Data1 << 7) | e->Data2;
        }
        log.push_back(entry);
    });
    uint64_t toldLost = 0;
    port.SetOnOverflow([&](TMidiIO*) {
        // The port reports a running total, so the entry stores the growth since the last notice:
        // totals of 40 and then 47 are logged as 40 and 7.
        log.push_back({true, Note, int64_t(port.RingOverflows() - toldLost), 0});
        toldLost = port.RingOverflows();
    });
    port.OpenAndStart();

    auto apply = [&](const Filters& f) {
        // Two separate calls, so the driver may see a mixture of old and new settings between
        // them. In the first half the check allows for that by treating every message a filter
        // could stop as uncertain; in the second half nothing is arriving at this moment.
        port.SetSysexOnly(f.sysexOnly);
        port.SetFilteredMessages(
            TMidiMsgFilter((f.clock ? msgMidiTimeCode : 0) | (f.sensing ? msgActiveSensing : 0)));
    };
    int step = 0;
    for (uint32_t chunk = 0; chunk < Sent; chunk += Chunk) {
        const bool exact = chunk >= Exact;
        if (exact) apply(filtersOfChunk(chunk / Chunk)); // the driver is idle here
        // Pieces are delivered one after the other while this thread drains (and toggles).
        for (uint32_t piece = chunk; piece < chunk + Chunk; piece += Piece) {
            std::vector<uint8_t> bytes;
            for (uint32_t i = piece; i < piece + Piece; ++i)
                encode(i, bytes);
            script->Inject(0, std::move(bytes));
            if (!exact) {
                // A faster rhythm than the one per chunk: the filters change with every piece of
                // 100 messages, while that piece may still be on its way.
                ++step;
                apply(Filters{step % 11 == 3, step % 3 == 0, step % 5 == 0});
            }
            // Every third chunk arrives undrained and overflows the ring.
            if ((chunk / Chunk) % 3 != 2) port.Handle()->ProcessPending();
        }
        // Bounds the notices waiting in the window queue well below its capacity.
        script->WaitInjected();
        // After the wait, so that it handles everything the chunk produced. The next chunk then
        // starts with an empty ring and an idle driver. Chunk 26, for instance, is not drained:
        // active sensing is dropped, 1,750 messages reach a ring of 256, and 1,494 are lost.
        port.Handle()->ProcessPending();
    }
    apply(Filters{false, false, false});
    port.Handle()->ProcessPending();
    EXPECT_EQ(malformed, "");

    // Walk the log segment by segment, between two received numbered messages. For each kind
    // in a segment: positions the filters surely dropped, surely passed, or may have dropped;
    // the losses reported must lie between what surely and what possibly was lost.
    std::ostringstream faults;
    // One below the first number, so the first segment begins at message 0.
    int64_t previous = -1;
    int32_t lastTime = 0;
    uint64_t received = 0, lost = 0, segmentLost = 0;
    uint64_t receivedOf[4] = {}; // clock and active sensing received inside the segment
    // Judges the numbers strictly between `previous` and `next`. With clock filtered, 50,000
    // followed by 50,004 leaves out two notes and a clock: exactly 2 losses must be reported. In
    // the first half the same gap after message 0 allows anything from 0 to 3.
    auto closeSegment = [&](int64_t next) {
        uint64_t passed[4] = {}, unknown[4] = {};
        for (int64_t i = previous + 1; i < next; ++i) {
            const Kind k = kindOf(uint32_t(i));
            // A block in the first half does not count as uncertain, because it passes whatever
            // the filters are. If it is missing, it was lost.
            if (i < int64_t(Exact) && k != Sysex)
                ++unknown[k];
            else if (i >= int64_t(Exact) && filtersOfChunk(uint32_t(i) / Chunk).Drops(k))
                continue;
            else
                ++passed[k];
        }
        uint64_t least = 0, most = 0;
        for (Kind k : {Note, Sysex, Clock, Sensing}) {
            // Guards the unsigned subtraction for `most` below, besides reporting messages that
            // cannot have been there.
            if (receivedOf[k] > passed[k] + unknown[k]) {
                faults << "more of kind " << int(k) << " received than could pass in (" << previous
                       << ',' << next << "); ";
                return;
            }
            // More may have been received than surely passed, when uncertain ones came through
            // too. The difference would then wrap around, so it is taken as 0.
            least += passed[k] > receivedOf[k] ? passed[k] - receivedOf[k] : 0;
            most += passed[k] + unknown[k] - receivedOf[k];
        }
        if (segmentLost < least || segmentLost > most)
            faults << segmentLost << " losses reported, " << least << " to " << most
                   << " happened in (" << previous << ',' << next << "); ";
        lost += segmentLost;
        // Notes and blocks need no reset: each of them ends a segment and is not counted inside
        // one.
        segmentLost = receivedOf[Clock] = receivedOf[Sensing] = 0;
    };
    for (const Entry& e : log) {
        if (e.overflow) {
            segmentLost += uint64_t(e.number);
            continue;
        }
        ++received;
        // Equal times are accepted, since several messages may arrive within one tick.
        if (e.time < lastTime) faults << "time went back at entry " << received << "; ";
        lastTime = e.time;
        if (e.kind == Clock || e.kind == Sensing) {
            // These carry no number and cannot be placed exactly, so they are only counted for the
            // segment they fall into.
            ++receivedOf[e.kind];
        } else if (e.number <= previous || e.number >= int64_t(Sent) ||
                   kindOf(uint32_t(e.number)) != e.kind) {
            faults << "message " << e.number << " out of order after " << previous << "; ";
            // Once a number is out of order, later segment limits mean nothing and would only add
            // follow-up faults.
            break;
        } else {
            // Must run before `previous` moves on, as it reads the lower limit of the segment from
            // there.
            closeSegment(e.number);
            previous = e.number;
        }
    }
    // The messages after the last one received have no successor to close their segment, so the
    // end of the burst serves as one.
    closeSegment(Sent);
    // Cut to 2,000 characters so that a run with many faults stays readable.
    EXPECT_EQ(faults.str().substr(0, 2000), "");
    // The run must have exercised what it claims to check.
    EXPECT_GT(lost, 0u);
    EXPECT_GT(received, 0u);
    // What was neither received nor reported lost was filtered. If the sum equalled the number
    // sent, the filters would have had no effect.
    EXPECT_LT(received + lost, uint64_t(Sent)) << "the filters dropped some";

    // System-exclusive reception goes on after the burst.
    std::vector<uint8_t> last;
    // 100,005 leaves 5 when divided by 16, which makes it a block, and its number lies outside the
    // burst.
    encode(Sent + 5, last);
    ASSERT_EQ(last.front(), 0xF0);
    // The wait below looks for any entry at all, so those of the burst have to go first.
    log.clear();
    script->Inject(0, last);
    EXPECT_TRUE(WaitWithEvents([&] { return !log.empty(); }));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].kind, Sysex);
    RecordProperty("received", int(received));
    RecordProperty("lost", int(lost));
}

} // namespace
} // namespace sonvedra::testing
