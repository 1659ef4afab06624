#include "app/Waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/AppState.h"
#include "midi/platform/System.h"

namespace sonvedra {

namespace {

// Lets the event loop run until `ms` have passed, on a precise timer rather than by polling.
// With `endOnClosing`, raising AppClosing ends it at once. An exit of the application ends
// it too.
void RunEventsFor(uint32_t ms, bool endOnClosing) {
    using namespace std::chrono;
    const nanoseconds total = milliseconds(ms);
    QElapsedTimer clock;
    clock.start();

    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    bool fired = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        fired = true;
        loop.quit();
    });
    const int listener = endOnClosing ? AppClosing.AddListener([&loop] { loop.quit(); }) : 0;
    const platform::ExactWakeups exact;
    struct Unlisten {
        int id;
        ~Unlisten() {
            if (id) AppClosing.RemoveListener(id);
        }
    } unlisten{listener};

    for (;;) {
        if (endOnClosing && AppClosing) break;
        const nanoseconds left = total - nanoseconds(clock.nsecsElapsed());
        if (left <= nanoseconds::zero()) break;
        fired = false;
        timer.start(ceil<milliseconds>(left));
        loop.exec();
        if (!fired) break; // ended by AppClosing or by the application's exit
    }
}

} // namespace

void DelayMs(uint32_t ms, bool pump) {
    // Always longer than asked: at least ms + 1.
    const uint32_t span = ms == UINT32_MAX ? ms : ms + 1;
    if (pump)
        RunEventsFor(span, false);
    else {
        const platform::ExactWakeups exact;
        std::this_thread::sleep_for(std::chrono::milliseconds(span));
    }
}

void WaitMs(uint32_t ms) {
    if (AppClosing) return;
    if (ms == 0) {
        QCoreApplication::processEvents();
        return;
    }
    RunEventsFor(ms, true);
}

} // namespace sonvedra
