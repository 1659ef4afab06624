#include "app/uComm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "app/AppState.h"
#include "app/LogLines.h"
#include "app/MainView.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/platform/MidiService.h"

namespace sonvedra {

TPortSlots<TMidiInput, 2> MidiInPorts;
TPortSlots<TMidiOutput, 1> MidiOutPorts;
uint32_t PortSettleMs = DefaultPortSettleMs;
bool PortsShuttingDown = false;

namespace {
TMainView* gMainView = nullptr;
} // namespace

TMainView* MainView() noexcept { return gMainView; }
void SetMainView(TMainView* view) noexcept { gMainView = view; }

// The one writer of the slots.
struct TPortRegistryAccess {
    template <class T, int Count> static T*& Slot(TPortSlots<T, Count>& table, int n) {
        return table.slots_.at(static_cast<std::size_t>(n - 1));
    }
};

namespace {

// The window, unless the program is ending (then nothing here touches it).
TMainView* LiveView() noexcept { return PortsShuttingDown ? nullptr : gMainView; }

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
        if (auto* view = LiveView()) Quietly([view] { view->ShowBusyCursor(false); });
    }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The kernel may wake a sleeping thread up to its "timer slack" late (50 us by default) to
// group wake-ups; at a pace of a millisecond that alone is 5 %. A wait asks for exact
// wake-ups and gives the thread its own setting back afterwards.
class TExactWakeups {
public:
    TExactWakeups() noexcept {
#ifdef __linux__
        saved_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (saved_ > 1) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
    }
    ~TExactWakeups() {
#ifdef __linux__
        if (saved_ > 1) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
#endif
    }
    TExactWakeups(const TExactWakeups&) = delete;
    TExactWakeups& operator=(const TExactWakeups&) = delete;

private:
    [[maybe_unused]] int saved_ = 0;
};

// Lets the event loop run until `ms` have passed, on a precise timer rather than by polling.
// With `endOnClosing`, raising AppClosing ends it at once. An exit of the application ends
// it too.
void RunEventsFor(uint32_t ms, bool endOnClosing) {
    using namespace std::chrono;
    const nanoseconds total = milliseconds(ms);
    QElapsedTimer clock;
    clock.start();

    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    bool fired = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        fired = true;
        loop.quit();
    });
    const int listener = endOnClosing ? AppClosing.AddListener([&loop] { loop.quit(); }) : 0;
    const TExactWakeups exact;
    struct Unlisten {
        int id;
        ~Unlisten() {
            if (id) AppClosing.RemoveListener(id);
        }
    } unlisten{listener};

    for (;;) {
        if (endOnClosing && AppClosing) break;
        const nanoseconds left = total - nanoseconds(clock.nsecsElapsed());
        if (left <= nanoseconds::zero()) break;
        fired = false;
        timer.start(ceil<milliseconds>(left));
        loop.exec();
        if (!fired) break; // ended by AppClosing or by the application's exit
    }
}

} // namespace

// ---- Creation and destruction -------------------------------------------------------------

void SetInputsPaced(bool paced) {
    for (uint8_t n = 1; n <= 2; ++n)
        if (TMidiInput* port = MidiInPorts[n])
            port->Handle()->SetPace(paced ? InputNoticePace : std::chrono::milliseconds(0));
}

void CreateMidiInPort(uint8_t n) {
    if (!decltype(MidiInPorts)::InRange(n)) return;
    TMidiInput*& slot = TPortRegistryAccess::Slot(MidiInPorts, n);
    if (slot) return;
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
    CloseMidiIn(n);
    delete std::exchange(slot, nullptr);
}

void FreeMidiOutPort(uint8_t n) {
    if (!decltype(MidiOutPorts)::InRange(n)) return;
    TMidiOutput*& slot = TPortRegistryAccess::Slot(MidiOutPorts, n);
    if (!slot) return;
    CloseMidiOut(n);
    delete std::exchange(slot, nullptr);
}

