#pragma once
// The manual sender's four modes: the bytes each mode remembers for its two rows, the texts
// a mode puts on the labels and buttons, the number of bytes a row sends, and the status
// link. No widgets.
//
// Wiring, in the window (member `TSendModeMemory SendModeMemory`):
//   start-up         -> InitSendModeMemory(SendModeMemory)
//   mode switch      -> apply SendModeTexts(mode); load SendModeMemory[index] into the six
//                       editors with their change handler held off; hide the third editors
//                       and labels while SendByteCount(mode) == 2
//   editor change    -> store the six editor values into SendModeMemory[index]
//   status link      -> edData21 = LinkedNoteOffStatus(edData11) (Note mode, link on)
//   send a row       -> SendMidiMessage(1, row.data(), SendByteCount(mode), true)
// where index = SendModeIndex(mode).
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

namespace sonvedra {

// The checked radio button: rbSendNote, rbSendCC, rbSendPC, rbSendOther.
enum class TSendMode : uint8_t { Note, ControlChange, ProgramChange, Other };
inline constexpr std::size_t SendModeCount = 4;
constexpr std::size_t SendModeIndex(TSendMode mode) noexcept {
    return static_cast<std::size_t>(mode);
}

using TSendRow = std::array<uint8_t, 3>;
struct TSendModeRows {
    TSendRow Row1{}; // edData11..edData13
    TSendRow Row2{}; // edData21..edData23
    bool operator==(const TSendModeRows&) const = default;
};
// Per mode, indexed by SendModeIndex. Lives with the main window, never saved.
using TSendModeMemory = std::array<TSendModeRows, SendModeCount>;

// The defaults: Note 90 3C 40 / 80 3C 00, Control Change B0 01 02 twice, Program Change
// C0 01 00 twice, Autre as Note.
void InitSendModeMemory(TSendModeMemory& memory);

// What a mode shows on the send panel.
struct TSendModeTexts {
    std::array<QString, 3> Row1Labels; // lblData11..lblData13
    std::array<QString, 3> Row2Labels; // lblData21..lblData23
    QString SendButton1;               // btnSendData1
    QString SendButton2;               // btnSendData2
    QString DelayLabel1;               // lblDelayBefore1
    QString DelayLabel2;               // lblDelayBefore2
};
const TSendModeTexts& SendModeTexts(TSendMode mode);

// Bytes a row sends: status and program number in Program Change, three otherwise.
uint16_t SendByteCount(TSendMode mode) noexcept;

// The Note Off status tied to a Note On status by the status link: 0x10 less, never below 0
// (95 gives 85, 05 gives 00).
uint8_t LinkedNoteOffStatus(int noteOnStatus) noexcept;

} // namespace sonvedra
