/*
 * Wraps a DeviceService over one ScriptBackend so that tests can script failures, count calls and
 * wait for traffic to settle. A call first asks the shared ScriptFailures, by name, whether it
 * must fail, and only then goes on to the service. Opening a device puts a relay between the
 * service and the caller's callback; the relays keep count of input buffers still queued and long
 * output blocks not yet done. The test-side methods talk to the backend directly, and waits that
 * run out are reported as GoogleTest failures. ScopedService installs a service for the length of
 * a scope and then puts the former one back.
 */
#include "ScriptService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ScriptBackend.h"
#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"

namespace sonvedra::testing {

using namespace platform;

namespace {
// Keeps a stuck test from hanging for good. The failure texts below name 10 s, so change them
// together.
constexpr auto WaitLimit = std::chrono::seconds(10);
}

// Every call is counted and may be made to fail; the rest is a DeviceService over one
// ScriptBackend. The backend also answers Fail("OpenInput" / "OpenOutput" / "Send"), which
// fail inside the service, as a real backend would. A failed midiInGetNumDevs or
// midiOutGetNumDevs reports no device.
struct ScriptService::Impl {
    // Stands between the service and the caller's callback to see what comes back.
    struct Relay {
        Impl* owner = nullptr;
        // May be null; RelayCallback then only keeps the counts.
        DriverCallbackProc callback = nullptr;
        DWORD_PTR instance = 0;
        bool input = false;
        uint32_t device = 0;
        // Buffers taken by the service and not yet returned. Atomic because callbacks lower it
        // without the mutex while midiInAddBuffer raises it.
        std::atomic<int> queuedBuffers{0};
    };

    static void RelayCallback(void* handle, uint32_t msg, DWORD_PTR instance, DWORD_PTR p1,
                              DWORD_PTR p2) {
        auto* relay = reinterpret_cast<Relay*>(instance);
        // Lowered before the caller hears of it, so a callback that adds the buffer again at once
        // does not have it counted twice.
        if (msg == MM_MIM_LONGDATA || msg == MM_MIM_LONGERROR) relay->queuedBuffers.fetch_sub(1);
        if (relay->callback) relay->callback(handle, msg, relay->instance, p1, p2);
        // Comes after the caller's callback, so when WaitOutputIdle returns, the caller has
        // already handled the block.
        if (msg == MM_MOM_DONE) relay->owner->BlockDone();
    }

    // Takes back one count from midiOutLongMsg, either when the block is done or when the service
    // refused it.
    void BlockDone() {
        std::lock_guard lock(mutex);
        --blocksOutstanding;
        outputIdle.notify_all();
    }

    // The pointer is used after the lock is gone, so it holds only until Forget drops the handle.
    // An unknown handle gives null.
    Relay* FindRelay(const void* handle) {
        std::lock_guard lock(mutex);
        auto it = relays.find(handle);
        return it == relays.end() ? nullptr : it->second.get();
    }

    // Opens a device with RelayCallback in place of the caller's callback. The open function
    // receives the relay's address as its instance value, which is how RelayCallback finds the
    // caller's own callback and instance again.
    template <class Handle, class Open>
    MMRESULT OpenRelayed(bool input, Handle* handle, uint32_t device, DriverCallbackProc callback,
                         DWORD_PTR instance, Open&& open) {
        // On the heap so that its address, which the service keeps, stays the same when ownership
        // moves into the map.
        auto relay = std::make_unique<Relay>();
        relay->owner = this;
        relay->callback = callback;
        relay->instance = instance;
        relay->input = input;
        relay->device = device;
        const MMRESULT result = open(RelayCallback, reinterpret_cast<DWORD_PTR>(relay.get()));
        // The handle is read only after success, when the service has filled it in. After a failed
        // open the relay is destroyed on return.
        if (result == MMSYSERR_NOERROR && handle) {
            std::lock_guard lock(mutex);
            relays[*handle] = std::move(relay);
        }
        return result;
    }

    // Only for a handle that has been closed with success: until then the service may still call
    // into the relay.
    void Forget(const void* handle) {
        std::lock_guard lock(mutex);
        relays.erase(handle);
    }

    // Shared with the backend, so one script and one set of counts serve the service calls and the
    // backend's own.
    std::shared_ptr<ScriptFailures> failures = std::make_shared<ScriptFailures>();
    ScriptBackend* backend = nullptr; // owned by the service

