// The port registry: device lists, opening and closing with their labels, selection, the
// settle delay and the end of the run.
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <optional>

#include "FakeMainView.h"

using namespace sonvedra;
using namespace sonvedra::testing;
using platform::MMSYSERR_ALLOCATED;
using platform::MMSYSERR_ERROR;

namespace {

using Entry = FakeMainView::Entry;
constexpr auto In1 = TPortKind::MidiIn1;
constexpr auto In2 = TPortKind::MidiIn2;
constexpr auto Out = TPortKind::MidiOut;
// The fake window keeps one array element per port kind, indexed by the enum's value.
std::size_t At(TPortKind k) { return FakeMainView::At(k); }

// There is no SetUp here, so each test chooses its own devices and decides when the lists are
// filled. The fixture's TearDown still frees the ports.
class PortListTest : public RegistryFixture {};

TEST_F(PortListTest, ListsFollowTheDevicesPresent) {
    struct Case {
        std::vector<std::string> inputs, outputs;
        // Positions in the list, with -1 for no selection.
        int in1Selected, in2Selected, outSelected;
        QStringList notices;
    };
    // Input 1 takes the first device and input 2 the second, so with a single device input 2 has
    // no selection. With no devices there is one notice for each direction, not one for each port.
    const Case cases[] = {
        {{}, {}, -1, -1, -1, {"Aucun port MIDI In trouvé !", "Aucun port MIDI Out trouvé !"}},
        {{"Keys"}, {"Synth"}, 0, -1, 0, {}},
        {{"Keys", "Pads", "Drums"}, {"Synth", "Sampler"}, 0, 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs.size());
        StartWith(c.inputs, c.outputs);
        // The stale entry must be gone after the fill: were the list not cleared first, it would
        // still stand before the devices and the comparison below would fail.
        view.lists[At(In1)] = {{"<aucun port MIDI IN trouvé !>", 99}}; // the design's entry
        FillPortLists();

        std::vector<Entry> inputs, outputs;
        // An entry's id is its device number. It equals the position here only because no device
        // is skipped.
        for (uint32_t i = 0; i < c.inputs.size(); ++i)
            inputs.push_back({QString::fromStdString(c.inputs[i]), i});
        for (uint32_t i = 0; i < c.outputs.size(); ++i)
            outputs.push_back({QString::fromStdString(c.outputs[i]), i});
        EXPECT_EQ(view.lists[At(In1)], inputs);
        EXPECT_EQ(view.lists[At(In2)], inputs);
        EXPECT_EQ(view.lists[At(Out)], outputs);
        EXPECT_EQ(view.selected[At(In1)], c.in1Selected);
        EXPECT_EQ(view.selected[At(In2)], c.in2Selected);
        EXPECT_EQ(view.selected[At(Out)], c.outSelected);
        EXPECT_EQ(view.notices, c.notices);
        EXPECT_EQ(view.busyDepth, 0) << "the normal cursor comes back";
        // The events are connected whether or not devices were found.
        EXPECT_TRUE(MidiInPorts[1]->OnMidiInput());
        EXPECT_TRUE(MidiInPorts[2]->OnMidiInput());
        EXPECT_TRUE(MidiInPorts[1]->OnOverflow());
        EXPECT_TRUE(MidiInPorts[2]->OnOverflow());
        // Called by hand so that the next case starts without the old ports and service. The
        // framework calls it once more after the test body, so it has to work when nothing is left
        // to free.
        TearDown();
        // Replaced in place, so that notices and selections of one case do not count in the next.
        view = FakeMainView{};
    }
}

// The settings are read straight after the ports are created, before a list is filled or a port
// opened.
TEST_F(PortListTest, InputPortsGetTheirSettings) {
    StartWith({"Keys"}, {"Synth"});
    for (int n : {1, 2}) {
        TMidiInput* port = MidiInPorts[n];
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Capacity(), 4095);
        EXPECT_EQ(port->SysexBufferCount(), 16);
        EXPECT_EQ(port->SysexBufferSize(), 63999);
        EXPECT_EQ(port->FilteredMessages(), msgActiveSensing);
    }
    // Slots are numbered from 1: inputs use 1 and 2, the output uses 1, and the neighbouring slots
    // stay null.
    EXPECT_NE(MidiOutPorts[1], nullptr);
    EXPECT_EQ(MidiInPorts[0], nullptr);
    EXPECT_EQ(MidiInPorts[3], nullptr);
    EXPECT_EQ(MidiOutPorts[2], nullptr);
}