void CreatePorts() {
    PortsShuttingDown = false;
    CreateMidiInPort(1);
    CreateMidiInPort(2);
    CreateMidiOutPort(1);
}

void FreePorts() {
    PortsShuttingDown = true;
    FreeMidiInPort(1);
    FreeMidiInPort(2);
    FreeMidiOutPort(1);
}

// ---- Device lists -------------------------------------------------------------------------

void ListMidiInDevices(TDeviceEntries& list) {
    TBusyCursor busy;
    list.clear();
    TMidiInput* probe = MidiInPorts[1];
    if (!probe) return;
    const uint32_t count = probe->NumDevs();
    for (uint32_t id = 0; id < count; ++id) {
        try {
            probe->SetDeviceID(id);
            list.push_back({QString::fromStdString(probe->ProductName()), id});
        } catch (...) {
            // A device whose description cannot be read is left out.
        }
    }
}

void ListMidiOutDevices(TDeviceEntries& list) {
    TBusyCursor busy;
    list.clear();
    TMidiOutput* probe = MidiOutPorts[1];
    if (!probe) return;
    const uint32_t count = probe->NumDevs();
    for (uint32_t id = 0; id < count; ++id) {
        probe->SetDeviceID(id); // a failure ends the walk and goes to the caller
        list.push_back({QString::fromStdString(probe->ProductName()), id});
    }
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
            view->SelectDeviceEntry(TPortKind::MidiIn1, 0);
            view->SelectDeviceEntry(TPortKind::MidiIn2, devices.size() >= 2 ? 1 : -1);
        }
    }

    // The events go to whichever window is current when they fire.
    for (uint8_t n : {uint8_t(1), uint8_t(2)})
        if (TMidiInput* in = MidiInPorts[n])
            in->SetOnDeviceGone(
                [n](TMidiIO*) { ShowPort(InputKind(n), false, InputHint(n, false)); });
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
    port->SetOnMidiOutput([](TMidiIO* sender) {
        if (auto* v = LiveView(); v && sender)
            v->MidiOutMidiOutput(static_cast<TMidiOutput&>(*sender));
    });
    port->SetOnDeviceGone([](TMidiIO*) { ShowPort(TPortKind::MidiOut, false, OutputHint(false)); });
}

void ListPresentMidiInDevices(TDeviceEntries& list) {
    list.clear();
    auto& service = platform::Service();
    const uint32_t count = service.midiInGetNumDevs();
    for (uint32_t id = 0; id < count; ++id) {
        platform::MIDIINCAPS caps;
        if (service.midiInGetDevCaps(id, &caps) == platform::MMSYSERR_NOERROR)
            list.push_back({QString::fromStdString(caps.szPname), id});
    }
}

void ListPresentMidiOutDevices(TDeviceEntries& list) {
    list.clear();
    auto& service = platform::Service();
    const uint32_t count = service.midiOutGetNumDevs();
    for (uint32_t id = 0; id < count; ++id) {
        platform::MIDIOUTCAPS caps;
        if (service.midiOutGetDevCaps(id, &caps) == platform::MMSYSERR_NOERROR)
            list.push_back({QString::fromStdString(caps.szPname), id});
    }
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
    view->ClearDeviceList(list);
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
    if (parts.isEmpty()) return {};
    return QStringLiteral("Pertes signalées par le transport MIDI (xruns) — ") +
           parts.join(QStringLiteral(", "));
}

// ---- Opening, closing, selecting ----------------------------------------------------------

void OpenMidiIn(uint8_t n) {
    if (!decltype(MidiInPorts)::InRange(n)) return;
    if (auto* view = LiveView()) Quietly([&] { view->SetPortColour(InputKind(n), false); });
    TMidiInput* port = MidiInPorts[n];
    if (!port) return;
    try {
        port->OpenAndStart();
        DelayMs(PortSettleMs, true);
        ShowPort(InputKind(n), true, InputHint(n, true));
    } catch (...) {
        // The label stays red with its previous hint.
    }
}

