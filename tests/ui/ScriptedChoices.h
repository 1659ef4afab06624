#pragma once
// The file dialogs and error boxes of the main window answered by the test: each file dialog
// returns the next path given (empty once they run out), each error box is recorded.
#include <QString>
#include <QStringList>
#include <utility>

#include "ui/UserChoices.h"

namespace sonvedra::testing {

class ScriptedChoices {
public:
    ScriptedChoices() : savedChoose_(ChooseFile()), savedShow_(ShowError()) {
        ChooseFile() = [this](QWidget*, TFileChoice, const QString& caption, const QString&) {
            captions << caption;
            return paths.isEmpty() ? QString() : paths.takeFirst();
        };
        ShowError() = [this](QWidget*, const QString&, const QString& text) { errors << text; };
    }
    ~ScriptedChoices() {
        ChooseFile() = std::move(savedChoose_);
        ShowError() = std::move(savedShow_);
    }
    ScriptedChoices(const ScriptedChoices&) = delete;
    ScriptedChoices& operator=(const ScriptedChoices&) = delete;

    QStringList paths;    // answers of the file dialogs, in order
    QStringList captions; // captions of the file dialogs shown
    QStringList errors;   // texts of the error boxes shown

private:
    TChooseFileFn savedChoose_;
    TShowErrorFn savedShow_;
};

} // namespace sonvedra::testing
