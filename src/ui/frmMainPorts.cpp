// The Dev I/O section: the device lists and the ports behind them, the port labels, the
// activity LEDs, the counters, the error LED and Reset.
#include <QGuiApplication>
#include <QSignalBlocker>
#include <QTimer>

#include "app/AppState.h"
#include "app/uComm.h"
#include "app/uUserPrefs.h"
#include "ui/ControlTag.h"
#include "ui/HandlerGuard.h"
#include "ui/frmMain.h"

namespace sonvedra {

namespace {

const QColor PortClosedColour(0xFF, 0x00, 0x00);
const QColor PortOpenColour(0x00, 0xFF, 0x00);

} // namespace

// activated fires when the user picks an entry, not when code calls setCurrentIndex. Code that
// changes the output choice itself therefore has to call cbMIDIOutChange afterwards, as both
// ChooseOutputDevice methods do.
void TfmMain::ConnectPortHandlers() {
    for (QComboBox* list : {ui_.cbMIDIIn1, ui_.cbMIDIIn2})
        connect(list, &QComboBox::activated, this, [this, list] { cbMIDIInChange(list); });
    connect(ui_.cbMIDIOut, &QComboBox::activated, this, [this] { cbMIDIOutChange(false); });
    connect(TimerMidiIn, &QTimer::timeout, this, [this] { TimerMidiInTimer(); });
    connect(TimerMidiOut, &QTimer::timeout, this, [this] { TimerMidiOutTimer(); });
    connect(ui_.LedMidiErr, &TLedIndicator::clicked, this, [this] { LedMidiErrClick(); });
    connect(ui_.btnMidiReset, &QPushButton::clicked, this, [this] { btnMidiResetClick(); });
}

// ---- Device lists ---------------------------------------------------------------------------

void TfmMain::cbMIDIInChange(QComboBox* list) noexcept {
    Guarded([&] {
        // The list's tag is its port number: it indexes MidiInPorts, and 1 selects MidiIn1DevName,
        // anything else MidiIn2DevName.
        const int n = Tag(list);
        const int k = list->currentIndex();
        // Without a port object nothing changes, the remembered name included.
        if (!MidiInPorts[n]) return;
        CloseMidiIn(uint8_t(n));
        (n == 1 ? UserPrefs.MidiIn1DevName : UserPrefs.MidiIn2DevName) = list->currentText();
        if (k < 0) return; // nothing chosen: the port stays closed
        SelectMidiInDevice(uint8_t(n), list->itemData(k).toUInt());
        OpenMidiIn(uint8_t(n));
    });
}

// Closes port 1, remembers the name, then opens the chosen device. fromBulkWindow suppresses
// OutputDeviceChosen, so a choice made in that window is not echoed back to it.
void TfmMain::cbMIDIOutChange(bool fromBulkWindow) noexcept {
    Guarded([&] {
        const int k = ui_.cbMIDIOut->currentIndex();
        if (!MidiOutPorts[1]) return;
        CloseMidiOut(1);
        const QString name = ui_.cbMIDIOut->currentText();
        UserPrefs.MidiOut1DevName = name;
        // At -1 the port stays closed, yet the name is still stored below and the signal still
        // goes out.
        if (k >= 0) {
            SelectMidiOutDevice(1, ui_.cbMIDIOut->itemData(k).toUInt());
            OpenMidiOut(1);
        }
        const int preset = UserPrefs.PresetIndex;
        // The name also goes into the current bulk preset; an index outside 0 to
        // SendBulkPresetCount - 1 would run past the array, so then just the general preference
        // keeps it.
        if (preset >= 0 && preset < SendBulkPresetCount)
            UserPrefs.SendBulkPresets[std::size_t(preset)].MidiOut1DevName = name;
        if (!fromBulkWindow) emit OutputDeviceChosen(ui_.cbMIDIOut->currentData());
    });
}

QAbstractItemModel* TfmMain::OutputDeviceModel() const { return ui_.cbMIDIOut->model(); }

QVariant TfmMain::ChosenOutputDevice() const { return ui_.cbMIDIOut->currentData(); }

void TfmMain::ChooseOutputDevice(const QVariant& device) noexcept {
    Guarded([&] {
        // An invalid QVariant and a device missing from the list both give -1, which clears the
        // choice and leaves the port closed.
        ui_.cbMIDIOut->setCurrentIndex(device.isValid() ? ui_.cbMIDIOut->findData(device) : -1);
    });
    cbMIDIOutChange(true);
}

// A name that isn't listed leaves the current choice and its port alone. The whole text must
// match: "midi out" finds "MIDI Out" but not "MIDI Out 2".
void TfmMain::ChooseOutputDeviceNamed(const QString& name) {
    const int index = ui_.cbMIDIOut->findText(name, Qt::MatchFixedString); // case ignored
    if (index < 0) return;
    ui_.cbMIDIOut->setCurrentIndex(index);
    cbMIDIOutChange(false);
}

// The callers use the result unchecked, so a new TPortKind needs its own case here and in
// PortLabel.
QComboBox* TfmMain::DeviceList(TPortKind kind) const {
    switch (kind) {
    case TPortKind::MidiIn1: return ui_.cbMIDIIn1;
    case TPortKind::MidiIn2: return ui_.cbMIDIIn2;
    case TPortKind::MidiOut: return ui_.cbMIDIOut;
    }
    return nullptr;
}

TGradientLabel* TfmMain::PortLabel(TPortKind kind) const {
    switch (kind) {
    case TPortKind::MidiIn1: return ui_.shMidiIn1;
    case TPortKind::MidiIn2: return ui_.shMidiIn2;
    case TPortKind::MidiOut: return ui_.shMidiOut;
    }
    return nullptr;
}

void TfmMain::ClearDeviceList(TPortKind list) {
    QComboBox* box = DeviceList(list);
    const QSignalBlocker quiet(box);
    box->clear();
}

void TfmMain::AddDevice(TPortKind list, const QString& name, uint32_t deviceId) {
    QComboBox* box = DeviceList(list);
    // The first item added to an empty combo box becomes current by itself; the blocker keeps that
    // interim choice from listeners. The model's own signals still pass, so views sharing it
    // through OutputDeviceModel stay up to date.
    const QSignalBlocker quiet(box);
    box->addItem(name, QVariant::fromValue(deviceId));
}

void TfmMain::SelectDeviceEntry(TPortKind list, int index) {
    QComboBox* box = DeviceList(list);
    {
        const QSignalBlocker quiet(box);
        box->setCurrentIndex(index);
    }
    // The blocked box announced nothing, so the output choice is passed on here. No port is opened
    // or closed.
    if (list == TPortKind::MidiOut) emit OutputDeviceChosen(box->currentData());
}

// Qt stacks override cursors: each call with true needs a matching call with false, or the wait
// cursor stays.
void TfmMain::ShowBusyCursor(bool busy) {
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

// ---- Port labels ----------------------------------------------------------------------------

void TfmMain::SetPortColour(TPortKind label, bool open) {
    const QColor& colour = open ? PortOpenColour : PortClosedColour;
    PortLabel(label)->SetColors(colour, colour);
}

void TfmMain::SetPortHint(TPortKind label, const QString& hint) { PortLabel(label)->SetHint(hint); }

// ---- Activity and counters ------------------------------------------------------------------

void TfmMain::MidiOutActivity() {
    ui_.LedMidiOut->SetLedOn(true);
    // A running timer is not restarted: during a steady stream the LED goes dark at each timeout
    // and the next message relights it, so it blinks instead of staying lit.
    if (!TimerMidiOut->isActive()) TimerMidiOut->start();
}

void TfmMain::GUI_Refresh() {
    ui_.cntMidiIn1->setText(QString::number(MidiIn1Count));
    ui_.cntMidiIn2->setText(QString::number(MidiIn2Count));
    ui_.cntMidiOut1->setText(QString::number(MidiOutCount));
}

void TfmMain::TimerMidiInTimer() noexcept {
    Guarded([this] {
        // Stopping here makes each start good for one timeout. Both input LEDs share this timer,
        // so one lit late in the interval goes out early.
        TimerMidiIn->stop();
        ui_.LedMidiIn1->SetLedOn(false);
        ui_.LedMidiIn2->SetLedOn(false);
    });
}

void TfmMain::TimerMidiOutTimer() noexcept {
    Guarded([this] {
        TimerMidiOut->stop();
        ui_.LedMidiOut->SetLedOn(false);
    });
}

void TfmMain::MidiIn1Overflow(TMidiInput&) noexcept {
    // No timer clears this LED: it stays lit until it is clicked or Reset is pressed. Both inputs
    // share it.
    Guarded([this] { ui_.LedMidiErr->SetLedOn(true); });
}

void TfmMain::MidiIn2Overflow(TMidiInput&) noexcept {
    Guarded([this] { ui_.LedMidiErr->SetLedOn(true); });
}

void TfmMain::MidiOutMidiOutput(TMidiOutput&) noexcept {}

void TfmMain::LedMidiErrClick() noexcept {
    Guarded([this] { ui_.LedMidiErr->SetLedOn(false); });
}

void TfmMain::btnMidiResetClick() noexcept {
    Guarded([this] {
        MidiIn1Count = 0;
        MidiIn2Count = 0;
        MidiOutCount = 0;
        ui_.LedMidiErr->SetLedOn(false);
        // The labels show the zeroed counts once GUI_Refresh rewrites them, so it comes last.
        GUI_Refresh();
    });
}

} // namespace sonvedra
