#pragma once
// Outils > Identifier l'appareil: the Universal Identity Request goes out on MIDI Out and
// every reply that comes back on the chosen input within the wait is read and shown (several
// devices behind a merge all answer 7F). The replies come through the receive path
// (EventTaken); a timer ends the wait; nothing waits in a loop.
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/IdentityReply.h"
#include "ui_frmIdentify.h"

namespace sonvedra {

class TMyMidiEvent;

class TfmIdentify : public QWidget {
    Q_OBJECT
public:
    explicit TfmIdentify(QWidget* parent = nullptr);

    // An event just taken from input `input` (1 or 2): a reply on the chosen input while the
    // window waits is kept; everything else is left alone.
    void EventTaken(int input, const TMyMidiEvent& event) noexcept;

    bool Waiting() const { return FWait.isActive(); }
    const std::vector<TIdentityReply>& Replies() const { return FReplies; }

    void btnIdentifyClick() noexcept;
    void btnCopyClick() noexcept;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void WaitOver() noexcept;
    void ShowReplies();

    friend struct TFormAccess; // the tests' way to the form
    Ui::TfmIdentify ui_;
    QTimer FWait;
    int FInput = 1;
    std::vector<TIdentityReply> FReplies;
};

} // namespace sonvedra
