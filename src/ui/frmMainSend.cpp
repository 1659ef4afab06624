// The manual sender: the four modes and the bytes each remembers, the two links between the
// rows, sending a row, and continuous sending of both rows in turn.
#include <QCoreApplication>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/Waits.h"
#include "app/uComm.h"
#include "ui/ClickFilter.h"
#include "ui/ControlTag.h"
#include "ui/HandlerGuard.h"
#include "ui/frmMain.h"

namespace sonvedra {

namespace {

const QString LinkOffStyle = QStringLiteral("background-color: rgb(80, 80, 80); color: silver;");
const QString LinkOnStyle = QStringLiteral("background-color: rgb(0, 255, 0); color: silver;");

bool LinkOn(const QLabel* link) { return Tag(link) != 0; }

// The editors have no lower bound of their own: a negative entry waits nothing rather than
// wrapping round to a wait of weeks.
uint32_t DelayOf(const QSpinBox* editor) { return uint32_t(std::max(0, editor->value())); }

} // namespace

void TfmMain::ConnectSendHandlers() {
    for (QRadioButton* rb : {ui_.rbSendNote, ui_.rbSendCC, ui_.rbSendPC, ui_.rbSendOther})
        connect(rb, &QRadioButton::clicked, this, [this, rb] { rbSendNoteClick(rb); });
    for (QSpinBox* ed :
         {ui_.edData11, ui_.edData12, ui_.edData13, ui_.edData21, ui_.edData22, ui_.edData23})
        connect(ed, &QSpinBox::valueChanged, this, [this, ed] { edData11Change(ed); });
    OnClick(ui_.lblNoteOnOffLink, [this] { lblNoteOnOffLinkClick(); });
    OnClick(ui_.lblNotePitchLink, [this] { lblNotePitchLinkClick(); });
    connect(ui_.btnSendData1, &QPushButton::clicked, this, [this] { btnSendData1Click(); });
    connect(ui_.btnSendData2, &QPushButton::clicked, this, [this] { btnSendData2Click(); });
    // Clicks only: the close query unticks the box itself and then runs the handler.
    connect(ui_.btnMidiSendContinuous, &QCheckBox::clicked, this,
            [this] { btnMidiSendContinuousClick(); });
    connect(ui_.cbMidiSendWithDelay, &QCheckBox::clicked, this,
            [this] { cbMidiSendWithDelayClick(); });
}

TSendMode TfmMain::CheckedSendMode() const {
    if (ui_.rbSendNote->isChecked()) return TSendMode::Note;
    if (ui_.rbSendCC->isChecked()) return TSendMode::ControlChange;
    if (ui_.rbSendPC->isChecked()) return TSendMode::ProgramChange;
    return TSendMode::Other;
}

TSendRow TfmMain::EditorRow(int row) const {
    const std::array<const QSpinBox*, 3> eds =
        row == 1 ? std::array<const QSpinBox*, 3>{ui_.edData11, ui_.edData12, ui_.edData13}
                 : std::array<const QSpinBox*, 3>{ui_.edData21, ui_.edData22, ui_.edData23};
    return {uint8_t(eds[0]->value()), uint8_t(eds[1]->value()), uint8_t(eds[2]->value())};
}

// Read when sent, so that an edit made meanwhile goes out with the next message.
void TfmMain::SendEditorRow(int row, std::optional<TDueTime> due) {
    const TSendRow bytes = EditorRow(row);
    SendMidiMessage(1, bytes.data(), SendByteCount(CheckedSendMode()), true, due,
                    TPacedSender::Continuous);
}

// ---- Modes ----------------------------------------------------------------------------------

void TfmMain::rbSendNoteClick(QRadioButton* sender) noexcept {
    Guarded([&] {
        const TSendMode mode = sender == ui_.rbSendCC      ? TSendMode::ControlChange
                               : sender == ui_.rbSendPC    ? TSendMode::ProgramChange
                               : sender == ui_.rbSendOther ? TSendMode::Other
                                                           : TSendMode::Note;
        {
            // Loading a mode's bytes is no edit: nothing is written back.
            std::vector<QSignalBlocker> quiet;
            quiet.reserve(6);
            for (QSpinBox* ed : {ui_.edData11, ui_.edData12, ui_.edData13, ui_.edData21,
                                 ui_.edData22, ui_.edData23})
                quiet.emplace_back(ed);

            const bool third = !ui_.rbSendPC->isChecked();
            for (QWidget* w :
                 {static_cast<QWidget*>(ui_.edData13), static_cast<QWidget*>(ui_.edData23),
                  static_cast<QWidget*>(ui_.lblData13), static_cast<QWidget*>(ui_.lblData23)})
                w->setVisible(third);

            const TSendModeTexts& texts = SendModeTexts(mode);
            const std::array<QLabel*, 3> row1{ui_.lblData11, ui_.lblData12, ui_.lblData13};
            const std::array<QLabel*, 3> row2{ui_.lblData21, ui_.lblData22, ui_.lblData23};
            for (std::size_t i = 0; i < 3; ++i) {
                row1[i]->setText(texts.Row1Labels[i]);
                row2[i]->setText(texts.Row2Labels[i]);
            }
            ui_.btnSendData1->setText(texts.SendButton1);
            ui_.btnSendData2->setText(texts.SendButton2);
            ui_.lblDelayBefore1->setText(texts.DelayLabel1);
            ui_.lblDelayBefore2->setText(texts.DelayLabel2);

            const TSendModeRows& rows = SendModeMemory[SendModeIndex(mode)];
            ui_.edData11->setValue(rows.Row1[0]);
            ui_.edData12->setValue(rows.Row1[1]);
            ui_.edData13->setValue(rows.Row1[2]);
            ui_.edData21->setValue(rows.Row2[0]);
            ui_.edData22->setValue(rows.Row2[1]);
            ui_.edData23->setValue(rows.Row2[2]);
        }
        const bool note = ui_.rbSendNote->isChecked();
        const bool other = ui_.rbSendOther->isChecked();
        ui_.lblNoteOnNotEqualNoteOff->setVisible(note &&
                                                 ui_.edData12->value() != ui_.edData22->value());
        ui_.lblNoteOnOffLink->setVisible(note);
        ui_.lblNotePitchLink->setVisible(note);
        ui_.cbMidiClock->setVisible(other);
        ui_.lblMidiClock->setVisible(other);
        ui_.edData22->setEnabled(!(note && LinkOn(ui_.lblNotePitchLink)));
        ui_.edData21->setEnabled(!(note && LinkOn(ui_.lblNoteOnOffLink)));
        for (QWidget* w : {static_cast<QWidget*>(ui_.lblSysex), static_cast<QWidget*>(ui_.edSysex),
                           static_cast<QWidget*>(ui_.btnSendSysex)})
            w->setEnabled(other);
    });
}

void TfmMain::edData11Change(QSpinBox* sender) noexcept {
    Guarded([&] {
        const TSendMode mode = CheckedSendMode();
        if (mode == TSendMode::Note) {
            if (LinkOn(ui_.lblNoteOnOffLink) && sender == ui_.edData11) {
                const QSignalBlocker quiet(ui_.edData21);
                ui_.edData21->setValue(LinkedNoteOffStatus(ui_.edData11->value()));
            }
            if (LinkOn(ui_.lblNotePitchLink) && sender == ui_.edData12) {
                const QSignalBlocker quiet(ui_.edData22);
                ui_.edData22->setValue(ui_.edData12->value());
            }
        }
        SendModeMemory[SendModeIndex(mode)] = {EditorRow(1), EditorRow(2)};
        if (mode == TSendMode::Note)
            ui_.lblNoteOnNotEqualNoteOff->setVisible(ui_.edData12->value() !=
                                                     ui_.edData22->value());
    });
}

// ---- Links ----------------------------------------------------------------------------------

// A link switched on copies nothing yet: the next change of the row-1 editor does.
void TfmMain::ToggleLink(QLabel* link, QWidget* linkedEditor) {
    const bool on = !LinkOn(link);
    SetTag(link, on ? 1 : 0);
    link->setStyleSheet(on ? LinkOnStyle : LinkOffStyle);
    linkedEditor->setEnabled(!on);
}

void TfmMain::lblNoteOnOffLinkClick() noexcept {
    Guarded([this] { ToggleLink(ui_.lblNoteOnOffLink, ui_.edData21); });
}

void TfmMain::lblNotePitchLinkClick() noexcept {
    Guarded([this] { ToggleLink(ui_.lblNotePitchLink, ui_.edData22); });
}

// ---- Sending --------------------------------------------------------------------------------

void TfmMain::btnSendData1Click() noexcept {
    Guarded([this] { SendEditorRow(1); });
}

void TfmMain::btnSendData2Click() noexcept {
    Guarded([this] { SendEditorRow(2); });
}

// Runs inside the click until the box is unticked, handling the window's events before each
// pair (but the first) and during each delay. The box is tested only at the end of a pair, so
// a begun pair is always completed; with delays, the untick also takes back what was handed
// over ahead, and the loop then sends nothing more but the row 2 of a pair begun on the wire.
// A failing send ends the loop and leaves the box ticked. A re-tick while the loop still runs
// (within its pair) starts no second loop: the running one goes on.
void TfmMain::btnMidiSendContinuousClick() noexcept {
    Guarded([this] {
        const bool on = ui_.btnMidiSendContinuous->isChecked();
        ui_.cbMidiSendWithDelay->setEnabled(on);
        if (!on) {
            if (continuousRunning_) StopContinuous();
            return;
        }
        if (continuousRunning_) {
            continuousStopping_ = continuousFinishPair_ = false;
            return;
        }
        continuousRunning_ = true;
        continuousStopping_ = continuousFinishPair_ = false;
        continuousSent_.clear();
        struct Done {
            bool& running;
            ~Done() { running = false; }
        } done{continuousRunning_};
        // With delays, the messages are due on a grid that starts with the first, sent at
        // once; each later one is handed over SendAhead before its moment: neither the work
        // between them nor a busy window moves them. A moment that has passed (a held-up
        // window) starts a new grid.
        std::optional<TDueTime> due;
        const auto paced = [this] { return ui_.cbMidiSendWithDelay->isChecked(); };
        const auto next = [&](const QSpinBox* delay) {
            const auto now = std::chrono::steady_clock::now();
            if (!due) due = now;
            *due += std::chrono::milliseconds(DelayOf(delay));
            if (*due < now) due = now + FirstDueLead();
            WaitForHandOver(*due);
        };
        const auto send = [&](int row) {
            if (!paced()) {
                continuousSent_.clear();
                SendEditorRow(row);
                return;
            }
            // Kept before the hand-over, which shows the message at once when it is due.
            const auto old = std::chrono::steady_clock::now() - std::chrono::seconds(1);
            while (continuousSent_.size() > 1 && continuousSent_[1].Due < old)
                continuousSent_.pop_front();
            continuousSent_.push_back({*due, row});
            SendEditorRow(row, due);
        };
        bool first = true;
        do {
            // The first pair goes at the click; the window catches up in its delays.
            if (!std::exchange(first, false)) QCoreApplication::processEvents();
            if (continuousStopping_) break;
            if (!paced() || (due && *due < std::chrono::steady_clock::now())) due.reset();
            if (paced() && !due) due = std::chrono::steady_clock::now() + FirstDueLead();
            send(1);
            if (paced()) next(ui_.edMidiSendDelayBeforeNoteOff);
            if (continuousStopping_ && !continuousFinishPair_) break;
            send(2);
            if (paced()) next(ui_.edMidiSendDelayBeforeNoteOn);
        } while (ui_.btnMidiSendContinuous->isChecked() && !continuousStopping_);
    });
}

// What left with delays is only what would have left without the send-ahead: the pair
// begun on the wire is completed, nothing later goes.
void TfmMain::StopContinuous() {
    if (continuousSent_.empty()) return; // sent at once, as the loop goes: it ends its pair
    const auto now = std::chrono::steady_clock::now();
    TDueTime after = now;
    bool finish = false;
    auto begun = std::find_if(continuousSent_.rbegin(), continuousSent_.rend(),
                              [now](const TContinuousSent& s) { return s.Due <= now; });
    if (begun != continuousSent_.rend() && begun->Row == 1) {
        if (begun != continuousSent_.rbegin())
            after = std::prev(begun)->Due; // its row 2, handed over already
        else
            finish = true; // its row 2 is yet to be handed over
    }
    continuousStopping_ = true;
    continuousFinishPair_ = finish;
    if (continuousSent_.back().Due > after) WithdrawPaced(TPacedSender::Continuous, after);
    continuousSent_.clear();
}

void TfmMain::cbMidiSendWithDelayClick() noexcept {
    Guarded([this] {
        const bool on =
            ui_.btnMidiSendContinuous->isChecked() && ui_.cbMidiSendWithDelay->isChecked();
        ui_.edMidiSendDelayBeforeNoteOn->setEnabled(on);
        ui_.edMidiSendDelayBeforeNoteOff->setEnabled(on);
    });
}

} // namespace sonvedra
