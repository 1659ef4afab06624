#pragma once
// Turns a raw MIDI byte stream, fed in pieces of any size, into messages. Runs on a backend's
// input thread: no allocation, no lock, constant work per byte.
#include <cstdint>

#include "midi/MidiCons.h"

namespace sonvedra::platform {

// What the parser reports, one call per event:
//   ShortMessage(packed)  a complete channel or system-common message, or a real-time byte
//   SysexByte(byte)       one byte of a system-exclusive block, F0 and F7 included
//   SysexEnd()            after the F7 that closes a block
//   SysexCut()            a block was ended by a status byte other than F7 (which follows)
//   Invalid(bytes)        data that belongs to no message: a stray data byte, or the packed
//                         bytes of a message cut short by a new status byte
template <class Handler>
concept MidiStreamHandler = requires(Handler h, uint32_t word, uint8_t byte) {
    h.ShortMessage(word);
    h.SysexByte(byte);
    h.SysexEnd();
    h.SysexCut();
    h.Invalid(word);
};

class MidiStreamParser {
public:
    // Forgets any message in progress and the running status.
    void Reset() noexcept { *this = MidiStreamParser{}; }

    template <MidiStreamHandler Handler> void Feed(uint8_t byte, Handler& handler) noexcept {
        if (byte >= MIDI_TIMINGCLOCK) { // real-time: anywhere, changes nothing else
            handler.ShortMessage(byte);
            return;
        }
        if (byte & 0x80) {
            Status(byte, handler);
            return;
        }
        if (inSysex_) {
            handler.SysexByte(byte);
            return;
        }
        if (status_ == 0) {
            if (runningStatus_ == 0) {
                handler.Invalid(byte);
                return;
            }
            status_ = runningStatus_;
        }
        data_[count_++] = byte;
        if (count_ + 1 == ShortMessageLength(status_)) {
            handler.ShortMessage(PackShortMessage(status_, data_[0], count_ > 1 ? data_[1] : 0));
            status_ = 0;
            count_ = 0;
        }
    }

private:
    template <MidiStreamHandler Handler> void Status(uint8_t byte, Handler& handler) noexcept {
        if (inSysex_) {
            inSysex_ = false;
            if (byte == MIDI_ENDSYSEX) {
                handler.SysexByte(byte);
                handler.SysexEnd();
                return;
            }
            handler.SysexCut();
        }
        if (status_ != 0) // the previous message never got all its data bytes
            handler.Invalid(PackShortMessage(status_, data_[0], 0) & (count_ ? 0xFFFFu : 0xFFu));
        status_ = 0;
        count_ = 0;
        // Channel messages set the running status; system-common ones clear it.
        runningStatus_ = byte < MIDI_BEGINSYSEX ? byte : 0;
        if (byte == MIDI_BEGINSYSEX) {
            inSysex_ = true;
            handler.SysexByte(byte);
        } else if (ShortMessageLength(byte) == 1) {
            handler.ShortMessage(byte);
        } else {
            status_ = byte;
        }
    }

    uint8_t runningStatus_ = 0;
    uint8_t status_ = 0; // status of the message being collected, 0 when none
    uint8_t data_[2] = {};
    uint8_t count_ = 0; // data bytes collected
    bool inSysex_ = false;
};

} // namespace sonvedra::platform
