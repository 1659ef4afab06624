// Any byte stream a device may send, cut into events anywhere, received by the main window
// on input 1 (over the scriptable service, Qt's offscreen platform): the log and the input
// counter must stay consistent with what the stream carries.
//
// Input as in InputRoad.h; its settings byte ticks the boxes that hide Control Change (bit 0)
// and Program Change (bit 1) lines and the filters of active sensing (bit 2) and the clock
// (bit 3), and chooses the log's line limit (bits 4-5).
#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "InputRoad.h"
#include "app/AppState.h"
#include "app/uComm.h"
#include "app/uUserPrefs.h"
#include "midi/MidiIn.h"
#include "midi/MidiType.h"
#include "support/ScriptService.h"
#include "ui/frmMain.h"

using namespace sonvedra;
using namespace sonvedra::fuzzing;

namespace {

struct Fixture {
    QTemporaryDir folder;
    sonvedra::testing::ScriptService* script = nullptr;
    std::unique_ptr<sonvedra::testing::ScopedService> scoped;
    std::unique_ptr<TfmMain> window;
    // The window's controls that the input sets, and its log.
    QCheckBox* hideCC = nullptr;
    QCheckBox* hidePC = nullptr;
    QCheckBox* filterAS = nullptr;
    QCheckBox* filterClock = nullptr;
    QSpinBox* lineLimit = nullptr;
    QPlainTextEdit* log = nullptr;

    Fixture() {
        script = new sonvedra::testing::ScriptService({"In"}, {"Out"});
        scoped = std::make_unique<sonvedra::testing::ScopedService>(
            std::unique_ptr<platform::MidiService>(script));
        PortSettleMs = 0;
        CreatePorts();
        window = std::make_unique<TfmMain>(folder.filePath(QStringLiteral("sonvedra")));
        hideCC = window->findChild<QCheckBox*>(QStringLiteral("cbMidiInFilterCC"));
        hidePC = window->findChild<QCheckBox*>(QStringLiteral("cbMidiInFilterPC"));
        filterAS = window->findChild<QCheckBox*>(QStringLiteral("cbMidiInFilterActiveSensing"));
        filterClock = window->findChild<QCheckBox*>(QStringLiteral("cbMidiInFilterTimeCode"));
        lineLimit = window->findChild<QSpinBox*>(QStringLiteral("seLogMaxEvents"));
        log = window->findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
        Check(hideCC && hidePC && filterAS && filterClock && lineLimit && log);
        SetInputsPaced(false); // every event is taken as it comes: the checks follow each one
        QCoreApplication::processEvents();
        Check(MidiInPorts[1] && MidiInPorts[1]->State() == MidiInputState::misOpen);
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture; // lives for the run: the service has threads
    return *fixture;
}

constexpr int LineLimits[] = {1, 3, 400, MaxLogMaxEvents};

QStringList LogLines(const QPlainTextEdit* memo) {
    const QString text = memo->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

// Until the window has taken every event stored for the port.
void Pump(TMidiInput& port) {
    // The wake-up of the port's notices is a socket: a few rounds see it.
    for (int round = 0; round < 100 && port.MessageCount() > 0; ++round)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    Check(port.MessageCount() == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputCuts input;
    if (!input.Read(data, size)) return 0;
    Fixture& f = Shared();
    TfmMain& w = *f.window;
    const bool hideCC = input.settings & 1, hidePC = input.settings & 2;
    const bool filterAS = input.settings & 4, filterClock = input.settings & 8;
    const int limit = LineLimits[(input.settings >> 4) & 3];
    f.hideCC->setChecked(hideCC);
    f.hidePC->setChecked(hidePC);
    f.filterAS->setChecked(filterAS);
    f.filterClock->setChecked(filterClock);
    f.lineLimit->setValue(limit);
    // Each input starts on a fresh stream: a stop hands back a block in progress, a start
    // forgets any message and running status left by the previous input.
    TMidiInput& port = *MidiInPorts[1];
    port.Stop();
    Pump(port);
    port.Start();
    w.FlushLog(); // received lines wait for the next frame; none may reach this input's log
    f.log->clear();
    const int32_t countBefore = MidiIn1Count;

    input.Each([&](const uint8_t* bytes, std::size_t count, bool loss) {
        f.script->Inject(0, std::vector<uint8_t>(bytes, bytes + count));
        if (loss) f.script->InjectLoss(0, 1);
        f.script->WaitInjected();
        Pump(port);
    });
    Check(!::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed());
    Check(port.State() == MidiInputState::misOpen);

    const int32_t taken = MidiIn1Count - countBefore;
    w.FlushLog(); // what the display shows once it has refreshed
    const QStringList lines = LogLines(f.log);
    Check(taken >= 0 && lines.size() <= std::min(taken, limit));
    if (!hideCC && !hidePC) Check(lines.size() == std::min(taken, limit));

    // What the stream carries past the filters, as log lines.
    std::vector<QString> expected;
    for (uint32_t word : ParseWhole(input.stream, input.streamSize).shorts) {
        const uint8_t s = ShortMessageStatus(word);
        if ((s == MIDI_ACTIVESENSING && filterAS) || (s == MIDI_TIMINGCLOCK && filterClock))
            continue;
        TMyMidiEvent e;
        e.MidiMessage = s;
        e.Data1 = ShortMessageData1(word);
        e.Data2 = ShortMessageData2(word);
        const QString line = LogLine(TReceivedLine{1, &e, hideCC, hidePC});
        if (!line.isEmpty()) expected.push_back(line);
    }
    std::vector<QString> shortLines;
    const QString tag = QStringLiteral("[MIDI-In1] - ");
    for (const QString& line : lines) {
        Check(line.startsWith(tag));
        const std::vector<uint8_t> bytes = LineBytes(line);
        // A one-byte block shows no byte: its odd last byte is never shown.
        if (line.contains(QLatin1String("(Sysex - "))) continue;
        Check(!bytes.empty() && bytes[0] != MIDI_BEGINSYSEX);
        shortLines.push_back(line);
    }
    Check(IsSubsequence(shortLines, expected));
    // The ring (1024 entries) cannot overflow within one event shorter than that: then no
    // line goes missing but the oldest ones past the limit.
    if (input.LongestEvent() < 1000) {
        Check(shortLines.size() <= expected.size());
        Check(std::equal(shortLines.rbegin(), shortLines.rend(), expected.rbegin()));
        if (taken <= limit) Check(shortLines.size() == expected.size());
    }
    return 0;
}
