// The main window's device lists follow the system when opened; devices that go away close
// their port with its label; the error LED's tool tip counts what the transport lost.
#include <QHelpEvent>
#include <QKeyEvent>

#include "MainWindowFixture.h"

namespace sonvedra::testing {
namespace {

QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

class PortWatchTest : public MainWindowFixture {};

TEST_F(PortWatchTest, AListIsReadAfreshEachTimeItOpens) {
    Start({"Keys", "Pads"}, {"Synth", "Sampler"});
    auto* in2 = Find<QComboBox>("cbMIDIIn2");
    auto* out = Find<QComboBox>("cbMIDIOut");
    ASSERT_EQ(Items(in2), (QStringList{"Keys", "Pads"}));
    ASSERT_EQ(in2->currentText(), "Pads");

    // Opened by the mouse: a device gone since is no longer offered, the choice stays.
    script->Unplug(true, 0);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), in2->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(in2, &press);
    in2->hidePopup();
    EXPECT_EQ(Items(in2), QStringList{"Pads"});
    EXPECT_EQ(in2->currentText(), "Pads");
    EXPECT_EQ(in2->currentData().toUInt(), 1u) << "numbers keep their meaning";

    // Opened by the keyboard: a device back again is offered under its number.
    script->Unplug(false, 1);
    QKeyEvent f4(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier);
    QCoreApplication::sendEvent(out, &f4);
    out->hidePopup();
    EXPECT_EQ(Items(out), QStringList{"Synth"});
    script->Plug(false, 1);
    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
    QCoreApplication::sendEvent(out, &altDown);
    out->hidePopup();
    EXPECT_EQ(Items(out), (QStringList{"Synth", "Sampler"}));
    EXPECT_EQ(out->itemData(1).toUInt(), 1u);
}

TEST_F(PortWatchTest, APortWhoseDeviceGoesTurnsRedAndTheErrorLedCountsTransportLosses) {
    Start({"Keys"}, {"Synth"});
    auto* label = Find<TGradientLabel>("shMidiIn1");
    auto* err = Find<TLedIndicator>("LedMidiErr");
    script->InjectLoss(0, 2);
    script->WaitInjected();
    ASSERT_TRUE(PumpUntil([&] { return err->LedOn(); })) << "a loss lights the error LED";
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), err->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(err, &tip);
    EXPECT_TRUE(err->toolTip().contains("MIDI In 1 : 2")) << err->toolTip().toStdString();

    script->Unplug(true, 0);
    EXPECT_TRUE(PumpUntil([&] { return label->Hint() == "Port MidiIn1 fermé"; }, 1000));
    EXPECT_EQ(MidiInPorts[1]->State(), MidiInputState::misClosed);
}

} // namespace
} // namespace sonvedra::testing
