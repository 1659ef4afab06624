/*
 * Answers the main window's ...Asked signals by opening the secondary windows, and passes on the
 * events it takes. The latency, integrity and identity windows are made on first request and held
 * by QPointer, which turns null if the window is destroyed elsewhere; this is why each use tests
 * it first. The bulk sender is owned outright from the constructor on.
 */
#include "ui/AppWindows.h"

#include "app/SyxFile.h"
#include "ui/HandlerGuard.h"
#include "ui/UserChoices.h"
#include "ui/frmAbout.h"
#include "ui/frmIdentify.h"
#include "ui/frmIntegrity.h"
#include "ui/frmLatency.h"
#include "ui/frmMain.h"
#include "ui/frmSendBulk.h"
#include "ui/frmSyxSend.h"

namespace sonvedra {

namespace {

void Present(QWidget& window) {
    // show() does nothing for a window already visible, so the other two calls bring it to the
    // front.
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

TAppWindows::TAppWindows(TfmMain& main)
    : main_(main), sendBulk_(std::make_unique<TfmSendBulk>(main)) {
    connect(&main_, &TfmMain::LatencyWindowAsked, this, [this] { OpenLatencyWindow(); });
    connect(&main_, &TfmMain::IntegrityWindowAsked, this, [this] { OpenIntegrityWindow(); });
    connect(&main_, &TfmMain::IdentifyWindowAsked, this, [this] { OpenIdentifyWindow(); });
    connect(&main_, &TfmMain::SendBulkWindowAsked, this, [this] { OpenSendBulkWindow(); });
    connect(&main_, &TfmMain::SendSyxFileAsked, this, [this] { SendSyxFile(); });
    connect(&main_, &TfmMain::AboutBoxAsked, this, [this] { ShowAboutBox(); });
    connect(&main_, &TfmMain::EventTaken, this,
            [this](int input, const TMyMidiEvent& event) { EventTaken(input, event); });
}

TAppWindows::~TAppWindows() {
    // Their parent outlives this object, so they must be deleted here: the integrity window holds
    // a function that captures `this`. A window already gone reads as null, and deleting null does
    // nothing.
    delete syxSend_.data();
    delete identify_.data();
    delete integrity_.data();
    delete latency_.data();
}

// Windows not made yet are skipped; one that exists but is hidden still receives the events.
void TAppWindows::EventTaken(int input, const TMyMidiEvent& event) noexcept {
    // The latency window first: it dates the event when the service gave it no time.
    if (latency_) latency_->EventTaken(input, event);
    if (integrity_) integrity_->EventTaken(input, event); // every kind, sysex and clock too
    if (identify_) identify_->EventTaken(input, event);
}

void TAppWindows::OpenLatencyWindow() noexcept {
    Guarded([this] {
        if (!latency_) latency_ = new TfmLatency(&main_);
        Present(*latency_);
    });
}

void TAppWindows::OpenIntegrityWindow() noexcept {
    // The window gets a function rather than a value, so it can see the log switched on or off
    // later.
    Guarded([this] {
        // The test's messages show in the log as any sent, unless the log is switched off.
        if (!integrity_)
            integrity_ = new TfmIntegrity(&main_, [this] { return !main_.LogDisabled(); });
        Present(*integrity_);
    });
}

void TAppWindows::OpenIdentifyWindow() noexcept {
    Guarded([this] {
        if (!identify_) identify_ = new TfmIdentify(&main_);
        Present(*identify_);
    });
}

void TAppWindows::OpenSendBulkWindow() noexcept {
    // Needs no test: the constructor made it.
    Guarded([this] { Present(*sendBulk_); });
}

void TAppWindows::SendSyxFile() noexcept {
    Guarded([this] {
        const QString title = QStringLiteral("Envoyer un fichier SysEx");
        const QString path = ChooseFile()(&main_, TFileChoice::Open, title, SyxFileFilter);
        // Without a path the command ends with no message.
        if (path.isEmpty()) return;
        TSyxReadResult read = ReadSyxFile(path);
        if (!read.Ok()) {
            ShowError()(&main_, title, read.Error); // names the offset of the fault
            return;
        }
        syxSend_ = new TfmSyxSend(path, std::move(read.Messages), &main_);
        // Closing deletes the window and nulls syxSend_, so the destructor cannot delete it twice.
        syxSend_->setAttribute(Qt::WA_DeleteOnClose);
        // Set before show(), when modality takes effect. It blocks the main window, so one pointer
        // is enough for the sender.
        syxSend_->setWindowModality(Qt::WindowModal);
        syxSend_->show();
    });
}

void TAppWindows::ShowAboutBox() noexcept {
    Guarded([this] {
        TfmAbout about(&main_);
        // exec() runs its own event loop, so events can still reach the other windows while the
        // box is open.
        about.exec();
    });
}

} // namespace sonvedra
