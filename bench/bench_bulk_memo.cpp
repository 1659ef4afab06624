// The bulk sender's list of sent lines (Memo1) as it fills to its bound: the heap it holds at
// 10,000 lines and when full, and the cost of an event (its send, its line in the main log,
// its line in the list) while the list fills and once it is full (each new line then drops the
// oldest). An endless Program Change run through the bulk window (no waits between Program
// Changes) onto the loopback output, main window hidden, bulk window shown.
//
//   bench_bulk_memo
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <memory>

#include "app/AppState.h"
#include "app/uComm.h"
#include "midi/MidiOut.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "ui/frmMain.h"
#include "ui/frmSendBulk.h"

using namespace sonvedra;
using namespace sonvedra::platform;

namespace {

constexpr int Measured = 20000; // lines timed while filling, and again once full

// In use on the heap, blocks the allocator maps on their own (large arrays) included.
double HeapMB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    std::vector<std::unique_ptr<MidiBackend>> backends;
    backends.push_back(CreateLoopbackBackend());
    InstallService(std::make_unique<DeviceService>(std::move(backends)));
    CreatePorts();
    int status = 0;
    {
        TfmMain main(folder.path() + QStringLiteral("/bench"));
        TfmSendBulk bulk(main);
        CloseMidiIn(1);
        CloseMidiIn(2);
        main.hide();
        bulk.show();
        if (!MidiOutPorts[1] || MidiOutPorts[1]->State() != MidiOutputState::mosOpen) {
            std::fprintf(stderr, "loopback output not available\n");
            return 1;
        }
        auto* memo = bulk.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        const int bound = memo->maximumBlockCount();
        bulk.findChild<QRadioButton*>(QStringLiteral("rbProgramChange"))->setChecked(true);
        bulk.findChild<QCheckBox*>(QStringLiteral("cbLoopInfinite"))->setChecked(true);
        QCoreApplication::processEvents();

        const double heapEmpty = HeapMB();
        double heapAt10k = 0, heapFull = 0;
        double fillingUs = 0, fullUs = 0;
        QElapsedTimer clock;
        int lines = 0; // written so far
        int fullAt = -1;
        bool stopping = false;
        QObject::connect(memo, &QPlainTextEdit::textChanged, &bulk, [&] {
            ++lines;
            if (lines == 1) clock.start();
            if (lines == 1 + Measured) fillingUs = double(clock.nsecsElapsed()) / 1e3 / Measured;
            if (lines == 10000) heapAt10k = HeapMB();
            if (fullAt < 0 && memo->document()->blockCount() >= bound) {
                fullAt = lines;
                heapFull = HeapMB();
                clock.restart();
            }
            if (fullAt > 0 && lines == fullAt + Measured && !stopping) {
                fullUs = double(clock.nsecsElapsed()) / 1e3 / Measured;
                stopping = true;
                QTimer::singleShot(0, &bulk, [&] {
                    bulk.findChild<QPushButton*>(QStringLiteral("btnSendBulkStop"))->click();
                });
            }
        });
        bulk.findChild<QPushButton*>(QStringLiteral("btnSendBulkStart"))->click();
        if (!stopping) {
            std::fprintf(stderr, "the run ended before the list was full\n");
            status = 1;
        } else {
            const double perLineBytes = (heapFull - heapEmpty) * 1e6 / bound;
            std::printf("bulk list heap %.1f MB at 10000 lines, %.1f MB full at %d lines (%.0f "
                        "bytes a line); event cost %.1f us while filling, %.1f us once full "
                        "(Program Change run via the bulk window to the loopback output, main "
                        "window hidden, bulk window shown, %d lines timed each)\n",
                        heapAt10k - heapEmpty, heapFull - heapEmpty, bound, perLineBytes, fillingUs,
                        fullUs, Measured);
        }
    }
    FreePorts();
    return status;
}
