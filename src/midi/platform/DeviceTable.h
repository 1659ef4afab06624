#pragma once
// One direction's device list, merged from every backend. A device number names the same
// port for the whole life of the service: an entry is (backend, port name); new ports are
// appended; a port that has gone keeps its number and comes back to it under the same name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MidiBackend.h"

namespace sonvedra::platform {

struct DeviceEntry {
    std::size_t backend = 0;
    std::string portName; // as the backend lists it
    std::string name;     // as we show it: unique across the merged list
    bool present = true;  // listed by its backend at the last look
    bool open = false;    // opened through this service
};

class DeviceTable {
public:
    // Takes one backend's current ports: known ones are marked present, the others of that
    // backend absent, new ones appended in the backend's order.
    void Merge(std::size_t backend, const std::vector<BackendPort>& ports);

    uint32_t Count() const { return uint32_t(entries_.size()); }
    // Null for a number out of range.
    DeviceEntry* Find(uint32_t device);

private:
    std::string UniqueName(const std::string& portName) const;

    std::vector<DeviceEntry> entries_;
};

// The backend's current key for a port name; false when the backend no longer lists it.
bool FindPortKey(const std::vector<BackendPort>& ports, const std::string& portName,
                 std::string& key);

} // namespace sonvedra::platform
