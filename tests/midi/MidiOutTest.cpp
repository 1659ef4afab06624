// TMidiOutput through the scriptable service: selection, opening and closing, what reaches the
// device, long blocks and their completions, the error texts, and what is left when it goes.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PortTestSupport.h"
#include "midi/MidiOut.h"
#include "midi/PortFaults.h"
#include "support/ScriptService.h"

namespace sonvedra::testing {
namespace {

using namespace platform;
using Bytes = std::vector<uint8_t>;

// Fetches the installed service's own wording for a code, so expectations follow the service
// instead of repeating its sentences. A failed lookup only marks the test as failed, with the code
// printed, and the function still returns whatever text it has.
std::string ServiceText(MMRESULT code) {
    std::string text;
    EXPECT_EQ(Service().midiOutGetErrorText(code, &text), MMSYSERR_NOERROR) << code;
    return text;
}

// Requires an EMidiOutputError whose what() matches the text exactly. Any other exception type is
// not caught here and ends the test. A missing exception is a non-fatal failure, so the caller's
// later checks on the port's state still run.
void ExpectOutputError(const std::function<void()>& action, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no exception, expected \"" << text << '"';
    } catch (const EMidiOutputError& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// Each test gets a fresh scripted service with one input and three outputs, numbered from 0: Out
// A, Out B and Synth. The expected device numbers in the tests below rely on this order.
class OutputPortTest : public ::testing::Test {
protected:
    OutputPortTest() : OutputPortTest(new ScriptService({"In A"}, {"Out A", "Out B", "Synth"})) {}
    // Hands ownership of the script to scoped_ and keeps a plain pointer for scripting failures
    // and reading calls. Both members are initialised from the parameter, so neither depends on
    // the other.
    explicit OutputPortTest(ScriptService* script)
        : script_(script), scoped_(std::unique_ptr<MidiService>(script)) {
        // Makes output 2 a synthesizer; the selection by technology expects to find it there,
        // after two plain MIDI ports.
        script_->SetOutputTechnology(2, MOD_SYNTH);
    }
    // The failure counter lives outside the fixture. A test that stops early could leave it above
    // zero, and an allocation in the next test would then fail.
    ~OutputPortTest() override { SimulatedBlockFailures = 0; }

    // Both callbacks capture the fixture, so the port must be destroyed before it. The tests hold
    // the returned pointer in a local variable, which goes out of scope first.
    std::unique_ptr<TMidiOutput> MakePort() {
        auto port = std::make_unique<TMidiOutput>();
        TMidiOutput* p = port.get();
        // The raw pointer is captured because the unique_ptr is moved out to the caller; the
        // port's address stays the same.
        p->SetOnMidiOutput([this, p](TMidiIO* sender) {
            EXPECT_EQ(sender, p);
            ++completions;
        });
        p->SetOnDeviceChanged([this](TMidiIO*) { ++changes; });
        return port;
    }

    // Every completion the service reported has been handled.
    void SettleCompletions(TMidiOutput& port) {
        // The wait must come first: it lets the driver finish and queue its notices, which
        // ProcessPending then handles. In the other order a notice queued late would stay
        // unhandled and the checks would run too early.
        script().WaitOutputIdle();
        port.Handle()->ProcessPending();
    }

    ScriptService& script() { return *script_; }

    ScriptService* script_;
    ScopedService scoped_;
    // Count the callbacks of ports made by MakePort. Selecting a device already raises changes, so
    // tests that expect a given number of changes set it back to 0 after their first selection.
    int completions = 0, changes = 0;
};

// A new port already answers 0 as its device number, so the number alone does not show that a
// selection was made. The empty name, opt_None and the zero change count show that it was not.
TEST_F(OutputPortTest, ValuesAfterConstruction) {
    auto port = MakePort();
    EXPECT_EQ(port->State(), MidiOutputState::mosClosed);
    EXPECT_EQ(port->NumDevs(), 3);
    EXPECT_EQ(port->DeviceID(), 0u);
    EXPECT_EQ(port->ProductName(), "") << "no device read until the first selection";
    EXPECT_EQ(port->Technology(), OutPortTech::opt_None);
    EXPECT_EQ(port->Support(), 0);
    EXPECT_EQ(port->Error(), 0);
    EXPECT_FALSE(port->FullResetOnClose());
    EXPECT_EQ(port->MIDIHandle(), nullptr);
    EXPECT_EQ(changes, 0);
}

// One failing call: the kind decides which service function is made to fail and which text prefix
// is expected, and the code is what that function returns.
struct TextCase {
    TOutputErrorKind kind;
    MMRESULT code;
    const char* text; // null: the service's own text for the code
};

// Each failing call raises the text of its kind, keeps the code, sends nothing and leaves no
// block behind.
TEST_F(OutputPortTest, FailingCallsRaiseTheTextOfTheirKind) {
    // The text depends on the pair, not on the code alone. MMSYSERR_INVALPARAM names a pointer or
    // structure for ekLongMsg, an address or a 64K limit for ekPrepHeader, and gives the service's
    // own text for ekShortMsg.
    const TextCase cases[] = {
        {ekShortMsg, MMSYSERR_INVALHANDLE, "(Short Msg) The specified device handle is invalid."},
        {ekShortMsg, MIDIERR_NOTREADY, "(Short Msg) The hardware is busy with other data."},
        {ekShortMsg, MIDIERR_BADOPENMODE,
         "(Short Msg) The application sent a message without a status byte to a stream handle."},
        {ekLongMsg, MMSYSERR_INVALHANDLE, "(Long Msg) The specified device handle is invalid."},
        {ekLongMsg, MMSYSERR_INVALPARAM,
         "(Long Msg) The specified pointer or structure is invalid."},
        {ekLongMsg, MIDIERR_UNPREPARED,
         "(Long Msg) The buffer pointed to by lpMidiOutHdr has not been prepared."},
        {ekLongMsg, MIDIERR_NOTREADY, "(Long Msg) The hardware is busy with other data."},
        {ekPrepHeader, MMSYSERR_INVALHANDLE,
         "(Prep Header) The specified device handle is invalid."},
        {ekPrepHeader, MMSYSERR_NOMEM,
         "(Prep Header) The system is unable to allocate or lock memory."},
        {ekPrepHeader, MMSYSERR_INVALPARAM,
         "(Prep Header) The specified address is invalid or the given stream buffer is greater "
         "than 64K."},
        // Pairs outside the table: the service's text, or none at all.
        {ekShortMsg, MMSYSERR_INVALPARAM, nullptr},
        {ekLongMsg, MMSYSERR_NOMEM, nullptr},
        {ekPrepHeader, MIDIERR_UNPREPARED, nullptr},
        {ekGeneral, MMSYSERR_INVALHANDLE, nullptr},
        {ekShortMsg, 999, "Specified error number is out of range"},
    };
    // One open port serves all the rows, so each failure must leave it usable. If a failure closed
    // it, the next row would raise a \"Device not opened\" text instead of its own.
    auto port = MakePort();
    port->SetDeviceID(0);
    ASSERT_TRUE(port->Open());
    const uint8_t block[] = {0xF0, 0x7D, 0x01, 0xF7};
    for (const auto& c : cases) {
        const std::string text = c.text ? c.text : ServiceText(c.code);
        SCOPED_TRACE(text);
        // The script's call counts grow over the whole test, so the count is taken before each row
        // and only the difference is compared.
        const int unprepares = script().CallCount("midiOutUnprepareHeader");
        switch (c.kind) {
        case ekShortMsg:
            // The last argument limits the failure to one call, so the next row starts with a
            // working service.
            script().Fail("midiOutShortMsg", c.code, 1);
            ExpectOutputError([&] { port->PutShort(0x90, 60, 100); }, text);
            break;
        case ekLongMsg:
            // The header has been prepared by the time midiOutLongMsg refuses it, so this failure
            // has something to undo, unlike the next kind.
            script().Fail("midiOutLongMsg", c.code, 1);
            ExpectOutputError([&] { port->PutLong(block, sizeof block); }, text);
            break;
        case ekPrepHeader:
            script().Fail("midiOutPrepareHeader", c.code, 1);
            ExpectOutputError([&] { port->PutLong(block, sizeof block); }, text);
            break;
        case ekGeneral:
            // SetVolume stands for the calls whose errors carry no prefix: their text is the
            // service's own.
            script().Fail("midiOutSetVolume", c.code, 1);
            ExpectOutputError([&] { port->SetVolume(100); }, text);
            break;
        }
        // The static lookup must give the same text as the exception, so callers can describe a
        // code without provoking the failure.
        EXPECT_EQ(TMidiOutput::OutputErrorText(c.code, c.kind), text);
        EXPECT_EQ(port->Error(), int32_t(c.code));
        EXPECT_EQ(script().Sent(0), std::vector<Bytes>{});
        // A block refused by the driver is released at once: unprepared only if it was
        // prepared, and no completion follows.
        EXPECT_EQ(port->BlocksInFlight(), 0u);
        // For ekLongMsg the prepare succeeded and the send failed, which gives 1. For ekPrepHeader
        // the prepare itself failed, which gives 0, and the short and volume calls use no header
        // at all.
        EXPECT_EQ(script().CallCount("midiOutUnprepareHeader") - unprepares,
                  c.kind == ekLongMsg ? 1 : 0);
        // Any notice wrongly queued for the refused block is handled here; without this step the
        // zero below could pass simply because nothing had been processed yet.
        SettleCompletions(*port);
        EXPECT_EQ(completions, 0);
    }
}

// Open rows try to change the selection under a running device; closed rows try to send, or to
// select something that is not there. Number 3 is the first one past the three devices, and \"out
// b\" shows that names are matched with their case.
TEST_F(OutputPortTest, RefusalsLeaveTheSelectionAndSendNothing) {
    const struct {
        bool open;
        // The action receives the port as a parameter because the table is built before any port
        // exists; each row then runs on a new one.
        std::function<void(TMidiOutput&)> action;
        std::string text;
    } cases[] = {
        {true, [](TMidiOutput& p) { p.SetDeviceID(1); },
         "Change to DeviceID while device was open"},
        {true, [](TMidiOutput& p) { p.SetProductName("Out B"); },
         "Change to ProductName while device was open"},
        {true, [](TMidiOutput& p) { p.SetTechnology(OutPortTech::opt_Synth); },
         "Change to Product Technology while device was open"},
        {false, [](TMidiOutput& p) { p.PutShort(0x90, 60, 100); },
         "(Short Msg) Device not opened."},
        {false, [](TMidiOutput& p) { p.NoteOn(0, 60, 100); }, "(Short Msg) Device not opened."},
        {false,
         [](TMidiOutput& p) {
             const uint8_t b[] = {0xF0, 0xF7};
             p.PutLong(b, 2);
         },
         "(Long Msg) Device not opened."},
        {false, [](TMidiOutput& p) { p.PutMidiEvent(TMyMidiEvent{}); },
         "MIDI Output device not open"},
        {false, [](TMidiOutput& p) { p.SetDeviceID(3); }, "Invalid device ID"},
        {false, [](TMidiOutput& p) { p.SetProductName("out b"); },
         "MIDI output Device out b not installed"},
        {false, [](TMidiOutput& p) { p.SetTechnology(OutPortTech::opt_FMSynth); },
         "MIDI output technology FM Synth not installed"},
        // A code without a name is shown as its number.
        {false, [](TMidiOutput& p) { p.SetTechnology(OutPortTech(7)); },
         "MIDI output technology 7 not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto port = MakePort();
        // Selecting device 0 gives the port the name and technology that the checks below expect
        // to find unchanged. It also fires the change callback, hence the reset on the next line.
        port->SetDeviceID(0);
        changes = 0;
        if (c.open) {
            ASSERT_TRUE(port->Open());
        }
        ExpectOutputError([&] { c.action(*port); }, c.text);
        EXPECT_EQ(port->DeviceID(), 0u);
        EXPECT_EQ(port->ProductName(), "Out A");
        EXPECT_EQ(port->Technology(), OutPortTech::opt_MidiPort);
        // The state is compared with the one the row started from: a refusal neither closes an
        // open port nor opens a closed one.
        EXPECT_EQ(port->State(), c.open ? MidiOutputState::mosOpen : MidiOutputState::mosClosed);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(script().Sent(0), std::vector<Bytes>{});
    }
}

TEST_F(OutputPortTest, SelectsByNameMapperAndTechnology) {
    auto port = MakePort();
    // The mapper's name is read from the service, so the table does not fix its wording. One row
    // captures this record by reference, so it has to outlive the loop.
    MIDIOUTCAPS mapper;
    ASSERT_EQ(Service().midiOutGetDevCaps(MIDI_MAPPER, &mapper), MMSYSERR_NOERROR);
    const struct {
        const char* name;
        std::function<void(TMidiOutput&)> select;
        uint32_t device;
        std::string productName;
        OutPortTech technology;
    } cases[] = {
        {"exact name", [](TMidiOutput& p) { p.SetProductName("Out B"); }, 1, "Out B",
         OutPortTech::opt_MidiPort},
        {"mapper by name", [&](TMidiOutput& p) { p.SetProductName(mapper.szPname); }, MIDI_MAPPER,
         mapper.szPname, OutPortTech::opt_Mapper},
        {"mapper by number", [](TMidiOutput& p) { p.SetDeviceID(MIDI_MAPPER); }, MIDI_MAPPER,
         mapper.szPname, OutPortTech::opt_Mapper},
        {"first synthesizer", [](TMidiOutput& p) { p.SetTechnology(OutPortTech::opt_Synth); }, 2,
         "Synth", OutPortTech::opt_Synth},
        // The scan starts at the mapper.
        {"mapper by technology", [](TMidiOutput& p) { p.SetTechnology(OutPortTech::opt_Mapper); },
         MIDI_MAPPER, mapper.szPname, OutPortTech::opt_Mapper},
        {"first MIDI port", [](TMidiOutput& p) { p.SetTechnology(OutPortTech::opt_MidiPort); }, 0,
         "Out A", OutPortTech::opt_MidiPort},
    };
    int expectedChanges = 0;
    // The rows share one port, so each starts from the previous row's selection. Choosing the
    // mapper by number right after choosing it by name selects the same device again and still
    // counts as a change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.select(*port);
        EXPECT_EQ(port->DeviceID(), c.device);
        EXPECT_EQ(port->ProductName(), c.productName);
        EXPECT_EQ(port->Technology(), c.technology);
        EXPECT_EQ(changes, ++expectedChanges);
    }
    ASSERT_TRUE(port->Open()) << "the mapper opens like a device";
}

TEST_F(OutputPortTest, CapabilitiesOfTheSelectedDevice) {
    // The capabilities are scripted before SetDeviceID because the port reads them when a device
    // is selected.
    script().SetOutputTechnology(1, MOD_SWSYNTH);
    script().SetOutputSupport(1, MIDICAPS_CACHE | MIDICAPS_LRVOLUME);
    auto port = MakePort();
    port->SetDeviceID(1);
    EXPECT_EQ(port->Technology(), OutPortTech(7)) << "held as its number";
    EXPECT_EQ(port->Support(), int32_t(MIDICAPS_CACHE | MIDICAPS_LRVOLUME));
    // The driver's flags are translated into the port's own feature set: MIDICAPS_CACHE becomes
    // ftCaching and MIDICAPS_LRVOLUME becomes ftStereoVolume.
    EXPECT_EQ(port->SupportedFeatures(), ftCaching | ftStereoVolume);
    EXPECT_TRUE(port->SupportsCaching());
    EXPECT_TRUE(port->SupportsStereoVolumeControl());
    EXPECT_FALSE(port->SupportsStreaming());
    // Each flag is reported for itself: stereo volume alone does not imply plain volume control.
    EXPECT_FALSE(port->SupportsVolumeControl());
    EXPECT_EQ(port->ChannelMask(), 0xFFFF);
}

TEST_F(OutputPortTest, SelectionThatCannotReadTheDeviceKeepsTheNewNumberOnly) {
    auto port = MakePort();
    port->SetDeviceID(0);
    changes = 0;
    script().Fail("midiOutGetDevCaps", MMSYSERR_NODRIVER, 1);
    // The new number is stored before the capabilities are read, and the callback fires only after
    // a successful read. A failure in between leaves number 1 next to the name of device 0, and no
    // change is reported.
    ExpectOutputError([&] { port->SetDeviceID(1); }, ServiceText(MMSYSERR_NODRIVER));
    EXPECT_EQ(port->DeviceID(), 1u);
    EXPECT_EQ(port->ProductName(), "Out A");
    EXPECT_EQ(port->Error(), int32_t(MMSYSERR_NODRIVER));
    EXPECT_EQ(changes, 0);

    script().Fail("midiOutGetDevCaps", MMSYSERR_NODRIVER, 1);
    // Searching by technology reads the capabilities of one device after another. A failed read
    // ends the search with an exception instead of moving on to the next device, and the old
    // technology stays.
    ExpectOutputError([&] { port->SetTechnology(OutPortTech::opt_Synth); },
                      ServiceText(MMSYSERR_NODRIVER));
    EXPECT_EQ(port->Technology(), OutPortTech::opt_MidiPort);
}

// Unlike a selection or a refused close, a failing Open does not throw: it returns false and
// leaves the reason in Error.
TEST_F(OutputPortTest, OpenReportsFailureThroughItsResult) {
    const struct {
        const char* name;
        std::function<void(ScriptService&)> arrange;
        MMRESULT code;
    } cases[] = {
        {"device busy", [](ScriptService& s) { s.Fail("midiOutOpen", MMSYSERR_ALLOCATED, 1); },
         MMSYSERR_ALLOCATED},
        {"no memory for the control record", [](ScriptService&) { SimulatedBlockFailures = 1; },
         MMSYSERR_NOMEM},
        // Last: the device stays unplugged.
        {"device unplugged since it was selected", [](ScriptService& s) { s.Unplug(false, 1); },
         MMSYSERR_BADDEVICEID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = MakePort();
        port->SetDeviceID(1);
        // Arranged after the selection, so that SetDeviceID succeeds and only Open meets the
        // failure. The memory row uses the same counter as the long blocks do.
        c.arrange(script());
        // Starts as true so that an Open that throws, and therefore never assigns, also fails the
        // check for false.
        bool opened = true;
        EXPECT_NO_THROW(opened = port->Open());
        EXPECT_FALSE(opened);
        EXPECT_EQ(port->State(), MidiOutputState::mosClosed);
        EXPECT_EQ(port->MIDIHandle(), nullptr);
        EXPECT_EQ(port->Error(), int32_t(c.code));
        // Drops any failure the row did not use up, which would otherwise hit the next port.
        script().ClearFailures();
    }
}

TEST_F(OutputPortTest, OpenAndClose) {
    auto port = MakePort();
    port->SetDeviceID(0);
    // Closing a closed port is not an error: it returns false without an exception. Only a refusal
    // by the driver throws, as further down.
    EXPECT_FALSE(port->Close()) << "closed already";
    ASSERT_TRUE(port->Open());
    // Kept to prove that neither a refused Open nor a refused Close replaces or clears the handle.
    const auto handle = port->MIDIHandle();
    // Open again: refused, the port left on its device (a switch whose close was refused must
    // not look as if it had opened the new one).
    EXPECT_FALSE(port->Open()) << "open already";
    EXPECT_EQ(port->Error(), int32_t(MMSYSERR_ALLOCATED));
    // Still one call: the port refuses the second Open by itself and sets MMSYSERR_ALLOCATED
    // without asking the service.
    EXPECT_EQ(script().CallCount("midiOutOpen"), 1);
    EXPECT_EQ(port->State(), MidiOutputState::mosOpen);
    EXPECT_EQ(port->MIDIHandle(), handle);

    // A refused close leaves the port open with its handle.
    script().Fail("midiOutClose", MIDIERR_STILLPLAYING, 1);
    ExpectOutputError([&] { port->Close(); }, ServiceText(MIDIERR_STILLPLAYING));
    EXPECT_EQ(port->State(), MidiOutputState::mosOpen);
    EXPECT_EQ(port->MIDIHandle(), handle);
    EXPECT_EQ(port->Error(), int32_t(MIDIERR_STILLPLAYING));

    // So does a failing reset, before the close is even tried.
    port->SetFullResetOnClose(true);
    script().Fail("midiOutReset", MMSYSERR_ERROR, 1);
    // Taken after the refused close above, so the comparison below sees only whether the failing
    // reset was followed by a close.
    const int closes = script().CallCount("midiOutClose");
    ExpectOutputError([&] { port->Close(); }, ServiceText(MMSYSERR_ERROR));
    EXPECT_EQ(port->State(), MidiOutputState::mosOpen);
    EXPECT_EQ(script().CallCount("midiOutClose"), closes);

    // Both scripted failures were good for one call each, so the reset and the close now pass, and
    // success sets Error back to 0.
    EXPECT_TRUE(port->Close());
    EXPECT_EQ(port->State(), MidiOutputState::mosClosed);
    EXPECT_EQ(port->MIDIHandle(), nullptr);
    EXPECT_EQ(port->Error(), 0);
}

TEST_F(OutputPortTest, ChangeDeviceReselectsEvenTheSameDevice) {
    auto port = MakePort();
    port->SetDeviceID(0);
    ASSERT_TRUE(port->Open());
    changes = 0;
    // The port is open on device 0, where SetDeviceID would be refused, so ChangeDevice closes it
    // first. The second argument asks for the new device to be opened, and the result is true once
    // it is.
    EXPECT_TRUE(port->ChangeDevice(1, true));
    EXPECT_EQ(port->DeviceID(), 1u);
    EXPECT_EQ(port->State(), MidiOutputState::mosOpen);
    // The same device again, this time without opening. It is still closed and selected anew, so
    // changes reaches 2, and the result is false because the port ends up closed.
    EXPECT_FALSE(port->ChangeDevice(1, false));
    EXPECT_EQ(port->State(), MidiOutputState::mosClosed);
    EXPECT_EQ(changes, 2);
    script().Unplug(false, 2);
    // A device that has gone is no longer described, so it cannot be chosen: the number is
    // kept, nothing opens.
    ExpectOutputError([&] { port->ChangeDevice(2, true); }, ServiceText(MIDIERR_NODEVICE));
    EXPECT_EQ(port->DeviceID(), 2u);
    EXPECT_EQ(port->State(), MidiOutputState::mosClosed);
}

TEST_F(OutputPortTest, WhatReachesTheDevice) {
    auto port = MakePort();
    port->SetDeviceID(0);
    ASSERT_TRUE(port->Open());
    TMyMidiEvent note;
    note.MidiMessage = 0x80;
    note.Data1 = 0x3C;
    note.Data2 = 0x40;
    TMyMidiEvent bareF0; // no block: a short message with status F0
    bareF0.MidiMessage = 0xF0;
    TMyMidiEvent sysex;
    const uint8_t identity[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    sysex.SetSysex(identity, sizeof identity);
    // Each row expects exactly one message. NoteOn masks the channel to four bits: 17 & 15 = 1, so
    // the status is 0x90 + 1 = 0x91, followed by 60 = 0x3C and 100 = 0x64. Program change and
    // channel aftertouch send two bytes, not three.
    const struct {
        const char* name;
        std::function<void(TMidiOutput&)> send;
        Bytes wire;
    } cases[] = {
        {"PutShort", [](TMidiOutput& p) { p.PutShort(0x90, 60, 100); }, {0x90, 0x3C, 0x64}},
        {"NoteOn, channel masked",
         [](TMidiOutput& p) { p.NoteOn(17, 60, 100); },
         {0x91, 0x3C, 0x64}},
        {"NoteOff", [](TMidiOutput& p) { p.NoteOff(15, 60, 0); }, {0x8F, 0x3C, 0x00}},
        {"NoteAftertouch", [](TMidiOutput& p) { p.NoteAftertouch(2, 60, 33); }, {0xA2, 0x3C, 0x21}},
        {"ControllerChange",
         [](TMidiOutput& p) { p.ControllerChange(3, 7, 127); },
         {0xB3, 0x07, 0x7F}},
        {"ProgramChange", [](TMidiOutput& p) { p.ProgramChange(0, 5); }, {0xC0, 0x05}},
        {"ChangeInstrument",
         [](TMidiOutput& p) { p.ChangeInstrument(4, TGMInstrumentPatch::gmiViolin); },
         {0xC4, 40}},
        {"ChannelAftertouch", [](TMidiOutput& p) { p.ChannelAftertouch(5, 90); }, {0xD5, 0x5A}},
        {"PutMidiEvent, short", [&](TMidiOutput& p) { p.PutMidiEvent(note); }, {0x80, 0x3C, 0x40}},
        {"PutMidiEvent, status F0 without a block",
         [&](TMidiOutput& p) { p.PutMidiEvent(bareF0); },
         {0xF0}},
        {"PutMidiEvent, block",
         [&](TMidiOutput& p) { p.PutMidiEvent(sysex); },
         {identity, identity + sizeof identity}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script keeps all it was sent, so the previous row's message has to go before the
        // exact comparison below.
        script().ClearSent();
        c.send(*port);
        // A long block is sent by the driver after the call returns, so its bytes are certain to
        // be recorded only once the output is idle.
        SettleCompletions(*port);
        EXPECT_EQ(script().Sent(0), std::vector<Bytes>{c.wire});
    }
    EXPECT_NE(sysex.Sysex, nullptr) << "the event stays the caller's";
}

TEST_F(OutputPortTest, EachLongBlockCompletesOnceAndTheCallerKeepsItsBytes) {
    auto port = MakePort();
    port->SetDeviceID(0);
    ASSERT_TRUE(port->Open());
    uint8_t buffer[] = {0xF0, 0x7D, 0x01, 0xF7};
    port->PutLong(buffer, sizeof buffer);
    buffer[2] = 0x02; // the port copied the first block
    port->PutLong(buffer, sizeof buffer);
    // Completions arrive as queued notices, so the wait has to process events; a plain sleep in
    // this thread would leave the counter at 0.
    ASSERT_TRUE(WaitWithEvents([&] { return completions == 2; }));
    EXPECT_EQ(port->BlocksInFlight(), 0u);
    EXPECT_EQ(script().Sent(0),
              (std::vector<Bytes>{{0xF0, 0x7D, 0x01, 0xF7}, {0xF0, 0x7D, 0x02, 0xF7}}));

    // A notice for a header that is not one of the port's blocks, or one already released,
    // touches nothing and fires nothing.
    MIDIHDR foreign{};
    // A marker value: if the port took this header for one of its own and wrote to it, the 7 would
    // be likely to change.
    foreign.dwBytesRecorded = 7;
    // Delivers the notice directly, with the header's address as its last argument. The second
    // call passes 0, so a null address must be ignored as well.
    port->Handle()->Send(MM_MOM_DONE, 0, reinterpret_cast<uintptr_t>(&foreign));
    port->Handle()->Send(MM_MOM_DONE, 0, 0);
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(foreign.dwBytesRecorded, 7u);
}

// What the notice window's boundary reports of a handler that failed.
std::vector<std::string> BoundaryWarnings;
// Qt takes a plain function pointer as message handler, which cannot capture the fixture, so the
// texts go to a variable at namespace scope. Messages are stored whatever their type.
void RecordWarning(QtMsgType, const QMessageLogContext&, const QString& text) {
    BoundaryWarnings.push_back(text.toStdString());
}

TEST_F(OutputPortTest, ABlockTheDriverCouldNotSendCompletesWithItsFailure) {
    auto port = MakePort();
    port->SetDeviceID(0);
    ASSERT_TRUE(port->Open());
    // \"Send\" fails the driver's later sending step rather than the call that queues the block,
    // so PutLong itself succeeds.
    script().Fail("Send", MMSYSERR_NODRIVER, 1);
    const uint8_t block[] = {0xF0, 0x7D, 0x01, 0xF7};
    port->PutLong(block, sizeof block); // accepted: the driver sends it later
    EXPECT_EQ(port->Error(), 0);
    // The failed notice must be queued before the recording handler goes in, so that the single
    // ProcessPending below meets it while warnings are being captured.
    script().WaitOutputIdle();

    BoundaryWarnings.clear();
    // The message handler is global to the process. It is replaced only around ProcessPending, so
    // one recorded warning means one from the notice, and the previous handler is put back before
    // any check runs.
    const QtMessageHandler previous = qInstallMessageHandler(&RecordWarning);
    port->Handle()->ProcessPending();
    qInstallMessageHandler(previous);
    EXPECT_EQ(completions, 1) << "the block is released and completes as any other";
    EXPECT_EQ(port->BlocksInFlight(), 0u);
    EXPECT_EQ(port->Error(), int32_t(MMSYSERR_NODRIVER));
    // Told in the user's words, the notice by its name.
    ASSERT_EQ(BoundaryWarnings.size(), 1u);
    EXPECT_EQ(BoundaryWarnings[0],
              "Notice MIDI « bloc envoyé » : le périphérique n'a pas de pilote.");
    // The next send says it too, until a reset.
    ExpectOutputError([&] { port->PutShort(0x90, 0x3C, 0x40); }, ServiceText(MMSYSERR_NODRIVER));
}

TEST_F(OutputPortTest, BlocksCompleteAfterACloseWithReset) {
    auto port = MakePort();
    port->SetDeviceID(0);
    port->SetFullResetOnClose(true);
    ASSERT_TRUE(port->Open());
    const uint8_t block[] = {0xF0, 0x7D, 0x01, 0xF7};
    port->PutLong(block, sizeof block);
    port->PutLong(block, sizeof block);
    // The close succeeds although the blocks' notices may not have been handled yet; they are
    // delivered afterwards, while the port object still exists.
    EXPECT_TRUE(port->Close());
    ASSERT_TRUE(WaitWithEvents([&] { return completions == 2; }))
        << "completions fire whatever the port's state";
    EXPECT_EQ(port->BlocksInFlight(), 0u);
}

TEST_F(OutputPortTest, EmptyBlockIsRefusedAndSendsNothing) {
    auto port = MakePort();
    port->SetDeviceID(0);
    ASSERT_TRUE(port->Open());
    const uint8_t block[] = {0xF0};
    // The pointer is valid and only the length is 0. The port itself refuses this, with the text
    // that the driver's MMSYSERR_INVALPARAM would get for a long message.
    ExpectOutputError([&] { port->PutLong(block, 0); },
                      "(Long Msg) The specified pointer or structure is invalid.");
    EXPECT_EQ(port->Error(), int32_t(MMSYSERR_INVALPARAM));
    TMyMidiEvent empty;
    // PutMidiEvent chooses by the pointer, not by the length: with a block attached the event
    // takes the long path and is refused. An event with status F0 and no block goes out as a short
    // message instead.
    empty.Sysex = new uint8_t[1]{0xF0}; // a block of length 0
    ExpectOutputError([&] { port->PutMidiEvent(empty); },
                      "(Long Msg) The specified pointer or structure is invalid.");
    EXPECT_EQ(script().CallCount("midiOutPrepareHeader"), 0);
    EXPECT_EQ(script().Sent(0), std::vector<Bytes>{});
}

TEST_F(OutputPortTest, BlockWithoutMemoryIsRefused) {
    auto port = MakePort();
    port->SetDeviceID(0);
    ASSERT_TRUE(port->Open());
    // Makes the next allocation fail once. The port reports it as a failed prepare with
    // MMSYSERR_NOMEM, although the service was never asked to prepare anything.
    SimulatedBlockFailures = 1;
    const uint8_t block[] = {0xF0, 0x7D, 0xF7};
    ExpectOutputError([&] { port->PutLong(block, sizeof block); },
                      "(Prep Header) The system is unable to allocate or lock memory.");
    EXPECT_EQ(port->Error(), int32_t(MMSYSERR_NOMEM));
    EXPECT_EQ(script().CallCount("midiOutPrepareHeader"), 0);
    EXPECT_EQ(port->BlocksInFlight(), 0u);
    // The same block now goes through on the same port, so the refusal left nothing behind that
    // stops later sends.
    port->PutLong(block, sizeof block);
    EXPECT_TRUE(WaitWithEvents([&] { return completions == 1; }));
}

// Whatever the order of events, destroying the port releases every block once: completions
// still queued, a device that first refuses to close, one that never closes (its blocks are
// then kept, since the driver may still write into them). The address sanitizer build checks
// the memory side.
TEST_F(OutputPortTest, DestroyedWithBlocksInFlight) {
    // closeFailures is the number of refused closes: 0 for none, 1 for the first only, -1 for no
    // limit. The rows share one script, so the effects of a row last into the next.
    const struct {
        const char* name;
        MMRESULT closeFailure;
        int closeFailures;
        bool deviceFreeAfter;
    } cases[] = {
        {"completions queued, not handled", MMSYSERR_NOERROR, 0, true},
        {"device refuses the first close", MIDIERR_STILLPLAYING, 1, true},
        {"device never closes", MIDIERR_STILLPLAYING, -1, false}, // last: the device stays busy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t block[] = {0xF0, 0x7D, 0x01, 0xF7};
        const int resets = script().CallCount("midiOutReset");
        {
            // The inner scope ends the port's life at a known point, right after the close failure
            // has been scripted.
            auto port = MakePort();
            port->SetDeviceID(0);
            ASSERT_TRUE(port->Open());
            port->PutLong(block, sizeof block);
            port->PutLong(block, sizeof block);
            script().WaitOutputIdle(); // completed by the driver, notices not handled
            // The driver has finished both blocks, yet they still count: a block stays in flight
            // until the port has handled its notice.
            EXPECT_EQ(port->BlocksInFlight(), 2u);
            if (c.closeFailures != 0)
                script().Fail("midiOutClose", c.closeFailure, c.closeFailures);
        }
        // Runs whatever is still queued, so that a notice reaching the destroyed port would show
        // up here.
        QCoreApplication::processEvents();
        EXPECT_EQ(completions, 0) << "nothing fires once the port is gone";
        // The destructor first closes without a reset. If that is refused it resets once, as both
        // failing rows expect, so a device that never closes does not cause reset after reset.
        EXPECT_EQ(script().CallCount("midiOutReset") - resets, c.closeFailures != 0 ? 1 : 0);
        script().ClearFailures();
        if (!c.deviceFreeAfter) continue;
        // A second port can open the device only if the first one really gave it up, which also
        // covers the close retried after the reset.
        TMidiOutput next;
        next.SetDeviceID(0);
        EXPECT_TRUE(next.Open()) << "the device was closed";
    }
}

// A service that records the volume, caching and raw-message calls.
class RecordingScript : public ScriptService {
public:
    // Only device 1 reports stereo volume, so the two devices take different paths through the
    // same volume calls.
    RecordingScript() : ScriptService({}, {"Mono", "Stereo"}) {
        SetOutputSupport(1, MIDICAPS_VOLUME | MIDICAPS_LRVOLUME);
    }
    uint32_t volume = 0, volumeDevice = 0;
    HMIDIOUT cacheHandle = nullptr;
    uint32_t cacheNumber = 0, cacheFlags = 0;
    // Holds the caller's address, not a copy, so a test can check that the port passed on its own
    // array.
    uint16_t* cacheArray = nullptr;
    // What both caching calls return; a test changes it to make the next one fail.
    MMRESULT cacheResult = MMSYSERR_NOERROR;
    uint32_t rawDevice = 0, rawMessage = 0;
    DWORD_PTR raw1 = 0, raw2 = 0;

    MMRESULT midiOutSetVolume(uint32_t device, uint32_t value) override {
        volumeDevice = device;
        volume = value;
        return MMSYSERR_NOERROR;
    }
    MMRESULT midiOutGetVolume(uint32_t device, uint32_t* value) override {
        volumeDevice = device;
        *value = volume;
        return MMSYSERR_NOERROR;
    }
    MMRESULT midiOutCachePatches(HMIDIOUT handle, uint32_t bank, uint16_t* patches,
                                 uint32_t flags) override {
        return Cache(handle, bank, patches, flags);
    }
    MMRESULT midiOutCacheDrumPatches(HMIDIOUT handle, uint32_t patch, uint16_t* keys,
                                     uint32_t flags) override {
        return Cache(handle, patch, keys, flags);
    }
    MMRESULT midiOutMessage(uint32_t device, uint32_t msg, DWORD_PTR dw1, DWORD_PTR dw2) override {
        rawDevice = device;
        rawMessage = msg;
        raw1 = dw1;
        raw2 = dw2;
        // Read as a signed 32-bit number this is -2, a value that would be noticed if the port
        // replaced or interpreted the driver's answer.
        return 0xFFFFFFFEu;
    }

private:
    // Shared by both caching calls: the number is a bank for one and a drum patch for the other,
    // and each call overwrites what the last one recorded.
    MMRESULT Cache(HMIDIOUT handle, uint32_t number, uint16_t* array, uint32_t flags) {
        cacheHandle = handle;
        cacheNumber = number;
        cacheArray = array;
        cacheFlags = flags;
        return cacheResult;
    }
};

class OutputPassThroughTest : public ::testing::Test {
protected:
    // Must stay declared before scoped_: members are initialised in this order, and scoped_ takes
    // ownership through this pointer.
    RecordingScript* script_ = new RecordingScript;
    ScopedService scoped_{std::unique_ptr<MidiService>(script_)};
};

TEST_F(OutputPassThroughTest, VolumeOnAClosedPortFollowsTheStereoSupport) {
    TMidiOutput port;
    // The low half of the value is left, the high half right. With stereo support 0x1111 and
    // 0x2222 make 0x22221111. Without it the right value is dropped and left fills both halves,
    // 0x11111111; reading then reports left for both sides.
    const struct {
        uint32_t device;
        uint32_t written; // SetVolume(0x1111, 0x2222)
        uint16_t right;   // GetVolume of 0xAAAA5555
    } cases[] = {{0, 0x11111111u, 0x5555}, {1, 0x22221111u, 0xAAAA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // The port is never opened: the volume calls are made with the device number instead of a
        // handle, which volumeDevice confirms.
        port.SetDeviceID(c.device);
        port.SetVolume(0x1111, 0x2222);
        EXPECT_EQ(script_->volume, c.written);
        EXPECT_EQ(script_->volumeDevice, c.device);
        // Replaces the stored volume with two different halves, so that mixing up left and right
        // would show.
        script_->volume = 0xAAAA5555u;
        uint16_t left = 0, right = 0;
        port.GetVolume(left, right);
        EXPECT_EQ(left, 0x5555);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(port.GetVolume(), 0x5555);
        uint16_t mono = 0;
        port.GetVolume(mono);
        EXPECT_EQ(mono, 0x5555);
        // A single value goes to both halves on either device: 0x4444 becomes 0x44444444.
        port.SetVolume(0x4444);
        EXPECT_EQ(script_->volume, 0x44444444u);
    }
    EXPECT_EQ(port.State(), MidiOutputState::mosClosed);
}

TEST_F(OutputPassThroughTest, CachingAndRawMessagesPassTheirArgumentsThrough) {
    TMidiOutput port;
    port.SetDeviceID(1);
    ASSERT_TRUE(port.Open());
    TKeyPatchArray patches{};
    patches[5] = 0x0003;
    EXPECT_TRUE(port.CachePatches(2, patches, 1));
    EXPECT_EQ(script_->cacheHandle, port.MIDIHandle());
    EXPECT_EQ(script_->cacheNumber, 2u);
    EXPECT_EQ(script_->cacheArray, patches.data());
    EXPECT_EQ(script_->cacheFlags, 1u);
    // Set between the two calls, so the first caching call succeeds and the second is refused. The
    // refusal shows as false with the code in Error.
    script_->cacheResult = MMSYSERR_NOTSUPPORTED;
    EXPECT_FALSE(port.CacheDrumPatches(35, patches, 2)) << "no exception, only the result";
    EXPECT_EQ(script_->cacheNumber, 35u);
    EXPECT_EQ(port.Error(), int32_t(MMSYSERR_NOTSUPPORTED));

    EXPECT_EQ(port.DriverMidiMessage(0x800, -1, 5), -2) << "the result comes back unchanged";
    EXPECT_EQ(script_->rawDevice, 1u);
    EXPECT_EQ(script_->rawMessage, 0x800u);
    // Where DWORD_PTR has 64 bits, widening without the sign would give 0x00000000FFFFFFFF instead
    // of all bits set.
    EXPECT_EQ(script_->raw1, DWORD_PTR(intptr_t(-1))) << "widened with its sign";
    EXPECT_EQ(script_->raw2, DWORD_PTR(5));
    // Error still holds the code of the refused caching call, so a raw message neither stores its
    // own result there nor clears it.
    EXPECT_EQ(port.Error(), int32_t(MMSYSERR_NOTSUPPORTED)) << "Error untouched";
}

} // namespace
} // namespace sonvedra::testing