// A device whose description cannot be read is left out; every other entry still opens the
// device it names.
TEST_F(PortListTest, UnreadableInputIsLeftOutAndEntriesKeepTheirDevices) {
    StartWith({"Keys", "Pads", "Drums"}, {"Synth"});
    // Planted after StartWith, because creating the ports reads a description too and would use up
    // the single failure.
    script->Fail("midiInGetDevCaps", MMSYSERR_ERROR, 1); // the first device of the walk
    FillPortLists();
    // The remaining entries keep device numbers 1 and 2 although they now stand at positions 0 and
    // 1.
    const std::vector<Entry> expected{{"Pads", 1}, {"Drums", 2}};
    EXPECT_EQ(view.lists[At(In1)], expected);

    // Position 1 holds "Drums" with id 2. Taking the position for the device number would open
    // "Pads" instead.
    const Entry chosen = view.lists[At(In2)][1];
    SelectMidiInDevice(2, chosen.id);
    OpenMidiIn(2);
    EXPECT_EQ(MidiInPorts[2]->DeviceID(), 2u);
    EXPECT_EQ(QString::fromStdString(MidiInPorts[2]->ProductName()), chosen.name);
    EXPECT_EQ(MidiInPorts[2]->State(), MidiInputState::misOpen);
}

// The failure strikes the first output, and "Sampler" is not listed after it. The exception leaves
// before the output event is connected, yet the busy cursor is still taken back.
TEST_F(PortListTest, OutputListingFailureStopsTheOutputListAndIsPassedOn) {
    StartWith({"Keys"}, {"Synth", "Sampler"});
    script->Fail("midiOutGetDevCaps", MMSYSERR_ERROR, 1);
    EXPECT_ANY_THROW(FillPortLists());
    EXPECT_EQ(view.lists[At(In1)].size(), 1u) << "the inputs were listed first";
    EXPECT_TRUE(view.lists[At(Out)].empty());
    EXPECT_FALSE(MidiOutPorts[1]->OnMidiOutput());
    EXPECT_EQ(view.busyDepth, 0);
}

// Repeats the steps of StartWith by hand, because the failure has to be planted between installing
// the service and creating the ports.
TEST_F(PortListTest, MissingPortObjectsAreReported) {
    // Creating input 1 reads device 0's description; make that fail.
    auto service = std::make_unique<ScriptService>(std::vector<std::string>{"Keys", "Pads"},
                                                   std::vector<std::string>{"Synth"});
    // Taken before the move below, which hands ownership to the scoped service.
    script = service.get();
    scoped = std::make_unique<ScopedService>(std::move(service));
    ResetAppState();
    script->Fail("midiInGetDevCaps", MMSYSERR_ERROR, 1);
    CreatePorts();
    SetMainView(&view);
    ASSERT_EQ(MidiInPorts[1], nullptr);
    ASSERT_NE(MidiInPorts[2], nullptr);

    FillPortLists();
    EXPECT_EQ(view.notices, QStringList{"MIDI IN 1 : Aucun port trouvé !"});
    // Both input lists stay empty, even though input 2 exists and "Pads" is present.
    EXPECT_TRUE(view.lists[At(In1)].empty());
    EXPECT_TRUE(view.lists[At(In2)].empty());
    EXPECT_FALSE(MidiInPorts[2]->OnMidiInput()) << "no input events without input 1";

    // Operations on the empty slot do nothing.
    OpenMidiIn(1);
    SelectMidiInDevice(1, 0);
    CloseMidiIn(1);
    EXPECT_FALSE(view.Lime(In1));
}

