/*
 * Puts Qt's own texts into French for the lifetime of one object, then restores the earlier state.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace sonvedra {

QString QtTranslationsFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

TQtFrench::TQtFrench(const QString& folder) {
    // By name, not by QLocale::system(): French is wanted on any system.
    if (QCoreApplication::instance() && !folder.isEmpty() &&
        translator_.load(QStringLiteral("qtbase_fr"), folder))
        installed_ = QCoreApplication::installTranslator(&translator_);
    // previousLocale_ was built before this body ran, so it holds the earlier default, which the
    // destructor puts back.
    if (installed_) QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

TQtFrench::~TQtFrench() {
    if (!installed_) return;
    QCoreApplication::removeTranslator(&translator_);
    QLocale::setDefault(previousLocale_);
}

} // namespace sonvedra
