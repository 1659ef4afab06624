#include "ui/ClickFilter.h"

#include <QMouseEvent>
#include <QWidget>

namespace sonvedra {

namespace {

class TClickFilter : public QObject {
public:
    TClickFilter(QWidget* target, std::function<void()> handler)
        : QObject(target), target_(target), handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == target_ && event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A press dragged out of the widget before its release is no click.
            if (mouse->button() == Qt::LeftButton &&
                target_->rect().contains(mouse->position().toPoint())) {
                handler_();
                return true;
            }
        }
        return false;
    }

private:
    QWidget* target_;
    std::function<void()> handler_;
};

} // namespace

void OnClick(QWidget* target, std::function<void()> handler) {
    if (!target) return;
    target->installEventFilter(new TClickFilter(target, std::move(handler)));
}

} // namespace sonvedra
