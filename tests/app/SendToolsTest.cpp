// The manual sender's modes, the clock's tempo steps and the system-exclusive frames.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "app/ClockTempo.h"
#include "app/SendModes.h"
#include "app/SysexFrames.h"

using namespace sonvedra;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Send modes ---------------------------------------------------------------------------

TEST(SendModes, DefaultsTextsAndByteCounts) {
    // One row per mode: the two default messages, how many of their bytes are sent, and the
    // captions around them. The byte count is kept apart from the defaults because every mode
    // stores three bytes in each row, even a mode that sends fewer.
    struct Case {
        TSendMode mode;
        TSendModeRows defaults;
        uint16_t byteCount;
        QStringList row1, row2;
        QString button1, button2, delay1, delay2;
    };
    // Program change shows the difference: its rows hold C0 01 00, yet its count is 2, so the last
    // 00 only fills the storage and its third label is empty. The note rows pair a Note On 90 3C
    // 40 with the Note Off 80 3C 00 of the same key.
    const Case cases[] = {
        {TSendMode::Note,
         {{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}},
         3,
         {"NoteOn", "Note", "Vélocité"},
         {"NoteOff", "Note", "Vélocité"},
         "Envoyer NoteOn",
         "Envoyer NoteOff",
         "Avant NoteOn",
         "Avant NoteOff"},
        {TSendMode::ControlChange,
         {{0xB0, 0x01, 0x02}, {0xB0, 0x01, 0x02}},
         3,
         {"CC1", "Numéro", "Valeur"},
         {"CC2", "Numéro", "Valeur"},
         "Envoyer CC1",
         "Envoyer CC2",
         "Avant CC1",
         "Avant CC2"},
        {TSendMode::ProgramChange,
         {{0xC0, 0x01, 0x00}, {0xC0, 0x01, 0x00}},
         2,
         {"PC1", "Numéro", ""},
         {"PC2", "Numéro", ""},
         "Envoyer PC1",
         "Envoyer PC2",
         "Avant PC1",
         "Avant PC2"},
        {TSendMode::Other,
         {{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}},
         3,
         {"DataA1", "DataA2", "DataA3"},
         {"DataB1", "DataB2", "DataB3"},
         "Envoyer DataA",
         "Envoyer DataB",
         "Avant DataA",
         "Avant DataB"},
    };
    // Filled over a memory holding something else, so that every byte is set.
    TSendModeMemory memory;
    // EE occurs in none of the expected defaults, so a single byte left untouched by
    // InitSendModeMemory makes a comparison below fail.
    for (auto& rows : memory)
        rows = {{0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE}};
    InitSendModeMemory(memory);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button1.toStdString());
        // The slot is looked up through SendModeIndex, so this fails as well if the filling and
        // the index disagree on which slot belongs to a mode.
        EXPECT_EQ(memory[SendModeIndex(c.mode)], c.defaults);
        EXPECT_EQ(SendByteCount(c.mode), c.byteCount);
        const TSendModeTexts& t = SendModeTexts(c.mode);
        // Copying the labels into a QStringList compares their number along with their texts.
        EXPECT_EQ(QStringList(t.Row1Labels.begin(), t.Row1Labels.end()), c.row1);
        EXPECT_EQ(QStringList(t.Row2Labels.begin(), t.Row2Labels.end()), c.row2);
        EXPECT_EQ(QStringList({t.SendButton1, t.SendButton2, t.DelayLabel1, t.DelayLabel2}),
                  QStringList({c.button1, c.button2, c.delay1, c.delay2}));
    }
}

// The linked status is the input less 0x10, held at 0: 0x95 gives 0x85 and 0x10 gives 0x00, while
// 0x05 would give -11 and gives 0x00 instead. Without that floor the result would wrap round in
// the unsigned byte, to 0xF5.
TEST(SendModes, StatusLinkIsTenHexLessAndNeverNegative) {
    const std::pair<int, uint8_t> cases[] = {
        {0x95, 0x85}, {0x90, 0x80}, {0x10, 0x00}, {0x05, 0x00}, {0x00, 0x00}, {0xFF, 0xEF},
    };
    // The value is printed in decimal on a failure, since it is held as an int.
    for (const auto& [on, off] : cases)
        EXPECT_EQ(LinkedNoteOffStatus(on), off) << on;
}

// ---- Clock tempo --------------------------------------------------------------------------