    // Guards the counts, overrides, relays and due times below. It is not held while calling into
    // the service, because a callback made from there may need it in BlockDone.
    mutable std::mutex mutex;
    std::condition_variable outputIdle;
    int blocksOutstanding = 0;
    // Overrides by device number, laid over the real caps in midiOutGetDevCaps; a device without
    // an entry keeps what the service reports.
    std::map<uint32_t, uint16_t> technology;
    std::map<uint32_t, uint32_t> support;
    std::unordered_map<const void*, std::unique_ptr<Relay>> relays;
    // The due time of each midiOutShortMsgAt call in call order, for all devices together.
    std::vector<std::chrono::steady_clock::time_point> dueTimes;

    std::unique_ptr<DeviceService> service; // last: gone before the relays it calls
};

ScriptService::ScriptService(std::vector<std::string> inputNames,
                             std::vector<std::string> outputNames)
    : d(std::make_unique<Impl>()) {
    auto backend =
        std::make_unique<ScriptBackend>(std::move(inputNames), std::move(outputNames), d->failures);
    // Taken before ownership moves on; moving the unique_ptr does not move the backend itself.
    d->backend = backend.get();
    std::vector<std::unique_ptr<MidiBackend>> backends;
    backends.push_back(std::move(backend));
    d->service = std::make_unique<DeviceService>(std::move(backends));
}

// Ends the service while the rest of Impl is still whole, so a callback during shutdown finds its
// relay and the mutex.
ScriptService::~ScriptService() { d->service.reset(); }

// The name is matched as text and not checked: a misspelt one is stored but fails nothing.
void ScriptService::Fail(std::string_view call, MMRESULT code, int times) {
    d->failures->Set(call, code, times);
}

void ScriptService::ClearFailures() { d->failures->Clear(); }

void ScriptService::SetOutputTechnology(uint32_t outputDevice, uint16_t technology) {
    std::lock_guard lock(d->mutex);
    d->technology[outputDevice] = technology;
}

void ScriptService::SetOutputSupport(uint32_t outputDevice, uint32_t support) {
    std::lock_guard lock(d->mutex);
    d->support[outputDevice] = support;
}

// The device number goes to the backend as a port index: Unplug(true, 1) makes the input with key
// "i1" absent. A number past the list does nothing.
void ScriptService::Unplug(bool input, uint32_t device) {
    d->backend->SetPresent(input, device, false);
}

// Returns before delivery, which happens on the backend's thread; call WaitInjected before
// checking the outcome.
void ScriptService::Inject(uint32_t inputDevice, std::vector<uint8_t> bytes) {
    d->backend->Inject(inputDevice, std::move(bytes));
}

// An input that was not closed in the meantime still has its sink and delivers again without a new
// open.
void ScriptService::Plug(bool input, uint32_t device) {
    d->backend->SetPresent(input, device, true);
}

void ScriptService::InjectLoss(uint32_t inputDevice, uint32_t count) {
    d->backend->InjectLoss(inputDevice, count);
}

void ScriptService::WaitInjected() {
    if (!d->backend->WaitInjected(WaitLimit))
        ADD_FAILURE() << "injected input was not delivered within 10 s";
}

std::vector<std::vector<uint8_t>> ScriptService::Sent(uint32_t outputDevice) const {
    // Messages given with a due time reach the backend at that moment, from the service's
    // sender: once the last moment has passed, wait for the sender to have handed them on.
    std::chrono::steady_clock::time_point lastDue{};
    {
        // Copies out only the latest moment, so the lock is free during the sleep. The list covers
        // all devices, so a later message to another output is waited for too.
        std::lock_guard lock(d->mutex);
        for (const auto& due : d->dueTimes)
            lastDue = std::max(lastDue, due);
    }
    // With no timed message lastDue is still the clock's epoch, and the record is read at once.
    if (lastDue > std::chrono::steady_clock::time_point{}) {
        std::this_thread::sleep_until(lastDue);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        // Ends when two reads 5 ms apart agree: sizes 3, 5, 5 stop at the third read. SIZE_MAX
        // matches no real size, so the first read cannot end the loop, and the limit of 500 ms
        // ends it if blocks keep coming.
        for (std::size_t seen = SIZE_MAX;;) {
            const std::size_t now = d->backend->Sent(outputDevice).size();
            if (now == seen || std::chrono::steady_clock::now() > limit) break;
            seen = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return d->backend->Sent(outputDevice);
}

std::vector<std::chrono::steady_clock::time_point>
ScriptService::SentTimes(uint32_t outputDevice) const {
    // Does not wait for due times as Sent does, so call Sent first when messages were timed.
    return d->backend->SentTimes(outputDevice);
}

std::vector<std::chrono::steady_clock::time_point> ScriptService::DueTimes() const {
    std::lock_guard lock(d->mutex);
    // Not split by device, and a message the service refused is in it too, so an entry pairs with
    // SentTimes only when one output was used and all its messages were timed and sent.
    return d->dueTimes;
}

// Dropping the due times also spares the next Sent a wait for old moments. A message still waiting
// for its time is recorded after the clear, so let timed ones leave first.
void ScriptService::ClearSent() {
    d->backend->ClearSent();
    std::lock_guard lock(d->mutex);
    d->dueTimes.clear();
}

void ScriptService::WaitOutputIdle() {
    std::unique_lock lock(d->mutex);
    // The lock is held again when the wait ends, so the number in the failure text is read under
    // it.
    if (!d->outputIdle.wait_for(lock, WaitLimit, [this] { return d->blocksOutstanding <= 0; }))
        ADD_FAILURE() << d->blocksOutstanding << " long block(s) not completed within 10 s";
}

std::size_t ScriptService::QueuedInputBuffers(uint32_t inputDevice) const {
    std::lock_guard lock(d->mutex);
    int queued = 0;
    for (const auto& [handle, relay] : d->relays)
        if (relay->input && relay->device == inputDevice) queued += relay->queuedBuffers.load();
    // A negative sum would turn into a huge size_t, so it is cut to 0.
    return std::size_t(std::max(queued, 0));
}

int ScriptService::CallCount(std::string_view call) const { return d->failures->Count(call); }

// ---- MidiService ----

uint32_t ScriptService::midiInGetNumDevs() {
    if (d->failures->Take("midiInGetNumDevs")) return 0;
    return d->service->midiInGetNumDevs();
}

MMRESULT ScriptService::midiInGetDevCaps(uint32_t uDeviceID, MIDIINCAPS* caps) {
    if (MMRESULT failed = d->failures->Take("midiInGetDevCaps")) return failed;
    return d->service->midiInGetDevCaps(uDeviceID, caps);
}

MMRESULT ScriptService::midiInGetErrorText(MMRESULT code, std::string* text) {
    if (MMRESULT failed = d->failures->Take("midiInGetErrorText")) return failed;
    return d->service->midiInGetErrorText(code, text);
}

MMRESULT ScriptService::midiInOpen(HMIDIIN* handle, uint32_t uDeviceID, DriverCallbackProc callback,
                                   DWORD_PTR instance, uint32_t flags) {
    if (MMRESULT failed = d->failures->Take("midiInOpen")) return failed;
    // The lambda captures by reference, which is fine because OpenRelayed runs it before returning
    // and does not keep it.
    return d->OpenRelayed(true, handle, uDeviceID, callback, instance,
                          [&](DriverCallbackProc relay, DWORD_PTR relayInstance) {
                              return d->service->midiInOpen(handle, uDeviceID, relay, relayInstance,
                                                            flags);
                          });
}

MMRESULT ScriptService::midiInClose(HMIDIIN handle) {
    if (MMRESULT failed = d->failures->Take("midiInClose")) return failed;
    const MMRESULT result = d->service->midiInClose(handle);
    // The relay must last through the close, during which the service may still call back. A
    // refused close leaves it in place, as the device is still open.
    if (result == MMSYSERR_NOERROR) d->Forget(handle);
    return result;
}

MMRESULT ScriptService::midiInPrepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    if (MMRESULT failed = d->failures->Take("midiInPrepareHeader")) return failed;
    return d->service->midiInPrepareHeader(handle, hdr, cbHdr);
}

MMRESULT ScriptService::midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    // A scripted failure returns before the service sees the header, so it stays prepared and the
    // caller has to try again.
    if (MMRESULT failed = d->failures->Take("midiInUnprepareHeader")) return failed;
    return d->service->midiInUnprepareHeader(handle, hdr, cbHdr);
}

MMRESULT ScriptService::midiInAddBuffer(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    if (MMRESULT failed = d->failures->Take("midiInAddBuffer")) return failed;
    // Counted before the service has it: running input may return it at once.
    Impl::Relay* relay = d->FindRelay(handle);
    // Null for a handle not opened here; the service then decides on the call and nothing is
    // counted.
    if (relay) relay->queuedBuffers.fetch_add(1);
    const MMRESULT result = d->service->midiInAddBuffer(handle, hdr, cbHdr);
    // A refused buffer will not come back through the callback, so its count is undone here.
    if (result != MMSYSERR_NOERROR && relay) relay->queuedBuffers.fetch_sub(1);
    return result;
}

MMRESULT ScriptService::midiInStart(HMIDIIN handle) {
    if (MMRESULT failed = d->failures->Take("midiInStart")) return failed;
    return d->service->midiInStart(handle);
}

MMRESULT ScriptService::midiInStop(HMIDIIN handle) {
    if (MMRESULT failed = d->failures->Take("midiInStop")) return failed;
    return d->service->midiInStop(handle);
}

MMRESULT ScriptService::midiInReset(HMIDIIN handle) {
    if (MMRESULT failed = d->failures->Take("midiInReset")) return failed;
    // Buffers that come back because of this are counted off by RelayCallback, not here.
    return d->service->midiInReset(handle);
}

uint32_t ScriptService::midiOutGetNumDevs() {
    if (d->failures->Take("midiOutGetNumDevs")) return 0;
    return d->service->midiOutGetNumDevs();
}

MMRESULT ScriptService::midiOutGetDevCaps(uint32_t uDeviceID, MIDIOUTCAPS* caps) {
    if (MMRESULT failed = d->failures->Take("midiOutGetDevCaps")) return failed;
    const MMRESULT result = d->service->midiOutGetDevCaps(uDeviceID, caps);
    // The mapper keeps its real caps, even if an override was set under that number.
    if (result != MMSYSERR_NOERROR || uDeviceID == MIDI_MAPPER) return result;
    std::lock_guard lock(d->mutex);
    // Each field is replaced on its own: setting only the technology leaves the reported support
    // as it was.
    if (auto it = d->technology.find(uDeviceID); it != d->technology.end())
        caps->wTechnology = it->second;
    if (auto it = d->support.find(uDeviceID); it != d->support.end()) caps->dwSupport = it->second;
    return result;
}

MMRESULT ScriptService::midiOutGetErrorText(MMRESULT code, std::string* text) {
    if (MMRESULT failed = d->failures->Take("midiOutGetErrorText")) return failed;
    return d->service->midiOutGetErrorText(code, text);
}

MMRESULT ScriptService::midiOutOpen(HMIDIOUT* handle, uint32_t uDeviceID,
                                    DriverCallbackProc callback, DWORD_PTR instance,
                                    uint32_t flags) {
    if (MMRESULT failed = d->failures->Take("midiOutOpen")) return failed;
    return d->OpenRelayed(false, handle, uDeviceID, callback, instance,
                          [&](DriverCallbackProc relay, DWORD_PTR relayInstance) {
                              return d->service->midiOutOpen(handle, uDeviceID, relay,
                                                             relayInstance, flags);
                          });
}

MMRESULT ScriptService::midiOutClose(HMIDIOUT handle) {
    if (MMRESULT failed = d->failures->Take("midiOutClose")) return failed;
    const MMRESULT result = d->service->midiOutClose(handle);
    // As for inputs, the relay goes only after the service has let go of the device.
    if (result == MMSYSERR_NOERROR) d->Forget(handle);
    return result;
}

MMRESULT ScriptService::midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    if (MMRESULT failed = d->failures->Take("midiOutPrepareHeader")) return failed;
    return d->service->midiOutPrepareHeader(handle, hdr, cbHdr);
}

