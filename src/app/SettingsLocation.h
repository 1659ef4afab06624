#pragma once
// Where the settings file is read and written. Beside the executable, with its name, wherever
// that folder can be written; an installed program (/usr/bin) cannot, so its file then lives in
// the user's configuration folder under the same name and in the same form.
#include <QString>

namespace sonvedra {

struct TSettingsPaths {
    QString Read;  // the file the start-up loads
    QString Write; // the file the close saves
};

// `configDir` is the user's configuration folder (QStandardPaths::AppConfigLocation for the
// program). With a writable executable folder both paths are the file beside the executable.
// Otherwise the file is written in `configDir`; it is read from there once it exists, and until
// then from beside the executable, which is never changed.
TSettingsPaths SettingsPathsFor(const QString& executablePath, const QString& configDir);

// True when `folder` is not marked read-only (no write permission bit for anyone) and a file
// can be created in it right now: the probe catches a read-only file system.
bool FolderIsWritable(const QString& folder);

} // namespace sonvedra
