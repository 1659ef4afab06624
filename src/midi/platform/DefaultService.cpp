#include "MidiService.h"

#include "DeviceService.h"
#include "JackMidiBackend.h"
#include "LoopbackBackend.h"
#include "RtMidiBackend.h"

namespace sonvedra::platform {

std::unique_ptr<MidiService> CreateDefaultService() {
    auto backends = CreateRtMidiBackends();
    backends.push_back(CreateJackBackend());
    backends.push_back(CreateLoopbackBackend()); // listed last
    return std::make_unique<DeviceService>(std::move(backends));
}

} // namespace sonvedra::platform