void CloseMidiIn(uint8_t n) {
    if (!decltype(MidiInPorts)::InRange(n)) return;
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
            if (port->Error() != int32_t(platform::MIDIERR_STILLPLAYING)) throw;
            const bool fullReset = port->FullResetOnClose();
            port->SetFullResetOnClose(true);
            try {
                port->Close();
            } catch (...) {
                port->SetFullResetOnClose(fullReset);
                throw;
            }
            port->SetFullResetOnClose(fullReset);
        }
        ShowPort(TPortKind::MidiOut, false, OutputHint(false));
    } catch (...) {
    }
}

void SelectMidiInDevice(uint8_t n, uint32_t deviceId) {
    if (TMidiInput* port = MidiInPorts[n]) Quietly([&] { port->SetDeviceID(deviceId); });
}

void SelectMidiOutDevice(uint8_t n, uint32_t deviceId) {
    if (TMidiOutput* port = MidiOutPorts[n]) Quietly([&] { port->SetDeviceID(deviceId); });
}

// ---- Waits --------------------------------------------------------------------------------

void DelayMs(uint32_t ms, bool pump) {
    // Always longer than asked: at least ms + 1.
    const uint32_t span = ms == UINT32_MAX ? ms : ms + 1;
    if (pump)
        RunEventsFor(span, false);
    else {
        const TExactWakeups exact;
        std::this_thread::sleep_for(std::chrono::milliseconds(span));
    }
}

void WaitMs(uint32_t ms) {
    if (AppClosing) return;
    if (ms == 0) {
        QCoreApplication::processEvents();
        return;
    }
    RunEventsFor(ms, true);
}

void WaitForHandOver(TDueTime due) {
    using namespace std::chrono;
    const auto left = due - SendAhead - steady_clock::now();
    if (left > steady_clock::duration::zero()) WaitMs(uint32_t(ceil<milliseconds>(left).count()));
}

// ---- Transmission -------------------------------------------------------------------------

void SendMidiMessage(uint8_t port, const uint8_t* bytes, uint16_t count, bool log,
                     std::optional<TDueTime> due) {
    if (AppClosing) return;
    if (count == 0 || !bytes) return;

    TMyMidiEvent event;
    event.MidiMessage = bytes[0];
    if (count >= 2) event.Data1 = bytes[1];
    if (count >= 3) event.Data2 = bytes[2];
    if (bytes[0] == MIDI_BEGINSYSEX) event.SetSysex(bytes, count);

    TMidiOutput* out = MidiOutPorts[port];
    if (!out) throw EMidiOutputError("MIDI Output device not open");
    if (due && !event.IsSysex())
        out->PutShortAt(event.MidiMessage, event.Data1, event.Data2, *due);
    else
        out->PutMidiEvent(event);

    CountOne(MidiOutCount);
    if (auto* view = LiveView()) {
        view->MidiOutActivity();
        view->GUI_Refresh();
        if (log) {
            Quietly([&] {
                const QString text = BytesText(bytes, count);
                if (!text.isEmpty()) view->Log_Add_MidiOutEvent(text);
            });
        }
    }
}

bool SysexTextToBytes(const QString& text, uint8_t* buffer, std::size_t bufferSize,
                      uint16_t& count) {
    if (text.isEmpty()) return true;
    // Blanks and control characters at the ends, then "$" and spaces anywhere.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    QString digits = text.mid(begin, end - begin);
    digits.remove(QLatin1Char('$'));
    digits.remove(QLatin1Char(' '));

    count = 0;
    const std::size_t limit = std::min<std::size_t>(bufferSize, UINT16_MAX);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        if (count >= limit) return false;
        const int high = HexDigitValue(digits[i]);
        const int low = i + 1 < digits.size() ? HexDigitValue(digits[i + 1]) : 0;
        if (high < 0 || low < 0) return false;
        // A last lone digit is a group of its own: "7" is 07.
        buffer[count++] = static_cast<uint8_t>(i + 1 < digits.size() ? high * 16 + low : high);
    }
    return true;
}

} // namespace sonvedra
