#pragma once
// Resource texts: the names of the settings file's sections and keys. They are part of the
// file's format, so they never change with the user-interface language.
#include <QLatin1StringView>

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

} // namespace sonvedra
