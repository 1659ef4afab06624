#pragma once
// The main window: port choice and activity (Dev I/O), the send tools (Tx), the receive
// monitor (Rx) with its log, the menu and the status bar. Port state lives in the port
// registry (uComm); this window only shows it.
//
// The layout is the form frmMain.ui, held privately in ui_: every control, action and status
// bar panel is a member of it named as its objectName (cbMIDIIn1, ActAppClose, sbMainPanel0,
// ...). Other windows never reach them: they ask through the few methods and signals below
// ("For the other windows"). The behaviour is split by concern, all of it members of this
// one class:
//   frmMain.cpp       construction, start-up and close, wiring, sections, menu actions
//   frmMainPorts.cpp  Dev I/O: device lists, port labels, activity LEDs, counters, Reset
//   frmMainLog.cpp    the receive monitor log and the Rx section, picking and re-sending a line
//   frmMainSend.cpp   the manual sender: modes, links, sending a row, continuous sending
//   frmMainTransport.cpp  the transport commands and the MIDI clock
//   frmMainSysex.cpp  the sysex sender, the test frames, the loop test, "Debug Out"
//   MonitorExtras.cpp saving the received sysex and the log, incoming clock tempo
// Each concern wires its own controls in a Connect...Handlers() of its own file, called from
// ConnectHandlers().
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTime>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "app/HighPrecisionTimer.h"
#include "app/MainView.h"
#include "app/SendModes.h"
#include "app/Transport.h"
#include "app/uComm.h"
#include "app/uUserPrefs.h"
#include "midi/MidiType.h"
#include "ui_frmMain.h"

class QAbstractItemModel;
class QTimer;

namespace sonvedra {

class TMonitorExtras;

class TfmMain : public QMainWindow, public TMainView {
    Q_OBJECT
public:
    // Builds the window and runs the start-up: shown, devices listed, settings loaded and
    // applied, ports opened. The settings file lies beside `executablePath` (by default the
    // running program). A close requested while the start-up runs (it handles events while
    // the window is first shown and while each port settles) is carried out at once and ends
    // the start-up: no later step runs, so no port is opened after the close.
    explicit TfmMain(const QString& executablePath = QString(), QWidget* parent = nullptr);
    ~TfmMain() override;

    // True once the window has been closed (close query and ports closed).
    bool Closed() const { return closed_; }

    // Counters to screen.
    void GUI_Refresh() override;
    // Shows the sections whose View action is checked, in their fixed order.
    void GUI_ApplySections();

    // The monitor log. Received lines reach it at most once per frame: LogPending() tells
    // that some are waiting, FlushLog() writes them at once.
    // `at`: the line's time stamp, when it is not now (a received event's arrival).
    void Log_AddLine(const QString& text, std::optional<QTime> at = std::nullopt);
    bool LogPending() const { return !logBatch_.pending.empty() || logBatch_.deletes > 0; }
    // The log's line limit (seLogMaxEvents, kept in the settings).
    int32_t LogMaxEvents() const { return logMaxEvents_; }
    void FlushLog() noexcept { EndLogBatch(); }
    void Log_Add_MidiOutEvent(const QString& bytesText) override;
    void Log_Add_MidiOutEventAt(const QString& bytesText, int64_t steadyUs) override;
    void Log_Add_MidiInEvent(int input, const TMyMidiEvent& event);
    // Picking a line with the mouse; `resend` for a double-click.
    void Log_LineClicked(bool resend) noexcept;
    void Log_ResendLine(const QString& payload);
    // The last received-event line built (empty when filtered out); the echo repeats it.
    QString LastMidiInText() const;

    // Shows the loaded preferences: the log limit and the saved devices.
    void ApplyUserPrefs();

    // Device list handlers, also run by the start-up; the output one also for the bulk
    // sender window's choice (ChooseOutputDevice).
    void cbMIDIInChange(QComboBox* list) noexcept;
    void cbMIDIOutChange(bool fromBulkWindow = false) noexcept;

    // ---- For the other windows ----
    // The output devices as listed here (entry text the name, entry data the device), for a
    // list that shows the same entries.
    QAbstractItemModel* OutputDeviceModel() const;
    // The entry data of the device chosen in the output list; invalid for none.
    QVariant ChosenOutputDevice() const;
    // The bulk sender window's choice (an entry's data; invalid for none): opens that output
    // and records its name as cbMIDIOut's own handler does, without OutputDeviceChosen.
    void ChooseOutputDevice(const QVariant& device) noexcept;
    // Chooses the first output named `name` (case ignored) as the user would; a name not
    // listed changes nothing.
    void ChooseOutputDeviceNamed(const QString& name);
    // "Désactiver log" is ticked: sent messages get no log line.
    bool LogDisabled() const;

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

