#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/SaveFile.h"
#include "support/TestFiles.h"

using namespace sonvedra;
using sonvedra::testing::ReadAll;
using sonvedra::testing::WriteAll;

TEST(SaveTextLines, WritesEachLineAsUtf8AndReplacesTheOldFileWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("journal.txt");
    WriteAll(path, QByteArray(5000, 'x'));

    const QStringList lines = {QStringLiteral("[MIDI-In1] - 90 3C 40 (Note On)"), QString(),
                               QStringLiteral("Écart type ♪ 🎹")};
    QString error;
    ASSERT_TRUE(SaveTextLines(path, lines, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray("[MIDI-In1] - 90 3C 40 (Note On)\n\n"
                                        "\xC3\x89"
                                        "cart type \xE2\x99\xAA \xF0\x9F\x8E\xB9\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"journal.txt"}));

    ASSERT_TRUE(SaveTextLines(path, {}, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray());
}

TEST(SaveTextLines, FailsWithAFrenchReasonAndLeavesEverythingAsItWas) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = "ancien journal\n";
    WriteAll(dir.filePath("old.txt"), before);
    WriteAll(dir.filePath("plain-file"), "not a folder");
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    WriteAll(dir.filePath("locked/old.txt"), before);
    const QString locked = dir.filePath("locked");
    const QFile::Permissions restore = QFile::permissions(locked);
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"new file in a read-only folder", dir.filePath("locked/new.txt")},
        {"existing file in a read-only folder", dir.filePath("locked/old.txt")},
        {"missing folder", dir.filePath("missing/new.txt")},
        {"folder that is a file", dir.filePath("plain-file/new.txt")},
        {"path that is a folder", dir.path()},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(SaveTextLines(c.path, {QStringLiteral("ligne")}, &error)) << c.what;
        EXPECT_TRUE(
            error.startsWith(QStringLiteral("Impossible d'enregistrer « %1 » : ").arg(c.path)))
            << c.what << ": " << error.toStdString();
        EXPECT_GT(error.size(),
                  QStringLiteral("Impossible d'enregistrer «  » : .").size() + c.path.size())
            << c.what << ": no reason given";
    }

    QFile::setPermissions(locked, restore);
    EXPECT_EQ(ReadAll(dir.filePath("locked/old.txt")), before);
    EXPECT_EQ(QDir(locked).entryList(QDir::Files), QStringList({"old.txt"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"old.txt", "plain-file"}));
    EXPECT_EQ(ReadAll(dir.filePath("old.txt")), before);
}