class PortOpenTest : public RegistryFixture {
protected:
    void SetUp() override {
        StartWith({"Keys", "Pads"}, {"Synth", "Sampler"});
        FillPortLists();
    }
};

TEST_F(PortOpenTest, LabelsShowEachPortsState) {
    OpenMidiIn(1);
    // The fake records each colour set since SetUp, so this also proves that no other change of
    // colour came before or between.
    EXPECT_EQ(view.colours[At(In1)], (std::vector<bool>{false, true})) << "red, then lime";
    EXPECT_EQ(view.hints[At(In1)], "Port MidiIn1 ouvert");
    OpenMidiIn(2);
    EXPECT_TRUE(view.Lime(In2));
    EXPECT_EQ(view.hints[At(In2)], "Port MidiIn2 ouvert");
    OpenMidiOut(1);
    EXPECT_TRUE(view.Lime(Out));
    EXPECT_EQ(view.hints[At(Out)], "Port MidiOut ouvert");
    EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosOpen);

    CloseMidiIn(1);
    EXPECT_FALSE(view.Lime(In1));
    EXPECT_EQ(view.hints[At(In1)], "Port MidiIn1 fermé");
    EXPECT_EQ(MidiInPorts[1]->State(), MidiInputState::misClosed);
    CloseMidiIn(2);
    EXPECT_EQ(view.hints[At(In2)], "Port MidiIn2 fermé");
    CloseMidiOut(1);
    EXPECT_FALSE(view.Lime(Out));
    EXPECT_EQ(view.hints[At(Out)], "Port MidiOut fermé");
    EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosClosed);
}

// The other tests run without the settle delay; this one keeps the program's own.
TEST_F(PortOpenTest, AnOpenLetsTheDeviceSettleWhileTheWindowLives) {
    // The delay is a global shared with the other tests, so it is put back as soon as the time has
    // been read.
    const uint32_t saved = PortSettleMs;
    PortSettleMs = DefaultPortSettleMs;
    bool handled = false;
    // The timer can fire only if events are handled inside OpenMidiOut, since nothing else runs
    // the event loop before the flag is checked.
    QTimer::singleShot(10, [&] { handled = true; });
    QElapsedTimer clock;
    clock.start();
    OpenMidiOut(1);
    const qint64 elapsed = clock.elapsed();
    PortSettleMs = saved;
    EXPECT_GE(elapsed, qint64(DefaultPortSettleMs));
    EXPECT_TRUE(handled) << "events are handled during the settle delay";
    EXPECT_TRUE(view.Lime(Out));
}

TEST_F(PortOpenTest, FailedOpensLeaveTheLabelRed) {
    OpenMidiIn(1);
    CloseMidiIn(1);
    // The close above already wrote its own hint. A planted text tells a hint left alone from one
    // written again with the same words.
    view.hints[At(In1)] = "previous";
    script->Fail("midiInOpen", MMSYSERR_ALLOCATED, 1);
    OpenMidiIn(1);
    EXPECT_FALSE(view.Lime(In1));
    EXPECT_EQ(view.hints[At(In1)], "previous") << "an input keeps its previous hint";
    EXPECT_EQ(MidiInPorts[1]->State(), MidiInputState::misClosed);

    // The output differs from the inputs: a failed open replaces the planted text with the closed
    // hint.
    view.hints[At(Out)] = "previous";
    script->Fail("midiOutOpen", MMSYSERR_ALLOCATED, 1); // device in use
    OpenMidiOut(1);
    EXPECT_FALSE(view.Lime(Out));
    EXPECT_EQ(view.hints[At(Out)], "Port MidiOut fermé");
}

