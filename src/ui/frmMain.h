#pragma once
// The main window: port choice and activity (Dev I/O), the send tools (Tx), the receive
// monitor (Rx) with its log, the menu and the status bar. Every control carries its name as
// objectName. Port state lives in the port registry (uComm); this window only shows it.
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/MainView.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;

namespace sonvedra {

class TAffixEdit;
class TDecSpinEdit;
class TGradientLabel;
class THexSpinEdit;
class TLedIndicator;
class TLogMemo;
class TMyMidiEvent;

class TfmMain : public QMainWindow, public TMainView {
    Q_OBJECT
public:
    // Builds the window and runs the start-up: shown, devices listed, settings loaded and
    // applied, ports opened. The settings file lies beside `executablePath` (by default the
    // running program).
    explicit TfmMain(const QString& executablePath = QString(), QWidget* parent = nullptr);
    ~TfmMain() override;

    // Counters to screen.
    void GUI_Refresh() override;
    // Shows the sections whose View action is checked, in their fixed order.
    void GUI_ApplySections();

    // The monitor log.
    void Log_AddLine(const QString& text);
    void Log_Add_MidiOutEvent(const QString& bytesText) override;
    void Log_Add_MidiInEvent(int input, const TMyMidiEvent& event);
    // Picking a line with the mouse; `resend` for a double-click.
    void Log_LineClicked(bool resend) noexcept;
    void Log_ResendLine(const QString& payload);

    // Shows the loaded preferences: the log limit and the saved devices.
    void ApplyUserPrefs();

    // Device list handlers, also run by the start-up; the output one also by the bulk
    // sender window once it has put its choice into cbMIDIOut.
    void cbMIDIInChange(QComboBox* list) noexcept;
    void cbMIDIOutChange(bool fromBulkWindow = false) noexcept;
    // Set by the bulk sender window: selects entry `index` in its own output list, without
    // running that list's handler, when the choice was made here.
    std::function<void(int index)> MirrorOutputChoice;

    // TMainView
    void ClearDeviceList(TPortKind list) override;
    void AddDevice(TPortKind list, const QString& name, uint32_t deviceId) override;
    void SelectDeviceEntry(TPortKind list, int index) override;
    void ShowBusyCursor(bool busy) override;
    void AppendLogNotice(const QString& text) override;
    void SetPortColour(TPortKind label, bool open) override;
    void SetPortHint(TPortKind label, const QString& hint) override;
    void MidiOutActivity() override;
    void MidiIn1MidiInput(TMidiInput& port) noexcept override;
    void MidiIn2MidiInput(TMidiInput& port) noexcept override;
    void MidiIn1Overflow(TMidiInput& port) noexcept override;
    void MidiIn2Overflow(TMidiInput& port) noexcept override;
    void MidiOutMidiOutput(TMidiOutput& port) noexcept override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildWindow();
    void BuildDevIO();
    void BuildTx();
    void BuildRx();
    void BuildMenus();
    void ConnectHandlers();
    void StartUp(const QString& executablePath);
    void GUI_Init();
    void CloseQuery();

    void DrainInput(int input, TMidiInput& port) noexcept;
    void BeginLogBatch();
    void EndLogBatch() noexcept;
    void ShowStatus(int panel, const QString& text);
    QComboBox* DeviceList(TPortKind kind) const;
    TGradientLabel* PortLabel(TPortKind kind) const;

    // Handlers of the Dev I/O and Rx sections.
    void TimerMidiInTimer() noexcept;
    void TimerMidiOutTimer() noexcept;
    void LedMidiErrClick() noexcept;
    void btnMidiResetClick() noexcept;
    void seLogMaxEventsChange(int value) noexcept;
    void btnLogClearClick() noexcept;
    void btnRxPauseClick() noexcept;
    void cbMidiInFilterClick(QCheckBox* box, uint8_t member) noexcept;
    void ActEditCopyExecute() noexcept;
    void ActViewExecute() noexcept;
    void ActViewAllExecute() noexcept;
    void ActAppAboutExecute() noexcept;

public:
    // ---- Controls, named as their objectName ----
    QFrame* pnlDevIO = nullptr;
    QFrame* pnlMidiTx = nullptr;
    QFrame* pnlMidiRx = nullptr;
    TLogMemo* MemoLog = nullptr;
    QPushButton* btnViewAll = nullptr;
    QLabel* sbPanel0 = nullptr; // status bar panel 0: result of the last re-send
    QLabel* sbPanel1 = nullptr; // status bar panel 1: payload of the last clicked line

    // Dev I/O
    QLabel* Label1 = nullptr;
    QComboBox* cbMIDIIn1 = nullptr;
    QComboBox* cbMIDIIn2 = nullptr;
    QComboBox* cbMIDIOut = nullptr;
    TGradientLabel* shMidiIn1 = nullptr;
    TGradientLabel* shMidiIn2 = nullptr;
    TGradientLabel* shMidiOut = nullptr;
    TLedIndicator* LedMidiIn1 = nullptr;
    TLedIndicator* LedMidiIn2 = nullptr;
    TLedIndicator* LedMidiOut = nullptr;
    QLabel* cntMidiIn1 = nullptr;
    QLabel* cntMidiIn2 = nullptr;
    QLabel* cntMidiOut1 = nullptr;
    TLedIndicator* LedMidiErr = nullptr;
    QLabel* Label10 = nullptr;
    QPushButton* btnMidiReset = nullptr;
    QCheckBox* cbMidiInEchoToMidiOut = nullptr;
    QPushButton* Button1 = nullptr;

