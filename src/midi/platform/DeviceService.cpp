/*
 * Turns numbered MIDI devices into open ports behind opaque handles and routes each call on a
 * handle to its port. An open passes the argument checks, reserves its device in the table, lets
 * the backend open its side and ends with the port in a handle map; later calls look the port up
 * there and run under that port's own lock. The device state is split between tableMutex for the
 * lists, portsMutex for the maps and the handle counter, and api in each port. This code never
 * holds the table and map locks together, nor either one while a backend opens a port. A watcher
 * thread polls open ports until the destructor joins it.
 */
#include "DeviceService.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

#include "DeviceInputPort.h"
#include "DeviceOutputPort.h"
#include "DevicePort.h"
#include "DeviceTable.h"
#include "System.h"
#include "midi/MidiCons.h"

namespace sonvedra::platform {

namespace {

constexpr uint32_t DriverVersion = 0x0100;
// How often open devices are asked whether they are still there.
constexpr auto WatchPeriod = std::chrono::milliseconds(200);
constexpr const char* MapperName = "MIDI Mapper";

// Our own wording for every code the layer can hand out.
const char* ErrorText(MMRESULT code) {
    // Codes 0 to 21 and 64 to 71 have a text. The gap between them and everything above fall to
    // the default: 22 or 100 gives null, which GetErrorText turns into MMSYSERR_BADERRNUM.
    switch (code) {
    case 0: return "The operation succeeded.";
    case 1: return "The MIDI service failed for an unknown reason.";
    case 2: return "There is no MIDI device with this number, or it is no longer available.";
    case 3: return "The device driver is disabled.";
    case 4: return "The device is already in use.";
    case 5: return "This is not the handle of an open device.";
    case 6: return "The device has no driver.";
    case 7: return "There is not enough memory for this operation.";
    case 8: return "The device does not offer this function.";
    case 9: return "This error number has no meaning.";
    case 10: return "A flag given to the call is not allowed.";
    case 11: return "A pointer, size or value given to the call is not valid.";
    case 12: return "The handle is being used by another thread.";
    case 13: return "The given alias is unknown.";
    case 14: return "The device configuration could not be read.";
    case 15: return "A configuration key is missing.";
    case 16: return "The configuration could not be read.";
    case 17: return "The configuration could not be written.";
    case 18: return "A configuration entry could not be removed.";
    case 19: return "A configuration value is missing.";
    case 20: return "The driver does not report its events.";
    case 21: return "More data is waiting to be read.";
    case 64: return "The buffer header has not been prepared for this device.";
    case 65: return "Buffers are still queued with the device.";
    case 66: return "No MIDI map is set up.";
    case 67: return "The device is still busy with earlier data.";
    case 68: return "There is no MIDI device to open.";
    case 69: return "The MIDI set-up is missing or damaged.";
    case 70: return "A message without a status byte was sent in a mode that forbids it.";
    case 71: return "The driver asked to stop sending.";
    default: return nullptr;
    }
}

// The null check comes first, so an unknown code with a null text gives MMSYSERR_INVALPARAM. On
// either failure the caller's string keeps its old content.
MMRESULT GetErrorText(MMRESULT code, std::string* text) {
    if (!text) return MMSYSERR_INVALPARAM;
    const char* found = ErrorText(code);
    if (!found) return MMSYSERR_BADERRNUM;
    *text = found;
    return MMSYSERR_NOERROR;
}

// Runs `call` on an open port under its lock; a handle that is not one of ours, or that has
// been closed, is refused.
template <class Port, class Call>
MMRESULT OnOpenPort(const std::shared_ptr<Port>& port, Call&& call) {
    if (!port) return MMSYSERR_INVALHANDLE;
    // The closed flag is read only under the lock. A thread that found the port just before
    // another one closed it waits here, then sees the flag and is refused instead of working on a
    // shut port.
    std::lock_guard lock(port->api);
    if (port->closed) return MMSYSERR_INVALHANDLE;
    return call(*port);
}

// Allocation failures inside an open become a code, as the platform would report them.
template <class Open> MMRESULT OpenResult(Open&& open) {
    // By the time a catch block runs, the locals of `open` have been unwound, so a device reserved
    // inside it has already been given back when the code is returned.
    try {
        return open();
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}

// What a backend's open gave: a port without a failure, or the failure.
template <class BackendPort>
MMRESULT OpenedPort(MMRESULT opened, const std::unique_ptr<BackendPort>& port) {
    // A backend that reports success but leaves the pointer null becomes MMSYSERR_ERROR, so
    // callers can use the port after MMSYSERR_NOERROR without a check of their own. A real failure
    // code passes through unchanged.
    return opened == MMSYSERR_NOERROR && !port ? MMSYSERR_ERROR : opened;
}

// One direction's open ports, by handle.
template <class Port> using PortMap = std::unordered_map<const void*, std::shared_ptr<Port>>;

} // namespace

struct DeviceService::Impl {
    // Table entries store an index into this vector, so its order and size must stay as they are
    // once the first Refresh has run.
    std::vector<std::unique_ptr<MidiBackend>> backends;

