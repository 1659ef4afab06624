#pragma once
// For the send tool tests: a wait that sleeps while the window handles its events, and a
// watch that runs a step as each logged message goes out (inside the send, so a step runs
// at a known point of a running send loop).
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>

#include "MainWindowFixture.h"

namespace sonvedra::testing {

// Handles events for `ms` without spinning.
inline void SleepFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Sees every message that reaches the log as an outgoing line (it is counted first).
class SendWatch {
public:
    explicit SendWatch(TfmMain& window) : seen_(MidiOutCount) {
        clock_.start();
        connection_ = QObject::connect(Form(window).MemoLog, &QPlainTextEdit::textChanged, [this] {
            if (MidiOutCount == seen_) return;
            seen_ = MidiOutCount;
            times.push_back(clock_.elapsed());
            if (onSend) onSend(int(times.size()));
        });
    }
    ~SendWatch() { QObject::disconnect(connection_); }
    SendWatch(const SendWatch&) = delete;
    SendWatch& operator=(const SendWatch&) = delete;

    qint64 Elapsed() const { return clock_.elapsed(); }

    // Runs with the number of the message just sent, from 1.
    std::function<void(int)> onSend;
    std::vector<qint64> times; // ms from the watch's start, one per message

private:
    int32_t seen_;
    QElapsedTimer clock_;
    QMetaObject::Connection connection_;
};

} // namespace sonvedra::testing
