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
    SendMidiMessage(1, bytes, count, true, TDueTime(std::chrono::microseconds(dueUs)),
                    TPacedSender::Bulk);
}

int64_t TBulkHost::Withdraw(int64_t afterUs) {
    const TDueTime kept =
        WithdrawPaced(TPacedSender::Bulk, TDueTime(std::chrono::microseconds(afterUs)));
    return std::chrono::duration_cast<std::chrono::microseconds>(kept.time_since_epoch()).count();
}

void TBulkHost::Wait(uint32_t ms) { WaitMs(ms); }

int64_t TBulkHost::NowUs() { return SteadyNowUs(); }

int64_t TBulkHost::FirstLeadUs() { return FirstDueLead().count(); }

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
    due_ = 0;
    sent_.clear();
    takenBack_.clear();
    openNoteTakenBack_ = false;
    const uint64_t run = ++current_;
    host_.ShowButtons(BulkButtonsRunning);
    bool idle = false; // the last pass began no event
    for (;;) {
        int events = Pass(run);
        if (current_ != run) return;
        // A pause in the last event of a pass holds the run here: what it took back goes at
        // the resume.
        if (!takenBack_.empty()) {
            int64_t due = 0;
            if (EventStart(run, due)) ++events;
            if (current_ != run) return;
        }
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
    Finish();
}

void TBulkRun::Pause() {
    if (running_ && !paused_) TakeBack(true);
    paused_ = true;
    host_.ShowButtons(BulkButtonsPaused);
    host_.ShowState(BulkStatePaused);
}

void TBulkRun::Stop() {
    if (running_) TakeBack(false);
    takenBack_.clear();
    Finish();
}

void TBulkRun::Finish() {
    running_ = false;
    paused_ = false;
    host_.ShowButtons(BulkButtonsStopped);
    // Also after a failed transmission, where no pass end will write it.
    host_.ShowState(BulkStateStopped);
}

void TBulkRun::TakeBack(bool keep) {
    const int64_t now = host_.NowUs();
    int64_t after = now;
    const auto begun = std::find_if(sent_.rbegin(), sent_.rend(),
                                    [now](const TSent& s) { return s.DueUs <= now; });
    if (begun != sent_.rbegin() && begun != sent_.rend() && (begun->Bytes[0] & 0xF0) == 0x90)
        after = std::prev(begun)->DueUs;
    if (!sent_.empty() && sent_.back().DueUs > after) {
        const int64_t kept = host_.Withdraw(after);
        if (keep)
            for (const TSent& s : sent_)
                if (s.DueUs > kept) takenBack_.push_back(s);
        // A Note On taken back before its Note Off was handed over.
        openNoteTakenBack_ = (sent_.back().Bytes[0] & 0xF0) == 0x90 && sent_.back().DueUs > kept;
    }
    sent_.clear();
}

int TBulkRun::Pass(uint64_t run) {
    int events = 0;
    int64_t& due = due_;
    const TSpan channels = SpanOf(host_.ChannelRow(), 1, 16);
    for (int channel = channels.first; channel <= channels.last && Going(run); ++channel) {
        uint8_t status = uint8_t(StatusOf(host_.EventType()) + channel - 1);
        const TSpan seconds = SpanOf(host_.SecondByteRow(), 0, 0x7F);
        for (int second = seconds.first; second <= seconds.last && Going(run); ++second) {
            const TSpan thirds = SpanOf(host_.ThirdByteRow(), 0, 0x7F);
            for (int third = thirds.first; third <= thirds.last; ++third) {
                ++events;
                if (!EventStart(run, due)) break;
                // Events are due on a grid, so that the time their work takes does not add
                // to the pace; the first goes at once (as soon as the output writes it at its
                // moment) and each later one is handed over SendAhead before its moment, so
                // that a busy window does not move it. A moment that has passed (a stalled
                // window) starts a new grid rather than a burst.
                const int64_t now = host_.NowUs();
                if (due < now) due = now + host_.FirstLeadUs();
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

bool TBulkRun::EventStart(uint64_t run, int64_t& due) {
    // The run's first event goes at the click; the window catches up after it.
    if (due != 0 || !takenBack_.empty()) host_.ProcessEvents();
    while (paused_ && Going(run))
        host_.WaitForEvents();
    if (!Going(run)) return false;
    if (!takenBack_.empty()) {
        // They go again on the grid they had, moved on by the time the run was held.
        const int64_t shift = std::max<int64_t>(0, host_.NowUs() - takenBack_.front().DueUs);
        std::deque<TSent> again;
        again.swap(takenBack_);
        for (TSent& s : again) {
            s.DueUs += shift;
            sent_.push_back(s);
            host_.Transmit(s.Bytes, s.Count, s.DueUs);
        }
        if (due != 0) due += shift;
    }
    return true;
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
        if (openNoteTakenBack_) {
            // Its Note On was taken back meanwhile: the Note Off goes with it, again after it
            // at the resume of a pause, or not at all after a stop.
            openNoteTakenBack_ = false;
            host_.AddLine(LogLine(TBulkLine{off, 3}));
            if (paused_) {
                TSent s;
                s.DueUs = due;
                s.Count = 3;
                std::copy(off, off + 3, s.Bytes);
                takenBack_.push_back(s);
            }
        } else {
            Send(off, 3, due);
        }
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
    // Of those that left, the latest is kept: a pause right after its Note On keeps the Note
    // Off. Kept before the hand-over, which may run a pause or a stop.
    const int64_t now = host_.NowUs();
    while (sent_.size() > 1 && sent_[1].DueUs <= now)
        sent_.pop_front();
    TSent s;
    s.DueUs = dueUs;
    s.Count = std::min<uint16_t>(count, 3);
    std::copy(bytes, bytes + s.Count, s.Bytes);
    sent_.push_back(s);
    host_.Transmit(bytes, count, dueUs);
}

} // namespace sonvedra
