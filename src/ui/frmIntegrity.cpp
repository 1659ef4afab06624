/*
 * Turns the controls into the settings of a test run, hands them to FRunner and shows what the
 * runner reports. A start goes through SettingsFromControls and FRunner.Start; from then on the
 * window only reacts, to Progress by redrawing the figures and to Finished by building the verdict
 * and the report. Received events are passed straight to the runner, which does the checking.
 * FReport holds the text of the last finished run and is the single source for copying and saving.
 */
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
    ui_.setupUi(this);
    FRunner.SetLogged(std::move(logged));
    connect(ui_.btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(ui_.btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
    connect(ui_.btnCopy, &QPushButton::clicked, this, [this] { btnCopyClick(); });
    connect(ui_.btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    // Only the field of the chosen limit can be edited, the count or the duration, and neither
    // during a run. One connection is enough for both fields, as it acts on ticking and on
    // unticking.
    connect(ui_.rbByCount, &QRadioButton::toggled, this, [this](bool byCount) {
        ui_.seCount->setEnabled(byCount && !Running());
        ui_.seSeconds->setEnabled(!byCount && !Running());
    });
    connect(ui_.cbSysex, &QCheckBox::toggled, this,
            [this](bool on) { ui_.seSysexMax->setEnabled(on && !Running()); });
    connect(&FRunner, &TIntegrityRunner::Progress, this, [this] { ShowProgress(); });
    connect(&FRunner, &TIntegrityRunner::Finished, this, [this] { ShowEnd(); });
    // Fills the figures and the plot from the runner's initial state, so the form's design-time
    // texts are not seen before the first run.
    ShowProgress();
}

TIntegritySettings TfmIntegrity::SettingsFromControls() const {
    TIntegritySettings s;
    // Each ticked box adds its flag; with none ticked the value is 0, which btnStartClick refuses.
    s.Content = uint8_t((ui_.cbShort->isChecked() ? icShort : 0) |
                        (ui_.cbRealTime->isChecked() ? icRealTime : 0) |
                        (ui_.cbSysex->isChecked() ? icSysex : 0));
    s.SysexMax = uint16_t(ui_.seSysexMax->value());
    s.Pace = ui_.rbPaceMax->isChecked() ? TIntegrityPace::Maximum : TIntegrityPace::Cable;
    s.Count = uint32_t(ui_.seCount->value());
    // Seconds stays 0 unless the run is limited by duration, while Count is filled in either way.
    // ShowProgress reads Seconds when the run has no planned number of messages.
    s.Seconds = ui_.rbBySeconds->isChecked() ? uint32_t(ui_.seSeconds->value()) : 0;
    return s;
}

void TfmIntegrity::btnStartClick() noexcept {
    Guarded([this] {
        if (Running()) return;
        const TIntegritySettings s = SettingsFromControls();
        if (s.Content == 0) {
            ui_.lblStatus->setText(
                QStringLiteral("Rien à envoyer : cochez au moins un type de message."));
            return;
        }
        QString error;
        // A refused start leaves the previous verdict and report on screen, as they are cleared
        // only after the runner has accepted the settings.
        if (!FRunner.Start(s, ui_.cbInput->currentIndex() == 1 ? 2 : 1, &error)) {
            ui_.lblStatus->setText(QStringLiteral("Test impossible : ") + error);
            return;
        }
        ui_.lblStatus->setText(QStringLiteral("Test en cours…"));
        ui_.lblVerdict->clear();
        ui_.edReport->clear();
        ShowRunState();
        ShowProgress();
    });
}

void TfmIntegrity::btnStopClick() noexcept {
    // No control is updated here; the buttons, the status and the report change in ShowEnd, on the
    // runner's Finished signal.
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
        // The report is one string with newlines, whereas SaveTextLines takes separate lines. Its
        // error text is shown as it comes.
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
        // Fraction of the run done. With a planned number it is sent over planned, so 250 of 1000
        // gives 0.25; otherwise it is elapsed time over the set duration. With neither it stays 0,
        // which also avoids a division by zero.
        double done = 0;
        if (run.Planned() > 0)
            done = double(run.SentCount()) / run.Planned();
        else if (s.Seconds > 0)
            done = FRunner.ElapsedSeconds() / s.Seconds;
        // A finished run fills the bar whatever fraction was reached.
        if (run.State() == TIntegrityRun::TState::Finished) done = 1;
        // Elapsed time can pass the set duration: 10.5 s of 10 gives 1.05, which is cut to 1
        // before scaling to the bar's maximum.
        ui_.pbRun->setValue(int(std::clamp(done, 0.0, 1.0) * ui_.pbRun->maximum()));
        const std::vector<TIntegritySample>& samples = run.Samples();
        // While it runs, the rate of the last second; at the end, the sustained rate.
        const double rate = FRunner.Running()
                                ? (samples.empty() ? 0 : samples.back().BytesPerSecond)
                                : FRunner.Result().BytesPerSecond;
        // The last figure compares the rate with CableBytesPerSecond: an equal rate reads 100.0,
        // half of it 50.0. The rates are formatted beforehand to fix their decimals, none for
        // bytes and one for the percentage.
        ui_.lblLive->setText(
            QStringLiteral("Envoyés : %1 messages, %2 octets — reçus : %3 messages, %4 octets — "
                           "débit : %5 octets/s (%6 % d'un câble)")
                .arg(c.Sent)
                .arg(c.SentBytes)
                .arg(c.Received)
                .arg(c.ReceivedBytes)
                .arg(QString::number(rate, 'f', 0))
                .arg(QString::number(100.0 * rate / TIntegritySettings::CableBytesPerSecond, 'f',
                                     1)));
        ui_.pnlPlot->SetSamples(samples);
    });
}

