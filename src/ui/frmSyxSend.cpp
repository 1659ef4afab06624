/*
 * Sends a list of ready-made messages in order from one click handler, which stays on the stack
 * until the last is out and lets events run during the pause between two of them. The other
 * handlers can therefore run in the middle of a send: they only raise flags, read before the next
 * message. While a send is on, a second start is ignored and a close becomes a request, carried
 * out once the outcome is shown.
 */
#include "ui/frmSyxSend.h"

#include <QFileInfo>
#include <QPointer>
#include <exception>

#include "app/AppState.h"
#include "app/Waits.h"
#include "app/uComm.h"
#include "midi/ResultText.h"
#include "ui/HandlerGuard.h"

namespace sonvedra {

TfmSyxSend::TfmSyxSend(const QString& path, std::vector<QByteArray> messages, QWidget* parent)
    : QDialog(parent), FMessages(std::move(messages)) {
    ui_.setupUi(this);
    qint64 bytes = 0;
    for (const QByteArray& m : FMessages)
        bytes += m.size();
    ui_.lblFile->setText(QStringLiteral("%1 : %2 message(s), %3 octets")
                             .arg(QFileInfo(path).fileName())
                             .arg(FMessages.size())
                             .arg(bytes));
    // Progress counts messages, not bytes: one long message moves the bar a single step.
    ui_.pbSend->setRange(0, int(FMessages.size()));
    ui_.pbSend->setValue(0);
    connect(ui_.btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    connect(ui_.btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TfmSyxSend::btnSendClick() noexcept {
    if (FSending) return;
    // Turns null when the dialog is destroyed during a pause, so that no member is touched
    // afterwards.
    QPointer<TfmSyxSend> alive(this);
    FSending = true;
    FCancel = false;
    FSent = 0;
    ui_.btnSend->setEnabled(false);
    ui_.sePauseMs->setEnabled(false);
    ui_.pbSend->setValue(0);
    ui_.lblStatus->setText(QStringLiteral("Envoi en cours…"));
    QString failure;
    Guarded([&] {
        for (std::size_t i = 0; i < FMessages.size(); ++i) {
            // A cancel in the pause after message 3 of 10 ends here with FSent at 3.
            if (FCancel || AppClosing) break;
            const QByteArray& m = FMessages[i];
            // Caught here rather than left to Guarded, so that the status line can give the
            // reason.
            try {
                SendMidiMessage(1, reinterpret_cast<const uint8_t*>(m.constData()),
                                uint16_t(m.size()), true);
            } catch (const std::exception& e) {
                failure = FailureText(e);
                break;
            }
            ++FSent;
            ui_.pbSend->setValue(FSent);
            if (i + 1 < FMessages.size()) {
                WaitMs(uint32_t(ui_.sePauseMs->value()));
                if (!alive) return; // the window went while the events ran
            }
        }
    });
    // The return inside the lambda leaves only the lambda; this one leaves the handler.
    if (!alive) return;
    FSending = false;
    const int total = int(FMessages.size());
    if (!failure.isEmpty())
        ui_.lblStatus->setText(QStringLiteral("Envoi impossible après %1 message(s) sur %2 : %3")
                                   .arg(FSent)
                                   .arg(total)
                                   .arg(failure));
    else if (FSent < total)
        ui_.lblStatus->setText(
            QStringLiteral("Envoi interrompu après %1 message(s) sur %2.").arg(FSent).arg(total));
    else
        ui_.lblStatus->setText(QStringLiteral("%1 message(s) envoyé(s).").arg(FSent));
    ui_.btnSend->setEnabled(true);
    ui_.sePauseMs->setEnabled(true);
    ui_.btnCancel->setText(QStringLiteral("Fermer"));
    if (FCloseAfter) QDialog::reject();
}

void TfmSyxSend::btnCancelClick() noexcept {
    Guarded([this] {
        if (FSending)
            FCancel = true; // the window stays, to tell how far it went
        else
            reject();
    });
}

void TfmSyxSend::reject() {
    if (FSending) {
        FCancel = true;
        FCloseAfter = true;
        return;
    }
    QDialog::reject();
}

} // namespace sonvedra
