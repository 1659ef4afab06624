#pragma once
// The About box: icon, title, the build's version values, and a credits ticker.
#include <QDialog>
#include <QStringList>
#include <QTimer>

namespace sonvedra {

// One line of text scrolling from right to left, one step every StepMs, starting over once
// it has left the control. Aqua on blue unless told otherwise (palette's WindowText/Window).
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

class TfmAbout : public QDialog {
    Q_OBJECT
public:
    // Reads the version values and starts the ticker.
    explicit TfmAbout(QWidget* parent = nullptr);

    // The thank-you lines the ticker scrolls, one after the other.
    static QStringList CreditLines();

    void done(int result) override; // stops the ticker, then closes

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TCreditsTicker* FTicker;
};

} // namespace sonvedra
