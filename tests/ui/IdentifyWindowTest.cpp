// The identity window: the request on MIDI Out, the replies of three devices behind a merge
// read in arrival order (the last one without its device id, marked so), replies of the other
// input and other traffic passed over, no reply, a refused send, and copying the result.
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QSpinBox>

#include "MainWindowFixture.h"
#include "ToolWindows.h"
#include "ui/frmIdentify.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

const std::vector<Bytes> MergedReplies = {
    {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x0E, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF7},
    {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x29, 0x61, 0x00, 0x04, 0x00, 0x31, 0x2E, 0x30, 0x32,
     0xF7},
    {0xF0, 0x7E, 0x06, 0x02, 0x3E, 0x0E, 0x00, 0x0B, 0x00, 0x32, 0x2E, 0x33, 0x33, 0xF7},
};

class IdentifyWindowTest : public MainWindowFixture {
protected:
    TfmIdentify* Open(int timeoutMs) {
        Form(*window).ActToolsIdentify->trigger();
        auto* w = window->findChild<TfmIdentify*>();
        EXPECT_NE(w, nullptr);
        if (!w) return nullptr;
        EXPECT_TRUE(w->isVisible());
        Form(*w).seTimeoutMs->setValue(timeoutMs);
        return w;
    }
    // Injects on `device` and waits until the main window has taken the message.
    void Inject(uint32_t device, const Bytes& bytes) {
        int32_t& counter = device == 0 ? MidiIn1Count : MidiIn2Count;
        const int32_t target = counter + 1;
        script->Inject(device, bytes);
        script->WaitInjected();
        ASSERT_TRUE(PumpUntil([&] { return counter >= target; }));
    }
};

TEST_F(IdentifyWindowTest, ReadsEveryReplyOfAMergeOnTheChosenInput) {
    Start({"Keys", "Pads"}, {"Synth"});
    TfmIdentify* w = Open(60000);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Form(*window).ActToolsIdentify->text(),
              QStringLiteral("Identifier l'appareil (sortie MIDI sur entrée MIDI)..."));
    EXPECT_EQ(Form(*w).seDeviceId->text(), QStringLiteral("0x7F"));
    Form(*w).cbInput->setCurrentIndex(1);
    Form(*w).btnIdentify->click();
    EXPECT_TRUE(w->Waiting());
    EXPECT_FALSE(Form(*w).btnIdentify->isEnabled());
    EXPECT_EQ(Sent(), std::vector<Bytes>{Bytes({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7})});
    EXPECT_EQ(LastLine(), QStringLiteral("[Midi-Out] - F0 7E 7F 06 01 F7"));

    Inject(0, MergedReplies[0]); // on MIDI In 1: not the input asked
    Inject(1, {0x90, 0x3C, 0x40});
    Inject(1, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}); // a request, not a reply
    for (const Bytes& reply : MergedReplies)
        Inject(1, reply);
    EXPECT_EQ(w->Replies().size(), 3u);

    // The wait ends when its time is up; here the test ends it as a close would.
    w->close();
    EXPECT_FALSE(w->Waiting());
    EXPECT_TRUE(Form(*w).btnIdentify->isEnabled());
    EXPECT_EQ(Form(*w).lblStatus->text(), QStringLiteral("3 réponses."));
    const QString text = Form(*w).edReplies->toPlainText();
    EXPECT_EQ(text, IdentityReportText(w->Replies()));
    const char* inOrder[] = {"Appareil : 10 (16)",
                             "Fabricant : 41 (Roland Corporation)",
                             "Appareil : 00 (0)",
                             "Fabricant : 00 20 29 (Focusrite/Novation)",
                             "Appareil : (absent)",
                             "Fabricant : 3E (Waldorf Electronics GmbH)",
                             "Conformité : non conforme (l'octet du numéro d'appareil manque)"};
    qsizetype at = 0;
    for (const char* part : inOrder) {
        const qsizetype found = text.indexOf(QString::fromUtf8(part), at);
        EXPECT_GE(found, at) << part;
        at = std::max(at, found);
    }
    EXPECT_EQ(text.count(QStringLiteral("Conformité : conforme")), 2);

    ASSERT_TRUE(Form(*w).btnCopy->isEnabled());
    Form(*w).btnCopy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

TEST_F(IdentifyWindowTest, NoReplyWithinTheWaitSaysSo) {
    Start({"Keys"}, {"Synth"});
    TfmIdentify* w = Open(50);
    ASSERT_NE(w, nullptr);
    Form(*w).seDeviceId->setValue(0x10);
    Form(*w).btnIdentify->click();
    ASSERT_TRUE(PumpUntil([&] { return !w->Waiting(); }));
    EXPECT_EQ(Sent(), std::vector<Bytes>{Bytes({0xF0, 0x7E, 0x10, 0x06, 0x01, 0xF7})});
    EXPECT_EQ(Form(*w).lblStatus->text(), QStringLiteral("aucune réponse"));
    EXPECT_EQ(Form(*w).edReplies->toPlainText(), QString());
    EXPECT_FALSE(Form(*w).btnCopy->isEnabled());
    // A reply after the wait is too late.
    Inject(0, MergedReplies[0]);
    EXPECT_TRUE(w->Replies().empty());
}

TEST_F(IdentifyWindowTest, RefusedSendIsShownAndNothingWaits) {
    Start({"Keys"}, {});
    TfmIdentify* w = Open(1000);
    ASSERT_NE(w, nullptr);
    Form(*w).btnIdentify->click();
    EXPECT_FALSE(w->Waiting());
    EXPECT_TRUE(Form(*w).lblStatus->text().startsWith(QStringLiteral("Envoi impossible")))
        << Form(*w).lblStatus->text().toStdString();
    EXPECT_TRUE(Form(*w).btnIdentify->isEnabled());
}

// Renders the window after the replies of a merge, for the documentation (run from the
// source folder):
//   SONVEDRA_SCREENSHOT_DIR=docs ui_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*RenderIdentifyScreenshot*'
TEST_F(IdentifyWindowTest, DISABLED_RenderIdentifyScreenshot) {
    Start({"Keys"}, {"Synth"});
    TfmIdentify* w = Open(1000);
    ASSERT_NE(w, nullptr);
    Form(*w).btnIdentify->click();
    for (const Bytes& reply : MergedReplies)
        Inject(0, reply);
    ASSERT_TRUE(PumpUntil([&] { return !w->Waiting(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(ScreenshotPath("identify.png")));
}

} // namespace
