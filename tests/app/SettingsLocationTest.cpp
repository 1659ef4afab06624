/*
 * Checks which settings file is read and which is written, given the executable's path and the
 * configuration folder. SettingsPathsFor looks at the disk on each call, so the tests change the
 * folders between calls and ask again. The two paths differ in one case here: a file lies beside
 * an executable whose folder is read-only, and the configuration folder has none yet. The last
 * test saves to a path whose folders do not exist and loads the result back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/SettingsLocation.h"
#include "app/uUserPrefs.h"
#include "support/TestFiles.h"

using namespace sonvedra;

namespace {

// An empty file is enough, as these tests depend on its presence and not on what it holds.
void Touch(const QString& path) { sonvedra::testing::WriteAll(path, {}); }

// /proc takes no new file, even from a privileged user: it stands for an installed program's
// read-only folder.
const QString ReadOnlyExe = QStringLiteral("/proc/sonvedra");

} // namespace

TEST(SettingsLocation, BesideAWritableExecutableReadAndWrittenThere) {
    // The executable itself is never created; only its folder exists.
    QTemporaryDir exeDir, configDir;
    const QString exe = exeDir.filePath(QStringLiteral("sonvedra"));
    const TSettingsPaths p = SettingsPathsFor(exe, configDir.path());
    EXPECT_EQ(p.Read, exeDir.filePath(QStringLiteral("sonvedra.ini")));
    EXPECT_EQ(p.Write, p.Read);
    // The probe leaves nothing behind.
    EXPECT_TRUE(QDir(exeDir.path())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}

TEST(SettingsLocation, ReadOnlyFolderMovesTheFileToTheConfigurationFolder) {
    QTemporaryDir configDir;
    const QString inConfig = QDir(configDir.path()).filePath(QStringLiteral("sonvedra.ini"));

    TSettingsPaths p = SettingsPathsFor(ReadOnlyExe, configDir.path());
    EXPECT_EQ(p.Write, inConfig);
    EXPECT_EQ(p.Read, inConfig); // nothing beside it to start from

    Touch(inConfig);
    p = SettingsPathsFor(ReadOnlyExe, configDir.path());
    EXPECT_EQ(p.Read, inConfig);
    EXPECT_EQ(p.Write, inConfig);

    // A folder that is gone cannot be written either.
    p = SettingsPathsFor(configDir.filePath(QStringLiteral("gone/sonvedra")), configDir.path());
    EXPECT_EQ(p.Write, inConfig);
}

TEST(SettingsLocation, AFileBesideAReadOnlyExecutableIsReadUntilTheConfigurationFolderHasOne) {
    QTemporaryDir exeDir, configDir;
    const QString beside = exeDir.filePath(QStringLiteral("sonvedra.ini"));
    const QString inConfig = QDir(configDir.path()).filePath(QStringLiteral("sonvedra.ini"));
    Touch(beside);
    // The write permission is taken off the folder, which is what prevents creating a file in it.
    QFile::setPermissions(exeDir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString exe = exeDir.filePath(QStringLiteral("sonvedra"));

    TSettingsPaths p = SettingsPathsFor(exe, configDir.path());
    EXPECT_EQ(p.Read, beside);
    EXPECT_EQ(p.Write, inConfig);
    Touch(inConfig);
    p = SettingsPathsFor(exe, configDir.path());
    // The file beside the executable is still there, but the one in the configuration folder now
    // comes first.
    EXPECT_EQ(p.Read, inConfig);

    // The temporary folder needs its write permission back before its contents can be removed.
    QFile::setPermissions(exeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(SettingsLocation, WithoutAConfigurationFolderTheFileStaysBesideTheExecutable) {
    // With no configuration folder to fall back on, the path beside the executable is returned
    // even though that folder takes no file.
    const TSettingsPaths p = SettingsPathsFor(ReadOnlyExe, QString());
    EXPECT_EQ(p.Write, QStringLiteral("/proc/sonvedra.ini"));
    EXPECT_EQ(p.Read, p.Write);
}

TEST(SettingsLocation, SaveCreatesAMissingConfigurationFolder) {
    QTemporaryDir root;
    // Neither a nor a/b exists at this point.
    const QString path = root.filePath(QStringLiteral("a/b/sonvedra.ini"));
    TUserPrefs prefs;
    prefs.MidiOut1DevName = QStringLiteral("Out");
    ASSERT_EQ(SaveUserPrefs(path, prefs, 123), TSaveResult::Saved);
    TUserPrefs back;
    // Starting from 0 means the 123 checked below can only come from the file.
    int32_t logMax = 0;
    LoadUserPrefs(path, back, logMax);
    EXPECT_EQ(back.MidiOut1DevName, QStringLiteral("Out"));
    EXPECT_EQ(logMax, 123);
}
