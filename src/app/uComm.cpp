/*
 * Holds the registry of two MIDI inputs and one output, opens and closes them, fills the window's
 * device lists and sends messages. CreatePorts has to run first, and FreePorts raises
 * PortsShuttingDown so that LiveView hides the window during the teardown. Opening, closing and
 * selecting swallow their errors and show the outcome on the port labels, while SendMidiMessage
 * lets a port's error reach its caller. A message with a future due time goes to the port at once
 * but waits in PacedMessages to be shown, where WithdrawPaced can still take it back.
 */
#include "app/uComm.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "app/AppState.h"
#include "app/LogLines.h"
#include "app/MainView.h"
#include "app/Waits.h"
#include "midi/HexText.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/platform/MidiService.h"

namespace sonvedra {

TPortSlots<TMidiInput, 2> MidiInPorts;
TPortSlots<TMidiOutput, 1> MidiOutPorts;
// How long OpenMidiIn and OpenMidiOut wait after opening a port before they show it as open.
uint32_t PortSettleMs = DefaultPortSettleMs;
// Raised by FreePorts and lowered by CreatePorts; while it is up, LiveView gives null and the
// ports work without touching the window.
bool PortsShuttingDown = false;

namespace {
// Not owned here. Null is a normal state, as for the command-line tools, so the code reaches it
// through LiveView and tests the result.
TMainView* gMainView = nullptr;
} // namespace

TMainView* MainView() noexcept { return gMainView; }
void SetMainView(TMainView* view) noexcept { gMainView = view; }

// The one writer of the slots.
struct TPortRegistryAccess {
    // Port numbers start at 1, so port 2 sits at index 1. The reference lets the caller fill or
    // empty the slot in place; callers test InRange first because at() throws on a bad index.
    template <class T, int Count> static T*& Slot(TPortSlots<T, Count>& table, int n) {
        return table.slots_.at(static_cast<std::size_t>(n - 1));
    }
};

namespace {

// A close sends what the port still held: the paced messages not yet shown have gone.
void PacedMessagesLeft();

// The window, unless the program is ending (then nothing here touches it).
TMainView* LiveView() noexcept { return PortsShuttingDown ? nullptr : gMainView; }

// For steps whose failure must not stop the work around them, such as colouring a label before a
// port is opened. It is also what allows such calls in a destructor.
template <class F> void Quietly(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

TPortKind InputKind(uint8_t n) { return n == 1 ? TPortKind::MidiIn1 : TPortKind::MidiIn2; }

QString InputHint(uint8_t n, bool open) {
    return open ? QStringLiteral("Port MidiIn%1 ouvert").arg(n)
                : QStringLiteral("Port MidiIn%1 fermé").arg(n);
}
QString OutputHint(bool open) {
    return open ? QStringLiteral("Port MidiOut ouvert") : QStringLiteral("Port MidiOut fermé");
}

// Does nothing without a live window. An exception from the view goes on to the caller, which is
// why the open and close functions call this inside their try blocks.
void ShowPort(TPortKind label, bool open, const QString& hint) {
    if (auto* view = LiveView()) {
        view->SetPortColour(label, open);
        view->SetPortHint(label, hint);
    }
}

// Restores the normal cursor however the listing ends.
class TBusyCursor {
public:
    TBusyCursor() {
        if (auto* view = LiveView()) Quietly([view] { view->ShowBusyCursor(true); });
    }
    ~TBusyCursor() {
        // The window is looked up again because it may have changed or gone since the constructor.
        // A throw must not get out: this may run while another exception is unwinding.
        if (auto* view = LiveView()) Quietly([view] { view->ShowBusyCursor(false); });
    }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

} // namespace

// ---- Creation and destruction -------------------------------------------------------------

void SetInputsPaced(bool paced) {
    // Reaches only the ports that exist now. CreateMidiInPort gives a new port InputNoticePace, so
    // a choice of no pace has to be made again after the ports are recreated.
    for (uint8_t n = 1; n <= 2; ++n)
        if (TMidiInput* port = MidiInPorts[n])
            port->Handle()->SetPace(paced ? InputNoticePace : std::chrono::milliseconds(0));
}

void CreateMidiInPort(uint8_t n) {
    if (!decltype(MidiInPorts)::InRange(n)) return;
    TMidiInput*& slot = TPortRegistryAccess::Slot(MidiInPorts, n);
    // An existing port is kept as it is, so calling this twice neither leaks nor resets anything.
    if (slot) return;
    // The port enters its slot only once every setting has been accepted. If one throws, the
    // half-configured port is deleted and the slot stays null, which the rest of the code reads as
    // "no port".
    TMidiInput* port = nullptr;
    try {
        port = new TMidiInput(nullptr);
        port->SetCapacity(InputCapacity);
        port->SetSysexBufferCount(InputSysexBufferCount);
        port->SetSysexBufferSize(InputSysexBufferSize);
        port->SetFilteredMessages(msgActiveSensing);
        port->Handle()->SetPace(InputNoticePace);
        slot = port;
    } catch (...) {
        delete port;
    }
}

void CreateMidiOutPort(uint8_t n) {
    if (!decltype(MidiOutPorts)::InRange(n)) return;
    TMidiOutput*& slot = TPortRegistryAccess::Slot(MidiOutPorts, n);
    if (slot) return;
    try {
        slot = new TMidiOutput(nullptr);
    } catch (...) {
        slot = nullptr;
    }
}

void FreeMidiInPort(uint8_t n) {
    if (!decltype(MidiInPorts)::InRange(n)) return;
    TMidiInput*& slot = TPortRegistryAccess::Slot(MidiInPorts, n);
    if (!slot) return;
    // Closed first, since CloseMidiIn finds the port through the slot.
    CloseMidiIn(n);
    // The slot is emptied before the destructor runs, so code reached from it finds no port rather
    // than one half destroyed.
    delete std::exchange(slot, nullptr);
}

void FreeMidiOutPort(uint8_t n) {
    if (!decltype(MidiOutPorts)::InRange(n)) return;
    TMidiOutput*& slot = TPortRegistryAccess::Slot(MidiOutPorts, n);
    if (!slot) return;
    // Goes through CloseMidiOut for its retry when the port is still playing; a failure there is
    // swallowed and the port is deleted all the same.
    CloseMidiOut(n);
    delete std::exchange(slot, nullptr);
}

void CreatePorts() {
    // A creation after FreePorts has to make the window visible to this code again. Creation
    // failures are silent, so users of the slots test for null.
    PortsShuttingDown = false;
    CreateMidiInPort(1);
    CreateMidiInPort(2);
    CreateMidiOutPort(1);
}

void FreePorts() {
    // Raised before the first port is freed, because closing one would otherwise recolour labels
    // of a window that may be going.
    PortsShuttingDown = true;
    FreeMidiInPort(1);
    FreeMidiInPort(2);
    FreeMidiOutPort(1);
}

// ---- Device lists -------------------------------------------------------------------------

namespace {

// The one walk over a device list: `describe(id)` gives the name of device `id`, or nothing
// to leave it out; what it throws ends the walk and goes to the caller.
template <class Describe>
void ListDevices(uint32_t count, TDeviceEntries& list, Describe&& describe) {
    // The id is stored with the name because rows and ids part ways once a device is left out: of
    // devices 0, 1 and 2 with 1 unreadable, rows 0 and 1 carry ids 0 and 2.
    list.clear();
    for (uint32_t id = 0; id < count; ++id)
        if (std::optional<std::string> name = describe(id))
            list.push_back({QString::fromStdString(*name), id});
}

} // namespace

void ListMidiInDevices(TDeviceEntries& list) {
    TBusyCursor busy;
    list.clear();
    // The names are read by selecting each device in turn on port 1 itself, so the device wanted
    // has to be selected after the listing. ListPresentMidiInDevices leaves the ports alone.
    TMidiInput* probe = MidiInPorts[1];
    if (!probe) return;
    ListDevices(probe->NumDevs(), list, [probe](uint32_t id) -> std::optional<std::string> {
        try {
            probe->SetDeviceID(id);
            return probe->ProductName();
        } catch (...) {
            return std::nullopt; // a device whose description cannot be read is left out
        }
    });
}

void ListMidiOutDevices(TDeviceEntries& list) {
    TBusyCursor busy;
    list.clear();
    // As for the inputs, port 1 serves as the probe and its own selection changes during the walk.
    TMidiOutput* probe = MidiOutPorts[1];
    if (!probe) return;
    ListDevices(probe->NumDevs(), list, [probe](uint32_t id) -> std::optional<std::string> {
        probe->SetDeviceID(id); // a failure ends the walk and goes to the caller
        return probe->ProductName();
    });
}

void FillPortLists() {
    FillMidiInLists();
    FillMidiOutList(1);
}

void FillMidiInLists() {
    TMainView* view = LiveView();
    if (view) {
        view->ClearDeviceList(TPortKind::MidiIn1);
        view->ClearDeviceList(TPortKind::MidiIn2);
    }
    // Port 1 is the probe for both lists, so without it neither is filled and no handler is set. A
    // missing port 2 only costs a notice.
    if (!MidiInPorts[1]) {
        if (view) view->AppendLogNotice(QStringLiteral("MIDI IN 1 : Aucun port trouvé !"));
        return;
    }
    if (!MidiInPorts[2] && view)
        view->AppendLogNotice(QStringLiteral("MIDI IN 2 : Aucun port trouvé !"));

    TDeviceEntries devices;
    ListMidiInDevices(devices);
    if (view) {
        if (devices.empty()) {
            view->AppendLogNotice(QStringLiteral("Aucun port MIDI In trouvé !"));
        } else {
            for (const auto& device : devices) {
                view->AddDevice(TPortKind::MidiIn1, device.Name, device.DeviceID);
                view->AddDevice(TPortKind::MidiIn2, device.Name, device.DeviceID);
            }
            // The two inputs start on different devices: with two or more, input 1 takes row 0 and
            // input 2 row 1; with a single one, input 2 gets -1, no choice.
            view->SelectDeviceEntry(TPortKind::MidiIn1, 0);
            view->SelectDeviceEntry(TPortKind::MidiIn2, devices.size() >= 2 ? 1 : -1);
        }
    }

    // The events go to whichever window is current when they fire.
    for (uint8_t n : {uint8_t(1), uint8_t(2)})
        if (TMidiInput* in = MidiInPorts[n])
            in->SetOnDeviceGone(
                [n](TMidiIO*) { ShowPort(InputKind(n), false, InputHint(n, false)); });
    // Handlers are set even when there is no window yet. Each asks LiveView when it fires, so a
    // window set later is served and events during the shutdown are dropped.
    if (TMidiInput* in1 = MidiInPorts[1]) {
        in1->SetOnMidiInput([](TMidiIO* sender) {
            if (auto* v = LiveView(); v && sender)
                v->MidiIn1MidiInput(static_cast<TMidiInput&>(*sender));
        });
        in1->SetOnOverflow([](TMidiIO* sender) {
            if (auto* v = LiveView(); v && sender)
                v->MidiIn1Overflow(static_cast<TMidiInput&>(*sender));
        });
    }
    if (TMidiInput* in2 = MidiInPorts[2]) {
        in2->SetOnMidiInput([](TMidiIO* sender) {
            if (auto* v = LiveView(); v && sender)
                v->MidiIn2MidiInput(static_cast<TMidiInput&>(*sender));
        });
        in2->SetOnOverflow([](TMidiIO* sender) {
            if (auto* v = LiveView(); v && sender)
                v->MidiIn2Overflow(static_cast<TMidiInput&>(*sender));
        });
    }
}

void FillMidiOutList(uint8_t n) {
    TMainView* view = LiveView();
    if (view) view->ClearDeviceList(TPortKind::MidiOut);
    TMidiOutput* port = MidiOutPorts[n];
    if (!port) {
        if (view) view->AppendLogNotice(QStringLiteral("Aucun port MIDI Out trouvé !"));
        return;
    }
    TDeviceEntries devices;
    // A device that cannot be described makes this throw to the caller, before an entry is added
    // or a handler set below.
    ListMidiOutDevices(devices);
    if (view) {
        if (devices.empty()) {
            view->AppendLogNotice(QStringLiteral("Aucun port MIDI Out trouvé !"));
        } else {
            for (const auto& device : devices)
                view->AddDevice(TPortKind::MidiOut, device.Name, device.DeviceID);
            view->SelectDeviceEntry(TPortKind::MidiOut, 0);
        }
    }
    // Reached with an empty device list too, so the port has its handlers before a device appears.
    port->SetOnMidiOutput([](TMidiIO* sender) {
        if (auto* v = LiveView(); v && sender)
            v->MidiOutMidiOutput(static_cast<TMidiOutput&>(*sender));
    });
    port->SetOnDeviceGone([](TMidiIO*) { ShowPort(TPortKind::MidiOut, false, OutputHint(false)); });
}

namespace {

// Lists the devices the service counts now by their capability records; a device whose record
// it cannot give (gone since the count) is left out.
template <class Caps>
void ListPresentDevices(uint32_t count,
                        platform::MMRESULT (platform::MidiService::*getCaps)(uint32_t, Caps*),
                        TDeviceEntries& list) {
    auto& service = platform::Service();
    ListDevices(count, list, [&](uint32_t id) -> std::optional<std::string> {
        Caps caps;
        // The record is read only after a success; a failure leaves out this one device and the
        // walk goes on.
        if ((service.*getCaps)(id, &caps) != platform::MMSYSERR_NOERROR) return std::nullopt;
        return std::string(caps.szPname);
    });
}

} // namespace

// Asks the service and not a port, so it needs no registry and changes no port's selected device.
// That makes it fit for a refresh while ports are open.
void ListPresentMidiInDevices(TDeviceEntries& list) {
    ListPresentDevices(platform::Service().midiInGetNumDevs(),
                       &platform::MidiService::midiInGetDevCaps, list);
}

void ListPresentMidiOutDevices(TDeviceEntries& list) {
    ListPresentDevices(platform::Service().midiOutGetNumDevs(),
                       &platform::MidiService::midiOutGetDevCaps, list);
}

void RefreshDeviceList(TPortKind list, std::optional<uint32_t> current) {
    TMainView* view = LiveView();
    if (!view) return;
    const bool input = list != TPortKind::MidiOut;
    if (input ? !MidiInPorts[1] : !MidiOutPorts[1]) return; // no port, no list
    TDeviceEntries devices;
    TBusyCursor busy;
    if (input)
        ListPresentMidiInDevices(devices);
    else
        ListPresentMidiOutDevices(devices);
    // Cleared only once the new list has been read: if the reading throws, the window keeps its
    // old entries.
    view->ClearDeviceList(list);
    // The row is found by device id, not by position: with ids 0 and 2 listed and 2 current, row 1
    // is selected. With no current device, or one that has gone, it stays -1.
    int selected = -1;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        view->AddDevice(list, devices[i].Name, devices[i].DeviceID);
        if (current && devices[i].DeviceID == *current) selected = int(i);
    }
    view->SelectDeviceEntry(list, selected);
}

QString TransportLossHint() {
    QStringList parts;
    for (uint8_t n : {uint8_t(1), uint8_t(2)})
        if (const TMidiInput* in = MidiInPorts[n])
            parts << QStringLiteral("MIDI In %1 : %2").arg(n).arg(in->TransportLosses());
    // Without any input port the hint is empty, rather than a heading with nothing after it.
    if (parts.isEmpty()) return {};
    return QStringLiteral("Pertes signalées par le transport MIDI (xruns) — ") +
           parts.join(QStringLiteral(", "));
}

// ---- Opening, closing, selecting ----------------------------------------------------------

void OpenMidiIn(uint8_t n) {
    if (!decltype(MidiInPorts)::InRange(n)) return;
    // Shown as closed before anything is tried, so a failure at any later step leaves the right
    // colour.
    if (auto* view = LiveView()) Quietly([&] { view->SetPortColour(InputKind(n), false); });
    TMidiInput* port = MidiInPorts[n];
    if (!port) return;
    try {
        port->OpenAndStart();
        // Events are handled during this wait, so other handlers may run and even free the port;
        // the code after it does not use the port pointer again.
        DelayMs(PortSettleMs, true);
        ShowPort(InputKind(n), true, InputHint(n, true));
    } catch (...) {
        // The label stays red with its previous hint.
    }
}

void CloseMidiIn(uint8_t n) {
    if (!decltype(MidiInPorts)::InRange(n)) return;
    // The colour changes before the attempt, so it shows closed even if Stop or Close throws; the
    // hint changes only after both have succeeded.
    if (auto* view = LiveView()) Quietly([&] { view->SetPortColour(InputKind(n), false); });
    TMidiInput* port = MidiInPorts[n];
    if (!port) return;
    try {
        port->Stop();
        port->Close();
        ShowPort(InputKind(n), false, InputHint(n, false));
    } catch (...) {
    }
}

void OpenMidiOut(uint8_t n) {
    if (!decltype(MidiOutPorts)::InRange(n)) return;
    if (auto* view = LiveView()) Quietly([&] { view->SetPortColour(TPortKind::MidiOut, false); });
    TMidiOutput* port = MidiOutPorts[n];
    if (!port) return;
    try {
        // Open can also fail by returning false, so the label and its hint follow the result
        // instead of assuming success.
        const bool opened = port->Open();
        DelayMs(PortSettleMs, true);
        ShowPort(TPortKind::MidiOut, opened, OutputHint(opened));
    } catch (...) {
    }
}

void CloseMidiOut(uint8_t n) {
    if (!decltype(MidiOutPorts)::InRange(n)) return;
    if (auto* view = LiveView()) Quietly([&] { view->SetPortColour(TPortKind::MidiOut, false); });
    TMidiOutput* port = MidiOutPorts[n];
    if (!port) return;
    try {
        try {
            port->Close();
        } catch (const EMidiOutputError&) {
            // Only a port still playing earns a second try; another error goes to the outer
            // handler, which swallows it.
            if (port->Error() != int32_t(platform::MIDIERR_STILLPLAYING)) throw;
            const bool fullReset = port->FullResetOnClose();
            // A full reset is forced for this one retry. The caller's setting is put back on both
            // ways out, after a success and before the exception goes on.
            port->SetFullResetOnClose(true);
            try {
                port->Close();
            } catch (...) {
                port->SetFullResetOnClose(fullReset);
                throw;
            }
            port->SetFullResetOnClose(fullReset);
        }
        // Reached only after a close that worked. If the close failed, the messages stay open to
        // withdrawal.
        PacedMessagesLeft();
        ShowPort(TPortKind::MidiOut, false, OutputHint(false));
    } catch (...) {
    }
}

void SelectMidiInDevice(uint8_t n, uint32_t deviceId) {
    // A refused selection is silent, and so is a missing port. A caller that needs to be sure
    // reads DeviceID back, as TCommandPorts does.
    if (TMidiInput* port = MidiInPorts[n]) Quietly([&] { port->SetDeviceID(deviceId); });
}

void SelectMidiOutDevice(uint8_t n, uint32_t deviceId) {
    if (TMidiOutput* port = MidiOutPorts[n]) Quietly([&] { port->SetDeviceID(deviceId); });
}

// ---- Waits --------------------------------------------------------------------------------

void WaitForHandOver(TDueTime due) {
    using namespace std::chrono;
    // Time left until SendAhead before the due moment, rounded up below: 12.3 ms becomes a wait of
    // 13. The test for a positive value matters, since a negative count turned into uint32_t would
    // become a wait of weeks, and WaitMs(0) would still handle events.
    const auto left = due - SendAhead - steady_clock::now();
    if (left > steady_clock::duration::zero()) WaitMs(uint32_t(ceil<milliseconds>(left).count()));
}

// ---- Transmission -------------------------------------------------------------------------

namespace {

int64_t SteadyUsOf(TDueTime t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// What a transmission shows: the LED, the count, the counters and, with `log`, the line.
void ShowSent(const uint8_t* bytes, uint16_t count, bool log, std::optional<TDueTime> at) {
    // Counted even without a window, so the counter holds for the command-line tools too.
    CountOne(MidiOutCount);
    if (auto* view = LiveView()) {
        view->MidiOutActivity();
        view->GUI_Refresh();
        if (log) {
            // Only the log line is guarded: an exception from it is dropped, while one from the
            // two view calls above reaches the caller.
            Quietly([&] {
                const QString text = BytesText(bytes, count);
                if (text.isEmpty()) return;
                // A paced line carries its due time, not the moment it is written, which may come
                // a little later.
                if (at)
                    view->Log_Add_MidiOutEventAt(text, SteadyUsOf(*at));
                else
                    view->Log_Add_MidiOutEvent(text);
            });
        }
    }
}

// Paced messages handed over ahead of their moment and not yet shown, by due time. Each is
// shown when it leaves, unless its sender's stop takes it back first.
class TPacedMessages {
public:
    // What is needed to show a message when it leaves, or to give it to the port again. Three
    // bytes are enough because SendMidiMessage takes the due time off system-exclusive messages,
    // so those do not come here.
    struct TMessage {
        TDueTime Due;
        TPacedSender Sender;
        std::array<uint8_t, 3> Bytes{};
        uint16_t Count = 0;
        bool Log = false;
        bool Left = false; // its port closed since, which sent it: nothing takes it back
    };

    // False without an event loop to show it later: then it is shown now.
    bool Add(const TMessage& message) {
        if (!QCoreApplication::instance()) return false;
        if (!timer_) {
            // Made on first use and owned by the application object. This list is a global and may
            // outlive the application; the QPointer then turns null and Arm does nothing.
            timer_ = new QTimer(QCoreApplication::instance());
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer_, &QTimer::timeout, [this] { ShowDue(); });
        }
        // Keeps the list sorted by due time, which ShowDue and Arm rely on when they look only at
        // the front. upper_bound puts equal times in order of arrival: a new 20 added to 10, 20,
        // 20 goes last.
        const auto at =
            std::upper_bound(pending_.begin(), pending_.end(), message.Due,
                             [](TDueTime due, const TMessage& m) { return due < m.Due; });
        pending_.insert(at, message);
        Arm();
        return true;
    }

    // The entries stay in the list so that they are still shown at their due time; Withdraw then
    // keeps them whatever their sender.
    void MarkLeft() {
        for (TMessage& m : pending_)
            m.Left = true;
    }

    // Takes back the messages of `sender` due later than `after`, or those of every sender when
    // none is given. Returns the time up to which messages still leave: `after` itself when this
    // sender has nothing ahead, later when the port had already let some go, and the maximum when
    // nothing could be taken back.
    TDueTime Withdraw(std::optional<TPacedSender> sender, TDueTime after) {
        TMidiOutput* out = MidiOutPorts[1];
        // Nothing of it ahead: the port is not asked (JACK would wait for a cycle).
        const bool ahead = std::any_of(pending_.begin(), pending_.end(), [&](const TMessage& m) {
            return !m.Left && m.Due > after && (!sender || m.Sender == *sender);
        });
        // Without a sender the work goes on even with nothing ahead, because the entries still
        // pending must be shown at the end.
        if (!ahead && sender) return after;
        const std::optional<TDueTime> lastLeft = out && ahead ? out->Withdraw(after) : std::nullopt;
        // Nothing was taken back (a closed port, a service that cannot): all of it leaves.
        const TDueTime kept = lastLeft ? std::max(after, *lastLeft) : TDueTime::max();
        // A withdrawal at the port takes back every sender's messages: the others' are given
        // again, in their order, after what still leaves.
        std::deque<TMessage> rest;
        // For example, withdrawing sender A after 100 when the port reports 120 as the last one
        // gone: A's message at 110 stays, A's at 130 is dropped, and B's at 140 is given to the
        // port again with its own due time.
        for (const TMessage& m : pending_) {
            if (m.Left || m.Due <= kept) {
                rest.push_back(m);
                continue;
            }
            if (!sender || m.Sender == *sender || !out) continue;
            bool given = false;
            Quietly([&] {
                out->PutShortAt(m.Bytes[0], m.Bytes[1], m.Bytes[2], m.Due);
                given = true;
            });
            // A message the port refused the second time is forgotten; kept, it would later be
            // shown as sent.
            if (given) rest.push_back(m);
        }
        pending_ = std::move(rest);
        // The close query: what still leaves is shown now, the window is going.
        if (!sender) {
            // Swapped out before the loop, so that a call coming back here through the view meets
            // an empty list and not the one being walked.
            std::deque<TMessage> left;
            left.swap(pending_);
            for (const TMessage& m : left)
                Quietly([&] { ShowSent(m.Bytes.data(), m.Count, m.Log, m.Due); });
        }
        // The front may have changed or the list be empty, so the timer is set again or stopped.
        Arm();
        return kept;
    }

private:
    void ShowDue() {
        const TDueTime now = std::chrono::steady_clock::now();
        while (!pending_.empty() && pending_.front().Due <= now) {
            // Copied and removed before it is shown: showing calls the view, which may lead to a
            // new send or a withdrawal that changes the list.
            const TMessage m = pending_.front();
            pending_.pop_front();
            Quietly([&] { ShowSent(m.Bytes.data(), m.Count, m.Log, m.Due); });
        }
        Arm();
    }

    void Arm() {
        if (!timer_) return;
        if (pending_.empty()) {
            timer_->stop();
            return;
        }
        const auto left = pending_.front().Due - std::chrono::steady_clock::now();
        // Rounded up so the timer does not fire before the message is due: 2.3 ms left gives 3. A
        // moment already past gives 0, and the message is shown at the next turn of the event
        // loop.
        timer_->start(
            int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count())));
    }

