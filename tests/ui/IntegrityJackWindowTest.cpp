// The integrity test window over a private JACK server: a run through a cable that drops one
// event in a thousand fails with its losses.
#include <optional>

#include "JackWindowFixture.h"
#include "ToolWindows.h"
#include "support/JackCable.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

class IntegrityJackWindowTest : public JackWindowFixture {
protected:
    // The window set for `count` messages at full pace, MIDI Out and MIDI In 1 on both ends of a
    // cable that drops message 500 and one in a thousand after it; null when the test failed.
    TfmIntegrity* OpenThroughDroppingCable(const char* role, int count) {
        cable_.emplace(ClientName(role), CableFault{CableFault::DropEvery, 500, 1000});
        EXPECT_EQ(cable_->Error(), "");
        if (!cable_->Error().empty()) return nullptr;
        StartOnJack();
        Choose(ui->cbMIDIIn1, cable_->OutName());
        Choose(ui->cbMIDIOut, cable_->InName());
        TfmIntegrity* w = OpenIntegrity(*window);
        if (!w) return nullptr;
        Form(*w).seCount->setValue(count);
        Form(*w).rbPaceMax->setChecked(true);
        return w;
    }
    std::optional<JackCable> cable_;
};

TEST_F(IntegrityJackWindowTest, AFaultyCableFailsWithItsLosses) {
    TfmIntegrity* w = OpenThroughDroppingCable("IntegrityDrop", 5000);
    ASSERT_NE(w, nullptr);
    Form(*w).cbSysex->setChecked(false);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 60000));
    // An xrun of a loaded machine leaves the cable unjudged, its losses told as seen.
    const QString verdict = Form(*w).lblVerdict->text();
    if (verdict.contains(QStringLiteral("NON CONCLUANT")))
        EXPECT_TRUE(verdict.endsWith(QStringLiteral("constaté : 5 perdus)")))
            << verdict.toStdString();
    else
        EXPECT_EQ(verdict, QStringLiteral("Test d'intégrité : ÉCHEC (5 perdus)"));
    EXPECT_TRUE(Form(*w).edReport->toPlainText().contains(
        QStringLiteral("Perdus : 5 — premier : message n° 500")))
        << Form(*w).edReport->toPlainText().toStdString();
}

TEST_F(IntegrityJackWindowTest, ACableThatGoesAwayEndsTheRunNamingIt) {
    TfmIntegrity* w = OpenThroughDroppingCable("IntegrityGone", 1'000'000);
    ASSERT_NE(w, nullptr);
    const QString out = QString::fromStdString(cable_->OutName());
    const QString in = QString::fromStdString(cable_->InName());
    Form(*w).cbSysex->setChecked(false);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return w->Runner().Run().Counts().Received > 2000; }, 60000));
    cable_.reset();
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 10000)) << "the run went on";
    const QString verdict = Form(*w).lblVerdict->text();
    // The cause first, then what the cable itself dropped before.
    auto names = [&verdict](const QString& device) {
        return verdict.startsWith(
            QStringLiteral("Test d'intégrité : ERREUR (l'appareil « %1 » a disparu").arg(device));
    };
    EXPECT_TRUE(names(out) || names(in)) << verdict.toStdString();
    EXPECT_TRUE(
        Form(*w).lblStatus->text().startsWith(QStringLiteral("Test interrompu : l'appareil")))
        << Form(*w).lblStatus->text().toStdString();
}

// Renders the window after a failing run, for the documentation (run from the source folder):
//   SONVEDRA_SCREENSHOT_DIR=docs ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderIntegrityFailed*'
TEST_F(IntegrityJackWindowTest, DISABLED_RenderIntegrityFailedScreenshot) {
    TfmIntegrity* w = OpenThroughDroppingCable("IntegrityShot", 3000);
    ASSERT_NE(w, nullptr);
    // Until a run the program itself lost nothing of: the verdict then names the cable's
    // faults alone.
    for (int attempt = 0; attempt < 30; ++attempt) {
        Form(*w).btnStart->click();
        ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 120000));
        if (w->Runner().Result().Verdict() == TIntegrityVerdict::Failed) break;
    }
    EXPECT_EQ(w->Runner().Result().Verdict(), TIntegrityVerdict::Failed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(ScreenshotPath("integrity-failed.png")));
}

} // namespace
