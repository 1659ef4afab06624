#pragma once
// The integrity test window: numbered messages go out on MIDI Out and come back through a
// loop on the chosen input, where each is checked. The run is driven by TIntegrityRunner from
// the event loop; the window reads its settings, shows the progress and the plot, and the
// report at the end.
#include <QWidget>
#include <functional>

#include "app/IntegrityRunner.h"
#include "ui_frmIntegrity.h"

namespace sonvedra {

class TMyMidiEvent;

class TfmIntegrity : public QWidget {
    Q_OBJECT
public:
    // `logged` tells, for each message sent, whether the monitor log is to show it.
    explicit TfmIntegrity(QWidget* parent = nullptr, std::function<bool()> logged = {});

    // An event just taken from input `input` (1 or 2); others than the run's are left alone.
    void EventTaken(int input, const TMyMidiEvent& event) noexcept;

    bool Running() const { return FRunner.Running(); }
    const TIntegrityRunner& Runner() const { return FRunner; }
    // The settings the controls give now.
    TIntegritySettings SettingsFromControls() const;

    void btnStartClick() noexcept;
    void btnStopClick() noexcept;
    void btnCopyClick() noexcept;
    void btnSaveClick() noexcept;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowProgress() noexcept;
    void ShowEnd() noexcept;
    void ShowRunState();

    friend struct TFormAccess; // the tests' way to the form
    Ui::TfmIntegrity ui_;
    TIntegrityRunner FRunner;
    QString FReport; // the last run's, as copied and saved
};

} // namespace sonvedra