    // Guards both lists, including the present and open flags of their entries. Pointers obtained
    // from Find are used only while it is held.
    std::mutex tableMutex;
    DeviceTable inputs, outputs;

    // Handles are numbers never given twice, so that a stale handle can never reach a
    // device opened later.
    std::mutex portsMutex;
    uintptr_t lastHandle = 0;
    PortMap<DeviceInputPort> inputPorts;
    PortMap<DeviceOutputPort> outputPorts;

    // Steps by 0x10 from zero: the first handle is 0x10, the second 0x20, so none is null. Inputs
    // and outputs share the counter and thus never share a value. It takes portsMutex itself and
    // must not be called with that lock held.
    void* NewHandle() {
        std::lock_guard lock(portsMutex);
        lastHandle += 0x10;
        return reinterpret_cast<void*>(lastHandle);
    }

    DeviceTable& Table(bool input) { return input ? inputs : outputs; }

    // Under tableMutex.
    void Refresh(bool input) {
        DeviceTable& table = Table(input);
        for (std::size_t i = 0; i < backends.size(); ++i) {
            // Filled completely before Merge sees it, so a listing that throws halfway cannot mark
            // ports as absent.
            std::vector<BackendPort> ports;
            try {
                ports = input ? backends[i]->Inputs() : backends[i]->Outputs();
            } catch (...) {
                continue; // a backend that cannot list now keeps its entries as they were
            }
            table.Merge(i, ports);
        }
    }

    // Asks the backends anew on each call, then counts all entries, including ports that have
    // gone. With three devices of which one was unplugged the answer is still 3, as the numbers of
    // the others must not shift.
    uint32_t Count(bool input) {
        std::lock_guard lock(tableMutex);
        Refresh(input);
        return Table(input).Count();
    }

    // Under tableMutex: the entry to open and the backend's current key for its port. A port
    // that has gone is never replaced by another one.
    MMRESULT Locate(bool input, uint32_t device, DeviceEntry*& entry, std::string& key) {
        entry = Table(input).Find(device);
        if (!entry) return MMSYSERR_BADDEVICEID;
        // Tested before the backend is asked, so a second open of the same device is refused
        // without a new listing.
        if (entry->open) return MMSYSERR_ALLOCATED;
        MidiBackend& backend = *backends[entry->backend];
        // Lists the ports again rather than relying on the last count, because the key may have
        // changed or the port may have gone since then. The result also updates `present`, which
        // the capability calls read.
        const std::vector<BackendPort> ports = input ? backend.Inputs() : backend.Outputs();
        entry->present = FindPortKey(ports, entry->portName, key);
        return entry->present ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
    }

