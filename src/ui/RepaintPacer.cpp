#include "ui/RepaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace sonvedra {

TRepaintPacer::TRepaintPacer(QWidget* window, int intervalMs)
    : QObject(window), window_(window), interval_(intervalMs) {
    later_.setSingleShot(true);
    connect(&later_, &QTimer::timeout, this, [this] {
        // The window's own request was held back: ask again, now that the interval is over.
        QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
    });
    window_->installEventFilter(this);
}

bool TRepaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest) return false;
    // A quarter of the interval early still paints: requests that come once an interval,
    // a little early or late, are painted as they come rather than by a timer of their own.
    if (!lastPaint_.isValid() || lastPaint_.elapsed() >= interval_ - interval_ / 4) {
        lastPaint_.start();
        later_.stop();
        return false; // painted now
    }
    if (!later_.isActive()) later_.start(int(interval_ - lastPaint_.elapsed()));
    return true;
}

} // namespace sonvedra
