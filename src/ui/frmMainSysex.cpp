// The system-exclusive sender: the typed frame between its fixed F0 and F7, the generated test
// frames of the "Outils" menu, the loop test and the hidden "Debug Out" sequence.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "app/AppState.h"
#include "app/SysexFrames.h"
#include "app/Waits.h"
#include "app/uComm.h"
#include "midi/MidiOut.h"
#include "ui/ControlTag.h"
#include "ui/HandlerGuard.h"
#include "ui/frmMain.h"

namespace sonvedra {

namespace {

constexpr uint8_t LoopNoteOn[3] = {0x90, 0x3C, 0x40};
constexpr uint8_t LoopNoteOff[3] = {0x80, 0x3C, 0x40};
constexpr uint32_t LoopReplyMs = 100;

} // namespace

void TfmMain::ConnectSysexHandlers() {
    // A line edit keeps 32767 characters by default and would cut a longer part without a
    // word; holding all of it lets the validation refuse a part too long for one frame.
    ui_.edSysex->Edit()->setMaxLength(std::numeric_limits<int>::max());
    // Direct: the answer goes back through the reference.
    connect(
        ui_.edSysex, &TAffixEdit::validate, this,
        [this](const QString& value, bool& valid) { edSysexValueValidate(value, valid); },
        Qt::DirectConnection);
    connect(ui_.edSysex, &TAffixEdit::returnPressed, this, [this] { edSysexKeyDown(); });
    connect(ui_.btnSendSysex, &QPushButton::clicked, this, [this] { btnSendSysexClick(); });
    const std::pair<QAction*, int> frames[] = {
        {ui_.ActSysexSendFrame16, 16},   {ui_.ActSysexSendFrame32, 32},
        {ui_.ActSysexSendFrame64, 64},   {ui_.ActSysexSendFrame128, 128},
        {ui_.ActSysexSeenFrame256, 256}, {ui_.ActSysexSeenFrame384, 384},
        {ui_.ActSysexSeenFrame512, 512}, {ui_.ActSysexSeenFrame1024, 1024},
    };
    for (const auto& [action, length] : frames)
        connect(action, &QAction::triggered, this,
                [this, length = length] { ActSysexFrameExecute(length); });
    connect(ui_.ActToolsLoopTest, &QAction::triggered, this, [this] { ActToolsLoopTestExecute(); });
    connect(ui_.Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

// ---- Typed frame ---------------------------------------------------------------------------

void TfmMain::edSysexValueValidate(const QString& /*value*/, bool& isValid) noexcept {
    // Outside the Autre mode the edit keeps its look and its flag.
    isValid = ui_.edSysex->IsValid();
    Guarded([&] {
        if (!ui_.rbSendOther->isChecked()) return;
        isValid = SysexUserPartValid(ui_.edSysex->text());
        SetTag(ui_.edSysex, isValid ? 1 : 0);
    });
}

void TfmMain::edSysexKeyDown() noexcept { btnSendSysexClick(); }

void TfmMain::btnSendSysexClick() noexcept {
    Guarded([this] {
        if (Tag(ui_.edSysex) != 1) return;
        // Empty when the part itself is not sendable (changed outside the Autre mode).
        const std::vector<uint8_t> frame = SysexFrameBytes(ui_.edSysex->text());
        if (frame.empty()) return;
        SendMidiMessage(1, frame.data(), static_cast<uint16_t>(frame.size()), true);
    });
}

// ---- Test frames ---------------------------------------------------------------------------

void TfmMain::ActSysexFrameExecute(int frameLength) noexcept {
    Guarded([&] {
        // The click runs the mode handler, which enables the sysex controls.
        if (!ui_.rbSendOther->isChecked()) ui_.rbSendOther->click();
        ui_.edSysex->setFocus();
        ui_.edSysex->setText(TestFramePayloadText(frameLength));
        ui_.edSysex->Edit()->setCursorPosition(0);
        SetTag(ui_.edSysex, 1);
        QCoreApplication::processEvents();
    });
    btnSendSysexClick();
}

// ---- Loop test -----------------------------------------------------------------------------

bool TfmMain::LoopReplyIs(const uint8_t (&message)[3]) const {
    return std::equal(std::begin(message), std::end(message), loopTestReply_.begin());
}

void TfmMain::ActToolsLoopTestExecute() noexcept {
    Guarded([this] {
        // The receive handlers copy what arrives meanwhile into loopTestReply_.
        loopTestArmed_ = true;
        Log_AddLine(QStringLiteral("Test boucle..."));
        SendMidiMessage(1, LoopNoteOn, 3, true);
        WaitMs(LoopReplyMs);
        const bool onBack = LoopReplyIs(LoopNoteOn);
        SendMidiMessage(1, LoopNoteOff, 3, true);
        WaitMs(LoopReplyMs);
        const bool offBack = LoopReplyIs(LoopNoteOff);
        Log_AddLine(onBack && offBack ? QStringLiteral("Test boucle : OK.")
                                      : QStringLiteral("Test boucle : Pas de réponse !"));
        loopTestArmed_ = false;
    });
}

// ---- Debug Out -----------------------------------------------------------------------------

void TfmMain::Button1Click() noexcept {
    const auto wait = [this](uint32_t ms) {
        if (DebugOutWait)
            DebugOutWait(ms);
        else
            WaitMs(ms);
    };
    bool failed = false;
    Guarded([&] {
        try {
            wait(2000);
            constexpr uint32_t LastDevice = 4;
            for (uint32_t device = 0; device <= LastDevice; ++device) {
                // Straight to the port: no log line, no LED, no count.
                TMidiOutput* out = MidiOutPorts[1];
                if (!out) throw EMidiOutputError("MIDI Output device not open");
                out->Close();
                out->SetDeviceID(device);
                if (!out->Open()) throw EMidiOutputError("MIDI Output device not open");
                // Channel 1 is channel number 0: C0 01, 90 40 64, 80 40 00.
                out->ProgramChange(0, 1);
                out->NoteOn(0, 64, 100);
                wait(1000);
                out->NoteOff(0, 64, 0);
                if (device != LastDevice) wait(2000);
            }
        } catch (...) {
            failed = true;
        }
    });
    if (failed)
        Guarded([this] {
            QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                            QStringLiteral("error"), QMessageBox::Ok, this);
            box.exec();
        });
}

} // namespace sonvedra
