#pragma once
// Resource texts: the names of the settings file's sections and keys. They are part of the
// file's format, so they never change with the user-interface language. Also the byte
// sequences of the transport commands.
#include <QLatin1StringView>
#include <array>
#include <cstdint>

namespace sonvedra {

inline constexpr QLatin1StringView IniSectionLog("Log");
inline constexpr QLatin1StringView IniKeyLogItemMax("LogItemMax");

inline constexpr QLatin1StringView IniSectionMain("Main");
inline constexpr QLatin1StringView IniKeyDev("Dev");

inline constexpr QLatin1StringView IniSectionMidiDevice("MidiDevice");
inline constexpr QLatin1StringView IniKeyMidiIn1DevName("MidiIn1DevName");
inline constexpr QLatin1StringView IniKeyMidiIn2DevName("MidiIn2DevName");
inline constexpr QLatin1StringView IniKeyMidiOut1DevName("MidiOut1DevName");

// Keys of a bulk-sender preset section, in the order a preset is written.
inline constexpr QLatin1StringView IniKeyPresetMidiOut1DevName("MidiOut1DevName");
inline constexpr QLatin1StringView IniKeyPresetData0Loop("Data0Loop");
inline constexpr QLatin1StringView IniKeyPresetData1Loop("Data1Loop");
inline constexpr QLatin1StringView IniKeyPresetData2Loop("Data2Loop");
inline constexpr QLatin1StringView IniKeyPresetLoopInfinite("LoopInfinite");
inline constexpr QLatin1StringView IniKeyPresetData0Min("Data0Min");
inline constexpr QLatin1StringView IniKeyPresetData0Max("Data0Max");
inline constexpr QLatin1StringView IniKeyPresetData1Min("Data1Min");
inline constexpr QLatin1StringView IniKeyPresetData1Max("Data1Max");
inline constexpr QLatin1StringView IniKeyPresetData2Min("Data2Min");
inline constexpr QLatin1StringView IniKeyPresetData2Max("Data2Max");
inline constexpr QLatin1StringView IniKeyPresetLoopDelay("LoopDelay");
inline constexpr QLatin1StringView IniKeyPresetEventTypeIndex("EventTypeIndex");

// ---- Transport commands -------------------------------------------------------------------

template <std::size_t N> using TFixedBytes = std::array<uint8_t, N>;

// Real-time status bytes.
inline constexpr TFixedBytes<1> RtStart{0xFA};
inline constexpr TFixedBytes<1> RtContinue{0xFB};
inline constexpr TFixedBytes<1> RtStop{0xFC};

// Machine Control commands to device ID 00 (not the all-call 7F).
inline constexpr TFixedBytes<6> MmcStop{0xF0, 0x7F, 0x00, 0x06, 0x01, 0xF7};
inline constexpr TFixedBytes<6> MmcPlay{0xF0, 0x7F, 0x00, 0x06, 0x02, 0xF7};
inline constexpr TFixedBytes<6> MmcRecordStrobe{0xF0, 0x7F, 0x00, 0x06, 0x06, 0xF7};
inline constexpr TFixedBytes<6> MmcPause{0xF0, 0x7F, 0x00, 0x06, 0x09, 0xF7};

// Control-surface buttons as Note On on channel 1: velocity 7F presses, 00 releases.
inline constexpr TFixedBytes<3> McpPlayPress{0x90, 0x5E, 0x7F};
inline constexpr TFixedBytes<3> McpPlayRelease{0x90, 0x5E, 0x00};
inline constexpr TFixedBytes<3> McpStopPress{0x90, 0x5D, 0x7F};
inline constexpr TFixedBytes<3> McpStopRelease{0x90, 0x5D, 0x00};
inline constexpr TFixedBytes<3> McpRecPress{0x90, 0x5F, 0x7F};
inline constexpr TFixedBytes<3> McpRecRelease{0x90, 0x5F, 0x00};

// The two controller variants: zone select (zone 0E), then the port with 40 added on press.
inline constexpr TFixedBytes<6> Hui1PlayPress{0xB0, 0x0F, 0x0E, 0xB0, 0x2F, 0x44};
inline constexpr TFixedBytes<6> Hui1PlayRelease{0xB0, 0x0F, 0x0E, 0xB0, 0x2F, 0x04};
inline constexpr TFixedBytes<6> Hui1StopPress{0xB0, 0x0F, 0x0E, 0xB0, 0x2F, 0x43};
inline constexpr TFixedBytes<6> Hui1StopRelease{0xB0, 0x0F, 0x0E, 0xB0, 0x2F, 0x03};
inline constexpr TFixedBytes<6> Hui1RecPress{0xB0, 0x0F, 0x0E, 0xB0, 0x2F, 0x45};
inline constexpr TFixedBytes<6> Hui1RecRelease{0xB0, 0x0F, 0x0E, 0xB0, 0x2F, 0x05};
inline constexpr TFixedBytes<6> Hui2PlayPress{0xB0, 0x0C, 0x0E, 0xB0, 0x2C, 0x44};
inline constexpr TFixedBytes<6> Hui2PlayRelease{0xB0, 0x0C, 0x0E, 0xB0, 0x2C, 0x04};
inline constexpr TFixedBytes<6> Hui2StopPress{0xB0, 0x0C, 0x0E, 0xB0, 0x2C, 0x43};
inline constexpr TFixedBytes<6> Hui2StopRelease{0xB0, 0x0C, 0x0E, 0xB0, 0x2C, 0x03};
inline constexpr TFixedBytes<6> Hui2RecPress{0xB0, 0x0C, 0x0E, 0xB0, 0x2C, 0x45};
inline constexpr TFixedBytes<6> Hui2RecRelease{0xB0, 0x0C, 0x0E, 0xB0, 0x2C, 0x05};

// The clock's one byte.
inline constexpr TFixedBytes<1> RtTimingClock{0xF8};

} // namespace sonvedra
