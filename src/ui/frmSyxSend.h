#pragma once
// Sending the messages of a .syx file on MIDI Out, one after the other with a pause between
// them, behind a progress bar. Cancelling stops between two messages, never inside one.
#include <QByteArray>
#include <QDialog>
#include <vector>

#include "ui_frmSyxSend.h"

namespace sonvedra {

class TfmSyxSend : public QDialog {
    Q_OBJECT
public:
    TfmSyxSend(const QString& path, std::vector<QByteArray> messages, QWidget* parent = nullptr);

    bool Sending() const { return FSending; }
    int SentCount() const { return FSent; }

    // Envoyer: sends every message through the transmission service, with the pause between.
    void btnSendClick() noexcept;
    // Annuler: while sending, stops before the next message; otherwise closes.
    void btnCancelClick() noexcept;

    // Closing while sending stops first, then closes.
    void reject() override;

private:
    friend struct TFormAccess; // the tests' way to the form
    Ui::TfmSyxSend ui_;
    std::vector<QByteArray> FMessages;
    bool FSending = false;
    bool FCancel = false;
    bool FCloseAfter = false; // closing was asked while sending
    int FSent = 0;
};

} // namespace sonvedra
