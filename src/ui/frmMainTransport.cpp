// The transport group (command family, hidden control-surface variants, the five buttons)
// and the MIDI clock beside the manual sender (start, stop, tempo step, ticks).
#include <QSignalBlocker>

#include <cstddef>

#include "app/ClockTempo.h"
#include "app/uComm.h"
#include "app/uRes.h"
#include "app/uUserPrefs.h"
#include "ui/ClickFilter.h"
#include "ui/ControlTag.h"
#include "ui/HandlerGuard.h"
#include "ui/frmMain.h"

namespace sonvedra {

void TfmMain::ConnectTransportHandlers() {
    for (QCheckBox* box : {ui_.cbMidiSendRT, ui_.cbMidiSendMMC, ui_.cbMidiSendMCP})
        connect(box, &QCheckBox::clicked, this, [this, box] { cbMidiSendRTClick(box); });
    for (QCheckBox* box : {ui_.cbMidiSendHUI1, ui_.cbMidiSendHUI2})
        connect(box, &QCheckBox::clicked, this, [this, box] { cbMidiSendHUI1Click(box); });
    for (std::size_t i = 0; i < TransportButtonTable.size(); ++i) {
        const TTransportButtonEntry& entry = TransportButtonTable[i];
        QPushButton* button = findChild<QPushButton*>(QLatin1String(entry.ObjectName));
        Q_ASSERT(button); // the form and the table name the same buttons
        transportButtons_[i] = button;
        connect(button, &QPushButton::clicked, this,
                [this, which = entry.Button] { SendTransportButton(which); });
    }

    // Clicks only: the close query unticks the box itself, runs the handler and stops the timer.
    connect(ui_.cbMidiClock, &QCheckBox::clicked, this, [this] { cbMidiClockClick(); });
    OnClick(ui_.lblMidiClock, [this] { lblMidiClockClick(); });
    // The form's label reads the start tempo already; its first click applies it again.
    TimerMidiClock.SetFrequency(ClockFrequencyHz(ClockStartTag));
    // Each tick reaches this thread SendAhead before its place on the grid and goes out for
    // that place: a busy window does not move it.
    TimerMidiClock.SetLead(SendAhead);
    TimerMidiClock.SetOnTimer(
        [this](const THighPrecisionTick& tick) { TimerMidiClockHighPrecisionTimer(tick.Due); });
}

// ---- Family and variants --------------------------------------------------------------------

TSendFamily TfmMain::CheckedFamily() const {
    if (ui_.cbMidiSendRT->isChecked()) return TSendFamily::RT;
    if (ui_.cbMidiSendMCP->isChecked()) return TSendFamily::MCP;
    return TSendFamily::MMC;
}

// Exactly one family box stays ticked: a click on the ticked one leaves it ticked.
void TfmMain::cbMidiSendRTClick(QCheckBox* sender) noexcept {
    Guarded([&] {
        {
            const QSignalBlocker q1(ui_.cbMidiSendRT), q2(ui_.cbMidiSendMMC), q3(ui_.cbMidiSendMCP);
            for (QCheckBox* box : {ui_.cbMidiSendRT, ui_.cbMidiSendMMC, ui_.cbMidiSendMCP})
                box->setChecked(box == sender);
        }
        const TSendFamily family = CheckedFamily();
        const bool variants = HuiVariantsEnabled(family, UserPrefs.Dev);
        ui_.cbMidiSendHUI1->setEnabled(variants);
        ui_.cbMidiSendHUI2->setEnabled(variants);
        for (std::size_t i = 0; i < TransportButtonTable.size(); ++i)
            transportButtons_[i]->setEnabled(
                TransportButtonEnabled(family, TransportButtonTable[i].Button));
    });
}

// At most one variant: a click on an unticked one selects it alone, on the ticked one
// leaves none.
void TfmMain::cbMidiSendHUI1Click(QCheckBox* sender) noexcept {
    Guarded([&] {
        const bool on = sender->isChecked();
        const QSignalBlocker q1(ui_.cbMidiSendHUI1), q2(ui_.cbMidiSendHUI2);
        ui_.cbMidiSendHUI1->setChecked(false);
        ui_.cbMidiSendHUI2->setChecked(false);
        if (on) sender->setChecked(true);
    });
}

// ---- Buttons --------------------------------------------------------------------------------

void TfmMain::SendTransportButton(TTransportButton button) noexcept {
    Guarded([&] {
        SendTransportCommand(button,
                             TransportColumn(CheckedFamily(), ui_.cbMidiSendHUI1->isChecked(),
                                             ui_.cbMidiSendHUI2->isChecked()));
    });
}

// ---- MIDI clock -----------------------------------------------------------------------------

void TfmMain::cbMidiClockClick() noexcept {
    Guarded([this] {
        const bool on = ui_.cbMidiClock->isChecked();
        TimerMidiClock.SetEnabled(on);
        // The ticks handed over ahead of their moment are taken back: the clock stops here.
        // A tick again soon after starts its grid at the click, not after the ticks taken back.
        if (!on)
            TimerMidiClock.TookBack(
                WithdrawPaced(TPacedSender::Clock, std::chrono::steady_clock::now()));
    });
}

// A running clock is stopped only for the time of the change.
void TfmMain::lblMidiClockClick() noexcept {
    Guarded([this] {
        const bool running = TimerMidiClock.Enabled();
        TimerMidiClock.SetEnabled(false);
        const TClockTempoStep step = StepClockTempo(Tag(ui_.lblMidiClock));
        if (step.Applied) {
            TimerMidiClock.SetFrequency(step.FrequencyHz);
            SetTag(ui_.lblMidiClock, step.NextTag);
        }
        ui_.lblMidiClock->setText(step.Caption);
        if (running) TimerMidiClock.SetEnabled(true);
    });
}

// A tick that fails (the output closed, or being reopened on another device) is dropped and
// the clock runs on: it is heard again as soon as the port is open.
void TfmMain::TimerMidiClockHighPrecisionTimer(TDueTime due) noexcept {
    Guarded(
        [due] { SendMidiMessage(1, RtTimingClock.data(), 1, false, due, TPacedSender::Clock); });
}

} // namespace sonvedra
