// The bulk window's run: its three buttons, and the controls as TBulkRun reads them.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "ui/HandlerGuard.h"
#include "ui/frmSendBulk.h"

namespace sonvedra {

// ---- Buttons -------------------------------------------------------------------------------

void TfmSendBulk::btnSendBulkStartClick() noexcept {
    // The whole run happens here; a refused message ends it and is dropped.
    Guarded([this] { run_.Start(); });
}

// Guarded as Start is; Stop has one more caller.
void TfmSendBulk::btnSendBulkPauseClick() noexcept {
    Guarded([this] { run_.Pause(); });
}

// ApplyPreset comes here too when a run is on, before it writes a preset into the controls that
// the run reads below.
void TfmSendBulk::btnSendBulkStopClick() noexcept {
    Guarded([this] { run_.Stop(); });
}

// ---- What the run reads and shows ------------------------------------------------------------

TBulkRow TfmSendBulk::ChannelRow() {
    // The order is Min, Max, loop: the two numbers swapped would still compile. The pair goes out
    // as entered, without a check that Min is below Max.
    return {ui_.edData0Min->value(), ui_.edData0Max->value(), ui_.cbData0Loop->isChecked()};
}

TBulkRow TfmSendBulk::SecondByteRow() {
    return {ui_.edData1Min->value(), ui_.edData1Max->value(), ui_.cbData1Loop->isChecked()};
}

// Read whatever the event type: for a Program Change UpdateRows only disables this row, so its old
// values still come back here.
TBulkRow TfmSendBulk::ThirdByteRow() {
    return {ui_.edData2Min->value(), ui_.edData2Max->value(), ui_.cbData2Loop->isChecked()};
}

// Note is also the answer when no button is ticked.
TBulkEventType TfmSendBulk::EventType() {
    if (ui_.rbControlChange->isChecked()) return TBulkEventType::ControlChange;
    if (ui_.rbProgramChange->isChecked()) return TBulkEventType::ProgramChange;
    return TBulkEventType::Note;
}

// Clamped before the cast: -1 would otherwise become a delay of 4294967295 ms.
uint32_t TfmSendBulk::LoopDelayMs() { return uint32_t(std::max(0, ui_.edLoopDelay->value())); }

bool TfmSendBulk::LoopInfinite() { return ui_.cbLoopInfinite->isChecked(); }

void TfmSendBulk::AddLine(const QString& line) { ui_.Memo1->appendPlainText(line); }

void TfmSendBulk::ShowButtons(TBulkButtons buttons) {
    ui_.btnSendBulkStart->setEnabled(buttons.Start);
    ui_.btnSendBulkPause->setEnabled(buttons.Pause);
    ui_.btnSendBulkStop->setEnabled(buttons.Stop);
}

void TfmSendBulk::ShowState(const QString& text) { ui_.btnSendBulkState->setText(text); }

} // namespace sonvedra
