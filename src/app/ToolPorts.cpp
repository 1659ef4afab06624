/*
 * Finds present MIDI devices by exact name and opens port 1 of the registry on them for one
 * command. TCommandPorts creates the ports, its Open methods look up, select, open and then check,
 * and its destructor closes and frees them.
 */
#include "app/ToolPorts.h"

#include "app/uComm.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

namespace sonvedra {

namespace {

// The first match wins, so of two devices with the same name only the one listed first can be
// reached.
std::optional<uint32_t> Find(const TDeviceEntries& devices, const QString& name) {
    for (const TDeviceEntry& d : devices)
        if (d.Name == name) return d.DeviceID;
    return std::nullopt;
}

bool Fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

} // namespace

std::optional<uint32_t> FindInputDevice(const QString& name) {
    TDeviceEntries devices;
    ListPresentMidiInDevices(devices);
    return Find(devices, name);
}

std::optional<uint32_t> FindOutputDevice(const QString& name) {
    TDeviceEntries devices;
    ListPresentMidiOutDevices(devices);
    return Find(devices, name);
}

TCommandPorts::TCommandPorts() { CreatePorts(); }

TCommandPorts::~TCommandPorts() {
    CloseMidiIn(1);
    CloseMidiOut(1);
    // The handler is dropped while the port still exists; FreePorts then deletes the port and
    // empties its slot.
    if (TMidiInput* in = MidiInPorts[1]) in->SetOnMidiInput(nullptr);
    FreePorts();
}

bool TCommandPorts::OpenOutput(const QString& name, QString* error) {
    TMidiOutput* out = MidiOutPorts[1];
    if (!out) return Fail(error, QStringLiteral("les ports MIDI n'ont pu être créés"));
    const auto id = FindOutputDevice(name);
    if (!id) return Fail(error, QStringLiteral("sortie MIDI inconnue : « %1 »").arg(name));
    SelectMidiOutDevice(1, *id);
    OpenMidiOut(1);
    // Selecting and opening both swallow their exceptions, so success is read back from the port.
    // Comparing DeviceID catches a selection that failed and left another device in place.
    if (out->State() != MidiOutputState::mosOpen || out->DeviceID() != *id)
        return Fail(error, QStringLiteral("la sortie MIDI « %1 » ne s'ouvre pas").arg(name));
    return true;
}

bool TCommandPorts::OpenInput(const QString& name, TNotifyEvent onInput, QString* error) {
    TMidiInput* in = MidiInPorts[1];
    if (!in) return Fail(error, QStringLiteral("les ports MIDI n'ont pu être créés"));
    const auto id = FindInputDevice(name);
    if (!id) return Fail(error, QStringLiteral("entrée MIDI inconnue : « %1 »").arg(name));
    // Set before opening: OpenMidiIn handles events while the port settles, so onInput may already
    // run before this method returns.
    in->SetOnMidiInput(std::move(onInput));
    SelectMidiInDevice(1, *id);
    OpenMidiIn(1);
    if (in->State() != MidiInputState::misOpen || in->DeviceID() != *id)
        return Fail(error, QStringLiteral("l'entrée MIDI « %1 » ne s'ouvre pas").arg(name));
    return true;
}

} // namespace sonvedra
