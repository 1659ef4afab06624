/*
 * Checks how system-exclusive messages are split out of a byte block, written to and read from
 * files, and kept in a bounded store. One rule runs through all of it: a message is F0, data bytes
 * below 80, then F7, and no longer than MaxSyxMessageBytes. ParseSyx accepts a block only if it
 * consists entirely of such messages. WriteSyxFile and TSysexStore refuse whatever breaks the
 * rule, so what is saved can be read back. Hex, Message and Joined build the inputs and the
 * expected results.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <random>
#include <sys/stat.h>

#include "app/SyxFile.h"
#include "support/TestFiles.h"

using namespace sonvedra;
using sonvedra::testing::ReadAll;
using sonvedra::testing::WriteAll;

namespace {

QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

// F0, `dataBytes` data bytes walking 00..7F, F7.
QByteArray Message(qsizetype dataBytes) {
    // The size counts F0 and F7, so Message(MaxSyxMessageBytes - 2) is the largest message allowed
    // and Message(MaxSyxMessageBytes - 1) is one byte too long.
    QByteArray m(dataBytes + 2, '\0');
    m[0] = char(0xF0);
    // The mask keeps the value below 80, so that no data byte can pass for a status byte or an F7.
    for (qsizetype i = 0; i < dataBytes; ++i)
        m[i + 1] = char(i & 0x7F);
    m[dataBytes + 1] = char(0xF7);
    return m;
}

// The reverse of the split: for an accepted block, joining the messages must give the block again.
QByteArray Joined(const std::vector<QByteArray>& messages) {
    QByteArray all;
    for (const QByteArray& m : messages)
        all += m;
    return all;
}

} // namespace

TEST(SyxParse, SplitsAFileIntoItsMessages) {
    struct Case {
        const char* what;
        QByteArray bytes;
        std::vector<QByteArray> messages;
    };
    // F0F7, with no data byte at all, counts as a whole message. The second row splits after each
    // F7 into messages of 4, 2 and 5 bytes.
    const Case cases[] = {
        {"one message", Hex("F07E7F0601F7"), {Hex("F07E7F0601F7")}},
        {"three messages",
         Hex("F04101F7F0F7F0007F7FF7"),
         {Hex("F04101F7"), Hex("F0F7"), Hex("F0007F7FF7")}},
        {"largest message", Message(MaxSyxMessageBytes - 2), {Message(MaxSyxMessageBytes - 2)}},
        {"largest then smallest",
         Message(MaxSyxMessageBytes - 2) + Hex("F0F7"),
         {Message(MaxSyxMessageBytes - 2), Hex("F0F7")}},
    };
    for (const Case& c : cases) {
        const TSyxReadResult r = ParseSyx(c.bytes);
        EXPECT_TRUE(r.Ok()) << c.what << ": " << r.Error.toStdString();
        // An offset of -1 means that there is no position to report.
        EXPECT_EQ(r.ErrorOffset, -1) << c.what;
        EXPECT_EQ(r.Messages, c.messages) << c.what;
    }
}

TEST(SyxParse, RefusesWhatIsNotWholeMessagesAndNamesTheOffset) {
    struct Case {
        const char* what;
        QByteArray bytes;
        qint64 offset;
    };
    // The offset is that of the first byte that cannot be accepted, counted from the start of the
    // block. For a cut message it is the block's size: F0 01 02 gives 3. For one that is too long
    // it is the first byte past the limit, hence 2 + MaxSyxMessageBytes after a good message of 2
    // bytes. Clock and active sensing bytes are refused inside a message as well.
    const Case cases[] = {
        {"empty", QByteArray(), -1},
        {"data byte first", Hex("41F0F7"), 0},
        {"lone F7", Hex("F7"), 0},
        {"stray byte between messages", Hex("F001F705F002F7"), 3},
        {"stray F7 between messages", Hex("F001F7F7"), 3},
        {"missing F7", Hex("F00102"), 3},
        {"last message cut", Hex("F001F7F002"), 5},
        {"lone F0", Hex("F0"), 1},
        {"channel status inside", Hex("F00190F7"), 2},
        {"F0 inside", Hex("F001F002F7"), 2},
        {"timing clock inside", Hex("F001F802F7"), 2},
        {"active sensing inside", Hex("F0FEF7"), 1},
        {"reset inside", Hex("F001FF"), 2},
        {"message one byte too long", Message(MaxSyxMessageBytes - 1), MaxSyxMessageBytes},
        {"too long after a good one", Hex("F0F7") + Message(MaxSyxMessageBytes),
         2 + MaxSyxMessageBytes},
    };
    for (const Case& c : cases) {
        const TSyxReadResult r = ParseSyx(c.bytes);
        EXPECT_FALSE(r.Ok()) << c.what;
        // The refusal covers the whole block: good messages ahead of the bad byte are not handed
        // back either.
        EXPECT_TRUE(r.Messages.empty()) << c.what;
        EXPECT_EQ(r.ErrorOffset, c.offset) << c.what << ": " << r.Error.toStdString();
        // An empty block is refused without an offset, so its text has no position to name.
        if (c.offset >= 0) {
            EXPECT_TRUE(r.Error.contains(QStringLiteral("position %1").arg(c.offset)))
                << c.what << ": " << r.Error.toStdString();
        }
    }
}

// Whatever the bytes, the outcome is defined: either the messages put back together are the
// input, or a refusal at an offset inside it (or just past its end for a cut message).
TEST(SyxParse, AnyBytesGiveTheInputBackOrARefusalInsideIt) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    // Mostly the bytes that matter to the parser, so that whole files come up too.
    const uint8_t alphabet[] = {0xF0, 0xF7, 0x00, 0x7F, 0x41, 0x80, 0xF8, 0xFF};
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 11 bytes, and 0 also brings up the empty block.
        QByteArray bytes(qsizetype(random() % 12), '\0');
        // About three times in four the byte comes from the first three entries, F0, F7 and 00,
        // and otherwise from all eight. Evenly drawn bytes would seldom form whole messages.
        for (char& b : bytes)
            b = char(alphabet[random() % (random() % 4 == 0 ? 8 : 3)]);
        const TSyxReadResult r = ParseSyx(bytes);
        if (r.Ok()) {
            ++accepted;
            EXPECT_EQ(Joined(r.Messages), bytes) << bytes.toHex().constData();
        } else {
            EXPECT_TRUE(r.Messages.empty()) << bytes.toHex().constData();
            EXPECT_FALSE(r.Error.isEmpty()) << bytes.toHex().constData();
            // Only an empty block may report -1.
            EXPECT_GE(r.ErrorOffset, bytes.isEmpty() ? -1 : 0) << bytes.toHex().constData();
            // The size itself is allowed, for a message whose F7 never came.
            EXPECT_LE(r.ErrorOffset, bytes.size()) << bytes.toHex().constData();
        }
    }
    EXPECT_GT(accepted, 100); // the generator does reach the accepting paths
}

TEST(SyxFile, WritesAndReadsBackByteForByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("bank.syx");
    WriteAll(path, QByteArray(200000, 'z')); // replaced whole, no stale tail
    const std::vector<QByteArray> messages = {Hex("F07E7F0601F7"), Hex("F0F7"),
                                              Message(MaxSyxMessageBytes - 2), Message(1000)};
    QString error;
    ASSERT_TRUE(WriteSyxFile(path, messages, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), Joined(messages));
    const TSyxReadResult r = ReadSyxFile(path);
    EXPECT_TRUE(r.Ok()) << r.Error.toStdString();
    EXPECT_EQ(r.Messages, messages);
    // Hidden files are listed too, so a temporary file left behind by the writing would show up
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"bank.syx"}));
}

TEST(SyxFile, WriteRefusesWhatWouldNotReadBackAndWritesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString kept = dir.filePath("kept.syx");
    WriteAll(kept, Hex("F001F7"));
    struct Case {
        const char* what;
        QString path;
        std::vector<QByteArray> messages;
    };
    // Each element must be exactly one message: two joined in one element are refused, and a good
    // first message does not make up for an empty second one. Two rows aim at the file that
    // already exists, to show that a refusal leaves it as it was.
    const Case cases[] = {
        {"no message", dir.filePath("a.syx"), {}},
        {"empty message", dir.filePath("b.syx"), {Hex("F0F7"), QByteArray()}},
        {"message without F7", dir.filePath("c.syx"), {Hex("F00102")}},
        {"two messages as one", dir.filePath("d.syx"), {Hex("F001F7F002F7")}},
        {"short message", kept, {Hex("903C40")}},
        {"message too long", kept, {Message(MaxSyxMessageBytes - 1)}},
        {"missing folder", dir.filePath("missing/e.syx"), {Hex("F0F7")}},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(WriteSyxFile(c.path, c.messages, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    // None of the other paths was created, not even for the list that began with a good message.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"kept.syx"}));
    EXPECT_EQ(ReadAll(kept), Hex("F001F7"));
}

TEST(SyxFile, ReadRefusesAMissingOrOversizedFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString big = dir.filePath("big.syx");
    // Whole messages, so only the size can be the reason.
    QByteArray bytes;
    // The loop stops at the first size above MaxSyxFileBytes, so the file is too large by at most
    // one message.
    while (bytes.size() <= MaxSyxFileBytes)
        bytes += Message(MaxSyxMessageBytes - 2);
    WriteAll(big, bytes);
    // These refusals concern the file as a whole, so they give no offset and their text names the
    // path.
    for (const QString& path : {dir.filePath("missing.syx"), big, dir.path()}) {
        const TSyxReadResult r = ReadSyxFile(path);
        EXPECT_FALSE(r.Ok()) << path.toStdString();
        EXPECT_TRUE(r.Messages.empty());
        EXPECT_EQ(r.ErrorOffset, -1);
        EXPECT_TRUE(r.Error.contains(path)) << r.Error.toStdString();
    }
    EXPECT_EQ(ReadSyxFile(dir.path()).Error,
              QStringLiteral("Impossible de lire « %1 » : c'est un dossier.").arg(dir.path()));
    // A FIFO nobody writes to is read for what it holds, nothing, and refused as empty.
    const QString fifo = dir.filePath("silent.syx");
    // Opening a FIFO for reading normally waits until a writer opens it. This call has to come
    // back without one, or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo), 0600), 0);
    EXPECT_EQ(ReadSyxFile(fifo).Error, QStringLiteral("Le fichier est vide."));
}

TEST(SysexStore, KeepsOnlyWholeMessages) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool kept;
    };
    // Add takes one message at a time, so even two good ones in a single block are refused.
    const Case cases[] = {
        {"whole", Hex("F04101F7"), true},
        {"smallest", Hex("F0F7"), true},
        {"largest", Message(MaxSyxMessageBytes - 2), true},
        {"empty", QByteArray(), false},
        {"cut", Hex("F04101"), false},
        {"tail of a block", Hex("0102F7"), false},
        {"two in one", Hex("F0F7F0F7"), false},
        {"too long", Message(MaxSyxMessageBytes - 1), false},
    };
    TSysexStore store;
    std::vector<QByteArray> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(store.Add(reinterpret_cast<const uint8_t*>(c.bytes.constData()),
                            std::size_t(c.bytes.size())),
                  c.kept)
            << c.what;
        if (c.kept) expected.push_back(c.bytes);
    }
    // A null pointer is refused even with a length that is not zero.
    EXPECT_FALSE(store.Add(nullptr, 4));
    EXPECT_EQ(store.MessageList(), expected);
    EXPECT_EQ(store.TotalBytes(), Joined(expected).size());
    // Refused blocks are not counted as dropped; the count is for messages that were stored and
    // then pushed out.
    EXPECT_EQ(store.DroppedCount(), 0u);
}

TEST(SysexStore, PushesOutTheOldestPastTheLimitAndCountsThem) {
    auto add = [](TSysexStore& store, const QByteArray& m) {
        return store.Add(reinterpret_cast<const uint8_t*>(m.constData()), std::size_t(m.size()));
    };
    // The limit is in bytes, not in messages. The three messages take 3, 4 and 5 bytes.
    TSysexStore store(10);
    const QByteArray a = Hex("F001F7"), b = Hex("F00202F7"), c = Hex("F0030303F7");
    ASSERT_TRUE(add(store, a));
    ASSERT_TRUE(add(store, b)); // 7 bytes
    ASSERT_TRUE(add(store, a)); // 10 bytes: at the limit, nothing goes
    EXPECT_EQ(store.DroppedCount(), 0u);
    // Without a the total is still 12, above the limit of 10, so b has to go too, which leaves 8.
    // The second a, the newest before c, stays.
    ASSERT_TRUE(add(store, c)); // 15 bytes: a and b go
    EXPECT_EQ(store.MessageList(), (std::vector<QByteArray>{a, c}));
    EXPECT_EQ(store.TotalBytes(), 8);
    EXPECT_EQ(store.DroppedCount(), 2u);

    // Clearing resets the dropped count along with the messages.
    store.Clear();
    EXPECT_TRUE(store.Messages().empty());
    EXPECT_EQ(store.TotalBytes(), 0);
    EXPECT_EQ(store.DroppedCount(), 0u);

    // The default limit holds 16 MiB: 256 of the largest messages fit, the 257th pushes one out.
    TSysexStore full;
    const QByteArray largest = Message(MaxSyxMessageBytes - 2);
    // The check is fatal so that one refusal does not repeat for every remaining turn.
    for (int i = 0; i < 257; ++i)
        ASSERT_TRUE(add(full, largest));
    EXPECT_EQ(full.Messages().size(), 256u);
    EXPECT_EQ(full.TotalBytes(), 256 * MaxSyxMessageBytes);
    EXPECT_EQ(full.DroppedCount(), 1u);
}
