#include "app/SettingsLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "app/uUserPrefs.h"

namespace sonvedra {

bool FolderIsWritable(const QString& folder) {
    const QFileInfo info(folder);
    constexpr auto anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // A folder marked read-only counts as such for a privileged user too, as for the save.
    if (!info.isDir() || !(info.permissions() & anyWrite)) return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".sonvedra-write-probe-XXXXXX")));
    return probe.open(); // removed again when `probe` goes
}

TSettingsPaths SettingsPathsFor(const QString& executablePath, const QString& configDir) {
    const QString beside = SettingsPathFor(executablePath);
    const QFileInfo besideInfo(beside);
    if (configDir.isEmpty() || FolderIsWritable(besideInfo.absolutePath())) return {beside, beside};

    const QString inConfig = QDir(configDir).filePath(besideInfo.fileName());
    const bool useBeside = !QFileInfo::exists(inConfig) && besideInfo.isFile();
    return {useBeside ? beside : inConfig, inConfig};
}

} // namespace sonvedra
