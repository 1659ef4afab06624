#pragma once
// Receive headers on their way from the UI thread (midiInAddBuffer) to the input thread that
// fills them, linked through MIDIHDR::lpNext, which belongs to the service while a header is
// queued. Pushers put a header on a shared stack with one compare-and-swap; the popping
// thread takes the whole stack with one exchange and turns it into its own list in arrival
// order. So a header is either fully on the stack or not yet pushed: the popper never finds
// a half-linked queue and never misses a header that is there. Pop allocates nothing, takes
// no lock and does a bounded amount of work (one reversal of what was added meanwhile).
// Any number of pushing threads; one popping thread at a time.
#include <atomic>

#include "MidiService.h"

namespace sonvedra::platform {

class HeaderQueue {
public:
    HeaderQueue() = default;
    HeaderQueue(const HeaderQueue&) = delete;
    HeaderQueue& operator=(const HeaderQueue&) = delete;

    void Push(MIDIHDR* hdr) noexcept {
        MIDIHDR* top = pushed_.load(std::memory_order_relaxed);
        do {
            hdr->lpNext = top;
        } while (!pushed_.compare_exchange_weak(top, hdr, std::memory_order_release,
                                                std::memory_order_relaxed));
    }

    // The oldest header, or null when none is queued. Its link is not touched afterwards.
    MIDIHDR* Pop() noexcept {
        if (!taken_) {
            // The stack holds the newest first: reverse it into arrival order.
            MIDIHDR* node = pushed_.exchange(nullptr, std::memory_order_acquire);
            while (node) {
                MIDIHDR* next = node->lpNext;
                node->lpNext = taken_;
                taken_ = node;
                node = next;
            }
        }
        MIDIHDR* hdr = taken_;
        if (hdr) taken_ = hdr->lpNext;
        return hdr;
    }

private:
    std::atomic<MIDIHDR*> pushed_{nullptr}; // pushers: newest first
    MIDIHDR* taken_ = nullptr;              // the popping thread: oldest first
};

} // namespace sonvedra::platform
