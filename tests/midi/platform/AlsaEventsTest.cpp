// What the ALSA backend does without a sequencer: sequencer events to MIDI bytes and back,
// which ports it offers, under which names, and which it paces as a cable.
#include <gtest/gtest.h>

#include <vector>

#include "midi/platform/alsa/AlsaEvents.h"

namespace {

using namespace sonvedra::platform;
using namespace sonvedra::platform::alsa;
using Bytes = std::vector<uint8_t>;

// Copies out just the n bytes that EventBytes reports, so an event with no MIDI form compares
// equal to an empty vector.
Bytes BytesOf(const snd_seq_event_t& ev) {
    uint8_t out[kMaxEventBytes];
    const std::size_t n = EventBytes(ev, out);
    return Bytes(out, out + n);
}

// Each message goes through ShortMessageEvent and back through EventBytes, and must return byte
// for byte. The cases keep bytes that a conversion could easily change: 0x9F 0x00 0x00 must not
// turn into a note off, and the bends at 0, 0x2000 and 0x3FFF must survive ALSA's signed value,
// which is centred on zero.
TEST(AlsaEvents, EveryShortMessageComesBackAsItWent) {
    const Bytes cases[] = {
        {0x90, 0x3C, 0x40},
        {0x9F, 0x00, 0x00}, // a note on of velocity 0 stays one
        {0x80, 0x3C, 0x7F},
        {0xA5, 0x10, 0x20},
        {0xB0, 0x07, 0x64},
        {0xBF, 0x7F, 0x7F},
        {0xC3, 0x05},
        {0xD9, 0x7F},
        {0xE0, 0x00, 0x00},
        {0xE1, 0x7F, 0x7F},
        {0xE2, 0x00, 0x40}, // pitch bend: both ends and the middle
        {0xF1, 0x35},
        {0xF2, 0x7F, 0x7F},
        {0xF3, 0x11},
        {0xF6},
        {0xF8},
        {0xFA},
        {0xFB},
        {0xFC},
        {0xFE},
        {0xFF},
    };
    for (const Bytes& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        // Left uninitialised: ShortMessageEvent has to set everything that the checks below read.
        snd_seq_event_t ev;
        ASSERT_TRUE(ShortMessageEvent(c.data(), c.size(), ev));
        // A fixed-length event carries its data inside itself, so nothing outside it has to stay
        // alive until it is sent.
        EXPECT_FALSE(snd_seq_ev_is_variable(&ev));
        EXPECT_EQ(BytesOf(ev), c);
    }
}

// These four statuses must still be accepted. They travel as a variable-length event of one byte,
// held by length and pointer, so `status` has to live until the pointer has been read.
TEST(AlsaEvents, StatusesWithoutAnEventTravelAsRawBytes) {
    for (uint8_t status : {0xF4, 0xF5, 0xF9, 0xFD}) {
        SCOPED_TRACE(int(status));
        snd_seq_event_t ev;
        ASSERT_TRUE(ShortMessageEvent(&status, 1, ev));
        ASSERT_EQ(ev.type, SND_SEQ_EVENT_SYSEX);
        ASSERT_EQ(ev.data.ext.len, 1u);
        EXPECT_EQ(*static_cast<const uint8_t*>(ev.data.ext.ptr), status);
    }
}

// The length must match the status exactly: three bytes for 0x90, two for 0xC0, one for 0xF8.
// Anything shorter, longer, without a leading status or with a high bit among the data gives
// false.
TEST(AlsaEvents, WhatIsNotOneWholeShortMessageIsRefused) {
    const Bytes cases[] = {
        {},           // nothing
        {0x3C, 0x40}, // no status
        {0x90, 0x3C}, // too short
        {0x90, 0x3C, 0x40, 0x00},
        {0xC0, 0x05, 0x06}, // too long
        {0x90, 0x80, 0x40}, // a status byte among the data
        {0xF0, 0x01, 0xF7}, // system exclusive is sent as a block
        {0xF7},
        {0xF8, 0x00},
    };
    for (const Bytes& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        snd_seq_event_t ev;
        EXPECT_FALSE(ShortMessageEvent(c.data(), c.size(), ev));
    }
}

// Other programs may send events that stand for several MIDI messages, or for none. EventBytes
// must spell out the former in sending order and return no bytes for the latter.
TEST(AlsaEvents, EventsOfOtherProgramsBecomeTheirMidiBytes) {
    struct Case {
        const char* what;
        snd_seq_event_type_t type;
        unsigned channel, param;
        int value;
        Bytes bytes;
    };
    // Wide values split into seven-bit halves. 0x1234 gives 0x24 (value >> 7) for controller 7 and
    // 0x34 (value & 0x7F) for its fine partner, 7 + 32 = 39. Controller 40 is already a fine half,
    // so it stays one message. NRPN 0x0102 becomes 2 and 2, its value 0x0304 becomes 6 and 4. A
    // bend of 9000 is held at 8191, which is sent as 0x3FFF. Song position 0x2001 goes low half
    // first: 0x01, 0x40.
    const Case cases[] = {
        {"14-bit controller",
         SND_SEQ_EVENT_CONTROL14,
         2,
         7,
         0x1234,
         {0xB2, 7, 0x24, 0xB2, 39, 0x34}},
        {"14-bit fine half", SND_SEQ_EVENT_CONTROL14, 0, 40, 0x55, {0xB0, 40, 0x55}},
        {"NRPN",
         SND_SEQ_EVENT_NONREGPARAM,
         1,
         0x0102,
         0x0304,
         {0xB1, 99, 2, 0xB1, 98, 2, 0xB1, 6, 6, 0xB1, 38, 4}},
        {"RPN",
         SND_SEQ_EVENT_REGPARAM,
         0,
         0,
         0x0200,
         {0xB0, 101, 0, 0xB0, 100, 0, 0xB0, 6, 4, 0xB0, 38, 0}},
        {"bend beyond its range", SND_SEQ_EVENT_PITCHBEND, 0, 0, 9000, {0xE0, 0x7F, 0x7F}},
        {"song position", SND_SEQ_EVENT_SONGPOS, 0, 0, 0x2001, {0xF2, 0x01, 0x40}},
        {"announcement", SND_SEQ_EVENT_PORT_START, 0, 0, 0, {}},
        {"queue control", SND_SEQ_EVENT_TEMPO, 0, 0, 0, {}},
        {"system exclusive", SND_SEQ_EVENT_SYSEX, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        snd_seq_event_t ev;
        // Clearing first gives the fields that a case does not set a known value.
        snd_seq_ev_clear(&ev);
        ev.type = c.type;
        ev.data.control.channel = uint8_t(c.channel);
        ev.data.control.param = c.param;
        ev.data.control.value = c.value;
        EXPECT_EQ(BytesOf(ev), c.bytes);
    }
}

PortRecord Port(int client, int port, const char* clientName, const char* portName,
                unsigned capability, unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC) {
    return {client, port, clientName, portName, capability, type};
}

// Both bits are needed: one allows the access, the other allows subscribing to it. The "Reader"
// port below has only the first and is not offered.
constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr int kOwn = 130;

// The same walk is listed once for inputs (true) and once for outputs (false), and the order of
// the walk is kept. Ports of the client kOwn, the system announcements, the port marked NO_EXPORT
// and the one without subscription must be missing from both lists; "Synth:in" can only be written
// to, so it shows up among the outputs alone.
TEST(AlsaPorts, ListsOfferOthersPortsByNameOnly) {
    const std::vector<PortRecord> walk = {
        Port(0, 1, "System", "Announce", kReadable),
        Port(14, 0, "Midi Through", "Midi Through Port-0", kReadable | kWritable),
        Port(kOwn, 0, "Sonvedra", "MIDI In 1", kWritable),
        Port(kOwn, 1, "Sonvedra", "MIDI Out 1", kReadable),
        Port(20, 0, "VM USB MIDI", "VM USB MIDI MIDI 1", kReadable | kWritable,
             SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT),
        Port(21, 0, "Hidden", "private", kReadable | kWritable | SND_SEQ_PORT_CAP_NO_EXPORT),
        Port(22, 0, "Reader", "only read, no subscription", SND_SEQ_PORT_CAP_READ),
        Port(23, 0, "Synth", "in", kWritable),
    };
    const auto names = [](const std::vector<BackendPort>& list) {
        std::vector<std::string> n;
        for (const auto& p : list)
            n.push_back(p.name);
        return n;
    };
    EXPECT_EQ(names(ListPorts(walk, kOwn, true)),
              (std::vector<std::string>{"Midi Through:Midi Through Port-0",
                                        "VM USB MIDI:VM USB MIDI MIDI 1"}));
    EXPECT_EQ(names(ListPorts(walk, kOwn, false)),
              (std::vector<std::string>{"Midi Through:Midi Through Port-0",
                                        "VM USB MIDI:VM USB MIDI MIDI 1", "Synth:in"}));
}

// The second port would become "#2", but the third already bears that name, so it has to take
// "#3". Numbering therefore has to look at the names still to come, not just at those already
// listed.
TEST(AlsaPorts, EqualNamesAreNumberedAndKeysOpenEachOne) {
    const std::vector<PortRecord> walk = {
        Port(24, 0, "UM-ONE", "UM-ONE MIDI 1", kReadable),
        Port(28, 0, "UM-ONE", "UM-ONE MIDI 1", kReadable),
        Port(29, 0, "UM-ONE", "UM-ONE MIDI 1 #2", kReadable), // the name a number would make
    };
    const auto list = ListPorts(walk, kOwn, true);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "UM-ONE:UM-ONE MIDI 1");
    EXPECT_EQ(list[1].name, "UM-ONE:UM-ONE MIDI 1 #3");
    EXPECT_EQ(list[2].name, "UM-ONE:UM-ONE MIDI 1 #2");
    // The name inside a key is the port's own DisplayName, without the added number: the entry
    // shown as "#3" parses back to the plain name. Client and port tell the equal ones apart.
    for (std::size_t i = 0; i < list.size(); ++i) {
        int client = -1, port = -1;
        std::string name;
        ASSERT_TRUE(ParsePortKey(list[i].key, client, port, name));
        EXPECT_EQ(client, walk[i].client);
        EXPECT_EQ(port, walk[i].port);
        EXPECT_EQ(name, DisplayName(walk[i]));
    }
}

// Each key lacks or spoils one part: the colon, the name, a numeric client or port, a number that
// is not negative, or one that fits an int (99999999999 does not).
TEST(AlsaPorts, KeysThatAreNotOursAreRefused) {
    for (const char* key : {"", "14", "14:0", "14:0", "x:0 Name", "14:y Name", "-1:0 Name",
                            "14:-2 Name", "99999999999:0 Name", "14 0 Name"}) {
        SCOPED_TRACE(key);
        int client = 0, port = 0;
        std::string name;
        EXPECT_FALSE(ParsePortKey(key, client, port, name));
    }
}

// The HARDWARE bit alone decides. The first two cases share the GENERIC and PORT bits and still
// differ, and the last has no other bit at all.
TEST(AlsaPorts, OnlyHardwarePortsArePacedAsACable) {
    struct Case {
        const char* what;
        unsigned type;
        bool cable;
    };
    const Case cases[] = {
        {"Midi Through, VirMIDI",
         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_PORT,
         false},
        {"a USB interface",
         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT,
         true},
        {"a program", SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION, false},
        {"a sound card's DIN port", SND_SEQ_PORT_TYPE_HARDWARE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EndsOnCable(Port(20, 0, "c", "p", kWritable, c.type)), c.cable);
    }
}

TEST(AlsaPorts, ACablePortGoesAtACablesRateOnceItsBurstIsSpent) {
    using namespace std::chrono_literals;
    CablePace pace;
    // An invented moment: Reserve is handed the time, so the test never has to wait.
    const auto t0 = CablePace::Clock::time_point{} + 1h;
    EXPECT_EQ(pace.Reserve(1024, t0), t0) << "the burst goes at once";
    // Then a second's worth of bytes takes a second, piece by piece.
    CablePace::Clock::time_point at = t0;
    // Every call passes t0, so the reservations queue up behind each other. 25 pieces of 125 bytes
    // are 3125 bytes, a second's worth at MIDI's 31250 baud with ten bits a byte; each piece adds
    // 40 ms.
    for (int i = 0; i < 25; ++i)
        at = pace.Reserve(125, t0);
    EXPECT_NEAR(std::chrono::duration<double>(at - t0).count(), 1.0, 1e-6);
    // An idle spell gives the burst back, no more.
    const auto later = at + 10s;
    // Ten idle seconds would be worth 31250 bytes, yet after 1024 the next single byte has to
    // wait: the allowance stops growing at the burst size.
    EXPECT_EQ(pace.Reserve(1024, later), later);
    EXPECT_GT(pace.Reserve(1, later), later);
}

} // namespace
