#pragma once
// One line of text scrolling from right to left, one step every StepMs, starting over once
// it has left the control. Aqua on blue unless told otherwise (palette's WindowText/Window).
#include <QString>
#include <QTimer>
#include <QWidget>

namespace sonvedra {

class TCreditsTicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int StepMs = 100;
    static constexpr int StepPixels = 2;

    explicit TCreditsTicker(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString Text() const { return FText; }
    void Start();
    void Stop();
    bool IsRunning() const { return FTimer.isActive(); }
    // Where the text is: its left end lies Offset() pixels left of the right edge. SetText
    // puts it at the left edge (Offset() == width()); after leaving on the left it comes in
    // again from the right (Offset() 0).
    int Offset() const { return FOffset; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Step();

    QString FText;
    QTimer FTimer;
    int FOffset = 0;
};

} // namespace sonvedra
