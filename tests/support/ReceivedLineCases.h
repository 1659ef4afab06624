#pragma once
// Every kind of received message with the line the log writes for it, on MIDI In 1 (input 0)
// or MIDI In 2 (input 1): the window's monitor and the command line's are held to the same table.
#include <cstdint>
#include <vector>

namespace sonvedra::testing {

struct ReceivedLineCase {
    uint32_t input; // 0: MIDI In 1, 1: MIDI In 2
    std::vector<uint8_t> bytes;
    const char* line;
};

inline const std::vector<ReceivedLineCase>& ReceivedLineCases() {
    static const std::vector<ReceivedLineCase> cases = {
        {0, {0x90, 0x3C, 0x40}, "[MIDI-In1] - 90 3C 40 (Note On)"},
        {0, {0x90, 0x3C, 0x00}, "[MIDI-In1] - 90 3C 00 (Note Off)"},
        {0, {0x85, 0x3C, 0x40}, "[MIDI-In1] - 85 3C 40 (Note Off)"},
        {0, {0xA1, 0x3C, 0x0A}, "[MIDI-In1] - A1 3C 0A (Key Aftertouch)"},
        {0, {0xB0, 0x07, 0x64}, "[MIDI-In1] - B0 07 64 (Control Change)"},
        {1, {0xC2, 0x05}, "[MIDI-In2] - C2 05 (Program Change)"},
        {1, {0xDF, 0x7F}, "[MIDI-In2] - DF 7F (Channel Aftertouch)"},
        {0, {0xE0, 0x00, 0x40}, "[MIDI-In1] - E0 00 40 (Pitch Bend)"},
        {0, {0xF1, 0x25}, "[MIDI-In1] - F1 25 (MTC Quarter Frame)"},
        {0, {0xF2, 0x10, 0x20}, "[MIDI-In1] - F2 10 20 (Song Position Pointer)"},
        {0, {0xF3, 0x05}, "[MIDI-In1] - F3 05 (Song Select)"},
        {0, {0xF4}, "[MIDI-In1] - F4 (Undefined)"},
        {0, {0xF5}, "[MIDI-In1] - F5 (Undefined)"},
        {0, {0xF6}, "[MIDI-In1] - F6 (Tune Request)"},
        {0, {0xF7}, "[MIDI-In1] - F7 (System Exclusive End)"},
        {0, {0xF8}, "[MIDI-In1] - F8 (Timing Clock)"},
        {0, {0xF9}, "[MIDI-In1] - F9 (Undefined)"},
        {1, {0xFA}, "[MIDI-In2] - FA (Start)"},
        {0, {0xFB}, "[MIDI-In1] - FB (Continue)"},
        {0, {0xFC}, "[MIDI-In1] - FC (Stop)"},
        {0, {0xFD}, "[MIDI-In1] - FD (Undefined)"},
        {0, {0xFF}, "[MIDI-In1] - FF (System Reset)"},
        // A complete even block: every byte, a trailing space, then two spaces in all.
        {0, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "[MIDI-In1] - F0 7E 7F 06 01 F7  (Sysex - 6)"},
        // An odd block loses its last byte to the pairs and gets its F7 back.
        {1,
         {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0xF7},
         "[MIDI-In2] - F0 43 10 4C 00 00 F7 (Sysex - 7)"},
    };
    return cases;
}

} // namespace sonvedra::testing
