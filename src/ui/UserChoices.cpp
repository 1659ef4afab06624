/*
 * Holds the replaceable dialog functions, each a function-local static handed out by reference, so
 * that assigning to the result changes what later callers run.
 */
#include "ui/UserChoices.h"

#include <QFileDialog>
#include <QMessageBox>

namespace sonvedra {

TChooseFileFn& ChooseFile() {
    static TChooseFileFn choose = [](QWidget* parent, TFileChoice kind, const QString& caption,
                                     const QString& filter) {
        // Both dialogs return a null string on cancel, which a caller's isEmpty() test catches.
        return kind == TFileChoice::Open
                   ? QFileDialog::getOpenFileName(parent, caption, QString(), filter)
                   : QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };
    return choose;
}

TShowErrorFn& ShowError() {
    static TShowErrorFn show = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    return show;
}

} // namespace sonvedra
