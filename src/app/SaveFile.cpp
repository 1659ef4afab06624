#include "app/SaveFile.h"

#include <QFileInfo>
#include <QSaveFile>

namespace sonvedra {

bool IsMarkedReadOnly(const QString& path) {
    constexpr auto anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    QFileInfo file(path);
    if (file.isSymLink()) file = QFileInfo(file.symLinkTarget());
    if (file.exists() && !(file.permissions() & anyWrite)) return true;
    const QFileInfo folder(file.absolutePath());
    return folder.exists() && !(folder.permissions() & anyWrite);
}

bool SaveFileAtomically(const QString& path, const QByteArray& bytes, QString* reason) {
    auto fail = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    if (IsMarkedReadOnly(path)) return fail(QStringLiteral("fichier ou dossier en lecture seule"));
    QSaveFile file(path);
    // Unbuffered: a write error (disk full) must show here. Through the buffer it would only
    // arise in commit's flush, which still renames the cut-short file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

QString SaveFailedText(const QString& path, const QString& reason) {
    return QStringLiteral("Impossible d'enregistrer « %1 » : %2.").arg(path, reason);
}

bool SaveTextLines(const QString& path, const QStringList& lines, QString* errorText) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    QString reason;
    if (SaveFileAtomically(path, bytes, &reason)) return true;
    if (errorText) *errorText = SaveFailedText(path, reason);
    return false;
}

} // namespace sonvedra