TEST(ClockTempo, EveryStepItsFrequencyCaptionAndSuccessor) {
    // A tag is a tempo in beats per minute. MIDI clock runs at 24 ticks per quarter note, so the
    // frequency is tag * 24 / 60: 30 gives 12 Hz, 120 gives 48 Hz and 480 gives 192 Hz.
    struct Case {
        int tag;
        bool applied;
        double hz;
        const char* caption;
        int next;
    };
    // Steps go up by 30 from 30 to 480, and 480 is followed by 30. The last three rows are tags
    // outside that series, where next repeats the tag and hz is a mere filler.
    const Case cases[] = {
        {30, true, 12, " 30 BPM", 60},
        {60, true, 24, " 60 BPM", 90},
        {90, true, 36, " 90 BPM", 120},
        {120, true, 48, "120 BPM", 150},
        {150, true, 60, "150 BPM", 180},
        {180, true, 72, "180 BPM", 210},
        {210, true, 84, "210 BPM", 240},
        {240, true, 96, "240 BPM", 270},
        {270, true, 108, "270 BPM", 300},
        {300, true, 120, "300 BPM", 330},
        {330, true, 132, "330 BPM", 360},
        {360, true, 144, "360 BPM", 390},
        {390, true, 156, "390 BPM", 420},
        {420, true, 168, "420 BPM", 450},
        {450, true, 180, "450 BPM", 480},
        {480, true, 192, "480 BPM", 30},
        // Not a step: neither the frequency nor the tag changes; the caption still names it.
        {45, false, 0, " 45 BPM", 45},
        {1000, false, 0, "1000 BPM", 1000},
        {0, false, 0, "    BPM", 0}, // "%3.d" prints no digit for 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const TClockTempoStep step = StepClockTempo(c.tag);
        EXPECT_EQ(step.Applied, c.applied);
        // The frequency has a meaning only for an applied step, so it is not compared for the
        // others.
        if (c.applied) {
            EXPECT_DOUBLE_EQ(step.FrequencyHz, c.hz);
        }
        // The number is padded with spaces to three characters, which keeps the captions aligned;
        // 1000 simply takes four.
        EXPECT_EQ(step.Caption, QString::fromLatin1(c.caption));
        EXPECT_EQ(step.NextTag, c.next);
    }
}

// Each step is fed the NextTag of the one before, as repeated clicks would do. Click n applies 120
// + 30 * (n - 1), so click 13 applies 480 and click 14 comes back to 30.
TEST(ClockTempo, ClicksFromStartReach480ThenWrap) {
    EXPECT_EQ(ClockBpmCaption(ClockStartTag), QStringLiteral("120 BPM"));
    EXPECT_DOUBLE_EQ(ClockFrequencyHz(ClockStartTag), 48.0);
    int tag = ClockStartTag;
    std::vector<double> applied;
    for (int click = 1; click <= 14; ++click) {
        const TClockTempoStep step = StepClockTempo(tag);
        // A fatal check, because the indexes 12 and 13 read after the loop need all fourteen
        // frequencies to have been stored.
        ASSERT_TRUE(step.Applied) << click;
        applied.push_back(step.FrequencyHz);
        tag = step.NextTag;
        // Captions are compared only at the start, at the top and just after the wrap; the other
        // clicks carry a null pointer and are skipped.
        const char* caption = click == 1    ? "120 BPM"
                              : click == 13 ? "480 BPM"
                              : click == 14 ? " 30 BPM"
                                            : nullptr;
        if (caption) {
            EXPECT_EQ(step.Caption, QString::fromLatin1(caption)) << click;
        }
    }
    EXPECT_DOUBLE_EQ(applied[0], 48.0);   // the first click applies 120 again
    EXPECT_DOUBLE_EQ(applied[12], 192.0); // the thirteenth 480
    EXPECT_DOUBLE_EQ(applied[13], 12.0);  // the fourteenth wraps to 30
    EXPECT_EQ(tag, 60);
}

// ---- System-exclusive frames --------------------------------------------------------------

