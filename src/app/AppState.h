#pragma once
// Application-wide state of the run: the traffic counters that the transmission service and
// the main window share, and the closing flag every wait and send looks at. Touched on the UI
// thread only. State with one owner lives with it (the log's limit and the settings file in
// the main window, the bulk run's states in TBulkRun).
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sonvedra {

// Raised once when the main window is asked to close, never lowered during a run. Raising it
// also ends every running wait at once (WaitMs), which is why it is not a plain bool.
class TAppClosingFlag {
public:
    explicit operator bool() const noexcept { return raised_; }
    void Raise();
    // A new run in the same process (tests build several main windows one after another).
    void Lower() noexcept { raised_ = false; }

    // Called once by the next Raise(); a wait registers here to be ended at once.
    using Listener = std::function<void()>;
    int AddListener(Listener listener);
    void RemoveListener(int id) noexcept;

private:
    bool raised_ = false;
    int nextId_ = 0;
    std::vector<std::pair<int, Listener>> listeners_;
};

extern int32_t MidiIn1Count; // events received on MIDI In 1
extern int32_t MidiIn2Count; // events received on MIDI In 2
extern int32_t MidiOutCount; // messages sent to MIDI Out (transmissions and echoes)
extern TAppClosingFlag AppClosing;

// Counters are signed 32-bit: past 2^31 - 1 events the screen shows them negative, and they
// wrap back to 0 after 2^32.
inline void CountOne(int32_t& counter) noexcept {
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

// Every value back to its start value, AppClosing lowered (a new run in the same process).
void ResetAppState();

} // namespace sonvedra