    // LED timers (100 ms), made in code: the form holds widgets only.
    QTimer* TimerMidiIn = nullptr;
    QTimer* TimerMidiOut = nullptr;

signals:
    // The device now chosen in cbMIDIOut (its entry's data; invalid for none), each time the
    // choice is made here or the list is filled: the bulk sender window's list, which shows
    // the same entries, chooses the same device. Not when the bulk window made the choice.
    void OutputDeviceChosen(const QVariant& device);
    // An event just taken from input `input` (1 or 2), before it is logged: every event the
    // input lets through, whether the log shows it or not.
    void EventTaken(int input, const TMyMidiEvent& event);
    // The menu commands that open another window.
    void LatencyWindowAsked();
    void IntegrityWindowAsked();
    void IdentifyWindowAsked();
    void SendBulkWindowAsked();
    void SendSyxFileAsked();
    void AboutBoxAsked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend struct TFormAccess; // the tests' way to the form
    Ui::TfmMain ui_;

    // ---- frmMain.cpp ----
    // What the form cannot express: the LEDs' look, the port labels' colours, the sysex
    // edit's affixes, the status bar panels' places, the timers, the window's size and place.
    void FinishFormSetup();
    void ConnectHandlers();
    void ConnectMenuHandlers();
    void StartUp(const QString& executablePath);
    void GUI_Init();
    void CloseQuery();
    void ActEditCopyExecute() noexcept;
    void ActViewExecute() noexcept;
    void ActViewAllExecute() noexcept;

    // ---- frmMainPorts.cpp ----
    void ConnectPortHandlers();
    QComboBox* DeviceList(TPortKind kind) const;
    TGradientLabel* PortLabel(TPortKind kind) const;
    void TimerMidiInTimer() noexcept;
    void TimerMidiOutTimer() noexcept;
    void LedMidiErrClick() noexcept;
    void btnMidiResetClick() noexcept;

    // ---- frmMainLog.cpp ----
    void ConnectLogHandlers();
    void DrainInput(int input, TMidiInput& port) noexcept;
    void ScheduleLogFlush() noexcept;
    void BeginLogBatch();
    void EndLogBatch() noexcept;
    void ShowStatus(int panel, const QString& text);
    void seLogMaxEventsChange(int value) noexcept;
    void btnLogClearClick() noexcept;
    void btnRxPauseClick() noexcept;
    void cbMidiInFilterClick(QCheckBox* box, uint8_t member) noexcept;
    // A received short message whose line is written only if it is still in the log when the
    // batch is: under a flood most lines are dropped for the limit before they would show.
    struct TShortLine {
        uint8_t input = 1, status = 0, data1 = 0, data2 = 0;
    };
    // The last received event's line: a short message's still to be written, or its text.
    struct TLastReceived {
        std::optional<TShortLine> message;
        QString text;
    } lastReceived_;
    int32_t logMaxEvents_ = DefaultLogMaxEvents;

    // ---- MonitorExtras.cpp: saving the received sysex and the log, incoming tempo ----
    void ConnectBeyondHandlers();
    void ActFileSaveSysexExecute() noexcept;
    void ActFileSaveLogExecute() noexcept;
    TMonitorExtras* extras_ = nullptr;

