// Transport buttons: every byte of every cell, the buttons each family offers, and what
// reaches the output when a button is sent.
#include <QElapsedTimer>
#include <QStringList>
#include <map>
#include <set>
#include <vector>

#include "FakeMainView.h"
#include "app/Transport.h"
#include "midi/platform/MidiService.h"

using namespace sonvedra;
using namespace sonvedra::testing;
using B = TTransportButton;
using C = TTransportColumn;

namespace {

using Bytes = std::vector<uint8_t>;

// Empty parts are skipped, so the space left after a semicolon in a cell such as "90 5E 7F; 90 5E
// 00" does no harm. A pair that is not hexadecimal would silently become 0, as toUInt returns 0 on
// failure.
Bytes Hex(const QString& text) {
    Bytes bytes;
    for (const QString& pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        bytes.push_back(static_cast<uint8_t>(pair.toUInt(nullptr, 16)));
    return bytes;
}

// The cell as written in the table of commands: "" nothing, "a" one sequence, "a; b" a
// press and a release.
std::vector<Bytes> Sequences(const char* cell) {
    // An empty cell splits into no parts and gives an empty list, which is what the overload below
    // returns for a cell with neither press nor release.
    std::vector<Bytes> out;
    for (const QString& part :
         QString::fromLatin1(cell).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out.push_back(Hex(part));
    return out;
}

// Brings a cell of the program's table into the same shape as the text above, press first, so that
// the two can be compared directly. Empty sequences are left out.
std::vector<Bytes> Sequences(const TTransportCell& cell) {
    std::vector<Bytes> out;
    if (!cell.Press.empty()) out.emplace_back(cell.Press.begin(), cell.Press.end());
    if (!cell.Release.empty()) out.emplace_back(cell.Release.begin(), cell.Release.end());
    return out;
}

// The expected bytes are typed out here as text rather than taken from the table under test, so an
// accidental change to any of the 25 cells shows up.
TEST(TransportMessageTable, EveryCellByteForByte) {
    struct Row {
        B button;
        const char* cells[5]; // RT, MMC, MCP, MCP with HUI-1, MCP with HUI-2
    };
    // In the MCP column a press is a note with velocity 7F and the release is the same note with
    // 00. In the HUI columns only the last byte changes, by 40 hexadecimal: 44 and 04 for Play.
    // HUI-1 and HUI-2 differ in 0F and 2F against 0C and 2C.
    const Row rows[] = {
        {B::Play,
         {"FA", "F0 7F 00 06 02 F7", "90 5E 7F; 90 5E 00", "B0 0F 0E B0 2F 44; B0 0F 0E B0 2F 04",
          "B0 0C 0E B0 2C 44; B0 0C 0E B0 2C 04"}},
        {B::Stop,
         {"FC", "F0 7F 00 06 01 F7", "90 5D 7F; 90 5D 00", "B0 0F 0E B0 2F 43; B0 0F 0E B0 2F 03",
          "B0 0C 0E B0 2C 43; B0 0C 0E B0 2C 03"}},
        {B::Rec,
         {"", "F0 7F 00 06 06 F7", "90 5F 7F; 90 5F 00", "B0 0F 0E B0 2F 45; B0 0F 0E B0 2F 05",
          "B0 0C 0E B0 2C 45; B0 0C 0E B0 2C 05"}},
        {B::Continue, {"FB", "", "", "", ""}},
        {B::Pause, {"", "F0 7F 00 06 09 F7", "", "", ""}},
    };
    // The order must match that of the cells in Row, because one index reads both arrays.
    const C columns[] = {C::RT, C::MMC, C::MCP, C::MCPHui1, C::MCPHui2};
    for (const Row& row : rows) {
        for (int c = 0; c < 5; ++c) {
            SCOPED_TRACE(::testing::Message() << "button " << int(row.button) << " column " << c);
            const TTransportCell& cell = TransportMessageTable(row.button, columns[c]);
            EXPECT_EQ(Sequences(cell), Sequences(row.cells[c]));
            // Empty() has to agree with the sequences, for example for Rec in the RT column, which
            // has no bytes.
            EXPECT_EQ(cell.Empty(), Sequences(row.cells[c]).empty());
        }
    }
}

TEST(TransportMessageTable, FamiliesColumnsAndEnabledButtons) {
    // Buttons absent from a set must be disabled. The loops below try every button of
    // TransportButtonTable against each family, so a button added to that table is expected to be
    // disabled until it is listed here.
    const std::map<TSendFamily, std::set<B>> enabled{
        {TSendFamily::RT, {B::Play, B::Stop, B::Continue}},
        {TSendFamily::MMC, {B::Play, B::Stop, B::Rec, B::Pause}},
        {TSendFamily::MCP, {B::Play, B::Stop, B::Rec}},
    };
    for (const auto& [family, buttons] : enabled)
        for (const auto& [b, objectName] : TransportButtonTable)
            EXPECT_EQ(TransportButtonEnabled(family, b), buttons.count(b) == 1)
                << "family " << int(family) << " button " << int(b);

    struct Case {
        TSendFamily family;
        bool hui1, hui2;
        C column;
    };
    // The two HUI switches count for MCP only; RT and MMC keep their own column even with a switch
    // on.
    const Case cases[] = {
        {TSendFamily::RT, true, false, C::RT},
        {TSendFamily::MMC, false, true, C::MMC},
        {TSendFamily::MCP, false, false, C::MCP},
        {TSendFamily::MCP, true, false, C::MCPHui1},
        {TSendFamily::MCP, false, true, C::MCPHui2},
        {TSendFamily::MCP, true, true, C::MCPHui1}, // HUI-1 is looked at first
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransportColumn(c.family, c.hui1, c.hui2), c.column)
            << "family " << int(c.family) << " hui1 " << c.hui1 << " hui2 " << c.hui2;

    // The HUI variants need both the MCP family and a true second argument; either one alone is
    // not enough.
    EXPECT_TRUE(HuiVariantsEnabled(TSendFamily::MCP, true));
    EXPECT_FALSE(HuiVariantsEnabled(TSendFamily::MCP, false));
    EXPECT_FALSE(HuiVariantsEnabled(TSendFamily::MMC, true));
    EXPECT_FALSE(HuiVariantsEnabled(TSendFamily::RT, true));
}

using SendTransportTest = OpenOutputFixture;

// Sends one cell at a time and compares the wire with it: one message for a single sequence, two
// for a press and release, none for an empty cell. Each HUI sequence is six bytes holding two
// control changes, and it must go out as one block.
TEST_F(SendTransportTest, SendsTheCellOfTheColumn) {
    struct Case {
        B button;
        C column;
        std::vector<Bytes> wire;
        bool shown; // logged, counted and lit (the RT bytes only)
    };
    const Case cases[] = {
        {B::Play, C::RT, {{0xFA}}, true},
        {B::Stop, C::MMC, {{0xF0, 0x7F, 0x00, 0x06, 0x01, 0xF7}}, false},
        {B::Play, C::MCP, {{0x90, 0x5E, 0x7F}, {0x90, 0x5E, 0x00}}, false},
        {B::Play,
         C::MCPHui2,
         {{0xB0, 0x0C, 0x0E, 0xB0, 0x2C, 0x44}, {0xB0, 0x0C, 0x0E, 0xB0, 0x2C, 0x04}},
         false},
        {B::Continue, C::MMC, {}, false}, // an empty cell
        {B::Rec, C::RT, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "button " << int(c.button) << " column " << int(c.column));
        script->ClearSent();
        view = FakeMainView{};
        // MidiOutCount runs on from case to case, so only its increase is checked.
        const int32_t counted = MidiOutCount;
        QElapsedTimer clock;
        clock.start();
        SendTransportCommand(c.button, c.column);
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(SentSoFar(), c.wire);
        // A press and its release must be at least TransportReleaseDelayMs apart. The call returns
        // only after the release, so the time around it includes the pause. There is no upper
        // bound, as a busy machine may take longer.
        if (c.wire.size() == 2) {
            EXPECT_GE(elapsed, qint64(TransportReleaseDelayMs));
        }
        EXPECT_EQ(MidiOutCount - counted, c.shown ? 1 : 0);
        EXPECT_EQ(view.outActivity, c.shown ? 1 : 0);
        // Play in the RT column is the one shown case, which is why the text FA can be fixed here.
        EXPECT_EQ(view.outLines, c.shown ? QStringList{QStringLiteral("FA")} : QStringList{});
    }
}

// If the press does not go out, the exception must leave before the release is tried; otherwise
// the device would get a release for a button it never saw pressed.
TEST_F(SendTransportTest, AFailedPressSendsNoRelease) {
    // The driver refuses the press.
    script->Fail("midiOutLongMsg", platform::MMSYSERR_ERROR, 1);
    EXPECT_THROW(SendTransportCommand(B::Stop, C::MCP), EMidiOutputError);
    // A closed port.
    CloseMidiOut(1);
    // The new view drops whatever was recorded so far, so the touch count below covers the two
    // sends on the closed port.
    view = FakeMainView{};
    EXPECT_THROW(SendTransportCommand(B::Play, C::MCPHui1), EMidiOutputError);
    EXPECT_THROW(SendTransportCommand(B::Play, C::RT), EMidiOutputError);
    EXPECT_TRUE(SentSoFar().empty());
    EXPECT_EQ(MidiOutCount, 0);
    EXPECT_EQ(view.TouchCount(), 0);
}

} // namespace
