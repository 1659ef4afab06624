/*
 * Checks how the device service turns the ports of several scripted backends into one numbered
 * list of devices. The fixture builds two backends whose port names overlap, keeps plain pointers
 * to them and hands their ownership to the service. The tests then change ports through those
 * pointers and look at the result through the service's midiIn and midiOut calls. Names must come
 * out unique, and a number must stay with its port while ports come and go.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"
#include "support/ScriptBackend.h"
#include "support/ScriptRecorder.h"

namespace {

using namespace sonvedra::platform;
using sonvedra::MM_MIM_DATA;
using namespace sonvedra::testing;

// Several backends under one service.
class DeviceTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto a = std::make_unique<ScriptBackend>(std::vector<std::string>{"X", "W", "Y"},
                                                 std::vector<std::string>{"X"});
        auto b = std::make_unique<ScriptBackend>(std::vector<std::string>{"X", "Z"},
                                                 std::vector<std::string>{"X", "X (2)"});
        // The 1 is the port's place in this backend's own input list, not a device number. Set
        // before the service exists, so its first listing already lacks "W".
        a->SetPresent(true, 1, false); // "W" comes later
        first = a.get();
        second = b.get();
        std::vector<std::unique_ptr<MidiBackend>> backends;
        backends.push_back(std::move(a));
        backends.push_back(std::move(b));
        service = std::make_unique<DeviceService>(std::move(backends));
    }

    // Asks for the count once, then for each number's caps, so a device that has gone keeps its
    // place in the result as "-".
    std::vector<std::string> InputNames() {
        std::vector<std::string> names;
        const uint32_t count = service->midiInGetNumDevs();
        for (uint32_t i = 0; i < count; ++i) {
            MIDIINCAPS caps;
            const MMRESULT r = service->midiInGetDevCaps(i, &caps);
            EXPECT_TRUE(r == MMSYSERR_NOERROR || r == MIDIERR_NODEVICE) << r;
            names.push_back(r == MMSYSERR_NOERROR ? caps.szPname : "-"); // "-": gone now
        }
        return names;
    }

    ScriptBackend* first = nullptr;
    ScriptBackend* second = nullptr;
    std::unique_ptr<DeviceService> service;
};

TEST_F(DeviceTableTest, MergedInBackendOrderWithUniqueNames) {
    // The first backend gives "X" and "Y"; the second's "X" is already taken and becomes "X (2)",
    // then "Z" follows.
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"X", "Y", "X (2)", "Z"}));
    ASSERT_EQ(service->midiOutGetNumDevs(), 3u);
    std::vector<std::string> outputs;
    for (uint32_t i = 0; i < 3; ++i) {
        MIDIOUTCAPS caps;
        ASSERT_EQ(service->midiOutGetDevCaps(i, &caps), MMSYSERR_NOERROR);
        outputs.push_back(caps.szPname);
    }
    // The second backend's own "X (2)" must not clash with the renamed "X".
    EXPECT_EQ(outputs, (std::vector<std::string>{"X", "X (2)", "X (2) (2)"}));
}

TEST_F(DeviceTableTest, NumbersStayWithTheirPortsAsPortsComeAndGo) {
    first->SetPresent(true, 1, true); // "W" appears: appended
    // "W" is port 1 in its backend but becomes device 4; inserted in backend order it would push
    // "Y" from 1 to 2.
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"X", "Y", "X (2)", "Z", "W"}));

    first->SetPresent(true, 0, false); // the first backend's "X" goes
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"-", "Y", "X (2)", "Z", "W"}));
    ScriptRecorder rec;
    HMIDIIN in = nullptr;
    EXPECT_EQ(
        service->midiInOpen(&in, 0, ScriptRecorder::Callback, rec.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_BADDEVICEID);
    // The other backend's "X" still opens under its own number and is not taken by device 0.
    HMIDIIN other = nullptr;
    ASSERT_EQ(service->midiInOpen(&other, 2, nullptr, 0, 0), MMSYSERR_NOERROR);

    first->SetPresent(true, 0, true); // it comes back under the same number
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"X", "Y", "X (2)", "Z", "W"}));
    ASSERT_EQ(
        service->midiInOpen(&in, 0, ScriptRecorder::Callback, rec.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    ASSERT_EQ(service->midiInStart(in), MMSYSERR_NOERROR);
    // Had device 0 been bound to the second backend's "X", this note would never reach the
    // recorder.
    first->Inject(0, {0x90, 0x3C, 0x40});
    ASSERT_TRUE(first->WaitInjected(Limit));
    EXPECT_EQ(rec.Events(MM_MIM_DATA).size(), 1u); // device 0 is the first backend's "X"
    // The recorder dies with this test body, before the fixture's service, so the input that calls
    // it is closed first.
    EXPECT_EQ(service->midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(service->midiInClose(other), MMSYSERR_NOERROR);
}

} // namespace