    // Tx
    QLabel* Label2 = nullptr;
    QRadioButton* rbSendNote = nullptr;
    QRadioButton* rbSendCC = nullptr;
    QRadioButton* rbSendPC = nullptr;
    QRadioButton* rbSendOther = nullptr;
    QLabel* lblData11 = nullptr;
    QLabel* lblData12 = nullptr;
    QLabel* lblData13 = nullptr;
    THexSpinEdit* edData11 = nullptr;
    THexSpinEdit* edData12 = nullptr;
    THexSpinEdit* edData13 = nullptr;
    QLabel* lblData21 = nullptr;
    QLabel* lblData22 = nullptr;
    QLabel* lblData23 = nullptr;
    THexSpinEdit* edData21 = nullptr;
    THexSpinEdit* edData22 = nullptr;
    THexSpinEdit* edData23 = nullptr;
    QLabel* lblNoteOnOffLink = nullptr;
    QLabel* lblNotePitchLink = nullptr;
    QLabel* lblNoteOnNotEqualNoteOff = nullptr;
    QPushButton* btnSendData1 = nullptr;
    QPushButton* btnSendData2 = nullptr;
    QCheckBox* btnMidiSendContinuous = nullptr;
    QCheckBox* cbMidiSendWithDelay = nullptr;
    QLabel* lblDelayBefore1 = nullptr;
    QLabel* lblDelayBefore2 = nullptr;
    TDecSpinEdit* edMidiSendDelayBeforeNoteOn = nullptr;
    TDecSpinEdit* edMidiSendDelayBeforeNoteOff = nullptr;
    QCheckBox* cbMidiClock = nullptr;
    QLabel* lblMidiClock = nullptr;
    QLabel* Label6 = nullptr;
    QCheckBox* cbMidiSendRT = nullptr;
    QCheckBox* cbMidiSendMMC = nullptr;
    QCheckBox* cbMidiSendMCP = nullptr;
    QCheckBox* cbMidiSendHUI1 = nullptr;
    QCheckBox* cbMidiSendHUI2 = nullptr;
    QPushButton* btnSendRTStart = nullptr;
    QPushButton* btnSendRTRec = nullptr;
    QPushButton* btnSendRTStop = nullptr;
    QPushButton* btnSendRTPause = nullptr;
    QPushButton* btnSendRTContinue = nullptr;
    QLabel* lblSysex = nullptr;
    TAffixEdit* edSysex = nullptr;
    QPushButton* btnSendSysex = nullptr;

    // Rx
    QLabel* Label5 = nullptr;
    TDecSpinEdit* seLogMaxEvents = nullptr;
    QLabel* Label7 = nullptr;
    QPushButton* btnLogClear = nullptr;
    QPushButton* btnRxPause = nullptr;
    QLabel* lblMidiInPaused = nullptr;
    QCheckBox* cbLogDisabled = nullptr;
    QCheckBox* cbDTflag = nullptr;
    QCheckBox* cbMidiInFilterTimeCode = nullptr;
    QCheckBox* cbMidiInFilterActiveSensing = nullptr;
    QCheckBox* cbMidiInFilterCC = nullptr;
    QCheckBox* cbMidiInFilterPC = nullptr;

    // Timers
    QTimer* TimerMidiIn = nullptr;
    QTimer* TimerMidiOut = nullptr;

    // Actions
    QAction* ActAppClose = nullptr;
    QAction* ActEditCopy = nullptr;
    QAction* ActToolsLoopTest = nullptr;
    QAction* ActToolsSendBulk = nullptr;
    QAction* ActSysexSendFrame16 = nullptr;
    QAction* ActSysexSendFrame32 = nullptr;
    QAction* ActSysexSendFrame64 = nullptr;
    QAction* ActSysexSendFrame128 = nullptr;
    QAction* ActSysexSeenFrame256 = nullptr;
    QAction* ActSysexSeenFrame384 = nullptr;
    QAction* ActSysexSeenFrame512 = nullptr;
    QAction* ActSysexSeenFrame1024 = nullptr;
    QAction* ActViewDevIO = nullptr;
    QAction* ActViewTx = nullptr;
    QAction* ActViewRx = nullptr;
    QAction* ActViewAll = nullptr;
    QAction* ActAppHelp = nullptr;
    QAction* ActAppAbout = nullptr;

private:
    bool closeQueried_ = false;
    // Lines appended while a batch is open (a drain of an input) reach the log in one edit
    // when it closes: a text edit costs far more per change than per line. The outcome is
    // that of appending and trimming line by line.
    struct TLogBatch {
        bool open = false;
        int lines = 0;   // lines the log holds once the batch is written
        int deletes = 0; // first lines to delete, counting old lines then pending ones
        QStringList pending;
    } logBatch_;
    bool draining_[2] = {false, false}; // a drain of that input is running
};

} // namespace sonvedra
