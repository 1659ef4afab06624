// The integrity test window over a private JACK server: a run through a cable that drops one
// event in a thousand fails with its losses.
#include "JackWindowFixture.h"
#include "ToolWindows.h"
#include "support/JackCable.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

class IntegrityJackWindowTest : public JackWindowFixture {};

TEST_F(IntegrityJackWindowTest, AFaultyCableFailsWithItsLosses) {
    JackCable cable(ClientName("IntegrityDrop"), {CableFault::DropEvery, 500, 1000});
    ASSERT_EQ(cable.Error(), "");
    StartOnJack();
    Choose(ui->cbMIDIIn1, cable.OutName());
    Choose(ui->cbMIDIOut, cable.InName());
    TfmIntegrity* w = OpenIntegrity(*window);
    ASSERT_NE(w, nullptr);
    Form(*w).cbSysex->setChecked(false);
    Form(*w).seCount->setValue(5000);
    Form(*w).rbPaceMax->setChecked(true);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 60000));
    EXPECT_EQ(Form(*w).lblVerdict->text(), QStringLiteral("Test d'intégrité : ÉCHEC (5 perdus)"));
    EXPECT_TRUE(Form(*w).edReport->toPlainText().contains(
        QStringLiteral("Perdus : 5 — premier : message n° 500")))
        << Form(*w).edReport->toPlainText().toStdString();
}

// Renders the window after a failing run, for the documentation (run from the source folder):
//   SONVEDRA_SCREENSHOT_DIR=docs ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderIntegrityFailed*'
TEST_F(IntegrityJackWindowTest, DISABLED_RenderIntegrityFailedScreenshot) {
    JackCable cable(ClientName("IntegrityShot"), {CableFault::DropEvery, 500, 1000});
    ASSERT_EQ(cable.Error(), "");
    StartOnJack();
    Choose(ui->cbMIDIIn1, cable.OutName());
    Choose(ui->cbMIDIOut, cable.InName());
    TfmIntegrity* w = OpenIntegrity(*window);
    ASSERT_NE(w, nullptr);
    Form(*w).seCount->setValue(50000);
    Form(*w).rbPaceMax->setChecked(true);
    Form(*w).btnStart->click();
    ASSERT_TRUE(PumpUntil([&] { return !w->Running(); }, 120000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(ScreenshotPath("integrity-failed.png")));
}

} // namespace
