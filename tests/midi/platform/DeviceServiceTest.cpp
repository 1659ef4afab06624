/*
 * Checks how the device service opens and closes ports, refuses bad handles, describes its devices
 * and words its errors, and then the controls of the scripted service itself. A service is built
 * from a list of inputs and a list of outputs, and the place in the list is the device number.
 * Scripted failures and call counts show whether a refusal came from the service or from the
 * backend. One test builds the service directly over a scripted backend, so that it can hold an
 * open halfway while other calls run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "midi/MidiCons.h"
#include "midi/platform/DeviceService.h"
#include "support/ScriptBackend.h"
#include "support/ScriptRecorder.h"
#include "support/ScriptService.h"

namespace {

using namespace sonvedra::platform;
using sonvedra::MM_MIM_CLOSE;
using sonvedra::MM_MIM_OPEN;
using sonvedra::MM_MOM_CLOSE;
using sonvedra::MM_MOM_OPEN;
using namespace sonvedra::testing;

// ---------------------------------------------------------------------------------------------
// Opening, handles, capabilities.

TEST(DeviceServiceOpen, OpenErrors) {
    // One input and one output, so 0 is the sole valid number in each direction and 1 is just past
    // the end.
    ScriptService service({"In"}, {"Out"});
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    ScriptRecorder rec;
    // The refused calls get a working callback, so a notice sent by mistake would show up in the
    // recorder, which is checked to be empty after them.
    const auto cb = ScriptRecorder::Callback;
    const DWORD_PTR inst = rec.Instance();
    // A callback kind the service does not take; it accepts a function or none.
    constexpr uint32_t CallbackWindow = 0x00010000;

    EXPECT_EQ(service.midiInOpen(nullptr, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutOpen(nullptr, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiInOpen(&in, 0, cb, inst, CallbackWindow), MMSYSERR_INVALFLAG);
    EXPECT_EQ(service.midiOutOpen(&out, 0, cb, inst, CallbackWindow), MMSYSERR_INVALFLAG);
    EXPECT_EQ(service.midiInOpen(&in, 1, cb, inst, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutOpen(&out, 1, cb, inst, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiInOpen(&in, MIDI_MAPPER, cb, inst, CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID); // no mapper for input
    EXPECT_TRUE(rec.Events().empty());

    // No callback at all (flags 0) is allowed; a device opens once.
    ASSERT_EQ(service.midiInOpen(&in, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    HMIDIIN again = nullptr;
    // The open without a callback holds the device just as firmly as one with a callback. The
    // close frees it, and the next open succeeds.
    EXPECT_EQ(service.midiInOpen(&again, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
    ASSERT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInOpen(&again, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInClose(again), MMSYSERR_NOERROR);

    // A backend's refusal is passed on.
    service.Fail("OpenOutput", MMSYSERR_NOMEM, 1);
    EXPECT_EQ(service.midiOutOpen(&out, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_NOMEM);
    EXPECT_EQ(service.midiOutOpen(&out, 0, cb, inst, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);
    const auto events = rec.Events();
    // Two successful opens with a callback and their closes make four. The open without a callback
    // and all the refused ones add nothing.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].msg, MM_MIM_OPEN);
    EXPECT_EQ(events[1].msg, MM_MIM_CLOSE);
    EXPECT_EQ(events[2].msg, MM_MOM_OPEN);
    // The handle in the open notice is the one the caller receives, so a callback can match later
    // events to it.
    EXPECT_EQ(events[2].handle, out);
    EXPECT_EQ(events[3].msg, MM_MOM_CLOSE);
}

TEST(DeviceServiceOpen, EveryHandleCallRefusesAHandleThatIsNotOpen) {
    ScriptService service({"In"}, {"Out"});
    HMIDIIN closedIn = nullptr;
    HMIDIOUT closedOut = nullptr;
    // Both devices are opened and closed, then opened again. The old handles are thus stale while
    // their devices are in use, and the test relies on the new handles having different values.
    ASSERT_EQ(service.midiInOpen(&closedIn, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutOpen(&closedOut, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiInClose(closedIn), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutClose(closedOut), MMSYSERR_NOERROR);
    HMIDIIN openIn = nullptr;
    HMIDIOUT openOut = nullptr;
    ASSERT_EQ(service.midiInOpen(&openIn, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(service.midiOutOpen(&openOut, 0, nullptr, 0, 0), MMSYSERR_NOERROR);

    // The address of a local variable is a readable pointer that the service did not hand out, so
    // it has to be looked up among the open handles to be refused.
    int stranger = 0;
    Buffer b(8);
    uint16_t patches[128] = {};
    struct Case {
        const char* name;
        HMIDIIN in;
        HMIDIOUT out;
    };
    // The last row swaps the two open handles: an output handle must not pass for an input, nor
    // the reverse, even though both are open.
    const Case handles[] = {
        {"null", nullptr, nullptr},
        {"closed", closedIn, closedOut},
        {"stranger", reinterpret_cast<HMIDIIN>(&stranger), reinterpret_cast<HMIDIOUT>(&stranger)},
        {"other direction", reinterpret_cast<HMIDIIN>(openOut), reinterpret_cast<HMIDIOUT>(openIn)},
    };
    for (const Case& h : handles) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(service.midiInClose(h.in), MMSYSERR_INVALHANDLE);
        // The header is well formed but not prepared. The answer is still MMSYSERR_INVALHANDLE, so
        // the handle is checked before the state of the header.
        EXPECT_EQ(service.midiInPrepareHeader(h.in, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInUnprepareHeader(h.in, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInAddBuffer(h.in, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInStart(h.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInStop(h.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiInReset(h.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutClose(h.out), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutPrepareHeader(h.out, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutUnprepareHeader(h.out, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutShortMsg(h.out, 0x403C90), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutLongMsg(h.out, &b.hdr, HdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutReset(h.out), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutCachePatches(h.out, 0, patches, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.midiOutCacheDrumPatches(h.out, 0, patches, 0), MMSYSERR_INVALHANDLE);
    }
    EXPECT_EQ(b.hdr.dwFlags, 0u); // nothing touched the header
    EXPECT_EQ(service.Sent(0).size(), 0u);
    // Both closes succeed, so the swapped handles above did not close or disturb the real ports.
    EXPECT_EQ(service.midiInClose(openIn), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutClose(openOut), MMSYSERR_NOERROR);
}

TEST(DeviceServiceCaps, WhatTheCapabilityRecordsSay) {
    // Different counts for inputs and outputs, so a mix-up of the two directions would show.
    ScriptService service({"Keys"}, {"Synth", "Cable"});
    ASSERT_EQ(service.midiInGetNumDevs(), 1u);
    ASSERT_EQ(service.midiOutGetNumDevs(), 2u);

    MIDIINCAPS in;
    ASSERT_EQ(service.midiInGetDevCaps(0, &in), MMSYSERR_NOERROR);
    EXPECT_EQ(in.szPname, "Keys");
    EXPECT_EQ(in.wMid, 0);
    EXPECT_EQ(in.wPid, 0);
    // The version keeps its major number in the high byte and its minor in the low one, so 0x0100
    // reads as 1.0.
    EXPECT_EQ(in.vDriverVersion, 0x0100u);
    EXPECT_EQ(service.midiInGetDevCaps(1, &in), MMSYSERR_BADDEVICEID);
    // The mapper has a record on the output side, while inputs treat its number as a bad device.
    EXPECT_EQ(service.midiInGetDevCaps(MIDI_MAPPER, &in), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiInGetDevCaps(0, nullptr), MMSYSERR_INVALPARAM);

    struct Case {
        uint32_t device;
        const char* name;
        uint16_t technology;
    };
    // The mapper is described although it is not counted: the service reports two outputs, and
    // MIDI_MAPPER lies outside that range.
    const Case outputs[] = {{0, "Synth", MOD_MIDIPORT},
                            {1, "Cable", MOD_MIDIPORT},
                            {MIDI_MAPPER, "MIDI Mapper", MOD_MAPPER}};
    for (const Case& c : outputs) {
        SCOPED_TRACE(c.name);
        MIDIOUTCAPS out;
        ASSERT_EQ(service.midiOutGetDevCaps(c.device, &out), MMSYSERR_NOERROR);
        EXPECT_EQ(out.szPname, c.name);
        EXPECT_EQ(out.wTechnology, c.technology);
        EXPECT_EQ(out.wMid, 0);
        EXPECT_EQ(out.wPid, 0);
        EXPECT_EQ(out.vDriverVersion, 0x0100u);
        // Voices and notes are zero and all 16 channel bits are set, for the two ports and for the
        // mapper alike.
        EXPECT_EQ(out.wVoices, 0);
        EXPECT_EQ(out.wNotes, 0);
        EXPECT_EQ(out.wChannelMask, 0xFFFF);
        EXPECT_EQ(out.dwSupport, 0u);
    }
    MIDIOUTCAPS out;
    EXPECT_EQ(service.midiOutGetDevCaps(2, &out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutGetDevCaps(0, nullptr), MMSYSERR_INVALPARAM);
}

TEST(DeviceServiceCaps, MapperOpensOutputZeroAsItIsThen) {
    ScriptService service({}, {"Synth", "Cable"});
    HMIDIOUT mapper = nullptr, zero = nullptr;
    ASSERT_EQ(service.midiOutOpen(&mapper, MIDI_MAPPER, nullptr, 0, 0), MMSYSERR_NOERROR);
    // The mapper has no port of its own. Opening it takes output 0, so opening 0 directly finds
    // the device in use.
    EXPECT_EQ(service.midiOutOpen(&zero, 0, nullptr, 0, 0), MMSYSERR_ALLOCATED);
    ASSERT_EQ(service.midiOutShortMsg(mapper, 0x403C90), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Sent(0), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
    EXPECT_TRUE(service.Sent(1).empty());
    EXPECT_EQ(service.midiOutClose(mapper), MMSYSERR_NOERROR);

    // Without outputs the mapper can still be described but not opened, and the code is
    // MIDIERR_NODEVICE rather than a bad number.
    ScriptService none({}, {});
    MIDIOUTCAPS caps;
    EXPECT_EQ(none.midiOutGetNumDevs(), 0u);
    EXPECT_EQ(none.midiOutGetDevCaps(MIDI_MAPPER, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(none.midiOutOpen(&mapper, MIDI_MAPPER, nullptr, 0, 0), MIDIERR_NODEVICE);
}

TEST(DeviceServiceCaps, UnpluggedDeviceKeepsItsNumberButIsNotOfferedNorOpened) {
    ScriptService service({"In A", "In B"}, {"Out A", "Out B"});
    // One device goes in each direction, and the first in its list, so a service that renumbered
    // would give number 0 to the neighbour.
    service.Unplug(true, 0);
    service.Unplug(false, 0);
    EXPECT_EQ(service.midiInGetNumDevs(), 2u);
    EXPECT_EQ(service.midiOutGetNumDevs(), 2u);
    MIDIINCAPS in;
    MIDIOUTCAPS out;
    // An absent device answers MIDIERR_NODEVICE here, which sets it apart from a number out of
    // range. The opens below answer MMSYSERR_BADDEVICEID for it.
    EXPECT_EQ(service.midiInGetDevCaps(0, &in), MIDIERR_NODEVICE);
    EXPECT_EQ(service.midiOutGetDevCaps(0, &out), MIDIERR_NODEVICE);
    ASSERT_EQ(service.midiInGetDevCaps(1, &in), MMSYSERR_NOERROR);
    EXPECT_EQ(in.szPname, "In B");

    HMIDIIN hin = nullptr;
    HMIDIOUT hout = nullptr;
    EXPECT_EQ(service.midiInOpen(&hin, 0, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.midiOutOpen(&hout, 0, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    // The mapper stays bound to output 0 and does not move on to Out B, though that one is
    // present.
    EXPECT_EQ(service.midiOutOpen(&hout, MIDI_MAPPER, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service.CallCount("OpenInput"), 0); // no backend port was opened instead
    EXPECT_EQ(service.CallCount("OpenOutput"), 0);
    EXPECT_EQ(hin, nullptr);
    EXPECT_EQ(hout, nullptr);
    // The neighbours keep their numbers and open as before.
    EXPECT_EQ(service.midiInOpen(&hin, 1, nullptr, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInClose(hin), MMSYSERR_NOERROR);
}

// An open that waits for its server (JACK connects and waits for the cycles to run with the
// connection) holds up no other call of the service, and its device is taken meanwhile.
TEST(DeviceServiceOpen, AnOpenWaitingForItsBackendHoldsUpNoOtherCall) {
    // Kept by the test as well as given to the backend, so failures can still be scripted after
    // the backend has moved into the service.
    auto failures = std::make_shared<sonvedra::testing::ScriptFailures>();
    auto script = std::make_unique<ScriptBackend>(
        std::vector<std::string>{"In"}, std::vector<std::string>{"Out", "Other"}, failures);
    // Fetched before the move below, which leaves `script` empty; the service owns the backend
    // from then on.
    ScriptBackend* backend = script.get();
    std::vector<std::unique_ptr<MidiBackend>> backends;
    backends.push_back(std::move(script));
    DeviceService service(std::move(backends));
    backend->HoldOpens(true);
    HMIDIOUT out = nullptr;
    // The open blocks, so it runs on a thread of its own. It writes to `out`, which must not be
    // read here before the result has been fetched.
    auto opening =
        std::async(std::launch::async, [&] { return service.midiOutOpen(&out, 0, nullptr, 0, 0); });
    ASSERT_TRUE(backend->WaitOpenHeld(Limit));

    // These calls get their own thread too: if one of them were blocked, the wait below would time
    // out and report it instead of hanging the test.
    auto others = std::async(std::launch::async, [&] {
        MIDIOUTCAPS caps;
        HMIDIOUT again = nullptr;
        HMIDIIN in = nullptr;
        EXPECT_EQ(service.midiOutGetNumDevs(), 2u);
        EXPECT_EQ(service.midiOutGetDevCaps(1, &caps), MMSYSERR_NOERROR);
        // The device counts as taken from the moment its open begins, so a second open is refused
        // at once and does not wait for the first to finish.
        EXPECT_EQ(service.midiOutOpen(&again, 0, nullptr, 0, 0), MMSYSERR_ALLOCATED);
        EXPECT_EQ(service.midiInOpen(&in, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
    });
    EXPECT_EQ(others.wait_for(Limit), std::future_status::ready)
        << "the service's other calls waited for the open";
    // The open is let go before waiting for the others, so calls stuck behind it can end even when
    // the expectation above has failed.
    backend->HoldOpens(false);
    others.wait();
    ASSERT_EQ(opening.get(), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);

    // A failed open gives its device back.
    failures->Set("OpenOutput", MMSYSERR_NOMEM, 1);
    // The one scripted failure gives MMSYSERR_NOMEM; the same call right after it succeeds, where
    // a device still marked as taken would give MMSYSERR_ALLOCATED.
    EXPECT_EQ(service.midiOutOpen(&out, 0, nullptr, 0, 0), MMSYSERR_NOMEM);
    ASSERT_EQ(service.midiOutOpen(&out, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiOutClose(out), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------------------------------------
// Error texts and the script service's own controls.

TEST(DeviceServiceErrorText, EveryCodeHasATextAndOthersAreRefused) {
    // No devices at all, since the texts depend on the code alone.
    ScriptService service({}, {});
    std::vector<MMRESULT> codes;
    // The codes form two separate ranges, the general ones from 0 to 21 and the MIDI ones from 64
    // to 71, which makes 30 texts.
    for (MMRESULT code = 0; code <= 21; ++code)
        codes.push_back(code);
    for (MMRESULT code = 64; code <= 71; ++code)
        codes.push_back(code);
    std::vector<std::string> seen;
    for (MMRESULT code : codes) {
        SCOPED_TRACE(code);
        std::string in, out;
        ASSERT_EQ(service.midiInGetErrorText(code, &in), MMSYSERR_NOERROR);
        ASSERT_EQ(service.midiOutGetErrorText(code, &out), MMSYSERR_NOERROR);
        EXPECT_FALSE(in.empty());
        // Strictly less, so a terminating zero still fits in a buffer of MAXERRORLENGTH
        // characters.
        EXPECT_LT(in.size(), std::size_t(MAXERRORLENGTH));
        EXPECT_EQ(in, out);
        // Each text is looked up among those already seen, so two codes that share a wording are
        // caught. Input and output must agree on the text for the same code.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), in), seen.end()) << "text used twice";
        seen.push_back(in);
    }
    // The edges of both ranges come first: 22 and 63 enclose the gap between them and 72 follows
    // the second. The large values show that nothing wraps round.
    for (MMRESULT code : {22u, 63u, 72u, 1000u, 0xFFFFFFFFu}) {
        std::string text = "untouched";
        EXPECT_EQ(service.midiInGetErrorText(code, &text), MMSYSERR_BADERRNUM) << code;
        EXPECT_EQ(service.midiOutGetErrorText(code, &text), MMSYSERR_BADERRNUM) << code;
    }
    // Code 0 has a text, so the missing destination is what gets refused.
    EXPECT_EQ(service.midiInGetErrorText(0, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service.midiOutGetErrorText(0, nullptr), MMSYSERR_INVALPARAM);
}

TEST(ScriptServiceControls, FailuresCountsAndPatchedCapabilities) {
    ScriptService service({"In"}, {"Out"});
    // A count of 2 spends itself on two calls, and the third goes through to the patched record.
    service.Fail("midiOutGetDevCaps", MMSYSERR_NODRIVER, 2);
    service.SetOutputTechnology(0, MOD_SYNTH);
    service.SetOutputSupport(0, 0x0C);
    MIDIOUTCAPS caps;
    EXPECT_EQ(service.midiOutGetDevCaps(0, &caps), MMSYSERR_NODRIVER);
    EXPECT_EQ(service.midiOutGetDevCaps(0, &caps), MMSYSERR_NODRIVER);
    ASSERT_EQ(service.midiOutGetDevCaps(0, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wTechnology, MOD_SYNTH);
    EXPECT_EQ(caps.dwSupport, 0x0Cu);
    ASSERT_EQ(service.midiOutGetDevCaps(MIDI_MAPPER, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wTechnology, MOD_MAPPER); // the mapper is not patched
    // Two failed calls, one for the output and one for the mapper: a call that fails by script is
    // counted too.
    EXPECT_EQ(service.CallCount("midiOutGetDevCaps"), 4);

    // Without a count the failure lasts until ClearFailures, so all three tries in the loop get
    // it.
    service.Fail("midiInOpen", MMSYSERR_ALLOCATED);
    HMIDIIN in = nullptr;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(service.midiInOpen(&in, 0, nullptr, 0, 0), MMSYSERR_ALLOCATED);
    EXPECT_EQ(service.CallCount("OpenInput"), 0); // failed without doing anything
    service.ClearFailures();
    EXPECT_EQ(service.midiInOpen(&in, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(service.midiInClose(in), MMSYSERR_NOERROR);
    // Three scripted failures and one real open. A call that was not made counts as zero, as the
    // next line shows.
    EXPECT_EQ(service.CallCount("midiInOpen"), 4);
    EXPECT_EQ(service.CallCount("midiInStart"), 0);
}

TEST(ScriptServiceControls, ScopedServiceInstallsAndRestores) {
    auto first =
        std::make_unique<ScriptService>(std::vector<std::string>{"A"}, std::vector<std::string>{});
    // Taken before ownership moves into the scope object, so the installed service can be
    // recognised by its address.
    MidiService* firstPtr = first.get();
    sonvedra::testing::ScopedService outer(std::move(first));
    EXPECT_EQ(&Service(), firstPtr);
    {
        // Two inputs against one in the outer service, so the count tells which of them answers.
        // The inner object ends with its block and has to put back the service it displaced, not
        // clear it.
        sonvedra::testing::ScopedService inner(std::make_unique<ScriptService>(
            std::vector<std::string>{"B", "C"}, std::vector<std::string>{}));
        EXPECT_EQ(Service().midiInGetNumDevs(), 2u);
    }
    EXPECT_EQ(&Service(), firstPtr);
}

} // namespace
