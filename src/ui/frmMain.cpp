// The main window's construction, start-up and close, the wiring of every concern, the
// sections and the menu actions.
#include "ui/frmMain.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>

#include "app/AppState.h"
#include "app/SettingsLocation.h"
#include "app/uComm.h"
#include "app/uUserPrefs.h"
#include "ui/HandlerGuard.h"
#include "ui/PortWatch.h"
#include "ui/RepaintPacer.h"
#include "ui/UiResources.h"

namespace sonvedra {

namespace {

// The client area below the menu bar; the menu bar's own height depends on the platform.
constexpr int ClientWidth = 574;
constexpr int ClientHeight = 508;
constexpr int TimerLedMs = 100;

} // namespace

// ---- Construction ------------------------------------------------------------------------

TfmMain::TfmMain(const QString& executablePath, QWidget* parent) : QMainWindow(parent) {
    InitUiResources(); // the form's pictures come from the library's resources
    ui_.setupUi(this);
    FinishFormSetup();
    ConnectHandlers();
    WatchPorts(ui_.cbMIDIIn1, ui_.cbMIDIIn2, ui_.cbMIDIOut, ui_.LedMidiErr);
    SetMainView(this);
    StartUp(executablePath);
}

TfmMain::~TfmMain() {
    if (MainView() == this) SetMainView(nullptr);
}

void TfmMain::FinishFormSetup() {
    setWindowIcon(AppIcon());
    // Traffic changes the log, the counters and the LEDs up to thousands of times a second;
    // the window is drawn at most once per frame.
    new TRepaintPacer(this, MonitorFrameMs);

    // All four LEDs share one look; the border style is no property the form can set.
    for (TLedIndicator* led : {ui_.LedMidiIn1, ui_.LedMidiIn2, ui_.LedMidiOut, ui_.LedMidiErr}) {
        led->SetBGColor(QColor(192, 192, 192));
        led->SetBorderColor(Qt::black);
        led->SetLedOnColor(QColor(0, 255, 0));
        led->SetLedOffColor(QColor(0, 64, 0));
        led->SetBorder(btSingle);
        led->SetBorderMargin(4);
        led->SetLedOn(false);
    }
    for (TPortKind kind : {TPortKind::MidiIn1, TPortKind::MidiIn2, TPortKind::MidiOut})
        SetPortColour(kind, false);

    ui_.edSysex->SetPrefix(QStringLiteral("F0"));
    ui_.edSysex->SetSuffix(QStringLiteral("F7"));
    ui_.edSysex->SetValidChars(QStringLiteral("0123456789ABCDEFabcdef"));
    ui_.edSysex->SetUpperCase(true);
    ui_.edSysex->SetPlaceholder(QStringLiteral("F0 .. F7"));

    ui_.sbMain->addWidget(ui_.sbMainPanel0);
    ui_.sbMain->addWidget(ui_.sbMainPanel1, 1);

    TimerMidiIn = new QTimer(this);
    TimerMidiIn->setObjectName(QStringLiteral("TimerMidiIn"));
    TimerMidiIn->setInterval(TimerLedMs);
    TimerMidiOut = new QTimer(this);
    TimerMidiOut->setObjectName(QStringLiteral("TimerMidiOut"));
    TimerMidiOut->setInterval(TimerLedMs);

    resize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

// One call per concern, each in its own file; a new concern adds its call here.
void TfmMain::ConnectHandlers() {
    ConnectPortHandlers();
    ConnectLogHandlers();
    ConnectSendHandlers();
    ConnectTransportHandlers();
    ConnectMenuHandlers();
    ConnectSysexHandlers();
    ConnectBeyondHandlers();
}

void TfmMain::ConnectMenuHandlers() {
    connect(ui_.ActAppClose, &QAction::triggered, this, [this] { close(); });
    connect(ui_.ActEditCopy, &QAction::triggered, this, [this] { ActEditCopyExecute(); });
    for (QAction* a : {ui_.ActViewDevIO, ui_.ActViewTx, ui_.ActViewRx})
        connect(a, &QAction::triggered, this, [this] { ActViewExecute(); });
    connect(ui_.ActViewAll, &QAction::triggered, this, [this] { ActViewAllExecute(); });
    connect(ui_.btnViewAll, &QPushButton::clicked, this, [this] { ActViewAllExecute(); });
    // The windows these open are made and opened by the application (TAppWindows).
    const std::pair<QAction*, void (TfmMain::*)()> asks[] = {
        {ui_.ActToolsLatency, &TfmMain::LatencyWindowAsked},
        {ui_.ActToolsIntegrity, &TfmMain::IntegrityWindowAsked},
        {ui_.ActToolsIdentify, &TfmMain::IdentifyWindowAsked},
        {ui_.ActToolsSendBulk, &TfmMain::SendBulkWindowAsked},
        {ui_.ActFileSendSyx, &TfmMain::SendSyxFileAsked},
        {ui_.ActAppAbout, &TfmMain::AboutBoxAsked},
    };
    for (const auto& [action, ask] : asks)
        connect(action, &QAction::triggered, this, ask);
}

// ---- Start-up and close ------------------------------------------------------------------

void TfmMain::StartUp(const QString& executablePath) {
    // On screen while the devices are listed.
    show();
    QCoreApplication::processEvents();

    // Each step is guarded on its own: a failing step (a device list that cannot be read)
    // does not keep the later ones (settings, opening the ports) from running. A close
    // handled meanwhile (here above, or while a port settles) ends the start-up.
    auto step = [this](auto&& body) {
        if (!closed_) Guarded(body);
    };
    step([&] {
        const TSettingsPaths paths = SettingsPathsFor(
            executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath,
            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
        iniFileName_ = paths.Write;
        settingsReadPath_ = paths.Read;
    });
    step([] { FillPortLists(); });
    step([this] {
        LoadUserPrefs(settingsReadPath_, logMaxEvents_);
        prefsLoaded_ = true;
    });
    step([this] { ApplyUserPrefs(); });
    step([this] { GUI_Init(); });
    step([this] { InitSendModeMemory(SendModeMemory); });
    step([this] { cbMIDIInChange(ui_.cbMIDIIn1); });
    step([this] { cbMIDIInChange(ui_.cbMIDIIn2); });
    step([this] { cbMIDIOutChange(false); });
    step([this] { rbSendNoteClick(ui_.rbSendNote); });
    step([this] { cbMidiSendRTClick(ui_.cbMidiSendMMC); });
}

void TfmMain::GUI_Init() {
    GUI_Refresh();
    for (THexSpinEdit* ed :
         {ui_.edData11, ui_.edData12, ui_.edData13, ui_.edData21, ui_.edData22, ui_.edData23}) {
        ed->setReadOnly(false);
        ed->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    }
}

void TfmMain::CloseQuery() {
    AppClosing.Raise();
    // Nothing is sent after the close query: what every sender handed over ahead goes back,
    // first of all.
    Guarded([] { WithdrawPaced(std::nullopt, std::chrono::steady_clock::now()); });
    // Unticking in code is no click: the boxes' handlers are run here. Continuous sending
    // ends at the end of its pair (its waits and sends now return at once).
    Guarded([this] {
        if (!ui_.btnMidiSendContinuous->isChecked()) return;
        ui_.btnMidiSendContinuous->setChecked(false);
        btnMidiSendContinuousClick();
    });
    Guarded([this] {
        if (ui_.cbMidiClock->isChecked()) {
            ui_.cbMidiClock->setChecked(false);
            cbMidiClockClick();
        }
        TimerMidiClock.SetEnabled(false);
    });
    // A settings file that cannot be written is skipped silently; so is a failed write: the
    // window closes either way.
    if (prefsLoaded_) Guarded([this] { (void)SaveUserPrefs(iniFileName_, logMaxEvents_); });
}

void TfmMain::closeEvent(QCloseEvent* event) {
    if (!closeQueried_) {
        closeQueried_ = true;
        Guarded([this] { CloseQuery(); });
    }
    Guarded([] {
        CloseMidiIn(1);
        CloseMidiIn(2);
        CloseMidiOut(1);
    });
    closed_ = true;
    event->accept();
}

void TfmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Guarded([this] { GUI_Refresh(); });
}

// ---- Preferences ---------------------------------------------------------------------------

void TfmMain::ApplyUserPrefs() {
    Guarded([this] {
        const QSignalBlocker quiet(ui_.seLogMaxEvents);
        ui_.seLogMaxEvents->setValue(logMaxEvents_);
    });
    const std::pair<QComboBox*, QString> saved[] = {
        {ui_.cbMIDIIn1, UserPrefs.MidiIn1DevName},
        {ui_.cbMIDIIn2, UserPrefs.MidiIn2DevName},
        {ui_.cbMIDIOut, UserPrefs.MidiOut1DevName},
    };
    for (const auto& [list, name] : saved) {
        Guarded([list = list, &name = name] {
            if (name.isEmpty()) return;
            const int index = list->findText(name, Qt::MatchFixedString); // case ignored
            if (index < 0) return;
            const QSignalBlocker quiet(list);
            list->setCurrentIndex(index);
        });
    }
}

// ---- Sections and menu actions -------------------------------------------------------------

void TfmMain::GUI_ApplySections() {
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui_.pnlDevIO, ui_.pnlMidiTx, ui_.pnlMidiRx, ui_.MemoLog})
        w->hide();
    if (ui_.ActViewRx->isChecked()) {
        ui_.pnlMidiRx->show();
        ui_.MemoLog->show();
    }
    if (ui_.ActViewTx->isChecked()) ui_.pnlMidiTx->show();
    if (ui_.ActViewDevIO->isChecked()) ui_.pnlDevIO->show();
    const bool none = !ui_.ActViewRx->isChecked() && !ui_.ActViewTx->isChecked() &&
                      !ui_.ActViewDevIO->isChecked();
    ui_.btnViewAll->setVisible(none);
    if (none) ui_.btnViewAll->raise();
}

void TfmMain::ActViewExecute() noexcept {
    Guarded([this] { GUI_ApplySections(); });
}

void TfmMain::ActViewAllExecute() noexcept {
    Guarded([this] {
        for (QAction* a : {ui_.ActViewDevIO, ui_.ActViewTx, ui_.ActViewRx})
            a->setChecked(true);
        GUI_ApplySections();
    });
}

void TfmMain::ActEditCopyExecute() noexcept {
    Guarded([this] {
        FlushLog();
        ui_.MemoLog->selectAll();
        QGuiApplication::clipboard()->setText(ui_.MemoLog->toPlainText());
        ui_.MemoLog->moveCursor(QTextCursor::End);
    });
}

} // namespace sonvedra
