#pragma once
// A main window that records what the services write to it, over a scriptable service with
// the application's three ports created.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/AppState.h"
#include "app/MainView.h"
#include "app/uComm.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "support/ScriptService.h"

namespace sonvedra::testing {

class FakeMainView : public TMainView {
public:
    struct Entry {
        QString name;
        uint32_t id;
        bool operator==(const Entry&) const = default;
    };
    static std::size_t At(TPortKind k) { return static_cast<std::size_t>(k); }

    std::array<std::vector<Entry>, 3> lists;
    std::array<int, 3> selected{-1, -1, -1};
    QStringList notices;
    std::array<std::vector<bool>, 3> colours; // every colour set, true = lime
    std::array<QString, 3> hints;
    int busyDepth = 0;
    int busyShown = 0;
    int outActivity = 0;
    int refreshes = 0;
    QStringList outLines;
    int midiInputs[2] = {0, 0};
    int overflows[2] = {0, 0};
    int outputsDone = 0;
    std::function<void()> onRefresh; // runs inside GUI_Refresh

    bool Lime(TPortKind k) const { return !colours[At(k)].empty() && colours[At(k)].back(); }
    int TouchCount() const {
        int n = static_cast<int>(notices.size()) + outActivity + refreshes + busyShown +
                static_cast<int>(outLines.size());
        for (const auto& c : colours)
            n += static_cast<int>(c.size());
        return n;
    }

    void ClearDeviceList(TPortKind list) override {
        lists[At(list)].clear();
        selected[At(list)] = -1;
    }
    void AddDevice(TPortKind list, const QString& name, uint32_t deviceId) override {
        lists[At(list)].push_back({name, deviceId});
    }
    void SelectDeviceEntry(TPortKind list, int index) override { selected[At(list)] = index; }
    void ShowBusyCursor(bool busy) override {
        busyDepth += busy ? 1 : -1;
        if (busy) ++busyShown;
    }
    void AppendLogNotice(const QString& text) override { notices << text; }
    void SetPortColour(TPortKind label, bool open) override { colours[At(label)].push_back(open); }
    void SetPortHint(TPortKind label, const QString& hint) override { hints[At(label)] = hint; }
    void MidiOutActivity() override { ++outActivity; }
    void GUI_Refresh() override {
        ++refreshes;
        if (onRefresh) onRefresh();
    }
    void Log_Add_MidiOutEvent(const QString& bytesText) override { outLines << bytesText; }
    void MidiIn1MidiInput(TMidiInput& port) noexcept override {
        ++midiInputs[0];
        port.FlushQueue();
    }
    void MidiIn2MidiInput(TMidiInput& port) noexcept override {
        ++midiInputs[1];
        port.FlushQueue();
    }
    void MidiIn1Overflow(TMidiInput&) noexcept override { ++overflows[0]; }
    void MidiIn2Overflow(TMidiInput&) noexcept override { ++overflows[1]; }
    void MidiOutMidiOutput(TMidiOutput&) noexcept override { ++outputsDone; }
};

// Handles events until `done` holds; false when it has not after `limit` ms.
inline bool PumpUntil(const std::function<bool()>& done, int limit = 10000) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A fresh run: a scriptable service with the given devices, the three ports, the fake window.
class RegistryFixture : public ::testing::Test {
protected:
    void StartWith(std::vector<std::string> inputs, std::vector<std::string> outputs) {
        auto service = std::make_unique<ScriptService>(std::move(inputs), std::move(outputs));
        script = service.get();
        scoped = std::make_unique<ScopedService>(std::move(service));
        ResetAppState();
        CreatePorts();
        SetMainView(&view);
    }
    void TearDown() override {
        FreePorts();
        SetMainView(nullptr);
        scoped.reset();
        ResetAppState();
    }

    FakeMainView view;
    ScriptService* script = nullptr;
    std::unique_ptr<ScopedService> scoped;
};

// A run with output port 1 open on the device "Synth", and a window that has seen nothing.
class OpenOutputFixture : public RegistryFixture {
protected:
    void SetUp() override {
        StartWith({"Keys"}, {"Synth"});
        FillPortLists();
        OpenMidiOut(1);
        ASSERT_EQ(MidiOutPorts[1]->State(), MidiOutputState::mosOpen);
        view = FakeMainView{};
    }
    // Everything that reached "Synth" so far, one entry per message or block.
    std::vector<std::vector<uint8_t>> SentSoFar() {
        script->WaitOutputIdle();
        return script->Sent(0);
    }
};

} // namespace sonvedra::testing
