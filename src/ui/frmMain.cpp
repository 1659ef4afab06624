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
#include "ui/frmAbout.h"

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
    setupUi(this);
    FinishFormSetup();
    ConnectHandlers();
    WatchPorts(cbMIDIIn1, cbMIDIIn2, cbMIDIOut, LedMidiErr);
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
    for (TLedIndicator* led : {LedMidiIn1, LedMidiIn2, LedMidiOut, LedMidiErr}) {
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

    edSysex->SetPrefix(QStringLiteral("F0"));
    edSysex->SetSuffix(QStringLiteral("F7"));
    edSysex->SetValidChars(QStringLiteral("0123456789ABCDEFabcdef"));
    edSysex->SetUpperCase(true);
    edSysex->SetPlaceholder(QStringLiteral("F0 .. F7"));

    sbMain->addWidget(sbMainPanel0);
    sbMain->addWidget(sbMainPanel1, 1);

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
    connect(ActAppClose, &QAction::triggered, this, [this] { close(); });
    connect(ActEditCopy, &QAction::triggered, this, [this] { ActEditCopyExecute(); });
    for (QAction* a : {ActViewDevIO, ActViewTx, ActViewRx})
        connect(a, &QAction::triggered, this, [this] { ActViewExecute(); });
    connect(ActViewAll, &QAction::triggered, this, [this] { ActViewAllExecute(); });
    connect(btnViewAll, &QPushButton::clicked, this, [this] { ActViewAllExecute(); });
    connect(ActAppAbout, &QAction::triggered, this, [this] { ActAppAboutExecute(); });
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
        IniFileName = paths.Write;
        settingsReadPath_ = paths.Read;
    });
    step([] { FillPortLists(); });
    step([this] {
        LoadUserPrefs(settingsReadPath_, LogMaxEvents);
        prefsLoaded_ = true;
    });
    step([this] { ApplyUserPrefs(); });
    step([this] { GUI_Init(); });
    step([this] { InitSendModeMemory(SendModeMemory); });
    step([this] { cbMIDIInChange(cbMIDIIn1); });
    step([this] { cbMIDIInChange(cbMIDIIn2); });
    step([this] { cbMIDIOutChange(false); });
    step([this] { rbSendNoteClick(rbSendNote); });
    step([this] { cbMidiSendRTClick(cbMidiSendMMC); });
}

void TfmMain::GUI_Init() {
    GUI_Refresh();
    for (THexSpinEdit* ed : {edData11, edData12, edData13, edData21, edData22, edData23}) {
        ed->setReadOnly(false);
        ed->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    }
}

void TfmMain::CloseQuery() {
    AppClosing.Raise();
    // Unticking in code is no click: the boxes' handlers are run here. Continuous sending
    // ends at the end of its pair (its waits and sends now return at once).
    Guarded([this] {
        if (!btnMidiSendContinuous->isChecked()) return;
        btnMidiSendContinuous->setChecked(false);
        btnMidiSendContinuousClick();
    });
    Guarded([this] {
        if (cbMidiClock->isChecked()) {
            cbMidiClock->setChecked(false);
            cbMidiClockClick();
        }
        TimerMidiClock.SetEnabled(false);
    });
    // A settings file that cannot be written is skipped silently; so is a failed write: the
    // window closes either way.
    if (prefsLoaded_) Guarded([] { (void)SaveUserPrefs(IniFileName, LogMaxEvents); });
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
        const QSignalBlocker quiet(seLogMaxEvents);
        seLogMaxEvents->setValue(LogMaxEvents);
    });
    const std::pair<QComboBox*, QString> saved[] = {
        {cbMIDIIn1, UserPrefs.MidiIn1DevName},
        {cbMIDIIn2, UserPrefs.MidiIn2DevName},
        {cbMIDIOut, UserPrefs.MidiOut1DevName},
    };
    for (const auto& [list, name] : saved) {
        Guarded([list = list, &name = name] {
            if (name.isEmpty()) return;
            for (int i = 0; i < list->count(); ++i) {
                if (list->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
                    const QSignalBlocker quiet(list);
                    list->setCurrentIndex(i);
                    return;
                }
            }
        });
    }
}

// ---- Sections and menu actions -------------------------------------------------------------

void TfmMain::GUI_ApplySections() {
    for (QWidget* w : std::initializer_list<QWidget*>{pnlDevIO, pnlMidiTx, pnlMidiRx, MemoLog})
        w->hide();
    if (ActViewRx->isChecked()) {
        pnlMidiRx->show();
        MemoLog->show();
    }
    if (ActViewTx->isChecked()) pnlMidiTx->show();
    if (ActViewDevIO->isChecked()) pnlDevIO->show();
    const bool none =
        !ActViewRx->isChecked() && !ActViewTx->isChecked() && !ActViewDevIO->isChecked();
    btnViewAll->setVisible(none);
    if (none) btnViewAll->raise();
}

void TfmMain::ActViewExecute() noexcept {
    Guarded([this] { GUI_ApplySections(); });
}

void TfmMain::ActViewAllExecute() noexcept {
    Guarded([this] {
        for (QAction* a : {ActViewDevIO, ActViewTx, ActViewRx})
            a->setChecked(true);
        GUI_ApplySections();
    });
}

void TfmMain::ActEditCopyExecute() noexcept {
    Guarded([this] {
        FlushLog();
        MemoLog->selectAll();
        QGuiApplication::clipboard()->setText(MemoLog->toPlainText());
        MemoLog->moveCursor(QTextCursor::End);
    });
}

void TfmMain::ActAppAboutExecute() noexcept {
    Guarded([this] {
        TfmAbout about(this);
        about.exec();
    });
}

} // namespace sonvedra
