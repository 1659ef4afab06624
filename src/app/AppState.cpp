/*
 * Defines the run's shared counters and the closing flag, which calls its listeners on the first
 * Raise() and ignores further ones until Lower().
 */
#include "app/AppState.h"

#include <vector>

namespace sonvedra {

int32_t MidiIn1Count = 0;
int32_t MidiIn2Count = 0;
int32_t MidiOutCount = 0;
TAppClosingFlag AppClosing;

void TAppClosingFlag::Raise() {
    if (raised_) return;
    raised_ = true;
    // A listener may remove itself (its wait ends), so walk a copy.
    const auto listeners = listeners_;
    // A listener that an earlier one removes during this walk is still called, from the copy.
    for (const auto& [id, listener] : listeners)
        if (listener) listener();
}

int TAppClosingFlag::AddListener(Listener listener) {
    const int id = ++nextId_;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void TAppClosingFlag::RemoveListener(int id) noexcept {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ResetAppState() {
    MidiIn1Count = 0;
    MidiIn2Count = 0;
    MidiOutCount = 0;
    // Listeners stay registered and ids keep counting up; only the flag itself is reset.
    AppClosing.Lower();
}

} // namespace sonvedra