MMRESULT ScriptService::midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    if (MMRESULT failed = d->failures->Take("midiOutUnprepareHeader")) return failed;
    return d->service->midiOutUnprepareHeader(handle, hdr, cbHdr);
}

MMRESULT ScriptService::midiOutShortMsg(HMIDIOUT handle, uint32_t dwMsg) {
    if (MMRESULT failed = d->failures->Take("midiOutShortMsg")) return failed;
    return d->service->midiOutShortMsg(handle, dwMsg);
}

MMRESULT ScriptService::midiOutShortMsgAt(HMIDIOUT handle, uint32_t dwMsg,
                                          std::chrono::steady_clock::time_point due) {
    // Uses the plain call's name, so one script and one count cover both forms: one plain and one
    // timed message make CallCount("midiOutShortMsg") 2.
    if (MMRESULT failed = d->failures->Take("midiOutShortMsg")) return failed;
    {
        std::lock_guard lock(d->mutex);
        // Noted before the service has the message, so a Sent from another thread already knows to
        // wait for it. It stays in the list even if the service refuses the message.
        d->dueTimes.push_back(due);
    }
    return d->service->midiOutShortMsgAt(handle, dwMsg, due);
}

MMRESULT ScriptService::midiOutLongMsg(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    if (MMRESULT failed = d->failures->Take("midiOutLongMsg")) return failed;
    {
        // Counted before the service has it: the block may complete at once.
        std::lock_guard lock(d->mutex);
        ++d->blocksOutstanding;
    }
    const MMRESULT result = d->service->midiOutLongMsg(handle, hdr, cbHdr);
    // No MM_MOM_DONE follows for a refused block, and without this WaitOutputIdle would run into
    // its limit.
    if (result != MMSYSERR_NOERROR) d->BlockDone();
    return result;
}

