#pragma once
// The About box: icon, title, the build's version values, and a credits ticker. The layout
// is the form frmAbout.ui.
#include <QDialog>
#include <QStringList>

#include "ui_frmAbout.h"

namespace sonvedra {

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
    friend struct TFormAccess; // the tests' way to the form
    Ui::TfmAbout ui_;
};

} // namespace sonvedra
