/*
 * Keeps a growing list in which an entry's position is its device number. Merge flags entries or
 * appends them but never removes or reorders any, and FindPortKey turns a stored port name back
 * into the backend's current key.
 */
#include "DeviceTable.h"

#include <algorithm>

namespace sonvedra::platform {

void DeviceTable::Merge(std::size_t backend, const std::vector<BackendPort>& ports) {
    for (DeviceEntry& entry : entries_)
        if (entry.backend == backend) entry.present = false;
    for (const BackendPort& port : ports) {
        // Two ports of one backend with equal names share an entry, as the second finds what the
        // first added.
        auto known = std::find_if(entries_.begin(), entries_.end(), [&](const DeviceEntry& e) {
            return e.backend == backend && e.portName == port.name;
        });
        if (known != entries_.end()) {
            known->present = true;
            continue;
        }
        DeviceEntry entry;
        entry.backend = backend;
        entry.portName = port.name;
        entry.name = UniqueName(port.name);
        entries_.push_back(std::move(entry));
    }
}

// The pointer holds only until a Merge appends, which may move the entries.
DeviceEntry* DeviceTable::Find(uint32_t device) {
    return device < entries_.size() ? &entries_[device] : nullptr;
}

std::string DeviceTable::UniqueName(const std::string& portName) const {
    auto taken = [this](const std::string& name) {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const DeviceEntry& e) { return e.name == name; });
    };
    std::string name = portName;
    // With "Synth" and "Synth (2)" taken, a third "Synth" becomes "Synth (3)".
    for (int n = 2; taken(name); ++n)
        name = portName + " (" + std::to_string(n) + ")";
    return name;
}

bool FindPortKey(const std::vector<BackendPort>& ports, const std::string& portName,
                 std::string& key) {
    auto port = std::find_if(ports.begin(), ports.end(),
                             [&](const BackendPort& p) { return p.name == portName; });
    if (port == ports.end()) return false;
    key = port->key;
    return true;
}

} // namespace sonvedra::platform
