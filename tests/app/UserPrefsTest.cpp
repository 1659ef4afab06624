/*
 * Checks that the preferences record and the log limit survive the trip to an INI file and back,
 * and that bad files, unwritable places and interrupted saves do no damage. The file tests work on
 * one path inside a temporary folder of their own: they write raw bytes or save a record, load it
 * again, and compare fields, file bytes or the folder's contents. Loads mostly go through
 * LoadFrom, which starts from a record full of unusual values so that a skipped field is noticed.
 * One test changes the global UserPrefs and puts it back. The last two need no file and check how
 * paths and section names are formed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "app/IniFile.h"
#include "app/uUserPrefs.h"
#include "support/TestFiles.h"

using namespace sonvedra;
using sonvedra::testing::ReadAll;
using sonvedra::testing::WriteAll;

namespace {

// Preferences unlike the defaults in every field, with names a plain-ASCII file would break.
TUserPrefs SomePrefs() {
    // Dev and PresetIndex are not set here. Neither makes the round trip: a save does not write
    // Dev, and PresetIndex lives in memory only.
    TUserPrefs p;
    p.MidiIn1DevName = QString::fromUtf8("Périphérique MIDI 1 – Entrée");
    // The outer spaces must come back too, so the file form has to protect them from trimming. The
    // next name does the same for =, ; and #, which have a meaning of their own in an INI file.
    p.MidiIn2DevName = QStringLiteral("  spaces around  ");
    p.MidiOut1DevName = QString::fromUtf8("日本 MIDI=Out ; #1");
    // The values vary with the preset number, so presets stored under each other's sections would
    // be noticed. For presets 0 to 15 the byte fields stay in range: Data0Max runs from 15 down to
    // 0, and Data1Min from 1 up to 106.
    for (int i = 0; i < SendBulkPresetCount; ++i) {
        TSendBulkPreset& b = p.SendBulkPresets[size_t(i)];
        b.MidiOut1DevName = QString::fromUtf8("Sortie é %1").arg(i);
        b.Data0Loop = i % 2 == 0;
        b.Data1Loop = i % 3 == 0;
        b.Data2Loop = i % 5 == 0;
        b.LoopInfinite = i % 4 != 0;
        b.Data0Min = uint8_t(i + 2);
        b.Data0Max = uint8_t(15 - i);
        b.Data1Min = uint8_t(i * 7 + 1);
        b.Data1Max = uint8_t(255 - i);
        b.Data2Min = uint8_t(i + 1);
        b.Data2Max = uint8_t(128 + i);
        // Preset 0 gets -5, which shows that a negative delay is stored and read back without
        // being corrected.
        b.LoopDelay = i * 1000 - 5;
        b.EventTypeIndex = i % 3 + 1;
    }
    return p;
}

// The defaults are spelled out instead of being compared with a fresh TUserPrefs, so a changed
// default in the record itself fails here as well. The label tells which file was loaded when a
// check fails.
void ExpectDefaults(const TUserPrefs& p, int32_t logMaxEvents, const char* where) {
    EXPECT_EQ(logMaxEvents, 400) << where;
    EXPECT_FALSE(p.Dev) << where;
    EXPECT_EQ(p.MidiIn1DevName, QString()) << where;
    EXPECT_EQ(p.MidiIn2DevName, QString()) << where;
    EXPECT_EQ(p.MidiOut1DevName, QString()) << where;
    for (const TSendBulkPreset& b : p.SendBulkPresets) {
        EXPECT_EQ(b.MidiOut1DevName, QString()) << where;
        EXPECT_FALSE(b.Data0Loop) << where;
        EXPECT_TRUE(b.Data1Loop) << where;
        EXPECT_TRUE(b.Data2Loop) << where;
        EXPECT_FALSE(b.LoopInfinite) << where;
        EXPECT_EQ(b.Data0Min, 1) << where;
        EXPECT_EQ(b.Data0Max, 16) << where;
        EXPECT_EQ(b.Data1Min, 0) << where;
        EXPECT_EQ(b.Data1Max, 127) << where;
        EXPECT_EQ(b.Data2Min, 0) << where;
        EXPECT_EQ(b.Data2Max, 127) << where;
        EXPECT_EQ(b.LoopDelay, 100) << where;
        EXPECT_EQ(b.EventTypeIndex, 0) << where;
    }
}

struct Loaded {
    TUserPrefs prefs;
    int32_t logMaxEvents = 0;
};

Loaded LoadFrom(const QString& path) {
    Loaded l;
    l.prefs = SomePrefs(); // every field must be overwritten by the load
    // -999 lies outside the 1 to 10000 that a load can give, so a limit that was not written
    // cannot pass for a loaded one.
    l.logMaxEvents = -999;
    LoadUserPrefs(path, l.prefs, l.logMaxEvents);
    // A load does not touch PresetIndex, so it gets a fixed value here before records are
    // compared.
    l.prefs.PresetIndex = 0;
    return l;
}

class UserPrefsFile : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on a folder that
    // could not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Only the path is made up here. The file does not exist until a test writes it, and the
    // folder is removed with everything in it when the fixture is destroyed.
    QString Path() const { return dir.filePath("sonvedra.ini"); }
    QTemporaryDir dir;
};

} // namespace

// A missing file is the normal first start. The load fills in all the defaults over the unusual
// values and must not create the file as a side effect.
TEST_F(UserPrefsFile, FirstRunWithoutAFileGivesTheDefaultsAndCreatesNothing) {
    TUserPrefs prefs = SomePrefs();
    prefs.PresetIndex = 5;
    int32_t logMaxEvents = -1;
    LoadUserPrefs(Path(), prefs, logMaxEvents);
    ExpectDefaults(prefs, logMaxEvents, "missing file");
    EXPECT_EQ(prefs.PresetIndex, 5); // memory only: a load leaves it alone
    EXPECT_FALSE(QFile::exists(Path()));
}

TEST_F(UserPrefsFile, FirstSaveWritesSectionsAndKeysInOrderWithBooleansAsDigits) {
    ASSERT_EQ(SaveUserPrefs(Path(), TUserPrefs{}, 400), TSaveResult::Saved);
    // The bytes are compared exactly, so section order, key order, blank lines and 0 or 1 for
    // booleans are all fixed by this text. [Test] comes first, and there is no [Main] section
    // because Dev is not written.
    QByteArray expected = "[Test]\nWriteTest=1\n"
                          "\n[Log]\nLogItemMax=400\n"
                          "\n[MidiDevice]\nMidiIn1DevName=\nMidiIn2DevName=\nMidiOut1DevName=\n";
    // The number is padded to two digits, so preset 3 becomes ToolsSendBulkPreset03.
    for (int i = 0; i < 16; ++i)
        expected +=
            QStringLiteral("\n[ToolsSendBulkPreset%1]\n").arg(i, 2, 10, QChar('0')).toUtf8() +
            "MidiOut1DevName=\nData0Loop=0\nData1Loop=1\nData2Loop=1\nLoopInfinite=0\n"
            "Data0Min=1\nData0Max=16\nData1Min=0\nData1Max=127\nData2Min=0\n"
            "Data2Max=127\nLoopDelay=100\nEventTypeIndex=0\n";
    EXPECT_EQ(ReadAll(Path()), expected);
    // Hidden files are listed too, so a temporary file left behind by the save would be seen even
    // if its name began with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"sonvedra.ini"}));
}

// Beyond the fields coming back equal, saving what was loaded must give the same bytes. Otherwise
// quoting or spacing could build up a little more with each save.
TEST_F(UserPrefsFile, SavedPreferencesLoadBackUnchangedAndASecondSaveChangesNothing) {
    const TUserPrefs saved = SomePrefs();
    ASSERT_EQ(SaveUserPrefs(Path(), saved, 1234), TSaveResult::Saved);
    const QByteArray first = ReadAll(Path());
    const Loaded l = LoadFrom(Path());
    EXPECT_EQ(l.logMaxEvents, 1234);
    EXPECT_EQ(l.prefs.MidiIn1DevName, saved.MidiIn1DevName);
    EXPECT_EQ(l.prefs.MidiIn2DevName, saved.MidiIn2DevName);
    EXPECT_EQ(l.prefs.MidiOut1DevName, saved.MidiOut1DevName);
    for (int i = 0; i < SendBulkPresetCount; ++i)
        EXPECT_EQ(l.prefs.SendBulkPresets[size_t(i)], saved.SendBulkPresets[size_t(i)])
            << "preset " << i;
    ASSERT_EQ(SaveUserPrefs(Path(), l.prefs, l.logMaxEvents), TSaveResult::Saved);
    EXPECT_EQ(ReadAll(Path()), first);
}

TEST_F(UserPrefsFile, TheGlobalRecordIsWhatTheShortFormsLoadAndSave) {
    // UserPrefs is shared by the whole process, so its value is kept here and put back at the end
    // for the tests that follow.
    const TUserPrefs before = UserPrefs;
    UserPrefs = SomePrefs();
    ASSERT_EQ(SaveUserPrefs(Path(), 77), TSaveResult::Saved);
    // The global record is emptied between the save and the load, so the match below can only come
    // from the file.
    UserPrefs = TUserPrefs{};
    int32_t logMaxEvents = 0;
    LoadUserPrefs(Path(), logMaxEvents);
    TUserPrefs expected = SomePrefs();
    EXPECT_TRUE(UserPrefs == expected);
    EXPECT_EQ(logMaxEvents, 77);
    UserPrefs = before;
}

// Each case writes one key into an otherwise empty file and reads one field back. Integers may be
// decimal or hexadecimal, and text that is not an integer gives the field's default.
TEST_F(UserPrefsFile, ValuesAreReadAsTheFileFormDefines) {
    using Field = std::function<int(const TSendBulkPreset&)>;
    struct Case {
        const char* key;
        const char* text;
        Field field;
        int expected;
    };
    // The fields have different types, so each reader widens its own to int. One table can then
    // hold them all, and a byte is printed as a number in a failure message.
    const Field data0Min = [](auto& p) { return p.Data0Min; };
    const Field data0Max = [](auto& p) { return p.Data0Max; };
    const Field data1Min = [](auto& p) { return p.Data1Min; };
    const Field data1Max = [](auto& p) { return p.Data1Max; };
    const Field data2Max = [](auto& p) { return p.Data2Max; };
    const Field delay = [](auto& p) { return p.LoopDelay; };
    const Field type = [](auto& p) { return p.EventTypeIndex; };
    const Field loop0 = [](auto& p) { return int(p.Data0Loop); };
    const Field loop1 = [](auto& p) { return int(p.Data1Loop); };
    const Field loop2 = [](auto& p) { return int(p.Data2Loop); };
    const Field infinite = [](auto& p) { return int(p.LoopInfinite); };
    // Numbers too large for a byte keep their low 8 bits instead of being clamped: 300 is 12C
    // hexadecimal, which leaves 2C, or 44, and 1FF leaves 255. A value such as 12.5 is not cut to
    // 12 but replaced by the default 127.
    const Case cases[] = {
        {"Data1Max", "300", data1Max, 44},  // low 8 bits
        {"Data0Min", "-1", data0Min, 255},  // low 8 bits of -1
        {"Data2Max", "0x1F", data2Max, 31}, // hexadecimal accepted
        {"Data1Min", "0x1FF", data1Min, 255},
        {"Data0Max", "abc", data0Max, 16}, // unparsable: default
        {"Data0Max", "", data0Max, 16},
        {"Data1Max", "12.5", data1Max, 127},
        {"LoopDelay", "-20", delay, -20}, // taken as it is
        {"LoopDelay", "1e3", delay, 100},
        {"EventTypeIndex", "2", type, 2},
        {"Data1Loop", "1", loop1, 1},
        {"Data2Loop", "0", loop2, 0},
        {"Data0Loop", "7", loop0, 1},         // anything but 0 is true
        {"LoopInfinite", "yes", infinite, 0}, // not an integer: default
        {"LoopInfinite", " 1 ", infinite, 1},
    };
    for (const Case& c : cases) {
        WriteAll(Path(), QByteArray("[ToolsSendBulkPreset07]\n") + c.key + "=" + c.text + "\n");
        const Loaded l = LoadFrom(Path());
        EXPECT_EQ(c.field(l.prefs.SendBulkPresets[7]), c.expected) << c.key << "=" << c.text;
        // The neighbouring preset must hold nothing but defaults, which shows that the key of
        // section 07 reached preset 7 alone.
        EXPECT_EQ(l.prefs.SendBulkPresets[6], TSendBulkPreset{}) << c.key << "=" << c.text;
    }

    // Unlike the preset fields, the log limit is clamped, so 20000 becomes 10000 and -5 becomes 1.
    // 99999999999 does not fit in 32 bits; it counts as unparsable and gives the default 400, not
    // the upper limit.
    struct LogCase {
        const char* text;
        int32_t expected;
    };
    // The limit is brought into the range of its spin box: below 1 the log would stay empty.
    for (const LogCase c : {LogCase{"0x10", 16}, LogCase{"-5", 1}, LogCase{"0", 1}, LogCase{"1", 1},
                            LogCase{"10000", 10000}, LogCase{"20000", 10000}, LogCase{"abc", 400},
                            LogCase{"99999999999", 400}}) {
        WriteAll(Path(), QByteArray("[Log]\nLogItemMax=") + c.text + "\n");
        EXPECT_EQ(LoadFrom(Path()).logMaxEvents, c.expected) << c.text;
    }
}

TEST_F(UserPrefsFile, LetterCaseOfSectionsAndKeysIsIgnoredAndNothingIsDuplicated) {
    // Sections and keys are written in a letter case other than the program's own, and in another
    // order. Lookups must still find them.
    WriteAll(Path(), "[mididevice]\nMIDIIN1DEVNAME=Clavier\n"
                     "[log]\nlogitemmax=50\n"
                     "[TOOLSSENDBULKPRESET03]\nloopdelay=7\n"
                     "[main]\nDEV=1\n");
    Loaded l = LoadFrom(Path());
    EXPECT_EQ(l.prefs.MidiIn1DevName, "Clavier");
    EXPECT_EQ(l.logMaxEvents, 50);
    EXPECT_EQ(l.prefs.SendBulkPresets[3].LoopDelay, 7);
    EXPECT_TRUE(l.prefs.Dev);

    ASSERT_EQ(SaveUserPrefs(Path(), l.prefs, 60), TSaveResult::Saved);
    TIniFile ini;
    ASSERT_EQ(ini.Load(Path()), TIniFile::TLoadResult::Loaded);
    // Sections already in the file keep their place and spelling. The missing ones follow, first
    // Test and then the other 15 presets; a second copy of preset 03 in the usual spelling would
    // break the comparison.
    QStringList expectedSections = {"mididevice", "log", "TOOLSSENDBULKPRESET03", "main", "Test"};
    for (int i = 0; i < 16; ++i)
        if (i != 3) expectedSections << PresetSectionName(i);
    EXPECT_EQ(ini.Sections(), expectedSections);
    // The existing key keeps its capitals and its first place, and the two missing keys are added
    // after it.
    EXPECT_EQ(ini.Keys("MidiDevice"),
              QStringList({"MIDIIN1DEVNAME", "MidiIn2DevName", "MidiOut1DevName"}));
    EXPECT_EQ(ini.Keys("Log"), QStringList({"logitemmax"}));
    // The new limit has replaced the 50 under the old key, since the section still has a single
    // key.
    EXPECT_EQ(ini.ReadInteger("Log", "LogItemMax", 0), 60);
    // The file had loopdelay only. The save adds the other 12 keys of a preset, and a duplicate
    // LoopDelay would make 14.
    EXPECT_EQ(ini.Keys("ToolsSendBulkPreset03").size(), 13);
}

TEST_F(UserPrefsFile, AHandWrittenDevSwitchIsReadAndKeptAsWritten) {
    // Spaces around the equals sign, a trailing space and two comment lines are there to show that
    // the save copies them untouched.
    const QByteArray main = "; written by hand\n[Main]\nDev = 1 \n; keep me\n";
    WriteAll(Path(), main);
    Loaded l = LoadFrom(Path());
    EXPECT_TRUE(l.prefs.Dev);
    l.prefs.Dev = false; // the switch is never written, whatever the record holds
    ASSERT_EQ(SaveUserPrefs(Path(), l.prefs, 400), TSaveResult::Saved);
    // The hand-written part must come first byte for byte, with Dev still 1 although the record
    // said false. New sections are appended after a blank line.
    EXPECT_TRUE(ReadAll(Path()).startsWith(main + "\n[Test]\nWriteTest=1\n"));
    EXPECT_TRUE(LoadFrom(Path()).prefs.Dev);
}

// The file and its folder are each made read-only in turn. In both cases the save must report
// NotWritable and leave neither a changed file nor an extra one.
TEST_F(UserPrefsFile, AReadOnlyFileOrFolderIsLeftUnchanged) {
    struct Case {
        const char* what;
        bool folder;
    };
    for (const Case c : {Case{"read-only file", false}, Case{"read-only folder", true}}) {
        const QByteArray before = "[MidiDevice]\nMidiIn1DevName=Old\n";
        WriteAll(Path(), before);
        const QString target = c.folder ? dir.path() : Path();
        // The old permissions are put back before the checks, so that the next case can write its
        // file and the temporary folder can be deleted.
        const QFile::Permissions restore = QFile::permissions(target);
        QFile::Permissions readOnly = QFileDevice::ReadOwner;
        // A folder needs the execute permission for the files in it to be reached. Without it the
        // case would test an unreachable file instead of a folder that cannot be written to.
        if (c.folder) readOnly |= QFileDevice::ExeOwner;
        ASSERT_TRUE(QFile::setPermissions(target, readOnly));
        EXPECT_FALSE(IniWriteTest(Path())) << c.what;
        EXPECT_EQ(SaveUserPrefs(Path(), SomePrefs(), 1), TSaveResult::NotWritable) << c.what;
        ASSERT_TRUE(QFile::setPermissions(target, restore));
        EXPECT_EQ(ReadAll(Path()), before) << c.what;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"sonvedra.ini"}))
            << c.what;
    }
}

// A folder stands where the settings file should be. Loading treats it like a missing file, and
// saving must refuse without replacing it.
TEST_F(UserPrefsFile, APathThatIsNoFileGivesDefaultsAndIsNotWritten) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("sonvedra.ini"));
    ExpectDefaults(LoadFrom(Path()).prefs, LoadFrom(Path()).logMaxEvents, "folder");
    EXPECT_FALSE(IniWriteTest(Path()));
    EXPECT_EQ(SaveUserPrefs(Path(), SomePrefs(), 1), TSaveResult::NotWritable);
    EXPECT_TRUE(QFileInfo(Path()).isDir());
}

// Whatever the bytes are, a load has to end with all the defaults, and a save afterwards has to
// produce a file that reads back completely. A damaged file thus never blocks later saves in these
// cases.
TEST_F(UserPrefsFile, CorruptFilesGiveDefaultsAndCanBeSavedOver) {
    QByteArray noise;
    // A small xorshift generator with a fixed, nonzero start value makes the noise, so every run
    // tests the same 200000 bytes and a failure can be repeated.
    uint32_t x = 88172645u;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noise += char(x >> 24);
    }
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Several cases come close to a real entry. The limit given as a non-ASCII letter is not a
    // number, and LogItemMax followed by a NUL is a different key, so both leave the default 400.
    // QByteArrayLiteral keeps the text after an embedded NUL, where a plain C string would end.
    const Case cases[] = {
        {"binary noise", noise},
        {"invalid UTF-8 everywhere", "[\xFF\xFE\xC3]\n\xC3=\xFF\n[Log\xC3]\nLogItemMax=\xC3\xA9\n"},
        {"cut in a section name", "[MidiDev"},
        {"brackets only", "[[[[]]]]\n]\n[\n=\n==\n"},
        {"one 3 MiB line", QByteArray(3 << 20, 'a')},
        {"NUL bytes", QByteArray(1000, '\0') + QByteArrayLiteral("\n[Log]\0\nLogItemMax\0=5\n")},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        WriteAll(Path(), c.bytes);
        const Loaded l = LoadFrom(Path());
        ExpectDefaults(l.prefs, l.logMaxEvents, c.what);
        // The save runs on top of the damaged file without deleting it first, so old content that
        // confused the next load would show in the comparison below.
        ASSERT_EQ(SaveUserPrefs(Path(), SomePrefs(), 42), TSaveResult::Saved) << c.what;
        const Loaded back = LoadFrom(Path());
        EXPECT_TRUE(back.prefs == SomePrefs()) << c.what;
        EXPECT_EQ(back.logMaxEvents, 42) << c.what;
    }
}

TEST_F(UserPrefsFile, OnlyTheFirstMebibyteOfAHugeFileIsRead) {
    QByteArray bytes = "[Log]\nLogItemMax=77\n[Filler]\n";
    // Each filler line has 206 bytes, and lines are added until the size exceeds the read limit.
    // The [MidiDevice] section that follows therefore starts past the part that is read.
    while (bytes.size() <= TIniFile::MaxReadBytes)
        bytes += "junk=" + QByteArray(200, 'j') + "\n";
    bytes += "[MidiDevice]\nMidiIn1DevName=late\n";
    WriteAll(Path(), bytes);
    const Loaded l = LoadFrom(Path());
    EXPECT_EQ(l.logMaxEvents, 77);
    // The name must be the empty default. The text "late" would mean that the reader went past its
    // limit.
    EXPECT_EQ(l.prefs.MidiIn1DevName, QString());
}

// The write test fits under a small file-size limit and the full save does not: that is a
// disk filling up between the two. The save runs in a child process (this test again) that
// the shell puts under the limit.
TEST_F(UserPrefsFile, ASaveThatFailsHalfWayKeepsThePreviousFile) {
    // The variable decides which role this process plays: set, it is the child that saves under
    // the limit; unset, it is the parent that starts the child and inspects the file.
    const QByteArray childPath = qgetenv("SONVEDRA_TEST_SAVE_UNDER_LIMIT");
    if (!childPath.isEmpty()) {
        QString error;
        // WriteFailed, not NotWritable, is the expected result: the small write test fitted under
        // the limit and the full save broke off later. The caller also gets a text for the error.
        EXPECT_EQ(SaveUserPrefs(QString::fromLocal8Bit(childPath), SomePrefs(), 400, &error),
                  TSaveResult::WriteFailed);
        EXPECT_FALSE(error.isEmpty());
        // Without this return the child would go on to start a child of its own.
        return;
    }
    const QByteArray before = "; mine\n[Main]\nDev=1\n\n[MidiDevice]\nMidiIn1DevName=Kept\n";
    WriteAll(Path(), before);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SONVEDRA_TEST_SAVE_UNDER_LIMIT", Path());
    // A report file requested for the parent's run would otherwise be written by the child as
    // well, over the same path and under the size limit.
    env.remove("GTEST_OUTPUT");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Ignoring XFSZ lets a write past the limit fail with an error instead of killing the process,
    // and the ignored signal stays ignored across exec. The limit is one block, while the 16
    // preset sections take over a hundred bytes each. With sh -c the first argument after the
    // script is $0, here the test program. The filter must repeat this test's name exactly.
    child.start("/bin/sh",
                {"-c", "trap '' XFSZ; ulimit -f 1 && exec \"$0\" \"$@\"",
                 QCoreApplication::applicationFilePath(),
                 "--gtest_filter=UserPrefsFile.ASaveThatFailsHalfWayKeepsThePreviousFile"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 is not enough, because a filter that matches no test may also end that
    // way. The output has to say that one test really ran and passed.
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    // The write test adds its own section and stays in the file. Everything that was there before
    // is unchanged, and nothing of the failed save appears.
    EXPECT_EQ(ReadAll(Path()), before + "\n[Test]\nWriteTest=1\n");
    // The partly written data must not remain under another name either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"sonvedra.ini"}));
    const Loaded l = LoadFrom(Path());
    EXPECT_TRUE(l.prefs.Dev);
    EXPECT_EQ(l.prefs.MidiIn1DevName, "Kept");
}

TEST(SettingsPath, IsTheExecutablesPathWithIniForItsExeExtension) {
    struct Case {
        const char* exe;
        const char* ini;
    };
    // Only an .exe extension, in either letter case, is replaced; otherwise .ini is appended. The
    // dot in sonvedra-0.1 therefore starts no extension, and a file named just .exe counts as a
    // name without one.
    const Case cases[] = {
        {"/opt/sonvedra/bin/sonvedra", "/opt/sonvedra/bin/sonvedra.ini"},
        {"C:/Programmes/Sonvedra/Sonvedra.exe", "C:/Programmes/Sonvedra/Sonvedra.ini"},
        {"C:\\Outils\\SONVEDRA.EXE", "C:\\Outils\\SONVEDRA.ini"},
        {"/home/u/my.tools/sonvedra", "/home/u/my.tools/sonvedra.ini"},
        {"/home/u/sonvedra-0.1", "/home/u/sonvedra-0.1.ini"},
        {"/home/u/.exe", "/home/u/.exe.ini"},
        {"sonvedra", "sonvedra.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsPathFor(c.exe), c.ini) << c.exe;
}

// The leading zero is part of the key: a section written as ToolsSendBulkPreset9 would not be the
// one that preset 9 uses.
TEST(SettingsPath, PresetSectionsAreNumberedWithTwoDigits) {
    EXPECT_EQ(PresetSectionName(0), "ToolsSendBulkPreset00");
    EXPECT_EQ(PresetSectionName(9), "ToolsSendBulkPreset09");
    EXPECT_EQ(PresetSectionName(15), "ToolsSendBulkPreset15");
}
