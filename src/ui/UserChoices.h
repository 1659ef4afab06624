#pragma once
// The file dialogs and error boxes of the menu's file commands, behind functions that tests
// replace: a test cannot answer a native dialog, and a modal box would stop it.
#include <QString>
#include <functional>

class QWidget;

namespace sonvedra {

enum class TFileChoice { Open, Save };

// The filters of the file commands' dialogs.
inline const QString SyxFileFilter =
    QStringLiteral("Fichiers SysEx (*.syx);;Tous les fichiers (*)");
inline const QString TextFileFilter =
    QStringLiteral("Fichiers texte (*.txt);;Tous les fichiers (*)");

// Asks the user for a file; an empty path means cancelled. `filter` as QFileDialog takes it.
using TChooseFileFn = std::function<QString(QWidget* parent, TFileChoice kind,
                                            const QString& caption, const QString& filter)>;
// Tells the user that something failed.
using TShowErrorFn =
    std::function<void(QWidget* parent, const QString& title, const QString& text)>;

// Replaceable; by default a QFileDialog and a warning QMessageBox.
TChooseFileFn& ChooseFile();
TShowErrorFn& ShowError();

} // namespace sonvedra