TEST(SysexFrames, UserPartValidity) {
    struct Case {
        QString part;
        bool valid;
    };
    // Two hex digits make one byte and the frame adds F0 and F7, so 131066 digits give 65533
    // bytes, plus 2.
    const qsizetype longest = (65535 - 2) * 2; // the frame is then exactly 65535 bytes
    // The refused texts with an even length, "1G", "1 2 " and "éz", show that the characters count
    // as well as the length. The last row is one byte past the longest frame.
    const Case cases[] = {
        {"", false},
        {"1", false},
        {"12", true},
        {"123", false},
        {"F0F7", true},
        {"abCD", true},
        {"1G", false}, // never typed, but a program-set text may hold anything
        {"1 2 ", false},
        {QStringLiteral("éz"), false},
        {QString(longest, QLatin1Char('7')), true},
        {QString(longest + 2, QLatin1Char('7')), false},
    };
    for (const Case& c : cases) {
        // Only the first 12 characters and the length go into the trace, as the longest parts run
        // to over 131000 characters.
        SCOPED_TRACE(c.part.left(12).toStdString() + " (" + std::to_string(c.part.size()) + ")");
        EXPECT_EQ(SysexUserPartValid(c.part), c.valid);
    }
}

TEST(SysexFrames, FrameOfTheUserPart) {
    // Nothing is taken off a part that carries its own F0 and F7.
    EXPECT_EQ(SysexFrameBytes("F0F7"), (Bytes{0xF0, 0xF0, 0xF7, 0xF7}));
    // Lower-case digits are accepted too.
    EXPECT_EQ(SysexFrameBytes("7e01"), (Bytes{0xF0, 0x7E, 0x01, 0xF7}));
    // A part that is not valid gives an empty vector rather than a partial frame.
    EXPECT_TRUE(SysexFrameBytes("123").empty());
    EXPECT_TRUE(SysexFrameBytes("").empty());

    const Bytes largest = SysexFrameBytes(QString((65535 - 2) * 2, QLatin1Char('7')));
    // Fatal, because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(largest.size(), 65535u);
    EXPECT_EQ(largest.front(), 0xF0);
    EXPECT_EQ(largest.back(), 0xF7);
    EXPECT_EQ(std::count(largest.begin(), largest.end(), 0x77), 65533);
}

TEST(SysexFrames, TestFramePayloads) {
    // The argument is the size of the whole frame, F0 and F7 included, so 16 leaves 14 payload
    // bytes, 00 to 0D.
    EXPECT_EQ(TestFramePayloadText(16), QStringLiteral("000102030405060708090A0B0C0D"));

    // The payload counts from 00 to 7F and starts again. For a frame of 256 there are 254 bytes:
    // one full run of 128, then 126 more ending at 7D, hence a single 7F.
    struct Case {
        int frame;
        std::size_t bytes;
        uint8_t last;
        long fullRuns; // how many times 7F appears
    };
    const Case cases[] = {
        {16, 14, 0x0D, 0},   {32, 30, 0x1D, 0},   {64, 62, 0x3D, 0},   {128, 126, 0x7D, 0},
        {256, 254, 0x7D, 1}, {384, 382, 0x7D, 2}, {512, 510, 0x7D, 3}, {1024, 1022, 0x7D, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Bytes payload = TestFramePayload(c.frame);
        ASSERT_EQ(payload.size(), c.bytes);
        EXPECT_EQ(payload.front(), 0x00);
        EXPECT_EQ(payload.back(), c.last);
        EXPECT_EQ(std::count(payload.begin(), payload.end(), 0x7F), c.fullRuns);
        // Inside a system-exclusive message a byte of 80 or more would be a status byte, so the
        // payload has to stay below it.
        EXPECT_TRUE(
            std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b < 0x80; }));
        // The edit's text makes the whole frame.
        const QString text = TestFramePayloadText(c.frame);
        EXPECT_TRUE(SysexUserPartValid(text));
        EXPECT_EQ(SysexFrameBytes(text).size(), std::size_t(c.frame));
    }

    const Bytes big = TestFramePayload(1024);
    // Indexes 126 to 130 straddle the first wrap.
    EXPECT_EQ(Bytes(big.begin() + 126, big.begin() + 131), (Bytes{0x7E, 0x7F, 0x00, 0x01, 0x02}));

    // A frame of 2 has room for F0 and F7 only, and 65536 is one past the largest; both ends give
    // no payload. The two checks that follow are the nearest sizes that do: 3 with one byte, 65535
    // with 65533.
    for (int n : {-5, 0, 2, 65536})
        EXPECT_TRUE(TestFramePayload(n).empty()) << n;
    EXPECT_EQ(TestFramePayload(3), Bytes{0x00});
    EXPECT_EQ(TestFramePayload(65535).size(), 65533u);
}

} // namespace
