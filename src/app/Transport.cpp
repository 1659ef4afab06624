/*
 * Looks up the bytes of a transport button in a constant table and sends them on output port 1.
 * Enabling and sending read the same table through TransportMessageTable, so a button is enabled
 * for a family exactly when its cell there has bytes. TransportColumn turns the family and variant
 * flags into the column both use.
 */
#include "app/Transport.h"

#include "app/Waits.h"
#include "app/uComm.h"
#include "app/uRes.h"
#include "midi/MidiDefs.h"
#include "midi/MidiOut.h"

namespace sonvedra {

namespace {

using Cell = TTransportCell;
// Also the answer to an out-of-range lookup; being static, it can be returned by reference.
constexpr Cell None{};
constexpr Cell One(std::span<const uint8_t> bytes) { return Cell{bytes, {}}; }
constexpr Cell Pair(std::span<const uint8_t> press, std::span<const uint8_t> release) {
    return Cell{press, release};
}

// Rows in TTransportButton order, columns in TTransportColumn order.
constexpr std::array<std::array<Cell, 5>, 5> Table{{
    // Play
    {One(RtStart), One(MmcPlay), Pair(McpPlayPress, McpPlayRelease),
     Pair(Hui1PlayPress, Hui1PlayRelease), Pair(Hui2PlayPress, Hui2PlayRelease)},
    // Stop
    {One(RtStop), One(MmcStop), Pair(McpStopPress, McpStopRelease),
     Pair(Hui1StopPress, Hui1StopRelease), Pair(Hui2StopPress, Hui2StopRelease)},
    // Rec
    {None, One(MmcRecordStrobe), Pair(McpRecPress, McpRecRelease),
     Pair(Hui1RecPress, Hui1RecRelease), Pair(Hui2RecPress, Hui2RecRelease)},
    // Continue
    {One(RtContinue), None, None, None, None},
    // Pause
    {None, One(MmcPause), None, None, None},
}};

// Checked while compiling: entry i must hold the button of value i, so Pause, value 4, sits at
// index 4. The order of the rows inside Table is not checked and has to be kept by hand.
constexpr bool ButtonTableInEnumOrder() {
    for (std::size_t i = 0; i < TransportButtonTable.size(); ++i)
        if (static_cast<std::size_t>(TransportButtonTable[i].Button) != i) return false;
    return TransportButtonTable.size() == Table.size();
}
static_assert(ButtonTableInEnumOrder(), "one row per button, in TTransportButton order");

TMidiOutput& OutputPort() {
    TMidiOutput* out = MidiOutPorts[1];
    if (!out) throw EMidiOutputError("MIDI Output device not open");
    return *out;
}

void PutBlock(std::span<const uint8_t> bytes) {
    // PutLong takes a 16-bit length, so a sequence must stay below 65536 bytes.
    OutputPort().PutLong(bytes.data(), static_cast<uint16_t>(bytes.size()));
}

} // namespace

const TTransportCell& TransportMessageTable(TTransportButton button,
                                            TTransportColumn column) noexcept {
    const auto row = static_cast<std::size_t>(button);
    const auto col = static_cast<std::size_t>(column);
    // A value cast from outside the enumerations gets the empty cell, which sends nothing.
    if (row >= Table.size() || col >= Table[row].size()) return None;
    return Table[row][col];
}

TTransportColumn TransportColumn(TSendFamily family, bool hui1, bool hui2) noexcept {
    switch (family) {
    case TSendFamily::RT: return TTransportColumn::RT;
    case TSendFamily::MMC: return TTransportColumn::MMC;
    case TSendFamily::MCP: break;
    }
    if (hui1) return TTransportColumn::MCPHui1;
    if (hui2) return TTransportColumn::MCPHui2;
    return TTransportColumn::MCP;
}

bool TransportButtonEnabled(TSendFamily family, TTransportButton button) noexcept {
    // The variants have bytes for the same buttons as plain MCP.
    return !TransportMessageTable(button, TransportColumn(family, false, false)).Empty();
}

bool HuiVariantsEnabled(TSendFamily family, bool dev) noexcept {
    return family == TSendFamily::MCP && dev;
}

void SendTransportCommand(TTransportButton button, TTransportColumn column) {
    const TTransportCell& cell = TransportMessageTable(button, column);
    if (cell.Empty()) return;
    if (column == TTransportColumn::RT) {
        SendMidiMessage(1, cell.Press.data(), static_cast<uint16_t>(cell.Press.size()), true);
        return;
    }
    PutBlock(cell.Press);
    if (cell.Release.empty()) return;
    // When AppClosing cuts the wait short the release still follows, only sooner, so the press is
    // not left without it.
    WaitMs(TransportReleaseDelayMs);
    PutBlock(cell.Release); // the port is looked up again: the wait ran other handlers
}

} // namespace sonvedra
