#pragma once
#include <memory>
#include <string>

#include "midi/platform/MidiBackend.h"

namespace sonvedra::platform {

// The program's name on a JACK server; the server adds an ending ("-01") when it is taken.
inline constexpr const char* kJackClientName = "Sonvedra";

// The JACK backend, on libjack: one client for the whole program, one JACK port of ours per
// open device, connected to the chosen port. It joins the server that JACK_DEFAULT_SERVER
// names (or the default one) whenever it lists ports and has no live client, so a server
// started later, or started again after it ended, is found. Never starts a server and
// prints nothing when none answers.
std::unique_ptr<MidiBackend> CreateJackBackend(const std::string& clientName = kJackClientName);

} // namespace sonvedra::platform