TEST_F(PortOpenTest, SelectionIsRefusedBeyondTheLastDeviceAndWhileOpen) {
    SelectMidiInDevice(2, 1);
    EXPECT_EQ(MidiInPorts[2]->DeviceID(), 1u);
    // Devices are numbered 0 and 1. Number 7 lies far outside and 2, tried on the output, is the
    // first invalid one; a refused choice leaves the former device in place.
    SelectMidiInDevice(2, 7);
    EXPECT_EQ(MidiInPorts[2]->DeviceID(), 1u);
    SelectMidiOutDevice(1, 1);
    SelectMidiOutDevice(1, 2);
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 1u);

    OpenMidiOut(1);
    SelectMidiOutDevice(1, 0);
    EXPECT_EQ(MidiOutPorts[1]->DeviceID(), 1u) << "an open port keeps its device";
    SelectMidiInDevice(3, 0); // no such slot: nothing happens
}

TEST_F(PortOpenTest, PortEventsReachTheCurrentWindow) {
    SelectMidiInDevice(1, 0);
    SelectMidiInDevice(2, 1);
    OpenMidiIn(1);
    OpenMidiIn(2);
    script->Inject(0, {0x90, 0x3C, 0x40});
    script->Inject(1, {0xB0, 0x01, 0x02});
    script->WaitInjected();
    EXPECT_TRUE(PumpUntil([&] { return view.midiInputs[0] > 0 && view.midiInputs[1] > 0; }));

    // Without a window the events go nowhere.
    SetMainView(nullptr);
    // Remembered rather than assumed to be 1, as the wait above only asks for at least one event.
    const int before = view.midiInputs[0];
    script->Inject(0, {0x80, 0x3C, 0x40});
    script->WaitInjected();
    QCoreApplication::processEvents();
    // The fake window empties the queue in its input handler. With no window the message stays
    // queued, so a count above zero proves that it reached the port.
    EXPECT_TRUE(PumpUntil([&] { return MidiInPorts[1]->MessageCount() > 0; }));
    EXPECT_EQ(view.midiInputs[0], before);
}

TEST_F(PortOpenTest, ProgramEndClosesEverythingAndLeavesTheWindowAlone) {
    OpenMidiIn(1);
    OpenMidiIn(2);
    OpenMidiOut(1);
    // Copies taken while the ports are open: an ordinary close would turn the labels red and
    // rewrite the hints, which the end of the run must not do.
    const auto colours = view.colours;
    const auto hints = view.hints;
    // TearDown calls this again, over slots that are already null.
    FreePorts();
    EXPECT_TRUE(PortsShuttingDown);
    EXPECT_EQ(MidiInPorts[1], nullptr);
    EXPECT_EQ(MidiInPorts[2], nullptr);
    EXPECT_EQ(MidiOutPorts[1], nullptr);
    EXPECT_EQ(view.colours, colours);
    EXPECT_EQ(view.hints, hints);
    EXPECT_EQ(script->CallCount("midiInClose"), 2);
    EXPECT_EQ(script->CallCount("midiOutClose"), 1);
}

TEST_F(PortOpenTest, DevicesThatGoAwayTurnTheirLabelsRedWithinASecondAndSendsFail) {
    SelectMidiInDevice(1, 0);
    SelectMidiOutDevice(1, 0);
    OpenMidiIn(1);
    OpenMidiOut(1);
    ASSERT_TRUE(view.Lime(In1) && view.Lime(Out));
    QElapsedTimer clock;
    clock.start();
    // The first argument is true for an input and false for an output; the second is the device
    // number.
    script->Unplug(true, 0);
    script->Unplug(false, 0);
    ASSERT_TRUE(PumpUntil([&] { return !view.Lime(In1) && !view.Lime(Out); }));
    // PumpUntil waits up to ten seconds, so the one-second limit needs its own check.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(view.hints[At(In1)], "Port MidiIn1 fermé");
    EXPECT_EQ(view.hints[At(Out)], "Port MidiOut fermé");
    EXPECT_EQ(MidiInPorts[1]->State(), MidiInputState::misClosed);
    EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosClosed);
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    EXPECT_THROW(SendMidiMessage(1, note, 3, true), EMidiOutputError);
    // The refused message is not counted as sent.
    EXPECT_EQ(MidiOutCount, 0);

    // Back again: choosing it opens it.
    script->Plug(true, 0);
    script->Plug(false, 0);
    SelectMidiInDevice(1, 0);
    OpenMidiIn(1);
    OpenMidiOut(1);
    EXPECT_TRUE(view.Lime(In1) && view.Lime(Out));
}

