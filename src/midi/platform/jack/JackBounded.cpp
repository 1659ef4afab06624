/*
 * Runs queued calls one at a time on a worker thread while the caller waits for a limited time.
 * Run, the worker loop and the destructor meet only in Shared, under its mutex. Once a wait runs
 * out, `hung` stays set and decides whether the destructor joins the thread or detaches it.
 */
#include "JackBounded.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace sonvedra::platform::jack {

struct JackBounded::Shared {
    std::mutex mutex;
    // Signals both new work and finished calls, hence notify_all: waking a single waiter could
    // pick another caller instead of the worker.
    std::condition_variable changed;
    std::deque<std::function<void()>> calls;
    uint64_t queued = 0, done = 0;
    bool stop = false;
    bool hung = false;
    std::thread thread;

    // The thread holds the state too, so that a thread left in libjack outlives its owner.
    static void Loop(std::shared_ptr<Shared> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->changed.wait(lock, [&] { return self->stop || !self->calls.empty(); });
            if (self->calls.empty()) return;
            auto call = std::move(self->calls.front());
            self->calls.pop_front();
            // The lock is released during the call, otherwise a blocked call would also block
            // Run's timeout, Hung and the destructor.
            lock.unlock();
            call();
            call = nullptr; // what it owns goes before the caller hears of it
            lock.lock();
            ++self->done;
            self->changed.notify_all();
        }
    }
};

JackBounded::JackBounded() : shared_(std::make_shared<Shared>()) {
    shared_->thread = std::thread(&Shared::Loop, shared_);
}

JackBounded::~JackBounded() {
    std::unique_lock lock(shared_->mutex);
    shared_->stop = true;
    shared_->calls.clear();
    shared_->changed.notify_all();
    const bool hung = shared_->hung;
    lock.unlock();
    if (hung)
        shared_->thread.detach();
    else
        shared_->thread.join();
}

bool JackBounded::Run(std::function<void()> call, std::chrono::milliseconds bound) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->hung || shared_->stop) return false;
    shared_->calls.push_back(std::move(call));
    const uint64_t ticket = ++shared_->queued;
    shared_->changed.notify_all();
    // Calls finish in queue order, so `done` reaching 3 means that ticket 3 has returned.
    if (shared_->changed.wait_for(lock, bound, [&] { return shared_->done >= ticket; }))
        return true;
    shared_->hung = true;
    return false;
}

bool JackBounded::Hung() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->hung;
}

} // namespace sonvedra::platform::jack
