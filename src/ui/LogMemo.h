#pragma once
// The monitor log's text box: a plain-text editor that reports a click once the caret has
// been placed, and a double-click once the editor has handled it (the second release of a
// double-click is not a click of its own).
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <functional>

namespace sonvedra {

class TLogMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QPlainTextEdit::mouseReleaseEvent(event);
        if (event->button() != Qt::LeftButton) return;
        if (std::exchange(afterDoubleClick_, false)) return;
        if (OnClick) OnClick();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QPlainTextEdit::mouseDoubleClickEvent(event);
        if (event->button() != Qt::LeftButton) return;
        afterDoubleClick_ = true;
        if (OnDblClick) OnDblClick();
    }

private:
    bool afterDoubleClick_ = false;
};

} // namespace sonvedra
