#pragma once
// The waits of the user-interface thread: on precise timers, never by polling.
#include <cstdint>

namespace sonvedra {

// Waits longer than `ms` (at least ms + 1). With `pump`, the user interface keeps handling
// its events meanwhile; without, the thread sleeps.
void DelayMs(uint32_t ms, bool pump);

// Waits at least `ms` while the user interface keeps handling its events; returns at once
// when AppClosing is raised (also while waiting). A wait of 0 handles the waiting events once.
void WaitMs(uint32_t ms);

} // namespace sonvedra
