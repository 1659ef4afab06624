#pragma once
// Status bytes, packing of short messages and the notice numbers the ports use.
#include <cstdint>

namespace sonvedra {

inline constexpr uint8_t MIDI_NOTEOFF = 0x80;
inline constexpr uint8_t MIDI_NOTEON = 0x90;
inline constexpr uint8_t MIDI_KEYAFTERTOUCH = 0xA0;
inline constexpr uint8_t MIDI_CONTROLCHANGE = 0xB0;
inline constexpr uint8_t MIDI_PROGRAMCHANGE = 0xC0;
inline constexpr uint8_t MIDI_CHANAFTERTOUCH = 0xD0;
inline constexpr uint8_t MIDI_PITCHBEND = 0xE0;
inline constexpr uint8_t MIDI_BEGINSYSEX = 0xF0;
inline constexpr uint8_t MIDI_MTC_QUARTERFRAME = 0xF1;
inline constexpr uint8_t MIDI_SONGPOSITION = 0xF2;
inline constexpr uint8_t MIDI_SONGSELECT = 0xF3;
inline constexpr uint8_t MIDI_TUNEREQUEST = 0xF6;
inline constexpr uint8_t MIDI_ENDSYSEX = 0xF7;
inline constexpr uint8_t MIDI_TIMINGCLOCK = 0xF8;
inline constexpr uint8_t MIDI_START = 0xFA;
inline constexpr uint8_t MIDI_CONTINUE = 0xFB;
inline constexpr uint8_t MIDI_STOP = 0xFC;
inline constexpr uint8_t MIDI_ACTIVESENSING = 0xFE;
inline constexpr uint8_t MIDI_SYSTEMRESET = 0xFF;

// A short message travels as one word: status in bits 0-7, data 1 in 8-15, data 2 in 16-23.
constexpr uint32_t PackShortMessage(uint8_t status, uint8_t data1, uint8_t data2) {
    return uint32_t(status) | (uint32_t(data1) << 8) | (uint32_t(data2) << 16);
}
constexpr uint8_t ShortMessageStatus(uint32_t packed) { return uint8_t(packed & 0xFF); }
constexpr uint8_t ShortMessageData1(uint32_t packed) { return uint8_t((packed >> 8) & 0xFF); }
constexpr uint8_t ShortMessageData2(uint32_t packed) { return uint8_t((packed >> 16) & 0xFF); }

// Channel status byte: kind in the high nibble, channel (masked to 0-15) in the low one.
constexpr uint8_t ChannelStatus(uint8_t kind, uint8_t channel) {
    return uint8_t((kind & 0xF0) | (channel & 0x0F));
}

// Number of bytes a message with this status byte occupies on the wire (system exclusive
// counts as its status byte alone). Data bytes (< 0x80) yield 0.
constexpr int ShortMessageLength(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xC0) return 3;
    if (status < 0xE0) return 2;
    if (status < 0xF0) return 3;
    switch (status) {
    case MIDI_MTC_QUARTERFRAME:
    case MIDI_SONGSELECT: return 2;
    case MIDI_SONGPOSITION: return 3;
    default: return 1;
    }
}

// Notices the driver callback posts to a port's hidden window.
inline constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
inline constexpr uint32_t MM_MIM_OPEN = 0x3C1;
inline constexpr uint32_t MM_MIM_CLOSE = 0x3C2;
inline constexpr uint32_t MM_MIM_DATA = 0x3C3;
inline constexpr uint32_t MM_MIM_LONGDATA = 0x3C4;
inline constexpr uint32_t MM_MIM_ERROR = 0x3C5;
inline constexpr uint32_t MM_MIM_LONGERROR = 0x3C6;
inline constexpr uint32_t MM_MOM_OPEN = 0x3C7;
inline constexpr uint32_t MM_MOM_CLOSE = 0x3C8;
inline constexpr uint32_t MM_MOM_DONE = 0x3C9;
inline constexpr uint32_t MM_MIM_MOREDATA = 0x3CC;
// Our service's own: the transport lost input (p1: how many losses since the last notice,
// p2: time stamp); the device of an open input or output has gone for good (its server ended,
// its port went away): nothing more arrives or can be sent, and the port should be closed.
inline constexpr uint32_t MM_MIM_LOST = 0x3F0;
inline constexpr uint32_t MM_MIM_GONE = 0x3F1;
inline constexpr uint32_t MM_MOM_GONE = 0x3F2;
inline constexpr uint32_t WM_USER = 0x0400;
// The input's "data was lost" notice: its ring was full (wParam 0; lParam a refused long
// block, or 0), or the transport lost data (wParam the number of such losses).
inline constexpr uint32_t WM_MIDI_OVERFLOW = WM_USER;
// The ring-full notices of one round of a port's window, merged: wParam of them.
inline constexpr uint32_t WM_MIDI_RINGOVERFLOW = WM_USER + 1;

} // namespace sonvedra
