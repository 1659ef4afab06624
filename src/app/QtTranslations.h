#pragma once
// Qt's own texts (the standard dialogs, the message boxes' buttons) in French, whatever the
// system language: the program's own texts are French, and a file dialog that says "Look in"
// and "Cancel" beside them reads as a fault.
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace sonvedra {

// Qt's translations folder (QLibraryInfo::TranslationsPath).
QString QtTranslationsFolder();

// Loads qtbase_fr.qm from `folder` and installs it for its lifetime, with French as the
// default locale, so that what widgets take from it (the file dialog's file types) reads as
// their texts. Without the file (the translations are a package of their own) nothing changes
// and Qt speaks English.
class TQtFrench {
public:
    explicit TQtFrench(const QString& folder = QtTranslationsFolder());
    ~TQtFrench();
    TQtFrench(const TQtFrench&) = delete;
    TQtFrench& operator=(const TQtFrench&) = delete;

private:
    QTranslator translator_;
    QLocale previousLocale_;
    bool installed_ = false;
};

} // namespace sonvedra
