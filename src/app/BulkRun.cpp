#include "app/BulkRun.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "app/AppState.h"
#include "app/LogLines.h"
#include "app/Waits.h"
#include "app/uComm.h"
#include "midi/MidiType.h"

namespace sonvedra {

namespace {

// A row's range kept inside what its field can hold.
struct TSpan {
    int first;
    int last;
};
TSpan SpanOf(const TBulkRow& row, int low, int high) {
    return {std::clamp(row.Min, low, high), std::clamp(row.Last(), low, high)};
}

uint8_t StatusOf(TBulkEventType type) {
    switch (type) {
    case TBulkEventType::ControlChange: return 0xB0;
    case TBulkEventType::ProgramChange: return 0xC0;
    case TBulkEventType::Note: break;
    }
    return 0x90;
}

} // namespace

void TBulkHost::Transmit(const uint8_t* bytes, uint16_t count, int64_t dueUs) {
    SendMidiMessage(1, bytes, count, true, TDueTime(std::chrono::microseconds(dueUs)));
}

void TBulkHost::Wait(uint32_t ms) { WaitMs(ms); }

int64_t TBulkHost::NowUs() { return SteadyNowUs(); }

void TBulkHost::ProcessEvents() { QCoreApplication::processEvents(); }

void TBulkHost::WaitForEvents() {
    // Returns once events were handled, or after BulkIdleLimitMs without any: the run looks at
    // its state again at least that often.
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(int(BulkIdleLimitMs));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

namespace {
constexpr int64_t AheadUs =
    std::chrono::duration_cast<std::chrono::microseconds>(SendAhead).count();
} // namespace

bool TBulkRun::Going(uint64_t run) const { return running_ && !AppClosing && current_ == run; }

void TBulkRun::Start() {
    host_.ShowState(BulkStateStarted);
    if (paused_) {
        // The paused run picks up where it halted.
        paused_ = false;
        host_.ShowButtons(BulkButtonsRunning);
        return;
    }
    running_ = true;
    const uint64_t run = ++current_;
    host_.ShowButtons(BulkButtonsRunning);
    bool idle = false; // the last pass began no event
    for (;;) {
        const int events = Pass(run);
        if (current_ != run) return;
        // Empty passes in a row write their end line once: the line itself would otherwise
        // wake the run again (a repaint is an event) and fill the list with nothing else.
        if (events > 0 || !idle) host_.AddLine(BulkPassEndLine);
        host_.ShowState(BulkStateStopped);
        idle = events == 0;
        // A close request ends the run here: nothing would go out anyway.
        if (!host_.LoopInfinite() || AppClosing) running_ = false;
        if (!running_) break;
        // A pass over an empty range handled no event at all; rather than spin on such
        // passes, sleep until something happens (a click, an edited range, a timer).
        if (idle) {
            host_.WaitForEvents();
            if (current_ != run) return;
            if (!Going(run)) break;
        }
    }
    Stop();
}

void TBulkRun::Pause() {
    paused_ = true;
    host_.ShowButtons(BulkButtonsPaused);
    host_.ShowState(BulkStatePaused);
}

void TBulkRun::Stop() {
    running_ = false;
    paused_ = false;
    host_.ShowButtons(BulkButtonsStopped);
    // Also after a failed transmission, where no pass end will write it.
    host_.ShowState(BulkStateStopped);
}

int TBulkRun::Pass(uint64_t run) {
    int events = 0;
    int64_t due = 0; // when the next event is due; a new grid at the first
    const TSpan channels = SpanOf(host_.ChannelRow(), 1, 16);
    for (int channel = channels.first; channel <= channels.last && Going(run); ++channel) {
        uint8_t status = uint8_t(StatusOf(host_.EventType()) + channel - 1);
        const TSpan seconds = SpanOf(host_.SecondByteRow(), 0, 0x7F);
        for (int second = seconds.first; second <= seconds.last && Going(run); ++second) {
            const TSpan thirds = SpanOf(host_.ThirdByteRow(), 0, 0x7F);
            for (int third = thirds.first; third <= thirds.last; ++third) {
                ++events;
                if (!EventStart(run)) break;
                // Events are due on a grid, so that the time their work takes does not add
                // to the pace; each is handed over SendAhead before its moment, so that a
                // busy window does not move it. A moment that has passed (the first event, a
                // pause, a stalled window) starts a new grid rather than a burst.
                const int64_t now = host_.NowUs();
                if (due <= now) due = now + AheadUs;
                if (!SendEvent(status, uint8_t(second), uint8_t(third), due)) break;
                WaitUntil(due);
            }
        }
    }
    return events;
}

void TBulkRun::WaitUntil(int64_t dueUs) {
    const int64_t left = dueUs - AheadUs - host_.NowUs();
    if (left > 0) host_.Wait(uint32_t((left + 999) / 1000));
}

bool TBulkRun::EventStart(uint64_t run) {
    host_.ProcessEvents();
    while (paused_ && Going(run))
        host_.WaitForEvents();
    return Going(run);
}

// The delay runs from the event's last message: for a Note, from its Note Off.
bool TBulkRun::SendEvent(uint8_t& status, uint8_t second, uint8_t third, int64_t& due) {
    switch (host_.EventType()) {
    case TBulkEventType::ControlChange: {
        const uint8_t message[] = {status, second, third};
        Send(message, 3, due);
        due += int64_t(host_.LoopDelayMs()) * 1000;
        return true;
    }
    case TBulkEventType::Note: {
        status = uint8_t((status & 0x0F) | 0x90);
        const uint8_t on[] = {status, second, third};
        Send(on, 3, due);
        due += int64_t(BulkNoteOffDelayMs) * 1000;
        WaitUntil(due);
        status = uint8_t((status & 0x0F) | 0x80);
        const uint8_t off[] = {status, second, third};
        Send(off, 3, due);
        due += int64_t(host_.LoopDelayMs()) * 1000;
        return true;
    }
    case TBulkEventType::ProgramChange: {
        const uint8_t message[] = {status, second};
        Send(message, 2, due);
        return false;
    }
    }
    return false;
}

void TBulkRun::Send(const uint8_t* bytes, uint16_t count, int64_t dueUs) {
    host_.AddLine(LogLine(TBulkLine{bytes, count}));
    host_.Transmit(bytes, count, dueUs);
}

} // namespace sonvedra
