#pragma once
// The transport buttons: which bytes each one sends in each command family, which buttons a
// family offers, and the sending itself. No widgets: the window maps its check boxes and
// buttons onto these enumerations.
//
// Wiring, in the window, for each row of TransportButtonTable:
//   family boxes   -> TSendFamily; enable each button with TransportButtonEnabled(family, b),
//                     the variant boxes with HuiVariantsEnabled(family, UserPrefs.Dev)
//   button click   -> SendTransportCommand(b, TransportColumn(family, hui1, hui2))
#include <array>
#include <cstdint>
#include <span>

namespace sonvedra {

enum class TTransportButton : uint8_t { Play, Stop, Rec, Continue, Pause };

// Each command and the form's button that sends it (its objectName), in enumeration order:
// the window wires its handlers and enabled states from this table, and the tests read it.
struct TTransportButtonEntry {
    TTransportButton Button;
    const char* ObjectName;
};
inline constexpr std::array<TTransportButtonEntry, 5> TransportButtonTable{{
    {TTransportButton::Play, "btnSendRTStart"},
    {TTransportButton::Stop, "btnSendRTStop"},
    {TTransportButton::Rec, "btnSendRTRec"},
    {TTransportButton::Continue, "btnSendRTContinue"},
    {TTransportButton::Pause, "btnSendRTPause"},
}};

// The checked family box: "Cdes RT", "Cdes MMC", "Cdes MCP".
enum class TSendFamily : uint8_t { RT, MMC, MCP };

// A column of the table: the family, and within MCP the variant in force.
enum class TTransportColumn : uint8_t { RT, MMC, MCP, MCPHui1, MCPHui2 };

// One cell: nothing (Press empty), one sequence (Press), or a press and a release that are
// sent TransportReleaseDelayMs apart. The bytes are static.
struct TTransportCell {
    std::span<const uint8_t> Press;
    std::span<const uint8_t> Release;
    bool Empty() const noexcept { return Press.empty(); }
};

inline constexpr uint32_t TransportReleaseDelayMs = 50;

// The bytes of `button` in `column`.
const TTransportCell& TransportMessageTable(TTransportButton button,
                                            TTransportColumn column) noexcept;

// MCP with "HUI-1" checked, else with "HUI-2" checked, else plain MCP; the variants are
// ignored in the other families.
TTransportColumn TransportColumn(TSendFamily family, bool hui1, bool hui2) noexcept;

// A button is enabled exactly when the family has bytes for it: Play and Stop always,
// Continue in RT, Rec in MMC and MCP, Pause in MMC.
bool TransportButtonEnabled(TSendFamily family, TTransportButton button) noexcept;

// The hidden variant boxes are enabled in the MCP family with the developer switch on.
bool HuiVariantsEnabled(TSendFamily family, bool dev) noexcept;

// Sends the cell of (button, column) on output port 1. RT bytes go through SendMidiMessage
// (logged, counted, LED). The other sequences are written straight to the port as blocks
// (PutLong: no log line, no LED, no count), a release after a WaitMs of 50 ms, during which
// other handlers may run. An empty cell sends nothing. A closed port or an empty slot raises
// EMidiOutputError; after a failed press no release follows.
void SendTransportCommand(TTransportButton button, TTransportColumn column);

} // namespace sonvedra
