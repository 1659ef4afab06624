/*
 * Gathers the platform backends into one list and builds from it the DeviceService that callers
 * receive as a plain MidiService.
 */
#include "MidiService.h"

#include "CompiledBackends.h"
#include "DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"

namespace sonvedra::platform {

std::unique_ptr<MidiService> CreateDefaultService() {
    std::vector<std::unique_ptr<MidiBackend>> backends;
    AddCompiledBackends(backends);
    backends.push_back(CreateLoopbackBackend()); // listed last
    // Moved, since a vector of unique_ptr cannot be copied.
    return std::make_unique<DeviceService>(std::move(backends));
}

} // namespace sonvedra::platform
