#include "ui/frmIntegrity.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>

#include "app/IntegrityReport.h"
#include "app/SaveFile.h"
#include "ui/HandlerGuard.h"
#include "ui/UserChoices.h"

namespace sonvedra {

TfmIntegrity::TfmIntegrity(QWidget* parent, std::function<bool()> logged)
    : QWidget(parent, Qt::Window) {
    setupUi(this);
    FRunner.SetLogged(std::move(logged));
    connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
    connect(btnCopy, &QPushButton::clicked, this, [this] { btnCopyClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(rbByCount, &QRadioButton::toggled, this, [this](bool byCount) {
        seCount->setEnabled(byCount && !Running());
        seSeconds->setEnabled(!byCount && !Running());
    });
    connect(cbSysex, &QCheckBox::toggled, this,
            [this](bool on) { seSysexMax->setEnabled(on && !Running()); });
    connect(&FRunner, &TIntegrityRunner::Progress, this, [this] { ShowProgress(); });
    connect(&FRunner, &TIntegrityRunner::Finished, this, [this] { ShowEnd(); });
    ShowProgress();
}

TIntegritySettings TfmIntegrity::SettingsFromControls() const {
    TIntegritySettings s;
    s.Content =
        uint8_t((cbShort->isChecked() ? icShort : 0) | (cbRealTime->isChecked() ? icRealTime : 0) |
                (cbSysex->isChecked() ? icSysex : 0));
    s.SysexMax = uint16_t(seSysexMax->value());
    s.Pace = rbPaceMax->isChecked() ? TIntegrityPace::Maximum : TIntegrityPace::Cable;
    s.Count = uint32_t(seCount->value());
    s.Seconds = rbBySeconds->isChecked() ? uint32_t(seSeconds->value()) : 0;
    return s;
}

void TfmIntegrity::btnStartClick() noexcept {
    Guarded([this] {
        if (Running()) return;
        const TIntegritySettings s = SettingsFromControls();
        if (s.Content == 0) {
            lblStatus->setText(
                QStringLiteral("Rien à envoyer : cochez au moins un type de message."));
            return;
        }
        QString error;
        if (!FRunner.Start(s, cbInput->currentIndex() == 1 ? 2 : 1, &error)) {
            lblStatus->setText(QStringLiteral("Test impossible : ") + error);
            return;
        }
        lblStatus->setText(QStringLiteral("Test en cours…"));
        lblVerdict->clear();
        edReport->clear();
        ShowRunState();
        ShowProgress();
    });
}

void TfmIntegrity::btnStopClick() noexcept {
    Guarded([this] { FRunner.Stop(); });
}

void TfmIntegrity::btnCopyClick() noexcept {
    Guarded([this] {
        if (!FReport.isEmpty()) QGuiApplication::clipboard()->setText(FReport);
    });
}

void TfmIntegrity::btnSaveClick() noexcept {
    Guarded([this] {
        if (FReport.isEmpty()) return;
        const QString title = QStringLiteral("Enregistrer le rapport");
        QString path =
            ChooseFile()(this, TFileChoice::Save, title,
                         QStringLiteral("Fichiers texte (*.txt);;Tous les fichiers (*)"));
        if (path.isEmpty()) return;
        if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
        QString error;
        if (!SaveTextLines(path, FReport.split(QLatin1Char('\n')), &error))
            ShowError()(this, title, error);
    });
}

void TfmIntegrity::closeEvent(QCloseEvent* event) {
    btnStopClick(); // a hidden window sends nothing
    event->accept();
}

void TfmIntegrity::EventTaken(int input, const TMyMidiEvent& event) noexcept {
    FRunner.EventTaken(input, event);
}

void TfmIntegrity::ShowProgress() noexcept {
    Guarded([this] {
        const TIntegrityRun& run = FRunner.Run();
        const TIntegrityCounts& c = run.Counts();
        const TIntegritySettings& s = run.Plan().Settings();
        double done = 0;
        if (run.Planned() > 0)
            done = double(run.SentCount()) / run.Planned();
        else if (s.Seconds > 0)
            done = FRunner.ElapsedSeconds() / s.Seconds;
        if (run.State() == TIntegrityRun::TState::Finished) done = 1;
        pbRun->setValue(int(std::clamp(done, 0.0, 1.0) * pbRun->maximum()));
        const std::vector<TIntegritySample>& samples = run.Samples();
        // While it runs, the rate of the last second; at the end, the sustained rate.
        const double rate = FRunner.Running()
                                ? (samples.empty() ? 0 : samples.back().BytesPerSecond)
                                : FRunner.Result().BytesPerSecond;
        lblLive->setText(
            QStringLiteral("Envoyés : %1 messages, %2 octets — reçus : %3 messages, %4 octets — "
                           "débit : %5 octets/s (%6 % d'un câble)")
                .arg(c.Sent)
                .arg(c.SentBytes)
                .arg(c.Received)
                .arg(c.ReceivedBytes)
                .arg(QString::number(rate, 'f', 0))
                .arg(QString::number(100.0 * rate / TIntegritySettings::CableBytesPerSecond, 'f',
                                     1)));
        pnlPlot->SetSamples(samples);
    });
}

void TfmIntegrity::ShowEnd() noexcept {
    Guarded([this] {
        const TIntegrityResult result = FRunner.Result();
        FReport = IntegrityReportText(result);
        lblVerdict->setText(IntegrityVerdictLine(result));
        QFont bold = lblVerdict->font();
        bold.setBold(true);
        lblVerdict->setFont(bold);
        lblVerdict->setStyleSheet(result.Clean() ? QStringLiteral("color: #008000;")
                                                 : QStringLiteral("color: #C00000;"));
        // The report without its first line, which the verdict shows.
        edReport->setPlainText(FReport.section(QLatin1Char('\n'), 1));
        lblStatus->setText(result.Stopped ? QStringLiteral("Test arrêté.")
                                          : QStringLiteral("Test terminé."));
        ShowRunState();
    });
}

void TfmIntegrity::ShowRunState() {
    const bool running = Running();
    btnStart->setEnabled(!running);
    btnStop->setEnabled(running);
    btnCopy->setEnabled(!running && !FReport.isEmpty());
    btnSave->setEnabled(!running && !FReport.isEmpty());
    gbSettings->setEnabled(!running);
    seCount->setEnabled(rbByCount->isChecked());
    seSeconds->setEnabled(rbBySeconds->isChecked());
    seSysexMax->setEnabled(cbSysex->isChecked());
}

} // namespace sonvedra