MMRESULT ScriptService::midiOutWithdraw(HMIDIOUT handle,
                                        std::chrono::steady_clock::time_point after,
                                        std::chrono::steady_clock::time_point* lastLeft) {
    if (MMRESULT failed = d->failures->Take("midiOutWithdraw")) return failed;
    // The due times of withdrawn messages stay in the list, so Sent still sleeps until the latest
    // of them.
    return d->service->midiOutWithdraw(handle, after, lastLeft);
}

MMRESULT ScriptService::midiOutReset(HMIDIOUT handle) {
    if (MMRESULT failed = d->failures->Take("midiOutReset")) return failed;
    // Outstanding blocks are not zeroed here; each is counted off when its MM_MOM_DONE arrives.
    return d->service->midiOutReset(handle);
}

MMRESULT ScriptService::midiOutGetVolume(uint32_t uDeviceID, uint32_t* volume) {
    if (MMRESULT failed = d->failures->Take("midiOutGetVolume")) return failed;
    return d->service->midiOutGetVolume(uDeviceID, volume);
}

MMRESULT ScriptService::midiOutSetVolume(uint32_t uDeviceID, uint32_t volume) {
    if (MMRESULT failed = d->failures->Take("midiOutSetVolume")) return failed;
    return d->service->midiOutSetVolume(uDeviceID, volume);
}

