#include "app/SettingsLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "app/SaveFile.h"
#include "app/uUserPrefs.h"

namespace sonvedra {

bool FolderIsWritable(const QString& folder) {
    const QString probeName = QDir(folder).filePath(QStringLiteral(".sonvedra-write-probe-XXXXXX"));
    // A folder marked read-only counts as such for a privileged user too, as for the save.
    if (!QFileInfo(folder).isDir() || IsMarkedReadOnly(probeName)) return false;
    QTemporaryFile probe(probeName);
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
