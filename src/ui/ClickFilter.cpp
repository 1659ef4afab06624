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
        if (watched != target_) return false;
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        // Only a release that ends a plain press clicks: the second press of a double-click
        // comes as MouseButtonDblClick, and its release is no second click.
        if (type != QEvent::MouseButtonRelease) {
            pressed_ = type == QEvent::MouseButtonPress;
            return false;
        }
        const bool click = pressed_;
        pressed_ = false;
        // A press dragged out of the widget before its release is no click.
        if (!click || !target_->rect().contains(mouse->position().toPoint())) return false;
        handler_();
        return true;
    }

private:
    QWidget* target_;
    std::function<void()> handler_;
    bool pressed_ = false;
};

} // namespace

void OnClick(QWidget* target, std::function<void()> handler) {
    if (!target) return;
    target->installEventFilter(new TClickFilter(target, std::move(handler)));
}

} // namespace sonvedra