    // The mapper is output device 0 as it is now.
    MMRESULT MapDevice(bool input, uint32_t& device) {
        // Rewrites `device` in place, so the reservation, the port and the later release all use
        // the real number. With two outputs, opening MIDI_MAPPER becomes an open of device 0, and
        // a further open of 0 then gives MMSYSERR_ALLOCATED. An input number is left alone and is
        // judged by Locate.
        if (input || device != MIDI_MAPPER) return MMSYSERR_NOERROR;
        std::lock_guard lock(tableMutex);
        if (outputs.Count() == 0) return MIDIERR_NODEVICE;
        device = 0;
        return MMSYSERR_NOERROR;
    }

    // Takes the device for an open, under the table's lock; the backend's open (which may wait
    // for its server) then runs without it, so that other calls are not held up meanwhile.
    MMRESULT Reserve(bool input, uint32_t device, std::size_t& backend, std::string& key) {
        std::lock_guard lock(tableMutex);
        DeviceEntry* entry = nullptr;
        if (MMRESULT located = Locate(input, device, entry, key)) return located;
        // Set under the same lock as the check in Locate, so of two threads opening one device
        // only one gets past it. If the listing threw, this line was not reached and there is
        // nothing to undo.
        entry->open = true;
        backend = entry->backend;
        return MMSYSERR_NOERROR;
    }

    // Gives a reserved device back unless the open succeeded.
    struct Reservation {
        Impl& impl;
        bool input;
        uint32_t device;
        bool kept = false;
        void Keep() { kept = true; }
        // Runs on an error return as well as on an exception, so a failed open cannot leave the
        // device marked as taken. It locks tableMutex through Released, so that lock must be free
        // when the scope ends.
        ~Reservation() {
            if (!kept) impl.Released(input, device);
        }
    };

    // What every open shares: the arguments checked, the device reserved while `open` opens
    // the backend's port and makes ours with a new handle, the port listed, the client told.
    // open(backend, key, device, handleId, port) returns what the backend's open gave.
    template <class Handle, class Port, class Open>
    MMRESULT OpenPort(Handle* handle, bool input, uint32_t device, uint32_t flags, uint32_t openMsg,
                      PortMap<Port>& ports, Open&& open) {
        if (!handle) return MMSYSERR_INVALPARAM;
        *handle = nullptr;
        // The caller's handle is already null here, so this refusal and every later failure leave
        // it null.
        if (flags != CALLBACK_FUNCTION && flags != 0) return MMSYSERR_INVALFLAG;
        std::shared_ptr<Port> port;
        void* handleId = nullptr;
        const MMRESULT result = OpenResult([&] {
            if (MMRESULT mapped = MapDevice(input, device)) return mapped;
            std::size_t backend = 0;
            std::string key;
            if (MMRESULT reserved = Reserve(input, device, backend, key)) return reserved;
            // Made only after Reserve succeeded. Made earlier, its destructor would clear the open
            // mark of a device that another caller holds.
            Reservation reservation{*this, input, device};
            if (MMRESULT opened = open(*backends[backend], key, device, handleId, port))
                return opened;
            // Declared after the reservation and therefore released before it. If emplace throws,
            // portsMutex is free again by the time the reservation's destructor takes tableMutex.
            std::lock_guard lock(portsMutex);
            ports.emplace(handleId, port);
            reservation.Keep();
            return MMSYSERR_NOERROR;
        });
        if (result != MMSYSERR_NOERROR) return result;
        {
            // The port is already in the map, so a lookup of its handle during the notification
            // finds it. portsMutex has been released by now, which keeps lookups of other ports
            // running while the client's callback is busy.
            std::lock_guard api(port->api);
            port->Notify(openMsg);
        }
        *handle = static_cast<Handle>(handleId);
        return MMSYSERR_NOERROR;
    }

