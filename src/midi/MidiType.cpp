/*
 * Gives an event its own copy of a system-exclusive block.
 */
#include "MidiType.h"

#include <algorithm>

namespace sonvedra {

void TMyMidiEvent::SetSysex(const uint8_t* bytes, uint16_t length) {
    uint8_t* block = nullptr;
    if (length > 0) {
        block = new uint8_t[length];
        std::copy_n(bytes, length, block);
    }
    // Freed only after the copy succeeds, so a failed allocation keeps the old block.
    delete[] Sysex;
    Sysex = block;
    SysexLength = length;
}

} // namespace sonvedra
