// Any byte stream a device may send, cut into events anywhere (as a JACK period or a driver
// read cuts it), through the scriptable service into an open input and the receive log.
//
// Input as in InputRoad.h; its settings byte chooses the port's receive buffers and ring.
//
// The port's events are checked against the same stream parsed whole: the short messages in
// order, and the system-exclusive bytes end to end. With no overflow and enough buffers they
// must be equal; otherwise what arrived must still be found, in order, in what was sent.
#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "InputRoad.h"
#include "app/LogLines.h"
#include "midi/MidiIn.h"
#include "support/ScriptService.h"

using namespace sonvedra;
using namespace sonvedra::fuzzing;

namespace {

struct Fixture {
    sonvedra::testing::ScriptService* script = nullptr;
    std::unique_ptr<sonvedra::testing::ScopedService> scoped;
    std::unique_ptr<TMidiInput> port;
    Stream got;
    int overflows = 0;
    int32_t lastTime = 0;
    bool timeWentBack = false;
    int blocks = 0; // long events taken since this was last cleared

    Fixture() {
        script = new sonvedra::testing::ScriptService({"In"}, {});
        scoped = std::make_unique<sonvedra::testing::ScopedService>(
            std::unique_ptr<platform::MidiService>(script));
        port = std::make_unique<TMidiInput>();
        port->SetFilteredMessages(0);
        port->SetOnMidiInput([this](TMidiIO*) { Drain(); });
        port->SetOnOverflow([this](TMidiIO*) { ++overflows; });
    }

    void Drain() {
        while (auto event = port->GetMidiEvent())
            Take(*event);
    }

    void Take(const TMyMidiEvent& e) {
        if (e.Time < lastTime) timeWentBack = true;
        lastTime = e.Time;
        const QString line = LogLine(TReceivedLine{1, &e});
        Check(!line.isEmpty());
        const std::vector<uint8_t> shown = LineBytes(line);
        if (e.MidiMessage == MIDI_BEGINSYSEX) {
            Check(e.SysexLength >= 1 && e.SysexLength <= port->SysexBufferSize());
            Check((e.Sysex != nullptr) == (e.SysexLength > 0));
            ++blocks;
            got.sysex.insert(got.sysex.end(), e.Sysex, e.Sysex + e.SysexLength);
            // The line shows the block's first bytes, with at most an F7 of its own after.
            const std::size_t even = std::min<std::size_t>(e.SysexLength - e.SysexLength % 2, 500);
            Check(shown.size() == even || (shown.size() == even + 1 && shown.back() == 0xF7));
            Check(std::equal(e.Sysex, e.Sysex + even, shown.begin()));
            return;
        }
        Check(e.MidiMessage >= 0x80 && e.Data1 < 0x80 && e.Data2 < 0x80);
        const int length = ShortMessageLength(e.MidiMessage);
        const uint8_t wire[3] = {e.MidiMessage, e.Data1, e.Data2};
        Check(shown == std::vector<uint8_t>(wire, wire + length));
        got.shorts.push_back(PackShortMessage(e.MidiMessage, e.Data1, e.Data2));
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture; // lives for the run: the service has threads
    return *fixture;
}

constexpr uint16_t BufferSizes[] = {1, 3, 16, 4096};
constexpr uint16_t BufferCounts[] = {1, 2, 4, 16};
constexpr uint16_t Capacities[] = {1, 5, 64, 1024};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputCuts input;
    if (!input.Read(data, size)) return 0;
    const uint8_t config = input.settings;
    const uint8_t* stream = input.stream;
    const std::size_t streamSize = input.streamSize;

    Fixture& f = Shared();
    TMidiInput& port = *f.port;
    const uint16_t bufferCount = BufferCounts[(config >> 2) & 3];
    port.SetSysexBufferSize(BufferSizes[config & 3]);
    port.SetSysexBufferCount(bufferCount);
    port.SetCapacity(Capacities[(config >> 4) & 3]);
    f.got = {};
    f.overflows = 0;
    f.lastTime = 0;
    f.timeWentBack = false;
    port.OpenAndStart();
    const uint64_t lossesBefore = port.TransportLosses();

    // Each event is handled before the next arrives, as the window does between periods.
    bool buffersMayRunOut = false;
    int lossReports = 0;
    input.Each([&](const uint8_t* bytes, std::size_t count, bool loss) {
        f.script->Inject(0, std::vector<uint8_t>(bytes, bytes + count));
        if (loss) {
            f.script->InjectLoss(0, 1);
            ++lossReports;
        }
        f.script->WaitInjected();
        f.blocks = 0;
        port.Handle()->ProcessPending();
        Check(port.MessageCount() == 0); // every stored event was announced
        // A block finds no buffer only once every buffer was taken within one event.
        if (f.blocks + 1 >= bufferCount) buffersMayRunOut = true;
    });
    Check(!::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed());
    Check(!f.timeWentBack);

    const Stream sent = ParseWhole(stream, streamSize);

    const bool ringOverflowed = f.overflows > lossReports;
    // A system-exclusive tail that found no free buffer is reported as a loss too.
    const uint64_t transportLosses = port.TransportLosses() - lossesBefore;
    Check(transportLosses >= uint64_t(lossReports));
    if (!buffersMayRunOut && !ringOverflowed) Check(transportLosses == uint64_t(lossReports));
    Check(IsSubsequence(f.got.shorts, sent.shorts));
    Check(IsSubsequence(f.got.sysex, sent.sysex));
    if (!ringOverflowed) Check(f.got.shorts == sent.shorts);
    // The last block may still sit in its buffer, unfinished.
    if (!ringOverflowed && !buffersMayRunOut)
        Check(std::equal(f.got.sysex.begin(), f.got.sysex.end(), sent.sysex.begin()) &&
              sent.sysex.size() - f.got.sysex.size() < port.SysexBufferSize());
    port.StopAndClose();
    return 0;
}