    // Closes an open port through `close`, which tells the client, and lets its device go.
    template <class Port, class Close>
    MMRESULT ClosePort(PortMap<Port>& ports, const void* handle, bool input, Close&& close) {
        // This shared pointer keeps the port alive after it is erased from the map, so its device
        // number can still be read below. For an unknown handle it is null, and OnOpenPort then
        // returns before anything is dereferenced.
        auto port = Find(ports, handle);
        const MMRESULT result = OnOpenPort(port, close);
        // A refused close ends here, with the port still listed and its device still taken, so the
        // client can go on using the handle and try again.
        if (result != MMSYSERR_NOERROR) return result;
        {
            std::lock_guard lock(portsMutex);
            ports.erase(handle);
        }
        Released(input, port->device);
        return MMSYSERR_NOERROR;
    }

    // Returns a shared pointer, not a reference into the map: the port stays valid for the caller
    // even if another thread closes and erases it right after the lock is released.
    template <class Port> std::shared_ptr<Port> Find(PortMap<Port>& ports, const void* handle) {
        std::lock_guard lock(portsMutex);
        auto it = ports.find(handle);
        return it == ports.end() ? nullptr : it->second;
    }

    std::shared_ptr<DeviceInputPort> FindInput(HMIDIIN handle) { return Find(inputPorts, handle); }

    std::shared_ptr<DeviceOutputPort> FindOutput(HMIDIOUT handle) {
        return Find(outputPorts, handle);
    }

    // Works from the list as last refreshed and accepts ports that have gone. With two outputs
    // listed, 0, 1 and MIDI_MAPPER are valid and 2 is not.
    bool ValidOutputNumber(uint32_t device) {
        std::lock_guard lock(tableMutex);
        return device == MIDI_MAPPER || device < outputs.Count();
    }

    // Clears only the open mark; whether the port is still present is left to the next listing. It
    // takes tableMutex, so callers must not hold it.
    void Released(bool input, uint32_t device) {
        std::lock_guard lock(tableMutex);
        if (DeviceEntry* entry = Table(input).Find(device)) entry->open = false;
    }

    // Asks every open device now and then whether it is still there, so that a device that
    // goes away is reported even while nothing is sent or received.
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchStopping = false;
    std::thread watcher;

    void WatchLoop() {
        NameThisThread("sv-watch");
        std::unique_lock lock(watchMutex);
        // wait_for gives false when the period runs out, which leads to a check, and true once
        // stopping is set, which ends the loop. The condition is tested before sleeping, so a stop
        // requested during a check takes effect at once.
        while (!watchWake.wait_for(lock, WatchPeriod, [this] { return watchStopping; })) {
            lock.unlock();
            CheckOpenPorts();
            lock.lock();
        }
    }

    void CheckOpenPorts() {
        std::vector<std::shared_ptr<DeviceInputPort>> ins;
        std::vector<std::shared_ptr<DeviceOutputPort>> outs;
        {
            // Copies the pointers so that the ports are asked without portsMutex, and a slow
            // answer does not hold up opens, closes or lookups. The copies keep the ports alive,
            // so CheckGone can also run on one that was closed a moment ago.
            std::lock_guard lock(portsMutex);
            for (auto& [handle, port] : inputPorts)
                ins.push_back(port);
            for (auto& [handle, port] : outputPorts)
                outs.push_back(port);
        }
        for (auto& port : ins) {
            std::lock_guard api(port->api);
            port->CheckGone();
        }
        for (auto& port : outs) {
            std::lock_guard api(port->api);
            port->CheckGone();
        }
    }