    std::deque<TMessage> pending_;
    QPointer<QTimer> timer_;
};

TPacedMessages PacedMessages;

void PacedMessagesLeft() { PacedMessages.MarkLeft(); }

} // namespace

std::chrono::microseconds FirstDueLead() {
    TMidiOutput* out = MidiOutPorts[1];
    // Twice the port's smallest round trip: 3000 µs gives a lead of 6000 µs. Without a port it is
    // 0.
    return std::chrono::microseconds(out ? 2 * out->MinRoundTripUs() : 0);
}

TDueTime WithdrawPaced(std::optional<TPacedSender> sender, TDueTime after) {
    return PacedMessages.Withdraw(sender, after);
}

void SendMidiMessage(uint8_t port, const uint8_t* bytes, uint16_t count, bool log,
                     std::optional<TDueTime> due, TPacedSender sender) {
    // Once the program is closing, a message is dropped without an error, even if the port is
    // missing.
    if (AppClosing) return;
    if (count == 0 || !bytes) return;

    TMyMidiEvent event;
    event.MidiMessage = bytes[0];
    if (count >= 2) event.Data1 = bytes[1];
    if (count >= 3) event.Data2 = bytes[2];
    // A message starting with F0 carries its whole block in the event; the three fields above hold
    // only its first bytes.
    if (bytes[0] == MIDI_BEGINSYSEX) event.SetSysex(bytes, count);

    TMidiOutput* out = MidiOutPorts[port];
    if (!out) throw EMidiOutputError("MIDI Output device not open");
    // PutShortAt takes three bytes, so a system-exclusive message cannot be given a due time: it
    // is sent now and shown now.
    if (due && event.IsSysex()) due.reset();
    if (due)
        out->PutShortAt(event.MidiMessage, event.Data1, event.Data2, *due);
    else
        out->PutMidiEvent(event);

    // Showing is put off only for port 1, the one Withdraw works on, and only while the due time
    // is still ahead. In the other cases, or when Add has no event loop to rely on, ShowSent runs
    // at once below.
    if (due && port == 1 && *due > std::chrono::steady_clock::now()) {
        TPacedMessages::TMessage paced{
            *due, sender, {event.MidiMessage, event.Data1, event.Data2}, count, log};
        if (PacedMessages.Add(paced)) return;
    }
    ShowSent(bytes, count, log, due);
}