void TfmIntegrity::ShowEnd() noexcept {
    Guarded([this] {
        const TIntegrityResult result = FRunner.Result();
        // Stored before ShowRunState is called below, since that enables copying and saving only
        // when FReport has text.
        FReport = IntegrityReportText(result);
        ui_.lblVerdict->setText(IntegrityVerdictLine(result));
        QFont bold = ui_.lblVerdict->font();
        bold.setBold(true);
        ui_.lblVerdict->setFont(bold);
        // Green for a sound cable, red for a faulty one or a run that could not go on, amber
        // where the cable was not judged.
        QString colour = QStringLiteral("color: #C00000;");
        QString status = QStringLiteral("Test terminé.");
        switch (result.Verdict()) {
        case TIntegrityVerdict::Ok: colour = QStringLiteral("color: #008000;"); break;
        // Keeps the red and the status set above, as Error keeps the red.
        case TIntegrityVerdict::Failed: break;
        case TIntegrityVerdict::Inconclusive: colour = QStringLiteral("color: #B06000;"); break;
        case TIntegrityVerdict::Interrupted:
            colour = QStringLiteral("color: #B06000;");
            status = QStringLiteral("Test arrêté.");
            break;
        case TIntegrityVerdict::Error:
            status = QStringLiteral("Test interrompu : ") + result.Error + QLatin1Char('.');
            break;
        }
        ui_.lblVerdict->setStyleSheet(colour);
        // The report without its first line, which the verdict shows.
        ui_.edReport->setPlainText(FReport.section(QLatin1Char('\n'), 1));
        ui_.lblStatus->setText(status);
        ShowRunState();
    });
}

// Reads Running() instead of being told the state, so it must be called after the runner has
// changed state. Copying and saving also need a report, so before the first run has ended they
// stay disabled.
void TfmIntegrity::ShowRunState() {
    const bool running = Running();
    ui_.btnStart->setEnabled(!running);
    ui_.btnStop->setEnabled(running);
    ui_.btnCopy->setEnabled(!running && !FReport.isEmpty());
    ui_.btnSave->setEnabled(!running && !FReport.isEmpty());
    ui_.gbSettings->setEnabled(!running);
    ui_.seCount->setEnabled(ui_.rbByCount->isChecked());
    ui_.seSeconds->setEnabled(ui_.rbBySeconds->isChecked());
    ui_.seSysexMax->setEnabled(ui_.cbSysex->isChecked());
}

} // namespace sonvedra
