/*
 * Checks an INI document that is parsed from bytes, queried, edited and written back. Reads ignore
 * letter case, take the first match and fall back to the caller's default, while edits must leave
 * the surrounding bytes as they were. Most tests work in memory, through Parsed() for the input
 * and ToBytes() for the result; the last three use a temporary folder to check the outcomes of
 * loading and saving. Saving must either replace the whole file or refuse and leave the old one as
 * it was.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/IniFile.h"
#include "support/TestFiles.h"

using namespace sonvedra;
using sonvedra::testing::ReadAll;
using sonvedra::testing::WriteAll;

namespace {

// Gives each test a fresh document, so no entries carry over from an earlier parse.
TIniFile Parsed(const QByteArray& bytes) {
    TIniFile ini;
    ini.Parse(bytes);
    return ini;
}

} // namespace

// Covers the accepted forms and the edges of the 32-bit range. Decimal must lie within int32_t,
// while hex may fill all 32 bits and is taken as a bit pattern, so 0xFFFFFFFF gives -1 but
// 2147483648 is refused.
TEST(IniInteger, ParsesDecimalAndHexAndRejectsTheRest) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {
        {"42", true, 42},
        {"  7 ", true, 7},
        {"-1", true, -1},
        {"+5", true, 5},
        {"007", true, 7},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"0x0", true, 0},
        {"0xFFFFFFFF", true, -1},
        {"0x7FFFFFFF", true, 2147483647},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"0x", false, 0},
        {"0x123456789", false, 0},
        {"0xG1", false, 0},
        {"12a", false, 0},
        {"1 2", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"- 1", false, 0},
        {"1.5", false, 0},
        {"true", false, 0},
        {"\u0663", false, 0}, // a digit of another script is no decimal digit here
    };
    for (const Case& c : cases) {
        // A start value found in no row shows that a refused text leaves the output variable
        // untouched.
        int32_t value = 12345;
        EXPECT_EQ(ParseIniInteger(QString::fromUtf8(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
}

// One document holds the irregular layouts together, so each rule is also checked next to lines
// that must be skipped.
TEST(IniFile, ReadsEntriesWhateverTheLetterCaseAndLayout) {
    // Spaces around section names, keys and values are dropped, and a pair of quotes keeps the
    // spaces inside it. The first equals sign splits the line, so Eq=a=b gives the value a=b.
    const TIniFile ini = Parsed("orphan=before any section\n"
                                "; comment=not an entry\n"
                                "[Alpha]\n"
                                "  Key One  =  spaced value  \n"
                                "Quoted=\"  kept spaces  \"\n"
                                "Empty=\n"
                                "# hash=comment\n"
                                "junk line without equals\n"
                                "=no key\n"
                                "Dup=first\n"
                                "Dup=second\n"
                                "Eq=a=b\n"
                                "[ beta ]\n"
                                "N=0x10\n"
                                "[ALPHA]\n"
                                "Other=from the second Alpha\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected; // null: missing
    };
    const Case cases[] = {
        {"Alpha", "Key One", "spaced value"},
        {"alpha", "KEY ONE", "spaced value"},
        {"Alpha", "Quoted", "  kept spaces  "},
        {"Alpha", "Empty", ""},
        {"Alpha", "Dup", "first"},
        {"Alpha", "Eq", "a=b"},
        {"BETA", "n", "0x10"},
        {"Alpha", "comment", nullptr},
        {"Alpha", "# hash", nullptr},
        {"Alpha", "junk line without equals", nullptr},
        {"Alpha", "", nullptr},
        {"Alpha", "Other", nullptr}, // a duplicate section is not searched
        {"", "orphan", nullptr},     // nothing before the first section is an entry
        {"Gamma", "Key One", nullptr},
    };
    for (const Case& c : cases) {
        const QString s = QString::fromUtf8(c.section), k = QString::fromUtf8(c.key);
        // Empty= counts as an existing entry with an empty value; only a null expectation means
        // missing.
        EXPECT_EQ(ini.ValueExists(s, k), c.expected != nullptr) << c.section << "/" << c.key;
        // The default must differ from each stored value, or a missing entry would look like a
        // found one.
        EXPECT_EQ(ini.ReadString(s, k, QStringLiteral("<def>")),
                  c.expected ? QString::fromUtf8(c.expected) : QStringLiteral("<def>"))
            << c.section << "/" << c.key;
    }
    EXPECT_EQ(ini.ReadInteger("beta", "N", -7), 16);
    EXPECT_EQ(ini.ReadInteger("Alpha", "Key One", -7), -7); // unparsable: default
    // Names keep the spelling of the document, and a repeated section is listed again although
    // lookups do not reach it.
    EXPECT_EQ(ini.Sections(), QStringList({"Alpha", "beta", "ALPHA"}));
    // Lists the first matching section only. A repeated key appears each time, though reading
    // gives the first value, and lines without a key or an equals sign are left out.
    EXPECT_EQ(ini.Keys("alpha"), QStringList({"Key One", "Quoted", "Empty", "Dup", "Dup", "Eq"}));
}

// A value that is not an integer, such as yes, counts as no answer and gives the default; word is
// therefore tried with both defaults to show that the result follows them.
TEST(IniFile, BooleansAreIntegersAndAnythingButZeroIsTrue) {
    const TIniFile ini = Parsed("[B]\nzero=0\none=1\nfive=5\nneg=-1\nhex=0x0\nword=yes\n");
    struct Case {
        const char* key;
        bool def;
        bool expected;
    };
    const Case cases[] = {
        {"zero", true, false},  {"one", false, true},    {"five", false, true},
        {"neg", false, true},   {"hex", true, false},    {"word", true, true},
        {"word", false, false}, {"missing", true, true}, {"missing", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadBool("B", c.key, c.def), c.expected) << c.key << " def " << c.def;
}

// The input mixes a byte order mark, CRLF ends, comments, a line that is not valid UTF-8 and a
// last line without a line end, all of which a rewrite could easily disturb.
TEST(IniFile, WritingChangesOnlyTheEntryAndKeepsEverythingElseByteForByte) {
    const QByteArray original = "\xEF\xBB\xBF; settings\r\n"
                                "[Main]\r\n"
                                "dev = 1\r\n"
                                "\r\n"
                                "[midiDevice]\r\n"
                                "midiin1devname=Old\r\n"
                                "; the output follows\r\n"
                                "weird \x01\xFF line\r\n"
                                "\r\n"
                                "[Tail]\r\n"
                                "x=1";
    TIniFile ini = Parsed(original);
    ini.WriteString("MidiDevice", "MidiIn1DevName", "New");  // in place, user's key spelling
    // The new entry goes right after the last existing entry, ahead of the comment and the blank
    // line that close the section.
    ini.WriteString("MIDIDEVICE", "MidiOut1DevName", "Out"); // after the section's last entry
    ini.WriteInteger("Log", "LogItemMax", 400);              // new section at the end
    // The new section is set off by a blank line and uses CRLF like the document; the last line,
    // which had no line end, is expected to gain a bare \n.
    EXPECT_EQ(ini.ToBytes(), QByteArray("\xEF\xBB\xBF; settings\r\n"
                                        "[Main]\r\n"
                                        "dev = 1\r\n"
                                        "\r\n"
                                        "[midiDevice]\r\n"
                                        "midiin1devname=New\r\n"
                                        "MidiOut1DevName=Out\r\n"
                                        "; the output follows\r\n"
                                        "weird \x01\xFF line\r\n"
                                        "\r\n"
                                        "[Tail]\r\n"
                                        "x=1\n"
                                        "\r\n"
                                        "[Log]\r\n"
                                        "LogItemMax=400\r\n"));
    EXPECT_EQ(ini.Sections(), QStringList({"Main", "midiDevice", "Tail", "Log"}));
}

// Starting from an empty document, lines end in \n, booleans are stored as 1 or 0, and a blank
// line stands between sections but not after the last one.
TEST(IniFile, NewDocumentGetsSectionsAndKeysInTheOrderFirstWritten) {
    TIniFile ini;
    ini.WriteBool("Test", "WriteTest", true);
    ini.WriteInteger("Log", "LogItemMax", 400);
    ini.WriteString("MidiDevice", "B", "b");
    ini.WriteString("MidiDevice", "A", "a");
    // The section and key keep their first place, so the later Log and MidiDevice entries do not
    // move ahead of them.
    ini.WriteBool("Test", "WriteTest", true); // again: replaced, not repeated
    ini.WriteBool("Log", "Flag", false);
    EXPECT_EQ(ini.ToBytes(), QByteArray("[Test]\nWriteTest=1\n\n"
                                        "[Log]\nLogItemMax=400\nFlag=0\n\n"
                                        "[MidiDevice]\nB=b\nA=a\n"));
}

// Reading trims spaces and strips a pair of quotes, so the writer has to protect values that have
// either at their ends. Each value makes the round trip through bytes, not just through the object
// in memory.
TEST(IniFile, EveryOneLineTextReadsBackAsWritten) {
    const char* values[] = {
        "plain",
        "",
        "  leading and trailing  ",
        "\"already quoted\"",
        "\"",
        "a=b=c",
        "; not a comment",
        "[not a section]",
        "Périphérique MIDI – 日本語 🎹",
        "\t tab \t",
    };
    for (const char* v : values) {
        TIniFile ini;
        ini.WriteString("S", "K", QString::fromUtf8(v));
        // A second entry catches a value that breaks the structure, for example one taken for a
        // section header, which would put After out of reach.
        ini.WriteString("S", "After", "still here");
        const TIniFile back = Parsed(ini.ToBytes());
        EXPECT_EQ(back.ReadString("S", "K", "<def>"), QString::fromUtf8(v)) << v;
        EXPECT_EQ(back.ReadString("S", "After", "<def>"), "still here") << v;
    }
    // A value is one line: a line break cannot split the entry.
    TIniFile ini;
    // Each line break character becomes one space, so \r\n leaves two of them in the text read
    // back.
    ini.WriteString("S", "K", "two\nlines\r\nhere");
    ini.WriteString("S", "After", "x");
    const TIniFile back = Parsed(ini.ToBytes());
    EXPECT_EQ(back.ReadString("S", "K", {}), "two lines  here");
    EXPECT_EQ(back.Keys("S"), QStringList({"K", "After"}));
}

// The encoding is not settled once for the file: Name holds Latin-1 and Utf holds UTF-8, and both
// must read as the same word. Cut ends in a UTF-8 lead byte with nothing after it, so it too is
// read as Latin-1.
TEST(IniFile, TextThatIsNotUtf8IsReadAsLatin1AndKeptUnchanged) {
    const QByteArray bytes = "[Dev]\nName=P\xE9riph\xE9rique\nUtf=P\xC3\xA9riph\xC3\xA9rique\n"
                             "Cut=abc\xC3\n";
    TIniFile ini = Parsed(bytes);
    EXPECT_EQ(ini.ReadString("Dev", "Name", {}), QString::fromUtf8("Périphérique"));
    EXPECT_EQ(ini.ReadString("Dev", "Utf", {}), QString::fromUtf8("Périphérique"));
    EXPECT_EQ(ini.ReadString("Dev", "Cut", {}), QString::fromLatin1("abc\xC3"));
    // Decoding serves reading only; the stored bytes are given back without conversion.
    EXPECT_EQ(ini.ToBytes(), bytes);
}

TEST(IniFile, BinaryContentNeitherCrashesNorGetsAltered) {
    // Deterministic noise with every byte value, NULs, lone CRs and brackets.
    QByteArray noise;
    // The seed of this xorshift generator must not be zero, since zero stays zero under the shifts
    // and the noise would be all NULs.
    uint32_t x = 2463534242u;
    for (int i = 0; i < 64 * 1024; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noise += char(x & 0xFF);
    }
    // The leading \n ends whatever line the noise left open, so that [After] starts a line of its
    // own and is seen as a section.
    noise += "\n[After]\nk=v\n";
    TIniFile ini = Parsed(noise);
    EXPECT_EQ(ini.ToBytes(), noise);
    EXPECT_EQ(ini.ReadString("After", "k", {}), "v");
    ini.WriteString("After", "k", "w");
    // Parsed again from the output, to show that an edit after the noise survives a full round
    // trip.
    EXPECT_EQ(Parsed(ini.ToBytes()).ReadString("After", "k", {}), "w");
}

// The four outcomes let a caller tell a file that does not exist yet from one that exists but
// cannot be read, or was read only in part.
TEST(IniFile, LoadTellsMissingUnreadableTruncatedAndLoaded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile ini;
    EXPECT_EQ(ini.Load(dir.filePath("none.ini")), TIniFile::TLoadResult::Missing);
    EXPECT_EQ(ini.Load(dir.path()), TIniFile::TLoadResult::Unreadable); // a folder

    const QString small = dir.filePath("small.ini");
    WriteAll(small, "[A]\nk=1\n");
    EXPECT_EQ(ini.Load(small), TIniFile::TLoadResult::Loaded);
    EXPECT_EQ(ini.ReadInteger("A", "k", 0), 1);

    // Beyond the limit nothing is read, and the line the limit cuts is dropped whole.
    const QString huge = dir.filePath("huge.ini");
    QByteArray bytes = "[A]\nfirst=1\n";
    const QByteArray filler(99, 'x');
    // Lines of 100 bytes are added until at most five bytes are left below the limit, so the
    // section that follows meets the limit or lies beyond it, whatever the limit is.
    while (bytes.size() < TIniFile::MaxReadBytes - 5)
        bytes += filler + '\n';
    bytes += "[B]\ncut=1234567890\nlate=1\n";
    // Three more mebibytes make the file far larger than what is kept.
    bytes += QByteArray(3 << 20, 'y');
    WriteAll(huge, bytes);
    EXPECT_EQ(ini.Load(huge), TIniFile::TLoadResult::Truncated);
    EXPECT_EQ(ini.ReadInteger("A", "first", 0), 1);
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_LE(ini.ToBytes().size(), TIniFile::MaxReadBytes);
    // A line end at the close shows that no half line was kept, since a cut value could pass for a
    // complete one.
    EXPECT_TRUE(ini.ToBytes().endsWith('\n'));
}

// The new content is far shorter than the old, about 4000 bytes of value against five, so writing
// over the old file without truncating it would leave a visible tail.
TEST(IniFile, SaveReplacesTheFileWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("s.ini");
    WriteAll(path, "[Old]\nkept=1\nlong=" + QByteArray(4000, 'z') + "\n");
    TIniFile ini;
    ASSERT_EQ(ini.Load(path), TIniFile::TLoadResult::Loaded);
    ini.WriteString("Old", "long", "short");
    QString error;
    ASSERT_TRUE(ini.Save(path, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), "[Old]\nkept=1\nlong=short\n"); // no stale tail of the old file
    // Hidden files are listed as well, so a temporary file left behind by saving would be found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"s.ini"}));
}

// Both a read-only file and a read-only folder must make saving fail, even where replacing the
// file through its folder would be possible.
TEST(IniFile, SaveRefusesAFileOrFolderMarkedReadOnlyAndLeavesItAlone) {
    struct Case {
        const char* what;
        bool folderReadOnly;
    };
    for (const Case c : {Case{"read-only file", false}, Case{"read-only folder", true}}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("s.ini");
        const QByteArray before = "[A]\nk=1\n";
        WriteAll(path, before);
        const auto ro = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // The permissions found at the start are kept so that they can be put back exactly,
        // whichever of the two was changed.
        QFile::Permissions restore;
        if (c.folderReadOnly) {
            restore = QFile::permissions(dir.path());
            // The execute bit stays set because on Unix it is what allows files inside a folder to
            // be reached; without it the check would fail for another reason.
            ASSERT_TRUE(QFile::setPermissions(dir.path(), ro | QFileDevice::ExeOwner));
        } else {
            restore = QFile::permissions(path);
            ASSERT_TRUE(QFile::setPermissions(path, ro));
        }
        TIniFile ini = Parsed(before);
        ini.WriteString("A", "k", "2");
        // The query takes the file's path in both cases, so it has to take the folder's mark into
        // account too.
        EXPECT_TRUE(TIniFile::IsMarkedReadOnly(path)) << c.what;
        EXPECT_FALSE(ini.Save(path)) << c.what;
        if (c.folderReadOnly) {
            // A file that does not exist has no mark of its own, so only the folder can be the
            // reason for this refusal.
            EXPECT_FALSE(ini.Save(dir.filePath("new.ini"))) << c.what << " (new file)";
        }
        // Restored before the checks below so that the temporary folder can be removed. The checks
        // since the change are EXPECTs, which let the test run on to this line when one fails.
        QFile::setPermissions(c.folderReadOnly ? dir.path() : path, restore);
        EXPECT_EQ(ReadAll(path), before) << c.what;
        // Just the original file may remain: a refused save must not leave a temporary or new file
        // behind.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << c.what;
    }
}
