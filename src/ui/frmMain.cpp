#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "app/AppState.h"
#include "app/LogLines.h"
#include "app/uComm.h"
#include "app/uUserPrefs.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "ui/AffixEdit.h"
#include "ui/ControlTag.h"
#include "ui/GradientLabel.h"
#include "ui/HandlerGuard.h"
#include "ui/LedIndicator.h"
#include "ui/LogMemo.h"
#include "ui/PortWatch.h"
#include "ui/SpinEdits.h"
#include "ui/UiResources.h"
#include "ui/frmAbout.h"

namespace sonvedra {

namespace {

constexpr int ClientWidth = 574;
constexpr int ClientHeight = 508;
constexpr int MinClientHeight = 170; // a 580 x 200 window less its frame
constexpr int DevIOHeight = 122;
constexpr int TxHeight = 171;
constexpr int RxHeight = 78;
constexpr int StatusBarHeight = 19;
constexpr int TimerLedMs = 100;

const QColor PortClosedColour(0xFF, 0x00, 0x00);
const QColor PortOpenColour(0x00, 0xFF, 0x00);

template <class T>
T* Named(T* control, const char* name) {
    control->setObjectName(QLatin1String(name));
    return control;
}

// Places a control; a width or height below 0 takes the control's own size.
void Place(QWidget* w, int x, int y, int width = -1, int height = -1) {
    const QSize hint = w->sizeHint();
    w->setGeometry(x, y, width < 0 ? hint.width() : width, height < 0 ? hint.height() : height);
}

// Places controls left to right from x, each at its own width, `gap` pixels apart; returns
// the x after the last.
int PlaceRow(std::initializer_list<QWidget*> row, int x, int y, int gap) {
    for (QWidget* w : row) {
        Place(w, x, y);
        x += w->width() + gap;
    }
    return x;
}

void SetBold(QWidget* w) {
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
}

QLabel* Label(QWidget* parent, const char* name, const QString& text) {
    return Named(new QLabel(text, parent), name);
}

QFrame* Section(QWidget* parent, const char* name, int height) {
    auto* panel = Named(new QFrame(parent), name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setFixedHeight(height);
    return panel;
}

TLedIndicator* Led(QWidget* parent, const char* name) {
    auto* led = Named(new TLedIndicator(parent), name);
    led->SetBGColor(QColor(192, 192, 192));
    led->SetBorderColor(Qt::black);
    led->SetLedOnColor(QColor(0, 255, 0));
    led->SetLedOffColor(QColor(0, 64, 0));
    led->SetBorder(btSingle);
    led->SetBorderMargin(4);
    led->SetLedOn(false);
    return led;
}

void SetLed(TLedIndicator* led, bool on) {
    if (led) led->SetLedOn(on);
}

THexSpinEdit* HexEdit(QWidget* parent, const char* name, int value) {
    auto* ed = Named(new THexSpinEdit(parent), name);
    ed->setRange(0, 255);
    ed->setValue(value);
    return ed;
}

QString CountText(int32_t count) { return QString::number(count); }

// The number of lines of the log (an empty log has none, though it holds one empty block).
int LineCount(const QTextDocument* doc) { return doc->isEmpty() ? 0 : doc->blockCount(); }

void AppendBlock(QTextDocument* doc, const QString& line) {
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    if (!doc->isEmpty()) cursor.insertBlock();
    cursor.insertText(line);
}

} // namespace

// ---- Construction ------------------------------------------------------------------------

TfmMain::TfmMain(const QString& executablePath, QWidget* parent) : QMainWindow(parent) {
    BuildWindow();
    ConnectHandlers();
    WatchPorts(cbMIDIIn1, cbMIDIIn2, cbMIDIOut, LedMidiErr);
    SetMainView(this);
    StartUp(executablePath);
}

TfmMain::~TfmMain() {
    if (MainView() == this) SetMainView(nullptr);
}

void TfmMain::BuildWindow() {
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Sonvedra"));
    setWindowIcon(AppIcon());
    QFont font(QStringLiteral("Arial"), 8);
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    setFont(font);

    auto* client = Named(new QWidget(this), "pnlClient");
    setCentralWidget(client);
    BuildDevIO();
    BuildTx();
    BuildRx();

    MemoLog = Named(new TLogMemo(client), "MemoLog");
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoLog->setUndoRedoEnabled(false); // a log of thousands of lines needs no undo history

    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The window may be made smaller than its sections (they are then cut at the bottom).
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->addWidget(pnlDevIO);
    column->addWidget(pnlMidiTx);
    column->addWidget(pnlMidiRx);
    column->addWidget(MemoLog, 1);
    column->addStretch(0); // takes the height when the log is hidden

    btnViewAll = Named(new QPushButton(QStringLiteral("Afficher toutes les sections"), client),
                       "btnViewAll");
    btnViewAll->setGeometry(16, 16, 169, 25);
    btnViewAll->hide();

    auto* bar = Named(new QStatusBar(this), "sbMain");
    bar->setFixedHeight(StatusBarHeight);
    sbPanel0 = Named(new QLabel(bar), "sbMainPanel0");
    sbPanel0->setFixedWidth(50);
    sbPanel1 = Named(new QLabel(bar), "sbMainPanel1");
    sbPanel1->setMinimumWidth(1);
    sbPanel1->setMaximumWidth(600);
    sbPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    for (QLabel* panel : {sbPanel0, sbPanel1}) panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addWidget(sbPanel0);
    bar->addWidget(sbPanel1, 1);
    setStatusBar(bar);

    TimerMidiIn = Named(new QTimer(this), "TimerMidiIn");
    TimerMidiIn->setInterval(TimerLedMs);
    TimerMidiOut = Named(new QTimer(this), "TimerMidiOut");
    TimerMidiOut->setInterval(TimerLedMs);

    BuildMenus();

    setMinimumSize(ClientWidth, MinClientHeight);
    resize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void TfmMain::BuildDevIO() {
    QWidget* p = pnlDevIO = Section(centralWidget(), "pnlDevIO", DevIOHeight);

    Label1 = Label(p, "Label1", QStringLiteral("Interface entrées / sortie MIDI"));
    SetBold(Label1);
    Place(Label1, 8, 4);

    QFont portFont(QStringLiteral("Tahoma"), 7);
    portFont.setBold(true);
    QFont counterFont(QStringLiteral("Courier New"), 10);
    counterFont.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
    counterFont.setBold(true);

    struct Row {
        QComboBox*& list;
        const char* listName;
        const char* designEntry;
        TGradientLabel*& label;
        const char* labelName;
        const char* caption;
        TLedIndicator*& led;
        const char* ledName;
        QLabel*& counter;
        const char* counterName;
    };
    const Row rows[] = {
        {cbMIDIIn1, "cbMIDIIn1", "<aucun port MIDI IN trouvé !>", shMidiIn1, "shMidiIn1",
         "MIDI In 1", LedMidiIn1, "LedMidiIn1", cntMidiIn1, "cntMidiIn1"},
        {cbMIDIIn2, "cbMIDIIn2", "<aucun port MIDI IN trouvé !>", shMidiIn2, "shMidiIn2",
         "MIDI In 2", LedMidiIn2, "LedMidiIn2", cntMidiIn2, "cntMidiIn2"},
        {cbMIDIOut, "cbMIDIOut", "<aucun port MIDI OUT trouvé !>", shMidiOut, "shMidiOut",
         "MIDI Out", LedMidiOut, "LedMidiOut", cntMidiOut1, "cntMidiOut1"},
    };
    int y = 22;
    for (const Row& r : rows) {
        r.list = Named(new QComboBox(p), r.listName);
        r.list->addItem(QString::fromUtf8(r.designEntry));
        r.list->setGeometry(8, y, 277, 22);

        r.label = Named(new TGradientLabel(QString::fromUtf8(r.caption), p), r.labelName);
        r.label->setFont(portFont);
        r.label->setAlignment(Qt::AlignCenter);
        r.label->SetColors(PortClosedColour, PortClosedColour);
        r.label->setGeometry(291, y, 73, 22);

        r.led = Led(p, r.ledName);
        r.led->setGeometry(370, y, 22, 22);

        r.counter = Label(p, r.counterName, CountText(0));
        r.counter->setFont(counterFont);
        r.counter->setAlignment(Qt::AlignCenter);
        r.counter->setStyleSheet(QStringLiteral("background-color: black; color: aqua;"));
        r.counter->setGeometry(398, y, 73, 22);
        y += 26;
    }
    SetTag(cbMIDIIn1, 1);
    SetTag(cbMIDIIn2, 2);

    LedMidiErr = Led(p, "LedMidiErr");
    LedMidiErr->setGeometry(486, 22, 22, 22);
    Label10 = Label(p, "Label10", QStringLiteral("Erreur\nMIDI"));
    Place(Label10, 514, 22, -1, 22);
    btnMidiReset = Named(new QPushButton(QStringLiteral("Reset"), p), "btnMidiReset");
    btnMidiReset->setGeometry(486, 48, 75, 24);
    Button1 = Named(new QPushButton(QStringLiteral("Debug Out"), p), "Button1");
    Button1->setGeometry(486, 74, 75, 24);
    Button1->hide();

    cbMidiInEchoToMidiOut = Named(
        new QCheckBox(QStringLiteral("Envoyer données MIDI IN vers MIDI OUT (mode écho, "
                                     "attention aux bouclages éventuels)"),
                      p),
        "cbMidiInEchoToMidiOut");
    Place(cbMidiInEchoToMidiOut, 8, 100);
}

void TfmMain::BuildTx() {
    QWidget* p = pnlMidiTx = Section(centralWidget(), "pnlMidiTx", TxHeight);

    Label2 = Label(p, "Label2", QStringLiteral("Emission données MIDI"));
    SetBold(Label2);
    Place(Label2, 8, 4);

    rbSendNote = Named(new QRadioButton(QStringLiteral("Note"), p), "rbSendNote");
    rbSendCC = Named(new QRadioButton(QStringLiteral("Control Change"), p), "rbSendCC");
    rbSendPC = Named(new QRadioButton(QStringLiteral("Program Change"), p), "rbSendPC");
    rbSendOther = Named(new QRadioButton(QStringLiteral("Autre"), p), "rbSendOther");
    rbSendNote->setChecked(true);
    PlaceRow({rbSendNote, rbSendCC, rbSendPC, rbSendOther}, 8, 20, 6);

    // Two rows of three byte editors; the link toggles are the narrow bars that join the
    // rows' first and second columns.
    constexpr int col[3] = {18, 90, 156};
    constexpr int edWidth = 60;
    constexpr int row1 = 52;
    constexpr int row2 = 92;
    lblData11 = Label(p, "lblData11", QStringLiteral("NoteOn"));
    lblData12 = Label(p, "lblData12", QStringLiteral("Note"));
    lblData13 = Label(p, "lblData13", QStringLiteral("Velocité"));
    lblData21 = Label(p, "lblData21", QStringLiteral("NoteOff"));
    lblData22 = Label(p, "lblData22", QStringLiteral("Note"));
    lblData23 = Label(p, "lblData23", QStringLiteral("Velocité"));
    edData11 = HexEdit(p, "edData11", 0x90);
    edData12 = HexEdit(p, "edData12", 0x3C);
    edData13 = HexEdit(p, "edData13", 0x40);
    edData21 = HexEdit(p, "edData21", 0x80);
    edData22 = HexEdit(p, "edData22", 0x3C);
    edData23 = HexEdit(p, "edData23", 0x00);
    QLabel* const labels1[3] = {lblData11, lblData12, lblData13};
    QLabel* const labels2[3] = {lblData21, lblData22, lblData23};
    THexSpinEdit* const eds1[3] = {edData11, edData12, edData13};
    THexSpinEdit* const eds2[3] = {edData21, edData22, edData23};
    for (int i = 0; i < 3; ++i) {
        Place(labels1[i], col[i], row1 - 15);
        eds1[i]->setGeometry(col[i], row1, edWidth, 22);
        Place(labels2[i], col[i], row2 - 15);
        eds2[i]->setGeometry(col[i], row2, edWidth, 22);
    }
    lblNoteOnOffLink = Label(p, "lblNoteOnOffLink", QStringLiteral("|"));
    lblNotePitchLink = Label(p, "lblNotePitchLink", QStringLiteral("|"));
    for (QLabel* link : {lblNoteOnOffLink, lblNotePitchLink}) {
        link->setToolTip(QStringLiteral("Link"));
        link->setAlignment(Qt::AlignCenter);
        link->setStyleSheet(QStringLiteral("background-color: rgb(80, 80, 80); color: silver;"));
        SetTag(link, 0);
    }
    lblNoteOnOffLink->setGeometry(col[0] - 9, row1 + 4, 6, row2 + 22 - row1 - 8);
    lblNotePitchLink->setGeometry(col[1] - 9, row1 + 4, 6, row2 + 22 - row1 - 8);

    constexpr int btnX = 226;
    btnSendData1 = Named(new QPushButton(QStringLiteral("Envoyer NoteOn"), p), "btnSendData1");
    btnSendData1->setGeometry(btnX, row1 - 1, 92, 24);
    btnSendData2 = Named(new QPushButton(QStringLiteral("Envoyer NoteOff"), p), "btnSendData2");
    btnSendData2->setGeometry(btnX, row2 - 1, 92, 24);
    lblNoteOnNotEqualNoteOff =
        Label(p, "lblNoteOnNotEqualNoteOff", QStringLiteral("NoteOn <> NoteOff"));
    SetBold(lblNoteOnNotEqualNoteOff);
    lblNoteOnNotEqualNoteOff->setStyleSheet(QStringLiteral("color: red;"));
    Place(lblNoteOnNotEqualNoteOff, btnX, row1 + 24);
    lblNoteOnNotEqualNoteOff->hide();

    btnMidiSendContinuous =
        Named(new QCheckBox(QStringLiteral("Envoi continu"), p), "btnMidiSendContinuous");
    cbMidiSendWithDelay = Named(new QCheckBox(QStringLiteral("avec délai"), p), "cbMidiSendWithDelay");
    cbMidiSendWithDelay->setChecked(true);
    cbMidiSendWithDelay->setEnabled(false);
    PlaceRow({btnMidiSendContinuous, cbMidiSendWithDelay}, 8, 121, 12);

    cbMidiClock = Named(new QCheckBox(QStringLiteral("MIDI Clk"), p), "cbMidiClock");
    lblMidiClock = Label(p, "lblMidiClock", QStringLiteral("120 BPM"));
    lblMidiClock->setToolTip(QStringLiteral("Click for change BPM value"));
    SetTag(lblMidiClock, 120);
    PlaceRow({cbMidiClock, lblMidiClock}, btnX, 121, 6);
    cbMidiClock->hide();
    lblMidiClock->hide();

    lblDelayBefore1 = Label(p, "lblDelayBefore1", QStringLiteral("Avant NoteOn"));
    lblDelayBefore2 = Label(p, "lblDelayBefore2", QStringLiteral("Avant NoteOff"));
    edMidiSendDelayBeforeNoteOn =
        Named(new TDecSpinEdit(0, 600000, p), "edMidiSendDelayBeforeNoteOn");
    edMidiSendDelayBeforeNoteOff =
        Named(new TDecSpinEdit(0, 600000, p), "edMidiSendDelayBeforeNoteOff");
    for (TDecSpinEdit* ed : {edMidiSendDelayBeforeNoteOn, edMidiSendDelayBeforeNoteOff}) {
        ed->setValue(1000);
        ed->setSuffix(QStringLiteral(" ms"));
    }
    constexpr int delayRow = 142;
    Place(lblDelayBefore1, 8, delayRow + 4);
    edMidiSendDelayBeforeNoteOn->setGeometry(lblDelayBefore1->geometry().right() + 5, delayRow, 76, 22);
    Place(lblDelayBefore2, edMidiSendDelayBeforeNoteOn->geometry().right() + 12, delayRow + 4);
    edMidiSendDelayBeforeNoteOff->setGeometry(lblDelayBefore2->geometry().right() + 5, delayRow, 76, 22);

    auto* split = Named(new QFrame(p), "bvlTxSplit");
    split->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    split->setGeometry(336, 6, 2, TxHeight - 12);

    // Transport and system exclusive, on the right: the kinds of command in a column, the
    // buttons beside them.
    constexpr int rx = 346;
    Label6 = Label(p, "Label6", QStringLiteral("Transport"));
    SetBold(Label6);
    Place(Label6, rx, 4);
    cbMidiSendRT = Named(new QCheckBox(QStringLiteral("Cdes RT"), p), "cbMidiSendRT");
    cbMidiSendMMC = Named(new QCheckBox(QStringLiteral("Cdes MMC"), p), "cbMidiSendMMC");
    cbMidiSendMCP = Named(new QCheckBox(QStringLiteral("Cdes MCP"), p), "cbMidiSendMCP");
    cbMidiSendHUI1 = Named(new QCheckBox(QStringLiteral("HUI-1"), p), "cbMidiSendHUI1");
    cbMidiSendHUI2 = Named(new QCheckBox(QStringLiteral("HUI-2"), p), "cbMidiSendHUI2");
    cbMidiSendMMC->setChecked(true);
    int boxY = 22;
    for (QCheckBox* box : {cbMidiSendRT, cbMidiSendMMC, cbMidiSendMCP, cbMidiSendHUI1, cbMidiSendHUI2}) {
        Place(box, rx, boxY);
        boxY += 18;
    }
    cbMidiSendHUI1->hide();
    cbMidiSendHUI2->hide();

    struct Transport {
        QPushButton*& button;
        const char* name;
        const char* caption;
        const char* icon;
    };
    const Transport transport[] = {
        {btnSendRTStart, "btnSendRTStart", "Play", "play"},
        {btnSendRTRec, "btnSendRTRec", "Rec", "rec"},
        {btnSendRTStop, "btnSendRTStop", "Stop", "stop"},
        {btnSendRTPause, "btnSendRTPause", "Pause", "pause"},
        {btnSendRTContinue, "btnSendRTContinue", "Continue", nullptr},
    };
    constexpr int buttonsX = rx + 88;
    constexpr int buttonWidth = (ClientWidth - 8 - buttonsX - 4) / 2;
    int i = 0;
    for (const Transport& t : transport) {
        t.button = Named(new QPushButton(QString::fromLatin1(t.caption), p), t.name);
        if (t.icon) t.button->setIcon(TransportIcon(t.icon));
        t.button->setGeometry(buttonsX + (i % 2) * (buttonWidth + 4), 20 + (i / 2) * 27,
                              buttonWidth, 24);
        ++i;
    }

    lblSysex = Label(p, "lblSysex", QStringLiteral("Sysex"));
    edSysex = Named(new TAffixEdit(p), "edSysex");
    edSysex->SetPrefix(QStringLiteral("F0"));
    edSysex->SetSuffix(QStringLiteral("F7"));
    edSysex->SetValidChars(QStringLiteral("0123456789ABCDEFabcdef"));
    edSysex->SetUpperCase(true);
    edSysex->SetPlaceholder(QStringLiteral("F0 .. F7"));
    QFont sysexFont(QStringLiteral("Courier New"), 8);
    sysexFont.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
    edSysex->setFont(sysexFont);
    SetTag(edSysex, 0);
    btnSendSysex = Named(new QPushButton(QStringLiteral("Envoyer sysex"), p), "btnSendSysex");
    Place(lblSysex, rx, 118);
    edSysex->setGeometry(rx + 36, 114, ClientWidth - 8 - (rx + 36), 22);
    btnSendSysex->setGeometry(ClientWidth - 8 - 92, 140, 92, 24);
    for (QWidget* w : std::initializer_list<QWidget*>{lblSysex, edSysex, btnSendSysex})
        w->setEnabled(false);
}

void TfmMain::BuildRx() {
    QWidget* p = pnlMidiRx = Section(centralWidget(), "pnlMidiRx", RxHeight);

    Label5 = Label(p, "Label5",
                   QStringLiteral("Messages MIDI reçus et envoyés (les plus récents en fin de liste)"));
    SetBold(Label5);
    Place(Label5, 8, 4);
    lblMidiInPaused = Label(p, "lblMidiInPaused", QStringLiteral("Données MIDI reçues en pause"));
    SetBold(lblMidiInPaused);
    lblMidiInPaused->setStyleSheet(QStringLiteral("color: red;"));
    lblMidiInPaused->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblMidiInPaused->setGeometry(ClientWidth - 8 - 200, 27, 200, 16);
    lblMidiInPaused->hide();

    Label7 = Label(p, "Label7", QStringLiteral("Nb Max éven."));
    seLogMaxEvents = Named(new TDecSpinEdit(1, 10000, p), "seLogMaxEvents");
    seLogMaxEvents->setValue(DefaultLogMaxEvents);
    btnLogClear = Named(new QPushButton(QStringLiteral("Effacer"), p), "btnLogClear");
    btnRxPause = Named(new QPushButton(QStringLiteral("Pause (Rx)"), p), "btnRxPause");
    SetTag(btnRxPause, 0);
    cbLogDisabled = Named(new QCheckBox(QStringLiteral("Désactiver log"), p), "cbLogDisabled");
    cbDTflag = Named(new QCheckBox(QStringLiteral("Horodater"), p), "cbDTflag");

    constexpr int row = 24;
    Place(Label7, 8, row + 4);
    seLogMaxEvents->setGeometry(Label7->geometry().right() + 5, row, 62, 22);
    btnLogClear->setGeometry(seLogMaxEvents->geometry().right() + 9, row - 1, 64, 24);
    btnRxPause->setGeometry(btnLogClear->geometry().right() + 5, row - 1, 72, 24);
    PlaceRow({cbLogDisabled, cbDTflag}, btnRxPause->geometry().right() + 12, row + 3, 12);

    cbMidiInFilterTimeCode =
        Named(new QCheckBox(QStringLiteral("Filtrer Midi Clock"), p), "cbMidiInFilterTimeCode");
    cbMidiInFilterActiveSensing = Named(new QCheckBox(QStringLiteral("Filtrer Active Sensing"), p),
                                        "cbMidiInFilterActiveSensing");
    cbMidiInFilterCC = Named(new QCheckBox(QStringLiteral("Filtrer CC"), p), "cbMidiInFilterCC");
    cbMidiInFilterPC = Named(new QCheckBox(QStringLiteral("Filtrer PC"), p), "cbMidiInFilterPC");
    PlaceRow({cbMidiInFilterTimeCode, cbMidiInFilterActiveSensing, cbMidiInFilterCC,
              cbMidiInFilterPC},
             8, 53, 16);
}

void TfmMain::BuildMenus() {
    auto action = [this](const char* name, const QString& caption, const QString& hint = {}) {
        auto* a = Named(new QAction(caption, this), name);
        if (!hint.isEmpty()) a->setToolTip(hint);
        return a;
    };
    ActAppClose = action("ActAppClose", QStringLiteral("Quitter"), QStringLiteral("Quitter"));
    ActEditCopy = action("ActEditCopy", QStringLiteral("Copier"), QStringLiteral("Copier"));
    ActToolsLoopTest = action("ActToolsLoopTest",
                              QStringLiteral("Test boucle (sortie MIDI sur entrée MIDI)"),
                              QStringLiteral("Test boucle (sortie sur entrée)"));
    ActToolsSendBulk = action("ActToolsSendBulk", QStringLiteral("Envoi automatisé par paquets"),
                              QStringLiteral("Envoi par paquets"));
    auto frame = [&](const char* name, int bytes) {
        return action(name, QStringLiteral("Sysex -> Envoyer trame de %1 octets").arg(bytes));
    };
    ActSysexSendFrame16 = frame("ActSysexSendFrame16", 16);
    ActSysexSendFrame32 = frame("ActSysexSendFrame32", 32);
    ActSysexSendFrame64 = frame("ActSysexSendFrame64", 64);
    ActSysexSendFrame128 = frame("ActSysexSendFrame128", 128);
    ActSysexSeenFrame256 = frame("ActSysexSeenFrame256", 256);
    ActSysexSeenFrame384 = frame("ActSysexSeenFrame384", 384);
    ActSysexSeenFrame512 = frame("ActSysexSeenFrame512", 512);
    ActSysexSeenFrame1024 = frame("ActSysexSeenFrame1024", 1024);
    ActViewDevIO = action("ActViewDevIO", QStringLiteral("Voir section Interfaces entrée/sortie"));
    ActViewTx = action("ActViewTx", QStringLiteral("Voir section Emission données MIDI"));
    ActViewRx = action("ActViewRx", QStringLiteral("Voir section Réception données MIDI"));
    for (QAction* a : {ActViewDevIO, ActViewTx, ActViewRx}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    ActViewAll = action("ActViewAll", QStringLiteral("Voir toutes les sections"));
    ActAppHelp = action("ActAppHelp", QStringLiteral("Index de l'aide"), QStringLiteral("Index de l'aide"));
    ActAppAbout = action("ActAppAbout", QStringLiteral("A propos..."), QStringLiteral("A propos..."));

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("mmMain"));
    auto menu = [bar](const char* name, const QString& title) {
        return Named(bar->addMenu(title), name);
    };
    menu("mnuFile", QStringLiteral("Fichier"))->addAction(ActAppClose);
    menu("mnuEdit", QStringLiteral("Edition"))->addAction(ActEditCopy);
    QMenu* tools = menu("mnuTools", QStringLiteral("Outils"));
    tools->addAction(ActToolsLoopTest);
    tools->addSeparator();
    tools->addAction(ActToolsSendBulk);
    tools->addSeparator();
    for (QAction* a : {ActSysexSendFrame16, ActSysexSendFrame32, ActSysexSendFrame64,
                       ActSysexSendFrame128, ActSysexSeenFrame256, ActSysexSeenFrame384,
                       ActSysexSeenFrame512, ActSysexSeenFrame1024})
        tools->addAction(a);
    QMenu* view = menu("mnuView", QStringLiteral("Affichage"));
    view->addAction(ActViewDevIO);
    view->addAction(ActViewTx);
    view->addAction(ActViewRx);
    view->addSeparator();
    view->addAction(ActViewAll);
    QMenu* help = menu("mnuHelp", QStringLiteral("Aide"));
    help->addAction(ActAppHelp);
    help->addSeparator();
    help->addAction(ActAppAbout);
}

void TfmMain::ConnectHandlers() {
    for (QComboBox* list : {cbMIDIIn1, cbMIDIIn2})
        connect(list, &QComboBox::activated, this, [this, list] { cbMIDIInChange(list); });
    connect(cbMIDIOut, &QComboBox::activated, this, [this] { cbMIDIOutChange(false); });
    connect(TimerMidiIn, &QTimer::timeout, this, [this] { TimerMidiInTimer(); });
    connect(TimerMidiOut, &QTimer::timeout, this, [this] { TimerMidiOutTimer(); });
    connect(LedMidiErr, &TLedIndicator::clicked, this, [this] { LedMidiErrClick(); });
    connect(btnMidiReset, &QPushButton::clicked, this, [this] { btnMidiResetClick(); });

    connect(seLogMaxEvents, &QSpinBox::valueChanged, this,
            [this](int value) { seLogMaxEventsChange(value); });
    connect(btnLogClear, &QPushButton::clicked, this, [this] { btnLogClearClick(); });
    connect(btnRxPause, &QPushButton::clicked, this, [this] { btnRxPauseClick(); });
    const std::pair<QCheckBox*, uint8_t> filters[] = {
        {cbMidiInFilterActiveSensing, msgActiveSensing},
        {cbMidiInFilterTimeCode, msgMidiTimeCode},
        {cbMidiInFilterCC, msgMidiCC},
        {cbMidiInFilterPC, msgMidiPC},
    };
    for (const auto& [box, member] : filters)
        connect(box, &QCheckBox::toggled, this,
                [this, box = box, member = member] { cbMidiInFilterClick(box, member); });
    MemoLog->OnClick = [this] { Log_LineClicked(false); };
    MemoLog->OnDblClick = [this] { Log_LineClicked(true); };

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
    // does not keep the later ones (settings, opening the ports) from running.
    Guarded([&] {
        IniFileName = SettingsPathFor(executablePath.isEmpty()
                                          ? QCoreApplication::applicationFilePath()
                                          : executablePath);
    });
    Guarded([] { FillPortLists(); });
    Guarded([] { LoadUserPrefs(IniFileName, LogMaxEvents); });
    Guarded([this] { ApplyUserPrefs(); });
    Guarded([this] { GUI_Init(); });
    cbMIDIInChange(cbMIDIIn1);
    cbMIDIInChange(cbMIDIIn2);
    cbMIDIOutChange(false);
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
    // Unticking runs the boxes' own handlers, which end continuous sending and the clock.
    Guarded([this] {
        if (btnMidiSendContinuous->isChecked()) btnMidiSendContinuous->setChecked(false);
    });
    Guarded([this] {
        if (cbMidiClock->isChecked()) cbMidiClock->setChecked(false);
    });
    // A settings file that cannot be written is skipped silently; so is a failed write: the
    // window closes either way.
    Guarded([] { (void)SaveUserPrefs(IniFileName, LogMaxEvents); });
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

// ---- Dev I/O -------------------------------------------------------------------------------

void TfmMain::cbMIDIInChange(QComboBox* list) noexcept {
    Guarded([&] {
        const int n = Tag(list);
        const int k = list->currentIndex();
        if (!MidiInPorts[n]) return;
        CloseMidiIn(uint8_t(n));
        (n == 1 ? UserPrefs.MidiIn1DevName : UserPrefs.MidiIn2DevName) = list->currentText();
        if (k < 0) return; // nothing chosen: the port stays closed
        SelectMidiInDevice(uint8_t(n), list->itemData(k).toUInt());
        OpenMidiIn(uint8_t(n));
    });
}

void TfmMain::cbMIDIOutChange(bool fromBulkWindow) noexcept {
    Guarded([&] {
        const int k = cbMIDIOut->currentIndex();
        if (!MidiOutPorts[1]) return;
        CloseMidiOut(1);
        const QString name = cbMIDIOut->currentText();
        UserPrefs.MidiOut1DevName = name;
        if (k >= 0) {
            SelectMidiOutDevice(1, cbMIDIOut->itemData(k).toUInt());
            OpenMidiOut(1);
        }
        const int preset = UserPrefs.PresetIndex;
        if (preset >= 0 && preset < SendBulkPresetCount)
            UserPrefs.SendBulkPresets[std::size_t(preset)].MidiOut1DevName = name;
        if (!fromBulkWindow && MirrorOutputChoice) MirrorOutputChoice(k);
    });
}

QComboBox* TfmMain::DeviceList(TPortKind kind) const {
    switch (kind) {
    case TPortKind::MidiIn1: return cbMIDIIn1;
    case TPortKind::MidiIn2: return cbMIDIIn2;
    case TPortKind::MidiOut: return cbMIDIOut;
    }
    return nullptr;
}

TGradientLabel* TfmMain::PortLabel(TPortKind kind) const {
    switch (kind) {
    case TPortKind::MidiIn1: return shMidiIn1;
    case TPortKind::MidiIn2: return shMidiIn2;
    case TPortKind::MidiOut: return shMidiOut;
    }
    return nullptr;
}

void TfmMain::ClearDeviceList(TPortKind list) {
    QComboBox* box = DeviceList(list);
    const QSignalBlocker quiet(box);
    box->clear();
}

void TfmMain::AddDevice(TPortKind list, const QString& name, uint32_t deviceId) {
    QComboBox* box = DeviceList(list);
    const QSignalBlocker quiet(box);
    box->addItem(name, QVariant::fromValue(deviceId));
}

void TfmMain::SelectDeviceEntry(TPortKind list, int index) {
    QComboBox* box = DeviceList(list);
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index);
}

void TfmMain::ShowBusyCursor(bool busy) {
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void TfmMain::SetPortColour(TPortKind label, bool open) {
    const QColor& colour = open ? PortOpenColour : PortClosedColour;
    PortLabel(label)->SetColors(colour, colour);
}

void TfmMain::SetPortHint(TPortKind label, const QString& hint) { PortLabel(label)->SetHint(hint); }

void TfmMain::MidiOutActivity() {
    SetLed(LedMidiOut, true);
    if (!TimerMidiOut->isActive()) TimerMidiOut->start();
}

void TfmMain::GUI_Refresh() {
    cntMidiIn1->setText(CountText(MidiIn1Count));
    cntMidiIn2->setText(CountText(MidiIn2Count));
    cntMidiOut1->setText(CountText(MidiOutCount));
}

void TfmMain::TimerMidiInTimer() noexcept {
    Guarded([this] {
        TimerMidiIn->stop();
        SetLed(LedMidiIn1, false);
        SetLed(LedMidiIn2, false);
    });
}

void TfmMain::TimerMidiOutTimer() noexcept {
    Guarded([this] {
        TimerMidiOut->stop();
        SetLed(LedMidiOut, false);
    });
}

void TfmMain::MidiIn1Overflow(TMidiInput&) noexcept {
    Guarded([this] { SetLed(LedMidiErr, true); });
}

void TfmMain::MidiIn2Overflow(TMidiInput&) noexcept {
    Guarded([this] { SetLed(LedMidiErr, true); });
}

void TfmMain::MidiOutMidiOutput(TMidiOutput&) noexcept {}

void TfmMain::LedMidiErrClick() noexcept {
    Guarded([this] { SetLed(LedMidiErr, false); });
}

void TfmMain::btnMidiResetClick() noexcept {
    Guarded([this] {
        MidiIn1Count = 0;
        MidiIn2Count = 0;
        MidiOutCount = 0;
        SetLed(LedMidiErr, false);
        GUI_Refresh();
    });
}

// ---- Receiving -----------------------------------------------------------------------------

void TfmMain::MidiIn1MidiInput(TMidiInput& port) noexcept { DrainInput(1, port); }
void TfmMain::MidiIn2MidiInput(TMidiInput& port) noexcept { DrainInput(2, port); }

void TfmMain::DrainInput(int input, TMidiInput& port) noexcept {
    // A notice handled while this input's drain runs (inside its event processing) has
    // nothing to do: the running drain takes every waiting event. This also keeps a flood
    // from nesting handlers without bound.
    bool& draining = draining_[input - 1];
    if (draining) return;
    draining = true;
    Guarded([&] {
        if (!PortsShuttingDown) {
            if (!TimerMidiIn->isActive()) TimerMidiIn->start();
            SetLed(input == 1 ? LedMidiIn1 : LedMidiIn2, true);
            QCoreApplication::processEvents(); // the lit LED shows at once
        }
        int32_t& counter = input == 1 ? MidiIn1Count : MidiIn2Count;
        // The drain's lines reach the log together when it ends, also when it fails.
        struct Batch {
            TfmMain* window;
            explicit Batch(TfmMain* w) : window(w) { window->BeginLogBatch(); }
            ~Batch() { window->EndLogBatch(); }
        } batch(this);
        while (port.MessageCount() > 0) {
            const std::unique_ptr<TMyMidiEvent> event = port.GetMidiEvent();
            if (!event) break;
            if (LoopTestArmed) LoopTestReply = {event->MidiMessage, event->Data1, event->Data2};
            if (Tag(btnRxPause) != 1) Log_Add_MidiInEvent(input, *event);
            CountOne(counter);
            GUI_Refresh();
            if (input == 1 && cbMidiInEchoToMidiOut->isChecked()) {
                // Straight to the port: no LED and no outgoing line, but counted.
                TMidiOutput* out = MidiOutPorts[1];
                if (!out) throw EMidiOutputError("MIDI Output device not open");
                out->PutMidiEvent(*event);
                CountOne(MidiOutCount);
                Log_AddLine(EchoLinePrefix + LastMidiInText);
                GUI_Refresh();
            }
        }
    });
    draining = false;
}

void TfmMain::Log_Add_MidiInEvent(int input, const TMyMidiEvent& event) {
    const QString line = MidiInEventLine(input, event, cbMidiInFilterCC->isChecked(),
                                         cbMidiInFilterPC->isChecked());
    Log_AddLine(line);
    LastMidiInText = line;
}

void TfmMain::Log_Add_MidiOutEvent(const QString& bytesText) {
    Log_AddLine(MidiOutLinePrefix + bytesText);
}

void TfmMain::Log_AddLine(const QString& text) {
    if (cbLogDisabled->isChecked() || text.isEmpty()) return;
    const QString line = cbDTflag->isChecked() ? TimeStampPrefix(QTime::currentTime()) + text : text;
    const bool ownBatch = !logBatch_.open;
    if (ownBatch) BeginLogBatch();
    struct Close {
        TfmMain* window;
        bool own;
        ~Close() {
            if (own) window->EndLogBatch();
        }
    } close{this, ownBatch};
    // One line out for one line in: lowering the limit does not shorten the log at once.
    if (logBatch_.lines >= LogMaxEvents)
        ++logBatch_.deletes;
    else
        ++logBatch_.lines;
    logBatch_.pending << line;
}

void TfmMain::BeginLogBatch() {
    logBatch_.open = true;
    logBatch_.lines = LineCount(MemoLog->document());
    logBatch_.deletes = 0;
    logBatch_.pending.clear();
}

void TfmMain::EndLogBatch() noexcept {
    if (!logBatch_.open) return;
    logBatch_.open = false;
    if (logBatch_.pending.isEmpty() && logBatch_.deletes == 0) return;
    // Redrawing is suspended for the edit and always resumed, with the caret at the end so
    // that the newest line is in view, even when the edit fails.
    MemoLog->setUpdatesEnabled(false);
    Guarded([this] {
        QTextDocument* doc = MemoLog->document();
        const int oldLines = LineCount(doc);
        int dropPending = 0;
        QTextCursor cursor(doc);
        if (logBatch_.deletes > 0 && logBatch_.deletes >= oldLines) {
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
            dropPending = logBatch_.deletes - oldLines;
        } else if (logBatch_.deletes > 0) {
            // One jump to the first line kept: moving line by line would lay out every
            // line passed over.
            cursor.setPosition(doc->findBlockByNumber(logBatch_.deletes).position(),
                               QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        const qsizetype keep = logBatch_.pending.size() - dropPending;
        if (keep > 0) {
            QString text = doc->isEmpty() ? QString() : QStringLiteral("\n");
            text += QStringList(logBatch_.pending.mid(dropPending)).join(QLatin1Char('\n'));
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text);
        }
    });
    logBatch_.pending.clear();
    logBatch_.deletes = 0;
    Guarded([this] {
        MemoLog->setUpdatesEnabled(true);
        MemoLog->moveCursor(QTextCursor::End);
    });
}

void TfmMain::AppendLogNotice(const QString& text) {
    if (logBatch_.open) { // keep the order of the lines
        EndLogBatch();
        BeginLogBatch();
    }
    AppendBlock(MemoLog->document(), text);
}

// ---- Rx section ----------------------------------------------------------------------------

void TfmMain::seLogMaxEventsChange(int value) noexcept {
    LogMaxEvents = value;
}

void TfmMain::btnLogClearClick() noexcept {
    Guarded([this] { MemoLog->clear(); });
}

void TfmMain::btnRxPauseClick() noexcept {
    Guarded([this] {
        SetTag(btnRxPause, Tag(btnRxPause) == 1 ? 0 : 1);
        lblMidiInPaused->setVisible(Tag(btnRxPause) == 1);
    });
}

void TfmMain::cbMidiInFilterClick(QCheckBox* box, uint8_t member) noexcept {
    Guarded([&] {
        const bool on = box->isChecked();
        for (int n = 1; n <= 2; ++n) {
            if (TMidiInput* port = MidiInPorts[n]) {
                const TMidiMsgFilter filter = port->FilteredMessages();
                port->SetFilteredMessages(on ? TMidiMsgFilter(filter | member)
                                             : TMidiMsgFilter(filter & ~member));
            }
        }
    });
}

// ---- Picking and re-sending a line ---------------------------------------------------------

void TfmMain::ShowStatus(int panel, const QString& text) {
    (panel == 0 ? sbPanel0 : sbPanel1)->setText(text);
}

void TfmMain::Log_LineClicked(bool resend) noexcept {
    Guarded([this] { ShowStatus(0, QString()); });
    QString line;
    const bool picked = Guarded([&] {
        QTextCursor cursor = MemoLog->textCursor();
        line = cursor.block().text();
        if (resend) {
            cursor.movePosition(QTextCursor::StartOfBlock);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            MemoLog->setTextCursor(cursor);
        }
    });
    const bool done = picked && Guarded([&] {
        const QString payload = LinePayload(line);
        ShowStatus(1, payload);
        if (resend) Log_ResendLine(payload);
    });
    if (!done) Guarded([this] { ShowStatus(0, QStringLiteral("Err-Sel!")); });
}

void TfmMain::Log_ResendLine(const QString& payload) {
    std::vector<uint8_t> bytes;
    const TPayloadParse parsed = PayloadBytes(payload, bytes);
    if (parsed != TPayloadParse::Ok || bytes.empty()) ShowStatus(0, QStringLiteral("Err-Fmt!"));
    if (bytes.empty()) return; // nothing to send
    try {
        SendMidiMessage(1, bytes.data(), static_cast<uint16_t>(bytes.size()), false);
        ShowStatus(0, QStringLiteral("Tx-OK"));
    } catch (...) {
        ShowStatus(0, QStringLiteral("Err-Tx!"));
    }
}

// ---- Menu actions --------------------------------------------------------------------------

void TfmMain::ActEditCopyExecute() noexcept {
    Guarded([this] {
        MemoLog->selectAll();
        QGuiApplication::clipboard()->setText(MemoLog->toPlainText());
        MemoLog->moveCursor(QTextCursor::End);
    });
}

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
        for (QAction* a : {ActViewDevIO, ActViewTx, ActViewRx}) a->setChecked(true);
        GUI_ApplySections();
    });
}

void TfmMain::ActAppAboutExecute() noexcept {
    Guarded([this] {
        TfmAbout about(this);
        about.exec();
    });
}

} // namespace sonvedra