bool SysexTextToBytes(const QString& text, uint8_t* buffer, std::size_t bufferSize,
                      uint16_t& count) {
    // An empty text is a success that leaves `count` and the buffer untouched, so the caller must
    // set `count` beforehand.
    if (text.isEmpty()) return true;
    // Blanks and control characters at the ends, then "$" and spaces anywhere.
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Tabs and line breaks count as blanks here, but only at the two ends; further in, only "$"
    // and the plain space are removed.
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    QString digits = text.mid(begin, end - begin);
    digits.remove(QLatin1Char('$'));
    // Spaces do not separate bytes: "F0 7E" and "F07E" read alike, and "1 23" becomes "123" before
    // the digits are paired.
    digits.remove(QLatin1Char(' '));

    std::size_t written = 0;
    // The size is capped at 65535 because `count` has 16 bits and a larger number would wrap in
    // the cast below.
    const THexRead read = HexDigitsToBytes(digits, TLoneHexDigit::OwnByte, buffer,
                                           std::min<std::size_t>(bufferSize, UINT16_MAX), written);
    // Set on failure as well, to the number of bytes written, so the return value has to be tested
    // before the bytes are used.
    count = static_cast<uint16_t>(written);
    return read == THexRead::Ok;
}

} // namespace sonvedra
