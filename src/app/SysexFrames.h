#pragma once
// The system-exclusive sender without its widgets: whether the user's part (the hexadecimal
// digits typed between the fixed "F0" and "F7") may be sent, the frame it makes, and the
// generated test frames.
//
// Wiring, in the window:
//   validation       -> valid = SysexUserPartValid(edSysex text) while in the Autre mode;
//                       tag = valid ? 1 : 0, error colour when not
//   send (tag 1)     -> const auto frame = SysexFrameBytes(edSysex text);
//                       SendMidiMessage(1, frame.data(), uint16_t(frame.size()), true)
//   test frame N     -> edSysex text = TestFramePayloadText(N), tag 1, then send as above
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonvedra {

// A frame's length is a 16-bit count, its F0 and F7 included.
inline constexpr std::size_t MaxSysexFrameBytes = 65535;

// The nominal lengths of the eight test frames of the "Outils" menu.
inline constexpr std::array<int, 8> TestFrameLengths{16, 32, 64, 128, 256, 384, 512, 1024};

// May be sent: at least two characters, an even number of them, hexadecimal digits only
// (either case), and short enough that the frame with its F0 and F7 fits in
// MaxSysexFrameBytes. Nothing is checked about a leading F0 or trailing F7 of its own.
bool SysexUserPartValid(const QString& userPart);

// "F0" + the user's part + "F7" as bytes ("F0F7" gives F0 F0 F7 F7). Empty when the part is
// not valid.
std::vector<uint8_t> SysexFrameBytes(const QString& userPart);

// The N − 2 payload bytes of an N-byte test frame: k mod 128 for k = 0 .. N − 3, so every
// byte is a data byte. Empty for N below 3 or above MaxSysexFrameBytes.
std::vector<uint8_t> TestFramePayload(int frameLength);
// The same as the text the edit shows: two upper-case digits per byte, no separator.
QString TestFramePayloadText(int frameLength);

} // namespace sonvedra
