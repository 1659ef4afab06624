#pragma once
// The bulk sender window: sends series of Control Change, Program Change or Note messages
// over ranges of channel, second and third byte, at a set pace, with sixteen presets. A tool
// window, hidden until "Envoi automatisé par paquets" shows it; closing it hides it. It shares
// the one output with the main window: its output list shows the main list's own entries, and
// a device chosen in either list is chosen in both.
//
// Layout in frmSendBulk.ui. Construction, output and presets in frmSendBulk.cpp; the run
// (TBulkRun, app/BulkRun.h) and its buttons in frmSendBulkRun.cpp.
#include <QWidget>

#include "app/BulkRun.h"
#include "ui_frmSendBulk.h"

class QAbstractButton;
class QCheckBox;
class QRadioButton;
class QSpinBox;

namespace sonvedra {

class TfmMain;
struct TSendBulkPreset;

class TfmSendBulk : public QWidget, private TBulkHost {
    Q_OBJECT
public:
    // `main` must outlive this window. Shows its output list and choice, makes preset 1
    // current; the controls keep their start values.
    explicit TfmSendBulk(TfmMain& main);
    ~TfmSendBulk() override;

    // The run of the Start button, for its state.
    const TBulkRun& Run() const { return run_; }

    // A preset button: makes its preset current and applies it.
    void btnPresetClick(QAbstractButton* button) noexcept;
    // Stops a run, then puts preset 0..15 into the output and the controls, whose own
    // handlers record each value back into the current preset.
    void ApplyPreset(int preset);
    // cbData0Loop, cbData1Loop, cbData2Loop, cbLoopInfinite.
    void cbDataLoopClick(QCheckBox* box) noexcept;
    // The seven spin edits.
    void edDataChange(QSpinBox* edit) noexcept;
    // rbControlChange, rbProgramChange, rbNote.
    void rbEventTypeClick(QRadioButton* button) noexcept;
    void cbMIDIOutChange() noexcept;
    void btnSendBulkStartClick() noexcept;
    void btnSendBulkPauseClick() noexcept;
    void btnSendBulkStopClick() noexcept;

private:
    TSendBulkPreset& CurrentPreset() const;
    // Chooses `device` (an entry's data; invalid for none) in this window's output list,
    // without running its handler.
    void ShowOutputDevice(const QVariant& device) noexcept;
    // Enabled states and captions that follow the loop boxes and the event type.
    void UpdateRows();

    // TBulkHost: the controls as the run reads them, and what it shows here.
    TBulkRow ChannelRow() override;
    TBulkRow SecondByteRow() override;
    TBulkRow ThirdByteRow() override;
    TBulkEventType EventType() override;
    uint32_t LoopDelayMs() override;
    bool LoopInfinite() override;
    void AddLine(const QString& line) override;
    void ShowButtons(TBulkButtons buttons) override;
    void ShowState(const QString& text) override;

    friend struct TFormAccess; // the tests' way to the form
    ::Ui::TfmSendBulk ui_;
    TfmMain& main_;
    TBulkRun run_{*this};
};

} // namespace sonvedra