    bool closeQueried_ = false;
    bool closed_ = false;
    // The settings have been read: only from then on does a close save them (before, it
    // would write the defaults over the user's file).
    bool prefsLoaded_ = false;
    QString iniFileName_;      // the settings file the close saves
    QString settingsReadPath_; // iniFileName_, or the file beside a read-only executable
    // Lines appended while a batch is open (a drain of an input) reach the log in one edit
    // when it closes: a text edit costs far more per change than per line. The outcome is
    // that of appending and trimming line by line.
    struct TPendingLine {
        enum class Kind : uint8_t { Text, Received, Echo } kind = Kind::Text;
        QString text;       // Text: the line; Echo: the received text quoted, if not `message`
        TShortLine message; // Received, and Echo quoting a short message
        bool quotesMessage = false;
        std::optional<QTime> stamp;
    };
    struct TLogBatch {
        bool open = false;
        int lines = 0;    // lines the log holds once the batch is written
        int deletes = 0;  // first lines to delete, counting old lines then pending ones
        int dropped = 0;  // of those, pending lines already dropped (never written)
        int oldLines = 0; // lines the log held when the batch began
        std::deque<TPendingLine> pending;
    } logBatch_;
    void AddPendingLine(TPendingLine&& line);
    static QString PendingText(const TPendingLine& line);
    bool draining_[2] = {false, false}; // a drain of that input is running
    // The time of day and the steady clock (us) read together, once per drain.
    std::optional<std::pair<QTime, int64_t>> logClock_;
    QTimer* logFlush_ = nullptr; // writes the drains' lines at the end of the frame
    QElapsedTimer logFlushed_;   // since the log was last written

    // ---- frmMainSend.cpp: the manual sender ----
    void ConnectSendHandlers();
    TSendMode CheckedSendMode() const;
    TSendRow EditorRow(int row) const;
    // `due`: the moment the message is to leave (continuous sending with delays).
    void SendEditorRow(int row, std::optional<TDueTime> due = std::nullopt);
    void rbSendNoteClick(QRadioButton* sender) noexcept;
    void edData11Change(QSpinBox* sender) noexcept;
    void lblNoteOnOffLinkClick() noexcept;
    void lblNotePitchLinkClick() noexcept;
    void ToggleLink(QLabel* link, QWidget* linkedEditor);
    void btnSendData1Click() noexcept;
    void btnSendData2Click() noexcept;
    void btnMidiSendContinuousClick() noexcept;
    void cbMidiSendWithDelayClick() noexcept;
    // The bytes each mode last held, for the life of the window.
    TSendModeMemory SendModeMemory{};
    bool continuousRunning_ = false; // the loop of "Envoi continu" is running
    // Its messages handed over ahead of their moment (row 1 or 2), and its stop: an untick
    // takes back what has not left, except the row 2 of the pair begun on the wire.
    struct TContinuousSent {
        TDueTime Due;
        int Row;
    };
    std::deque<TContinuousSent> continuousSent_;
    bool continuousStopping_ = false;
    bool continuousFinishPair_ = false; // the loop still sends that row 2, then ends
    void StopContinuous();

    // ---- frmMainTransport.cpp: the transport commands and the MIDI clock ----
public:
    // 24 ticks per beat of the tempo on lblMidiClock; stopped while "MIDI Clk" is unticked.
    THighPrecisionTimer TimerMidiClock;

private:
    void ConnectTransportHandlers();
    TSendFamily CheckedFamily() const;
    void cbMidiSendRTClick(QCheckBox* sender) noexcept;
    void cbMidiSendHUI1Click(QCheckBox* sender) noexcept;
    void SendTransportButton(TTransportButton button) noexcept;
    void cbMidiClockClick() noexcept;
    void lblMidiClockClick() noexcept;
    // One tick, sent for its place on the clock's grid.
    void TimerMidiClockHighPrecisionTimer(TDueTime due) noexcept;
    // The form's buttons of TransportButtonTable, in its order.
    std::array<QPushButton*, TransportButtonTable.size()> transportButtons_{};

    // ---- frmMainSysex.cpp: the sysex sender, the test frames, the loop test, "Debug Out" ----
public:
    // The waits of the "Debug Out" sequence; WaitMs when unset (tests record them instead).
    std::function<void(uint32_t ms)> DebugOutWait;
    // True while the loop test waits for its echo.
    bool LoopTestArmed() const { return loopTestArmed_; }

private:
    void ConnectSysexHandlers();
    // The edit's validation: sets the validity flag (the edit's tag) in the Autre mode only.
    void edSysexValueValidate(const QString& value, bool& isValid) noexcept;
    void edSysexKeyDown() noexcept; // Enter
    void btnSendSysexClick() noexcept;
    // The eight "Sysex -> Envoyer trame de N octets" actions, N the frame's length.
    void ActSysexFrameExecute(int frameLength) noexcept;
    void ActToolsLoopTestExecute() noexcept;
    void Button1Click() noexcept;
    bool LoopReplyIs(const uint8_t (&message)[3]) const;
    bool loopTestArmed_ = false;
    std::array<uint8_t, 3> loopTestReply_{}; // status and data of the last event meanwhile
};

} // namespace sonvedra
