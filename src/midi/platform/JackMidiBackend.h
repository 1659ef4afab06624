#pragma once
#include <memory>

#include "MidiBackend.h"

namespace sonvedra::platform::rtm {

// The JACK backend when a JACK server answers now (the one JACK_DEFAULT_SERVER names, or the
// default one); nullptr, silently, when none does. Never starts a server.
std::unique_ptr<MidiBackend> CreateJackBackend();

} // namespace sonvedra::platform::rtm
