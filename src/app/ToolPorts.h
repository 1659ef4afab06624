#pragma once
// What the command line's tools share: finding devices by name and the registry's ports for
// the length of one command.
#include <QString>
#include <cstdint>
#include <optional>

#include "midi/MidiType.h"

namespace sonvedra {

// The device of that name (as --list-devices writes it) among those present now.
std::optional<uint32_t> FindInputDevice(const QString& name);
std::optional<uint32_t> FindOutputDevice(const QString& name);

// The port registry for the length of one command; its ports are closed and freed at the end.
struct TCommandPorts {
    TCommandPorts();
    ~TCommandPorts();
    TCommandPorts(const TCommandPorts&) = delete;
    TCommandPorts& operator=(const TCommandPorts&) = delete;

    // Opens MIDI Out on the output named `name`. False, with the reason, when it is unknown or
    // does not open.
    bool OpenOutput(const QString& name, QString* error);
    // Opens MIDI In 1 on the input named `name`, its events going to `onInput`.
    bool OpenInput(const QString& name, TNotifyEvent onInput, QString* error);
};

} // namespace sonvedra
