/*
 * Checks the MIDI event record, the helpers that pack, unpack and measure short messages, and a
 * few constants; the tests build their own values and open no port.
 */
#include <gtest/gtest.h>

#include "midi/MidiCons.h"
#include "midi/MidiDefs.h"
#include "midi/MidiType.h"

using namespace sonvedra;

TEST(MidiEvent, DefaultIsEmptyShortEvent) {
    TMyMidiEvent e;
    EXPECT_EQ(e.MidiMessage, 0);
    EXPECT_EQ(e.Data1, 0);
    EXPECT_EQ(e.Data2, 0);
    EXPECT_EQ(e.Time, 0);
    EXPECT_EQ(e.SysexLength, 0);
    EXPECT_EQ(e.Sysex, nullptr);
    EXPECT_FALSE(e.IsSysex());
}

TEST(MidiEvent, OwnsACopyOfItsBlock) {
    uint8_t bytes[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    TMyMidiEvent e;
    e.SetSysex(bytes, sizeof bytes);
    bytes[1] = 0; // the caller's buffer is not the event's
    ASSERT_TRUE(e.IsSysex());
    EXPECT_EQ(e.SysexLength, 6);
    EXPECT_EQ(e.Sysex[1], 0x7E);
    // A null block of length zero clears the event, so one event can be filled and emptied again.
    e.SetSysex(nullptr, 0);
    EXPECT_EQ(e.Sysex, nullptr);
    EXPECT_EQ(e.SysexLength, 0);
}

TEST(MidiPacking, StatusFirstThenDataBytes) {
    // The status takes the lowest byte: 0x90, then 60 (0x3C) shifted by 8 and 100 (0x64) shifted
    // by 16, give 0x00643C90.
    EXPECT_EQ(PackShortMessage(0x90, 60, 100), 0x00643C90u);
    EXPECT_EQ(ShortMessageStatus(0x00643C90u), 0x90);
    EXPECT_EQ(ShortMessageData1(0x00643C90u), 60);
    EXPECT_EQ(ShortMessageData2(0x00643C90u), 100);
    EXPECT_EQ(ChannelStatus(MIDI_NOTEON, 17), 0x91); // channel masked to its low four bits
}

TEST(MidiPacking, LengthImpliedByStatus) {
    struct Case {
        uint8_t status;
        int length;
    };
    // 0x3C has its top bit clear, so it is a data byte and no status: length 0. 0xF0 counts as 1,
    // as a block's length can't be told from its status.
    const Case cases[] = {{0x3C, 0}, {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB5, 3}, {0xC0, 2},
                          {0xDF, 2}, {0xE0, 3}, {0xF0, 1}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2},
                          {0xF4, 1}, {0xF6, 1}, {0xF7, 1}, {0xF8, 1}, {0xFE, 1}, {0xFF, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ShortMessageLength(c.status), c.length) << int(c.status);
}

TEST(MidiDefs, MasksAndFeatures) {
    EXPECT_EQ(FeaturesFromSupport(MIDICAPS_CACHE | MIDICAPS_LRVOLUME), ftCaching | ftStereoVolume);
    EXPECT_EQ(FeaturesFromSupport(0xF), 0xF);
    EXPECT_EQ(TechnologyNames[uint8_t(OutPortTech::opt_Mapper)], "MIDI Mapper");
    // Patches count from 0, so the last of 128 is 127.
    EXPECT_EQ(uint8_t(TGMInstrumentPatch::gmiGunshot), 127);
    EXPECT_EQ(uint8_t(TGMInstrumentPatch::gmiViolin), 40);
}