MMRESULT ScriptService::midiOutCachePatches(HMIDIOUT handle, uint32_t bank, uint16_t* patches,
                                            uint32_t flags) {
    if (MMRESULT failed = d->failures->Take("midiOutCachePatches")) return failed;
    return d->service->midiOutCachePatches(handle, bank, patches, flags);
}

MMRESULT ScriptService::midiOutCacheDrumPatches(HMIDIOUT handle, uint32_t patch, uint16_t* keys,
                                                uint32_t flags) {
    if (MMRESULT failed = d->failures->Take("midiOutCacheDrumPatches")) return failed;
    return d->service->midiOutCacheDrumPatches(handle, patch, keys, flags);
}

MMRESULT ScriptService::midiOutMessage(uint32_t uDeviceID, uint32_t msg, DWORD_PTR dw1,
                                       DWORD_PTR dw2) {
    if (MMRESULT failed = d->failures->Take("midiOutMessage")) return failed;
    return d->service->midiOutMessage(uDeviceID, msg, dw1, dw2);
}

// ---- ScopedService ----

ScopedService::ScopedService(std::unique_ptr<platform::MidiService> service)
    : previous_(platform::InstallService(std::move(service))) {}

// Scopes must nest, the last one made ending first; otherwise a service is put back out of turn
// over one still in use.
ScopedService::~ScopedService() { platform::InstallService(std::move(previous_)); }

} // namespace sonvedra::testing
