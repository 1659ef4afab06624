#include "NoticeWindow.h"

#include "ResultText.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <exception>

#include "MidiCons.h"

namespace sonvedra {

using platform::MIDIHDR;

namespace {
std::atomic_ref<MIDIHDR*> Link(MIDIHDR* hdr) { return std::atomic_ref<MIDIHDR*>(hdr->lpNext); }
} // namespace

TNoticeWindow::TNoticeWindow(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), queue_(new Notice[QueueCapacity]),
      merged_(new std::atomic<uint32_t>[QueueCapacity]), spillTail_(&spillStub_),
      // Without its wake-up the window would never hear a notice: no port without one.
      spillHead_(&spillStub_), wake_("no wake-up for a MIDI port's notice window") {
    notifier_ = new QSocketNotifier(wake_.Handle(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Woken(); });
}

TNoticeWindow::~TNoticeWindow() { delete notifier_; }

void TNoticeWindow::Post(uint32_t msg, uintptr_t wParam, uintptr_t lParam) noexcept {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    const bool ringFull = msg == WM_MIDI_OVERFLOW && wParam == 0 && lParam == 0;
    if (ringFull && lastRingFull_ == tail - 1) {
        // Each event a full ring refused posts one: a run of them, with nothing posted between,
        // joins the one still queued, which the UI thread has not taken yet.
        std::atomic<uint32_t>& count = merged_[(tail - 1) % QueueCapacity];
        uint32_t seen = count.load(std::memory_order_relaxed);
        while (seen != Taken &&
               !count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) {
        }
        if (seen != Taken) {
            Wake();
            return;
        }
    }
    if (tail - head_.load(std::memory_order_acquire) < QueueCapacity) {
        if (ringFull) {
            queue_[tail % QueueCapacity] = Notice{WM_MIDI_RINGOVERFLOW, 0, 0};
            merged_[tail % QueueCapacity].store(1, std::memory_order_relaxed);
            lastRingFull_ = tail;
        } else {
            queue_[tail % QueueCapacity] = Notice{msg, wParam, lParam};
        }
        tail_.store(tail + 1, std::memory_order_release);
    } else if (ringFull) {
        lostOverflow_.fetch_add(1, std::memory_order_release);
    } else if ((msg == MM_MOM_DONE || msg == WM_MIDI_OVERFLOW) && lParam != 0) {
        // A header must reach its owner: it travels linked through itself (Vyukov's
        // intrusive queue: one exchange, then one store).
        auto* hdr = reinterpret_cast<MIDIHDR*>(lParam);
        hdr->reserved = msg;
        hdr->dwReserved[0] = wParam;
        Link(hdr).store(nullptr, std::memory_order_relaxed);
        MIDIHDR* prev = spillTail_.exchange(hdr, std::memory_order_acq_rel);
        Link(prev).store(hdr, std::memory_order_release);
    } else if (msg == WM_MIDI_OVERFLOW) {
        lostTransport_.fetch_add(wParam, std::memory_order_release);
    } else if (msg == MM_MIM_GONE || msg == MM_MOM_GONE) {
        lostGone_.store(msg, std::memory_order_release);
    } else if (msg == MM_MIM_DATA) {
        lostData_.store(1, std::memory_order_release);
    }
    // Any other notice carries nothing the layer acts on.
    Wake();
}

void TNoticeWindow::Wake() noexcept {
    if (wakePending_.exchange(true, std::memory_order_seq_cst)) return;
    WriteWake();
}

void TNoticeWindow::Urge() noexcept {
    if (urged_.exchange(true, std::memory_order_seq_cst)) return;
    WriteWake();
}

void TNoticeWindow::WriteWake() noexcept { wake_.Raise(); }

void TNoticeWindow::SetPace(std::chrono::microseconds interval) {
    pace_ = std::max(interval, std::chrono::microseconds(0));
    if (pace_.count() == 0 && paceTimer_ && paceTimer_->isActive()) {
        paceTimer_->stop();
        ProcessPending();
    }
}

void TNoticeWindow::Woken() {
    using Clock = std::chrono::steady_clock;
    const auto wait = pace_ - (Clock::now() - lastRound_);
    if (pace_.count() == 0 || wait <= Clock::duration::zero() ||
        urged_.load(std::memory_order_acquire)) {
        ProcessPending();
        return;
    }
    // Too soon after the last round: take the wake-up but leave the pending flag raised, so
    // that posts meanwhile write none; the round runs when the interval ends, or at an urge.
    wake_.Take();
    // An urge raises its flag before it writes: one whose write this read just took is seen
    // here, or it would wait for the timer with nothing left to wake the window.
    if (urged_.load(std::memory_order_acquire)) {
        ProcessPending();
        return;
    }
    if (!paceTimer_ || !paceTimer_->isActive()) StartPaceTimer(wait);
}

void TNoticeWindow::StartPaceTimer(std::chrono::steady_clock::duration wait) {
    if (!paceTimer_) {
        paceTimer_ = new QTimer(this);
        paceTimer_->setSingleShot(true);
        paceTimer_->setTimerType(Qt::PreciseTimer);
        connect(paceTimer_, &QTimer::timeout, this, [this] { ProcessPending(); });
    }
    paceTimer_->start(int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
}

bool TNoticeWindow::PopNotice(Notice& n) noexcept {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    n = queue_[head % QueueCapacity];
    // Closes a ring-full run to the poster before the slot can be used again.
    if (n.msg == WM_MIDI_RINGOVERFLOW)
        n.wParam = merged_[head % QueueCapacity].exchange(Taken, std::memory_order_acq_rel);
    head_.store(head + 1, std::memory_order_release);
    return true;
}

MIDIHDR* TNoticeWindow::PopSpilled() noexcept {
    MIDIHDR* head = spillHead_;
    MIDIHDR* next = Link(head).load(std::memory_order_acquire);
    if (head == &spillStub_) {
        if (!next) return nullptr;
        spillHead_ = next;
        head = next;
        next = Link(head).load(std::memory_order_acquire);
    }
    if (next) {
        spillHead_ = next;
        return head;
    }
    if (head != spillTail_.load(std::memory_order_acquire)) return nullptr; // push under way
    // Re-insert the stub so the last real node can be taken.
    Link(&spillStub_).store(nullptr, std::memory_order_relaxed);
    MIDIHDR* prev = spillTail_.exchange(&spillStub_, std::memory_order_acq_rel);
    Link(prev).store(&spillStub_, std::memory_order_release);
    next = Link(head).load(std::memory_order_acquire);
    if (next) {
        spillHead_ = next;
        return head;
    }
    return nullptr;
}

void TNoticeWindow::Dispatch(uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
    if (!handler_) return;
    // The UI boundary for driver notices: a failing handler stops there, the loop goes on.
    try {
        handler_(msg, wParam, lParam);
    } catch (const std::exception& e) {
        qWarning(
            "%s",
            qUtf8Printable(
                QStringLiteral("Notice MIDI « %1 » : %2.").arg(NoticeName(msg), FailureText(e))));
    } catch (...) {
        qWarning("%s", qUtf8Printable(
                           QStringLiteral("Notice MIDI « %1 » : échec.").arg(NoticeName(msg))));
    }
}

intptr_t TNoticeWindow::Send(uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
    return handler_ ? handler_(msg, wParam, lParam) : 0;
}

void TNoticeWindow::ProcessPending() {
    // Take the wake-up first, then clear the flag: a post that lands after the clear writes a
    // new wake-up, which stays for the next round. (Clearing first let this read swallow that
    // wake-up while the flag stayed set, and no post ever woke the window again.) The exchange
    // reads the flag the last post set, so that post's notice is visible to the loop below.
    wake_.Take();
    wakePending_.exchange(false, std::memory_order_acq_rel);
    urged_.store(false, std::memory_order_release);
    lastRound_ = std::chrono::steady_clock::now();
    if (paceTimer_) paceTimer_->stop();
    // Handlers may run the event loop and so re-enter here; each notice is taken out of the
    // queue before it is handled, so nested processing stays in order. A round takes what was
    // queued when it began: what is posted meanwhile waits for the next round, so that a
    // flood cannot keep the UI thread here (the posts raise the wake-up again).
    // Losses are taken before the round is bounded, so that every notice queued before them is
    // in the round and a loss never overtakes a notice posted ahead of it.
    const uint32_t lostData = lostData_.exchange(0, std::memory_order_acq_rel);
    const uint32_t lostOverflow = lostOverflow_.exchange(0, std::memory_order_acq_rel);
    const uintptr_t lostTransport = lostTransport_.exchange(0, std::memory_order_acq_rel);
    const uint32_t gone = lostGone_.exchange(0, std::memory_order_acq_rel);
    bool handled = false;
    Notice n{};
    for (uint32_t round =
             tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_relaxed);
         round > 0 && PopNotice(n); --round) {
        handled = true;
        Dispatch(n.msg, n.wParam, n.lParam);
    }
    while (MIDIHDR* hdr = PopSpilled()) {
        handled = true;
        Dispatch(uint32_t(hdr->reserved), hdr->dwReserved[0], reinterpret_cast<uintptr_t>(hdr));
    }
    if (lostData) Dispatch(MM_MIM_DATA, 0, 0);
    if (lostOverflow) Dispatch(WM_MIDI_RINGOVERFLOW, lostOverflow, 0);
    if (lostTransport) Dispatch(WM_MIDI_OVERFLOW, lostTransport, 0);
    if (gone) Dispatch(gone, 0, 0);
    // Paced, a round that found notices is followed by another one interval later: until
    // then posts need not wake the UI thread (the raised flag keeps them from writing), the
    // timer will. A round that finds nothing leaves the flag down, and the next post wakes.
    if (handled && pace_.count() > 0) {
        wakePending_.store(true, std::memory_order_seq_cst);
        StartPaceTimer(pace_);
    }
}

void TNoticeWindow::DiscardPending() {
    Notice n{};
    while (PopNotice(n)) {
    }
    // Spilled headers are linked through themselves: unlink them all now, before their owner
    // may free them.
    while (PopSpilled()) {
    }
    lostData_.store(0);
    lostOverflow_.store(0);
    lostTransport_.store(0);
    lostGone_.store(0);
}

} // namespace sonvedra