    void StopWatching() {
        {
            // Set under the mutex so that the change cannot fall between the watcher's test of the
            // flag and its going to sleep, where the notification would be missed and the stop
            // would wait for the period to end.
            std::lock_guard lock(watchMutex);
            watchStopping = true;
        }
        watchWake.notify_all();
        if (watcher.joinable()) watcher.join();
    }
};

DeviceService::DeviceService(std::vector<std::unique_ptr<MidiBackend>> backends)
    : d(std::make_unique<Impl>()) {
    d->backends = std::move(backends);
    // Refresh and Locate dereference every backend without a check, so null ones go out first.
    // This must precede the first Refresh, which stores indexes into the vector.
    std::erase(d->backends, nullptr);
    {
        std::lock_guard lock(d->tableMutex);
        d->Refresh(true);
        d->Refresh(false);
    }
    // Started last, when the lists are filled. The thread holds a plain pointer to Impl, so it has
    // to be joined before `d` is destroyed.
    d->watcher = std::thread([impl = d.get()] { impl->WatchLoop(); });
}

DeviceService::~DeviceService() {
    // Must come before portsMutex is taken: the watcher locks that mutex in each check, and
    // joining it while holding the lock could wait forever.
    d->StopWatching();
    // Devices still open are shut without callbacks; their backend ports go before the
    // backends themselves.
    std::lock_guard lock(d->portsMutex);
    for (auto& [handle, port] : d->inputPorts) {
        std::lock_guard api(port->api);
        port->Shutdown();
    }
    for (auto& [handle, port] : d->outputPorts) {
        std::lock_guard api(port->api);
        port->Shutdown();
    }
    d->inputPorts.clear();
    d->outputPorts.clear();
}

// ---- Input ----

uint32_t DeviceService::midiInGetNumDevs() { return d->Count(true); }

// Does not ask the backends: the answer reflects the last count, or the last attempt to open this
// device. An unknown number and a port that has gone get different codes, and `caps` is left
// untouched for both.
MMRESULT DeviceService::midiInGetDevCaps(uint32_t uDeviceID, MIDIINCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(d->tableMutex);
    const DeviceEntry* entry = d->inputs.Find(uDeviceID);
    if (!entry) return MMSYSERR_BADDEVICEID;
    if (!entry->present) return MIDIERR_NODEVICE; // gone at the last count; keeps its number
    *caps = MIDIINCAPS{};
    caps->vDriverVersion = DriverVersion;
    caps->szPname = entry->name;
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceService::midiInGetErrorText(MMRESULT code, std::string* text) {
    return GetErrorText(code, text);
}

MMRESULT DeviceService::midiInOpen(HMIDIIN* handle, uint32_t uDeviceID, DriverCallbackProc callback,
                                   DWORD_PTR instance, uint32_t flags) {
    // The port is the backend's sink: it exists before the backend's port.
    return d->OpenPort(
        handle, true, uDeviceID, flags, MM_MIM_OPEN, d->inputPorts,
        [&](MidiBackend& backend, const std::string& key, uint32_t device, void*& handleId,
            std::shared_ptr<DeviceInputPort>& port) {
            // Taken before the backend is asked because the port's constructor needs it. A failed
            // open uses the number up, which only leaves a gap in the sequence.
            handleId = d->NewHandle();
            port = std::make_shared<DeviceInputPort>(handleId, device, callback, instance);
            std::unique_ptr<BackendInput> input;
            const MMRESULT opened = OpenedPort(backend.OpenInput(key, *port, input), input);
            if (opened == MMSYSERR_NOERROR) port->backend = std::move(input);
            return opened;
        });
}

MMRESULT DeviceService::midiInClose(HMIDIIN handle) {
    return d->ClosePort(d->inputPorts, handle, true, [](DeviceInputPort& p) {
        // Refused before anything is shut, so the port and its queued buffers stay as they were.
        // Otherwise the port is shut first and the client told afterwards, all under the port's
        // lock.
        if (p.HasQueuedBuffers()) return MIDIERR_STILLPLAYING;
        p.Shutdown();
        p.Notify(MM_MIM_CLOSE);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DeviceService::midiInPrepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    // The header functions take no port. The handle serves to refuse closed or unknown devices and
    // to keep the call from overlapping others on the same port.
    return OnOpenPort(d->FindInput(handle),
                      [&](DeviceInputPort&) { return PrepareHeader(hdr, cbHdr); });
}

MMRESULT DeviceService::midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindInput(handle),
                      [&](DeviceInputPort&) { return UnprepareHeader(hdr, cbHdr); });
}

MMRESULT DeviceService::midiInAddBuffer(HMIDIIN handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindInput(handle),
                      [&](DeviceInputPort& p) { return p.AddBuffer(hdr, cbHdr); });
}

MMRESULT DeviceService::midiInStart(HMIDIIN handle) {
    return OnOpenPort(d->FindInput(handle), [](DeviceInputPort& p) { return p.Start(); });
}

MMRESULT DeviceService::midiInStop(HMIDIIN handle) {
    return OnOpenPort(d->FindInput(handle), [](DeviceInputPort& p) {
        p.Stop();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DeviceService::midiInReset(HMIDIIN handle) {
    return OnOpenPort(d->FindInput(handle), [](DeviceInputPort& p) {
        p.Reset();
        return MMSYSERR_NOERROR;
    });
}

// ---- Output ----

uint32_t DeviceService::midiOutGetNumDevs() { return d->Count(false); }

MMRESULT DeviceService::midiOutGetDevCaps(uint32_t uDeviceID, MIDIOUTCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(d->tableMutex);
    const DeviceEntry* entry = d->outputs.Find(uDeviceID);
    // The mapper has no table entry, so a null entry is accepted for MIDI_MAPPER alone. Its
    // capabilities are given even when no output is listed, whereas opening it then fails with
    // MIDIERR_NODEVICE.
    if (!entry && uDeviceID != MIDI_MAPPER) return MMSYSERR_BADDEVICEID;
    if (entry && !entry->present) return MIDIERR_NODEVICE; // gone at the last count
    *caps = MIDIOUTCAPS{};
    caps->vDriverVersion = DriverVersion;
    caps->szPname = entry ? entry->name : MapperName;
    caps->wTechnology = entry ? MOD_MIDIPORT : MOD_MAPPER;
    // One bit for each of the 16 MIDI channels, all set.
    caps->wChannelMask = 0xFFFF;
    return MMSYSERR_NOERROR;
}

MMRESULT DeviceService::midiOutGetErrorText(MMRESULT code, std::string* text) {
    return GetErrorText(code, text);
}

MMRESULT DeviceService::midiOutOpen(HMIDIOUT* handle, uint32_t uDeviceID,
                                    DriverCallbackProc callback, DWORD_PTR instance,
                                    uint32_t flags) {
    // The port starts its sender on the backend's port: it is made once that is open.
    return d->OpenPort(handle, false, uDeviceID, flags, MM_MOM_OPEN, d->outputPorts,
                       [&](MidiBackend& backend, const std::string& key, uint32_t device,
                           void*& handleId, std::shared_ptr<DeviceOutputPort>& port) {
                           std::unique_ptr<BackendOutput> output;
                           const MMRESULT opened =
                               OpenedPort(backend.OpenOutput(key, output), output);
                           // Returns before a handle is taken or a port made, so unlike an input a
                           // failed output open uses up no number.
                           if (opened != MMSYSERR_NOERROR) return opened;
                           handleId = d->NewHandle();
                           port = std::make_shared<DeviceOutputPort>(handleId, device, callback,
                                                                     instance, std::move(output));
                           return MMSYSERR_NOERROR;
                       });
}

MMRESULT DeviceService::midiOutClose(HMIDIOUT handle) {
    return d->ClosePort(d->outputPorts, handle, false, [](DeviceOutputPort& p) {
        // Any code other than zero stops the close: no MM_MOM_CLOSE is sent, and ClosePort keeps
        // the handle and the device.
        if (MMRESULT refused = p.Close()) return refused;
        p.Notify(MM_MOM_CLOSE);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DeviceService::midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindOutput(handle),
                      [&](DeviceOutputPort&) { return PrepareHeader(hdr, cbHdr); });
}

MMRESULT DeviceService::midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindOutput(handle),
                      [&](DeviceOutputPort&) { return UnprepareHeader(hdr, cbHdr); });
}

MMRESULT DeviceService::midiOutShortMsg(HMIDIOUT handle, uint32_t dwMsg) {
    return OnOpenPort(d->FindOutput(handle),
                      [&](DeviceOutputPort& p) { return p.ShortMsg(dwMsg); });
}

MMRESULT DeviceService::midiOutShortMsgAt(HMIDIOUT handle, uint32_t dwMsg,
                                          std::chrono::steady_clock::time_point due) {
    return OnOpenPort(d->FindOutput(handle),
                      [&](DeviceOutputPort& p) { return p.ShortMsg(dwMsg, due); });
}

MMRESULT DeviceService::midiOutLongMsg(HMIDIOUT handle, MIDIHDR* hdr, uint32_t cbHdr) {
    return OnOpenPort(d->FindOutput(handle),
                      [&](DeviceOutputPort& p) { return p.LongMsg(hdr, cbHdr); });
}

MMRESULT DeviceService::midiOutGetDepartureUs(HMIDIOUT handle, int64_t* us) {
    return OnOpenPort(d->FindOutput(handle),
                      [&](DeviceOutputPort& p) { return p.DepartureUs(us); });
}

MMRESULT DeviceService::midiOutGetMinRoundTripUs(HMIDIOUT handle, int64_t* us) {
    // Tested before the handle, so a null pointer gives MMSYSERR_INVALPARAM even with a stale
    // handle. midiOutGetDepartureUs instead looks at the handle first and hands its pointer on to
    // the port.
    if (!us) return MMSYSERR_INVALPARAM;
    return OnOpenPort(d->FindOutput(handle), [&](DeviceOutputPort& p) {
        *us = p.MinRoundTripUs();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DeviceService::midiOutWithdraw(HMIDIOUT handle,
                                        std::chrono::steady_clock::time_point after,
                                        std::chrono::steady_clock::time_point* lastLeft) {
    return OnOpenPort(d->FindOutput(handle), [&](DeviceOutputPort& p) {
        // The withdrawal takes place whether or not the caller wants the returned time; a null
        // `lastLeft` only drops the result.
        const auto left = p.Withdraw(after);
        if (lastLeft) *lastLeft = left;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DeviceService::midiOutReset(HMIDIOUT handle) {
    return OnOpenPort(d->FindOutput(handle), [](DeviceOutputPort& p) { return p.Reset(); });
}

MMRESULT DeviceService::midiOutGetVolume(uint32_t uDeviceID, uint32_t* /*volume*/) {
    // The number is still checked, so a caller can tell a wrong device from a missing function.
    // The volume pointer is never written.
    return d->ValidOutputNumber(uDeviceID) ? MMSYSERR_NOTSUPPORTED : MMSYSERR_BADDEVICEID;
}

MMRESULT DeviceService::midiOutSetVolume(uint32_t uDeviceID, uint32_t /*volume*/) {
    return d->ValidOutputNumber(uDeviceID) ? MMSYSERR_NOTSUPPORTED : MMSYSERR_BADDEVICEID;
}

MMRESULT DeviceService::midiOutCachePatches(HMIDIOUT handle, uint32_t /*bank*/,
                                            uint16_t* /*patches*/, uint32_t /*flags*/) {
    // Goes through OnOpenPort only for its handle check: a closed or unknown handle gives
    // MMSYSERR_INVALHANDLE, an open one MMSYSERR_NOTSUPPORTED.
    return OnOpenPort(d->FindOutput(handle),
                      [](DeviceOutputPort&) { return MMSYSERR_NOTSUPPORTED; });
}

MMRESULT DeviceService::midiOutCacheDrumPatches(HMIDIOUT handle, uint32_t /*patch*/,
                                                uint16_t* /*keys*/, uint32_t /*flags*/) {
    return OnOpenPort(d->FindOutput(handle),
                      [](DeviceOutputPort&) { return MMSYSERR_NOTSUPPORTED; });
}

MMRESULT DeviceService::midiOutMessage(uint32_t uDeviceID, uint32_t /*msg*/, DWORD_PTR /*dw1*/,
                                       DWORD_PTR /*dw2*/) {
    return d->ValidOutputNumber(uDeviceID) ? MMSYSERR_NOTSUPPORTED : MMSYSERR_BADDEVICEID;
}

} // namespace sonvedra::platform