TEST_F(PortOpenTest, AnOpenedListShowsTheDevicesPresentNowAndKeepsTheChoice) {
    SelectMidiInDevice(1, 1);
    OpenMidiIn(1); // an open port cannot serve to walk the devices: the list must not care
    const std::vector<Entry> both = {{"Keys", 0}, {"Pads", 1}};
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<Entry> listed;
        int selected;
    };
    // The steps run in order on the same service, each building on the devices the one before
    // left.
    const Step steps[] = {
        {"nothing changed", [] {}, both, 1},
        {"the other device goes", [&] { script->Unplug(true, 0); }, {{"Pads", 1}}, 0},
        {"the chosen device goes", [&] { script->Unplug(true, 1); }, {}, -1},
        {"both come back, numbers kept",
         [&] {
             script->Plug(true, 0);
             script->Plug(true, 1);
         },
         both, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The second argument is a device number, not a position. When "Keys" goes, device 1 moves
        // to position 0 and the selection follows it; when it is absent the selection is -1.
        RefreshDeviceList(In1, 1u);
        EXPECT_EQ(view.lists[At(In1)], step.listed);
        EXPECT_EQ(view.selected[At(In1)], step.selected);
        EXPECT_EQ(view.busyDepth, 0);
    }
    // The output list the same way, with nothing chosen.
    script->Unplug(false, 1);
    OpenMidiOut(1);
    RefreshDeviceList(Out, std::nullopt);
    EXPECT_EQ(view.lists[At(Out)], (std::vector<Entry>{{"Synth", 0}}));
    EXPECT_EQ(view.selected[At(Out)], -1);
}

TEST_F(PortOpenTest, TransportLossesLightTheErrorAndAreCountedPerInput) {
    SelectMidiInDevice(1, 0);
    SelectMidiInDevice(2, 1);
    OpenMidiIn(1);
    OpenMidiIn(2);
    EXPECT_EQ(TransportLossHint(),
              "Pertes signalées par le transport MIDI (xruns) — MIDI In 1 : 0, MIDI In 2 : 0");
    // Losses add up across reports: 3 and 1 make 4 for device 0, which input 1 reads.
    script->InjectLoss(0, 3);
    script->InjectLoss(0, 1);
    script->WaitInjected();
    ASSERT_TRUE(PumpUntil([&] { return MidiInPorts[1]->TransportLosses() == 4; }));
    EXPECT_GE(view.overflows[0], 1) << "told like an overflow";
    EXPECT_EQ(view.overflows[1], 0);
    EXPECT_EQ(TransportLossHint(),
              "Pertes signalées par le transport MIDI (xruns) — MIDI In 1 : 4, MIDI In 2 : 0");
}

TEST_F(PortOpenTest, AnOutputWhoseCloseIsRefusedIsCutAndClosedSoASwitchReachesTheNewDevice) {
    SelectMidiOutDevice(1, 0);
    OpenMidiOut(1);
    // Refused once only. The port has to end up closed all the same, because an open port refuses
    // a new device and the note below would go to the old one.
    script->Fail("midiOutClose", platform::MIDIERR_STILLPLAYING, 1); // a block still playing
    CloseMidiOut(1);
    EXPECT_EQ(script->CallCount("midiOutReset"), 1) << "what was playing is cut";
    EXPECT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosClosed);
    EXPECT_EQ(view.hints[At(Out)], "Port MidiOut fermé");
    EXPECT_FALSE(MidiOutPorts[1]->FullResetOnClose()) << "the port's own setting is kept";
    SelectMidiOutDevice(1, 1);
    OpenMidiOut(1);
    EXPECT_TRUE(view.Lime(Out));
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    SendMidiMessage(1, note, 3, false);
    EXPECT_EQ(script->Sent(1), (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x40}}));
    EXPECT_EQ(script->Sent(0).size(), 16u) << "the old device got the reset's notes off alone";
}

} // namespace
