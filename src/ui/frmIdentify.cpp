/*
 * Sends an identity request and gathers the replies until a single-shot timer runs out. The active
 * timer is itself the waiting state: a click starts it, EventTaken keeps replies only while it
 * runs, and WaitOver, on the timeout or on closing, restores the button and shows the count. The
 * replies stay in FReplies until the next request, so they can still be copied after the wait.
 */
#include "ui/frmIdentify.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <exception>

#include "app/MidiManufacturers.h"
#include "app/uComm.h"
#include "ui/HandlerGuard.h"

namespace sonvedra {

TfmIdentify::TfmIdentify(QWidget* parent) : QWidget(parent, Qt::Window) {
    ui_.setupUi(this);
    FWait.setSingleShot(true);
    connect(&FWait, &QTimer::timeout, this, [this] { WaitOver(); });
    connect(ui_.btnIdentify, &QPushButton::clicked, this, [this] { btnIdentifyClick(); });
    connect(ui_.btnCopy, &QPushButton::clicked, this, [this] { btnCopyClick(); });
    ui_.lblSource->setToolTip(ManufacturerListSource());
}

void TfmIdentify::btnIdentifyClick() noexcept {
    Guarded([this] {
        if (Waiting()) return;
        // Index 1 is input 2; any other index, including -1 for no selection, falls back to input
        // 1.
        FInput = ui_.cbInput->currentIndex() == 1 ? 2 : 1;
        FReplies.clear();
        ShowReplies();
        const std::vector<uint8_t> request = IdentityRequest(uint8_t(ui_.seDeviceId->value()));
        try {
            // Logged as any message sent: the log then shows the request before its replies.
            SendMidiMessage(1, request.data(), uint16_t(request.size()), true);
        } catch (const std::exception& e) {
            ui_.lblStatus->setText(
                QStringLiteral("Envoi impossible : %1").arg(QString::fromLocal8Bit(e.what())));
            // The timer has not been started, so the window is not waiting and the button stays
            // enabled for another try.
            return;
        }
        ui_.lblStatus->setText(QStringLiteral("Attente des réponses sur MIDI In %1…").arg(FInput));
        ui_.btnIdentify->setEnabled(false);
        FWait.start(ui_.seTimeoutMs->value());
    });
}

void TfmIdentify::EventTaken(int input, const TMyMidiEvent& event) noexcept {
    Guarded([&] {
        if (!Waiting() || input != FInput) return;
        auto reply = IdentityReplyOf(event);
        if (!reply) return;
        FReplies.push_back(std::move(*reply));
        ShowReplies();
    });
}

void TfmIdentify::WaitOver() noexcept {
    Guarded([this] {
        ui_.btnIdentify->setEnabled(true);
        const auto n = FReplies.size();
        ui_.lblStatus->setText(n == 0   ? QStringLiteral("aucune réponse")
                               : n == 1 ? QStringLiteral("1 réponse.")
                                        : QStringLiteral("%1 réponses.").arg(n));
        ShowReplies();
    });
}

void TfmIdentify::ShowReplies() {
    ui_.edReplies->setPlainText(FReplies.empty() ? QString() : IdentityReportText(FReplies));
    ui_.btnCopy->setEnabled(!FReplies.empty());
}

void TfmIdentify::btnCopyClick() noexcept {
    Guarded([this] { QGuiApplication::clipboard()->setText(IdentityReportText(FReplies)); });
}

void TfmIdentify::closeEvent(QCloseEvent* event) {
    Guarded([this] {
        if (!Waiting()) return;
        // With the timer stopped no timeout will come, so WaitOver is called directly; without it
        // the button would still be disabled when the window is shown again.
        FWait.stop(); // a hidden window waits for nothing
        WaitOver();
    });
    event->accept();
}

} // namespace sonvedra
