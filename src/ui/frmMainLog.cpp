// The receive monitor: draining the inputs, the log's lines under their limit, the Rx
// section's controls, and picking or re-sending a line of the log.
#include <QFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/AppState.h"
#include "app/LogLines.h"
#include "app/uComm.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "ui/ControlTag.h"
#include "ui/HandlerGuard.h"
#include "ui/MonitorExtras.h"
#include "ui/frmMain.h"

namespace sonvedra {

namespace {

constexpr int LogFrameMs = MonitorFrameMs;

// The number of lines of the log (an empty log has none, though it holds one empty block).
int LineCount(const QTextDocument* doc) { return doc->isEmpty() ? 0 : doc->blockCount(); }

void AppendBlock(QTextDocument* doc, const QString& line) {
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    if (!doc->isEmpty()) cursor.insertBlock();
    cursor.insertText(line);
}

} // namespace

void TfmMain::ConnectLogHandlers() {
    // The log's lines are Latin text: laid out without shaping, each new line costs a fraction
    // of its layout, and a flood lays out a frame's worth of them 30 times a second.
    QFont font = ui_.MemoLog->font();
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    ui_.MemoLog->setFont(font);
    // Laying out and scrolling the log costs far more per edit than per line: the lines of
    // the drains are gathered and written once per frame.
    logFlush_ = new QTimer(this);
    logFlush_->setSingleShot(true);
    logFlush_->setInterval(LogFrameMs);
    connect(logFlush_, &QTimer::timeout, this, [this] { EndLogBatch(); });
    connect(ui_.seLogMaxEvents, &QSpinBox::valueChanged, this,
            [this](int value) { seLogMaxEventsChange(value); });
    connect(ui_.btnLogClear, &QPushButton::clicked, this, [this] { btnLogClearClick(); });
    connect(ui_.btnRxPause, &QPushButton::clicked, this, [this] { btnRxPauseClick(); });
    const std::pair<QCheckBox*, uint8_t> filters[] = {
        {ui_.cbMidiInFilterActiveSensing, msgActiveSensing},
        {ui_.cbMidiInFilterTimeCode, msgMidiTimeCode},
        {ui_.cbMidiInFilterCC, msgMidiCC},
        {ui_.cbMidiInFilterPC, msgMidiPC},
    };
    for (const auto& [box, member] : filters)
        connect(box, &QCheckBox::toggled, this,
                [this, box = box, member = member] { cbMidiInFilterClick(box, member); });
    ui_.MemoLog->OnClick = [this] { Log_LineClicked(false); };
    ui_.MemoLog->OnDblClick = [this] { Log_LineClicked(true); };
}

// ---- Receiving -----------------------------------------------------------------------------

void TfmMain::MidiIn1MidiInput(TMidiInput& port) noexcept { DrainInput(1, port); }
void TfmMain::MidiIn2MidiInput(TMidiInput& port) noexcept { DrainInput(2, port); }

void TfmMain::DrainInput(int input, TMidiInput& port) noexcept {
    // A notice handled while this input's drain runs (should anything it calls handle
    // events) has nothing to do: the running drain takes every waiting event.
    bool& draining = draining_[input - 1];
    if (draining) return;
    draining = true;
    // The counters are shown once per drain, also when it fails: nothing can look at them
    // while it runs, since it does not let the event loop run.
    struct Shown {
        TfmMain* window;
        ~Shown() {
            Guarded([this] { window->GUI_Refresh(); });
        }
    } shown{this};
    Guarded([&] {
        if (!PortsShuttingDown) {
            // The window draws the lit LED at its next frame: handling the pending events
            // for it here would re-enter the event loop at every notice.
            if (!TimerMidiIn->isActive()) TimerMidiIn->start();
            (input == 1 ? ui_.LedMidiIn1 : ui_.LedMidiIn2)->SetLedOn(true);
        }
        int32_t& counter = input == 1 ? MidiIn1Count : MidiIn2Count;
        // The drain's lines join those waiting for the log's frame, also when it fails.
        struct Batch {
            TfmMain* window;
            ~Batch() { window->ScheduleLogFlush(); }
        } batch{this};
        // Nothing the drain calls can click: the controls are read once, not once per event.
        const bool logging = Tag(ui_.btnRxPause) != 1;
        logClock_.reset(); // read once per drain, at its first event

        const bool echo = input == 1 && ui_.cbMidiInEchoToMidiOut->isChecked();
        // What waits now, not what arrives meanwhile: a flood must not keep the UI thread
        // here. Later events come with notices of their own.
        for (uint16_t waiting = port.MessageCount(); waiting > 0; --waiting) {
            const std::unique_ptr<TMyMidiEvent> event = port.GetMidiEvent();
            if (!event) break;
            emit EventTaken(input, *event);
            if (extras_) extras_->EventTaken(input, *event);
            if (loopTestArmed_) loopTestReply_ = {event->MidiMessage, event->Data1, event->Data2};
            if (logging) Log_Add_MidiInEvent(input, *event);
            CountOne(counter);
            if (echo) {
                // Straight to the port: no LED and no outgoing line, but counted.
                TMidiOutput* out = MidiOutPorts[1];
                if (!out) throw EMidiOutputError("MIDI Output device not open");
                out->PutMidiEvent(*event);
                CountOne(MidiOutCount);
                if (LogDisabled()) continue;
                TPendingLine line;
                line.kind = TPendingLine::Kind::Echo;
                if (lastReceived_.message) {
                    line.message = *lastReceived_.message;
                    line.quotesMessage = true;
                } else {
                    line.text = lastReceived_.text;
                }
                if (ui_.cbDTflag->isChecked()) line.stamp = QTime::currentTime();
                AddPendingLine(std::move(line));
            }
        }
    });
    draining = false;
}

// ---- Lines ---------------------------------------------------------------------------------

void TfmMain::Log_Add_MidiInEvent(int input, const TMyMidiEvent& event) {
    const TReceivedLine received{input, &event, ui_.cbMidiInFilterCC->isChecked(),
                                 ui_.cbMidiInFilterPC->isChecked()};
    if (event.IsSysex() || !HasLine(received)) {
        const QString line = LogLine(received);
        Log_AddLine(line);
        lastReceived_ = {std::nullopt, line};
        return;
    }
    // A short message's line is written when the log shows it, if it is still there then.
    const TShortLine message{uint8_t(input), event.MidiMessage, event.Data1, event.Data2};
    lastReceived_ = {message, QString()};
    if (LogDisabled()) return;
    TPendingLine line;
    line.kind = TPendingLine::Kind::Received;
    line.message = message;
    if (ui_.cbDTflag->isChecked()) {
        // Stamped with the event's arrival (on JACK its frame), so that two events taken
        // together keep their distance.
        if (event.ArrivalUs != 0) {
            if (!logClock_) logClock_ = {QTime::currentTime(), SteadyNowUs()};
            line.stamp = TimeOfDayAt(event.ArrivalUs, logClock_->first, logClock_->second);
        } else {
            line.stamp = QTime::currentTime();
        }
    }
    AddPendingLine(std::move(line));
}

QString TfmMain::LastMidiInText() const {
    if (!lastReceived_.message) return lastReceived_.text;
    TPendingLine line;
    line.kind = TPendingLine::Kind::Received;
    line.message = *lastReceived_.message;
    return PendingText(line);
}

QString TfmMain::PendingText(const TPendingLine& line) {
    const auto received = [&line] {
        TMyMidiEvent event;
        event.MidiMessage = line.message.status;
        event.Data1 = line.message.data1;
        event.Data2 = line.message.data2;
        return LogLine(TReceivedLine{line.message.input, &event});
    };
    switch (line.kind) {
    case TPendingLine::Kind::Text: return line.text;
    case TPendingLine::Kind::Received: return StampedLine(received(), line.stamp);
    case TPendingLine::Kind::Echo:
        return StampedLine(LogLine(TEchoLine{line.quotesMessage ? received() : line.text}),
                           line.stamp);
    }
    return {};
}

void TfmMain::Log_Add_MidiOutEvent(const QString& bytesText) {
    Log_AddLine(LogLine(TSentLine{bytesText}));
}

void TfmMain::Log_Add_MidiOutEventAt(const QString& bytesText, int64_t steadyUs) {
    std::optional<QTime> at;
    if (ui_.cbDTflag->isChecked() && !LogDisabled()) {
        if (!logClock_) logClock_ = {QTime::currentTime(), SteadyNowUs()};
        at = TimeOfDayAt(steadyUs, logClock_->first, logClock_->second);
    }
    Log_AddLine(LogLine(TSentLine{bytesText}), at);
}

bool TfmMain::LogDisabled() const { return ui_.cbLogDisabled->isChecked(); }

void TfmMain::Log_AddLine(const QString& text, std::optional<QTime> at) {
    if (LogDisabled() || text.isEmpty()) return;
    TPendingLine line;
    line.text = StampedLine(text, ui_.cbDTflag->isChecked() ? at.value_or(QTime::currentTime())
                                                            : std::optional<QTime>());
    AddPendingLine(std::move(line));
}

void TfmMain::AddPendingLine(TPendingLine&& line) {
    if (!logBatch_.open) BeginLogBatch();
    // One line out for one line in: lowering the limit does not shorten the log at once.
    if (logBatch_.lines >= logMaxEvents_)
        ++logBatch_.deletes;
    else
        ++logBatch_.lines;
    logBatch_.pending.push_back(std::move(line));
    // A pending line the limit already deletes is never written: under a flood the batch
    // holds at most a log's worth.
    while (logBatch_.deletes - logBatch_.dropped > logBatch_.oldLines &&
           !logBatch_.pending.empty()) {
        logBatch_.pending.pop_front();
        ++logBatch_.dropped;
    }
    // A drain's lines wait for the frame; any other line shows at once, after them.
    if (!draining_[0] && !draining_[1]) EndLogBatch();
}

void TfmMain::ScheduleLogFlush() noexcept {
    if (!LogPending()) return;
    // A drain a frame or more after the last write writes at once: paced input rounds come
    // once a frame, so a flood writes the log in the same wake-up as its drain.
    const qint64 since = logFlushed_.isValid() ? logFlushed_.elapsed() : LogFrameMs;
    if (since >= LogFrameMs) {
        EndLogBatch();
    } else if (!logFlush_->isActive()) {
        logFlush_->start(int(LogFrameMs - since));
    }
}

void TfmMain::BeginLogBatch() {
    logBatch_.open = true;
    logBatch_.oldLines = logBatch_.lines = LineCount(ui_.MemoLog->document());
    logBatch_.deletes = logBatch_.dropped = 0;
    logBatch_.pending.clear();
}

void TfmMain::EndLogBatch() noexcept {
    if (!logBatch_.open) return;
    logBatch_.open = false;
    logFlushed_.start();
    if (logFlush_) logFlush_->stop();
    if (logBatch_.pending.empty() && logBatch_.deletes == 0) return;
    // No need to suspend redrawing for the edit: painting waits for the event loop anyway,
    // and resuming it would repaint the whole control, scroll bars and frame included.
    Guarded([this] {
        QTextDocument* doc = ui_.MemoLog->document();
        const int oldLines = LineCount(doc);
        const int deletes = logBatch_.deletes - logBatch_.dropped;
        std::size_t dropPending = 0;
        QTextCursor cursor(doc);
        // One edit: the layout and the scroll bar see the log's new size once, and a full log
        // that drops as many lines as it takes keeps its size, so the scroll bar is not redrawn.
        cursor.beginEditBlock();
        if (deletes > 0 && deletes >= oldLines) {
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
            dropPending = std::size_t(deletes - oldLines);
        } else if (deletes > 0) {
            // One jump to the first line kept: moving line by line would lay out every
            // line passed over.
            cursor.setPosition(doc->findBlockByNumber(deletes).position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (logBatch_.pending.size() > dropPending) {
            QString text;
            for (std::size_t i = dropPending; i < logBatch_.pending.size(); ++i) {
                if (i > dropPending || !doc->isEmpty()) text += QLatin1Char('\n');
                text += PendingText(logBatch_.pending[i]);
            }
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text);
        }
        cursor.endEditBlock();
    });
    logBatch_.pending.clear();
    logBatch_.deletes = logBatch_.dropped = 0;
    // The caret goes to the end, so that the newest line is in view, even when the edit fails.
    // A caret already there has moved on with the text inserted at it: the view only has to
    // follow, which costs far less than placing the caret again (that lays its line out).
    Guarded([this] {
        if (ui_.MemoLog->textCursor().atEnd() && !ui_.MemoLog->textCursor().hasSelection()) {
            QScrollBar* bar = ui_.MemoLog->verticalScrollBar();
            bar->setValue(bar->maximum());
        } else {
            ui_.MemoLog->moveCursor(QTextCursor::End);
        }
    });
}

void TfmMain::AppendLogNotice(const QString& text) {
    EndLogBatch(); // keep the order of the lines
    AppendBlock(ui_.MemoLog->document(), text);
}

// ---- Rx section ----------------------------------------------------------------------------

void TfmMain::seLogMaxEventsChange(int value) noexcept { logMaxEvents_ = value; }

void TfmMain::btnLogClearClick() noexcept {
    Guarded([this] {
        EndLogBatch(); // lines received before the click go too
        ui_.MemoLog->clear();
    });
    if (extras_) extras_->LogCleared();
}

void TfmMain::btnRxPauseClick() noexcept {
    Guarded([this] {
        SetTag(ui_.btnRxPause, Tag(ui_.btnRxPause) == 1 ? 0 : 1);
        ui_.lblMidiInPaused->setVisible(Tag(ui_.btnRxPause) == 1);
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
    (panel == 0 ? ui_.sbMainPanel0 : ui_.sbMainPanel1)->setText(text);
}

void TfmMain::Log_LineClicked(bool resend) noexcept {
    Guarded([this] { ShowStatus(0, QString()); });
    QString line;
    const bool picked = Guarded([&] {
        QTextCursor cursor = ui_.MemoLog->textCursor();
        line = cursor.block().text();
        if (resend) {
            cursor.movePosition(QTextCursor::StartOfBlock);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            ui_.MemoLog->setTextCursor(cursor);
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

} // namespace sonvedra
