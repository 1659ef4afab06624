#include "ui/MonitorExtras.h"

#include <QFileInfo>

#include "app/LatencyClock.h"
#include "app/SaveFile.h"
#include "midi/MidiType.h"
#include "ui/HandlerGuard.h"
#include "ui/UserChoices.h"
#include "ui/frmLatency.h"
#include "ui/frmMain.h"
#include "ui/frmSyxSend.h"

namespace sonvedra {

namespace {

const QString SyxFilter = QStringLiteral("Fichiers SysEx (*.syx);;Tous les fichiers (*)");
const QString TextFilter = QStringLiteral("Fichiers texte (*.txt);;Tous les fichiers (*)");

QString WithSuffix(const QString& path, const QString& suffix) {
    return QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + suffix : path;
}

} // namespace

void TfmMain::ConnectBeyondHandlers() {
    extras_ = new TMonitorExtras(*this);
    connect(ActToolsLatency, &QAction::triggered, extras_,
            [this] { extras_->ActToolsLatencyExecute(); });
    connect(ActToolsIntegrity, &QAction::triggered, extras_,
            [this] { extras_->ActToolsIntegrityExecute(); });
    connect(ActFileSendSyx, &QAction::triggered, extras_,
            [this] { extras_->ActFileSendSyxExecute(); });
    connect(ActFileSaveSysex, &QAction::triggered, extras_,
            [this] { extras_->ActFileSaveSysexExecute(); });
    connect(ActFileSaveLog, &QAction::triggered, extras_,
            [this] { extras_->ActFileSaveLogExecute(); });
}

TMonitorExtras::TMonitorExtras(TfmMain& window) : QObject(&window), FWindow(window) {
    for (int input = 1; input <= 2; ++input) {
        QTimer& timer = FTempoClear[std::size_t(input - 1)];
        timer.setSingleShot(true);
        timer.setInterval(TempoClearMs);
        connect(&timer, &QTimer::timeout, this, [this, input] { ClearTempo(input); });
        TempoLabel(input)->clear();
        FTempoHint[std::size_t(input - 1)] = TempoLabel(input)->toolTip();
    }
}

QLabel* TMonitorExtras::TempoLabel(int input) const {
    return input == 1 ? FWindow.lblMidiIn1Tempo : FWindow.lblMidiIn2Tempo;
}

// ---- Received events ----------------------------------------------------------------------

void TMonitorExtras::EventTaken(int input, const TMyMidiEvent& event) noexcept {
    const int64_t takenUs = LatencyReceiveTimeUs(event.ArrivalUs);
    if (FIntegrity) FIntegrity->EventTaken(input, event); // every kind, sysex and clock too
    Guarded([&] {
        if (event.IsSysex()) {
            FSysex.Add(event.Sysex, event.SysexLength);
            return;
        }
        if (event.MidiMessage == MIDI_TIMINGCLOCK) {
            ClockTick(input, event);
            return;
        }
        if (FLatency)
            FLatency->MessageTaken(input, event.MidiMessage, event.Data1, event.Data2, takenUs);
    });
}

void TMonitorExtras::LogCleared() noexcept {
    Guarded([this] { FSysex.Clear(); });
}

void TMonitorExtras::ClockTick(int input, const TMyMidiEvent& event) {
    // The event's own time stamp: taken by the input as the byte arrived, not when the
    // window got round to it.
    // Its arrival in microseconds where the service tells it (JACK: its frame), else its
    // millisecond stamp.
    TClockTempoMeter& meter = FMeters[std::size_t(input - 1)];
    meter.Tick(event.ArrivalUs != 0 ? event.ArrivalUs : int64_t(uint32_t(event.Time)) * 1000);
    const QString jitter = meter.JitterText();
    TempoLabel(input)->setText(jitter.isEmpty() ? meter.Text()
                                                : meter.Text() + QLatin1Char(' ') + jitter);
    const QString& hint = FTempoHint[std::size_t(input - 1)];
    const QString most = meter.JitterHint();
    TempoLabel(input)->setToolTip(most.isEmpty() ? hint : hint + QLatin1Char('\n') + most);
    FTempoClear[std::size_t(input - 1)].start();
}

void TMonitorExtras::ClearTempo(int input) noexcept {
    Guarded([&] {
        FMeters[std::size_t(input - 1)].Clear();
        TempoLabel(input)->clear();
        TempoLabel(input)->setToolTip(FTempoHint[std::size_t(input - 1)]);
    });
}

// ---- Menu commands ------------------------------------------------------------------------

void TMonitorExtras::ActToolsLatencyExecute() noexcept {
    Guarded([this] {
        if (!FLatency) FLatency = new TfmLatency(&FWindow);
        FLatency->show();
        FLatency->raise();
        FLatency->activateWindow();
    });
}

void TMonitorExtras::ActToolsIntegrityExecute() noexcept {
    Guarded([this] {
        // The test's messages show in the log as any sent, unless the log is switched off.
        if (!FIntegrity)
            FIntegrity =
                new TfmIntegrity(&FWindow, [this] { return !FWindow.cbLogDisabled->isChecked(); });
        FIntegrity->show();
        FIntegrity->raise();
        FIntegrity->activateWindow();
    });
}

void TMonitorExtras::ActFileSendSyxExecute() noexcept {
    Guarded([this] {
        const QString title = QStringLiteral("Envoyer un fichier SysEx");
        const QString path = ChooseFile()(&FWindow, TFileChoice::Open, title, SyxFilter);
        if (path.isEmpty()) return;
        TSyxReadResult read = ReadSyxFile(path);
        if (!read.Ok()) {
            ShowError()(&FWindow, title, read.Error); // names the offset of the fault
            return;
        }
        auto* dialog = new TfmSyxSend(path, std::move(read.Messages), &FWindow);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->show();
    });
}

void TMonitorExtras::ActFileSaveSysexExecute() noexcept {
    Guarded([this] {
        const QString title = QStringLiteral("Enregistrer les SysEx reçus");
        QString caption = title;
        if (FSysex.DroppedCount() > 0)
            caption +=
                QStringLiteral(" (les %1 plus anciens, au-delà de 16 Mio, ne sont plus gardés)")
                    .arg(FSysex.DroppedCount());
        const QString chosen = ChooseFile()(&FWindow, TFileChoice::Save, caption, SyxFilter);
        if (chosen.isEmpty()) return;
        QString error;
        if (!WriteSyxFile(WithSuffix(chosen, QStringLiteral("syx")), FSysex.MessageList(), &error))
            ShowError()(&FWindow, title, error);
    });
}

void TMonitorExtras::ActFileSaveLogExecute() noexcept {
    Guarded([this] {
        const QString title = QStringLiteral("Enregistrer le journal");
        const QString chosen = ChooseFile()(&FWindow, TFileChoice::Save, title, TextFilter);
        if (chosen.isEmpty()) return;
        FWindow.FlushLog();
        const QString text = FWindow.MemoLog->toPlainText();
        const QStringList lines = text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
        QString error;
        if (!SaveTextLines(WithSuffix(chosen, QStringLiteral("txt")), lines, &error))
            ShowError()(&FWindow, title, error);
    });
}

} // namespace sonvedra
