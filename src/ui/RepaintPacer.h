#pragma once
// Paints a window at most once per interval. A control that changes a thousand times a
// second (a list that takes one line per message sent) would otherwise have its window
// painted a thousand times a second, far above what a screen shows, at the cost of the work
// it is showing. An update asked for sooner waits until the interval has passed since the
// last painting; nothing is lost, it is only drawn later.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace sonvedra {

class TRepaintPacer : public QObject {
public:
    // Watches `window` (a top-level widget) and lives as its child.
    explicit TRepaintPacer(QWidget* window, int intervalMs = 16);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    int interval_;
    QElapsedTimer lastPaint_;
    QTimer later_;
};

} // namespace sonvedra
