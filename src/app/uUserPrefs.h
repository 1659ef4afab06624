#pragma once
// The preferences remembered between runs and the settings file that holds them.
//
// File: INI form (see TIniFile), UTF-8. Sections in the order a first save writes them:
// "Test" (WriteTest=1), "Log" (LogItemMax), "MidiDevice" (the three device names), then
// ToolsSendBulkPreset00..ToolsSendBulkPreset15 with thirteen keys each. "Main"/"Dev" is read
// only: whatever the user wrote there stays as written. Everything else already in the file
// (comments, unknown sections and keys) is kept.
#include <QLatin1StringView>
#include <QString>
#include <array>
#include <cstdint>

namespace sonvedra {

class TIniFile;

struct TSendBulkPreset {
    QString MidiOut1DevName;
    bool Data0Loop = false;
    bool Data1Loop = true;
    bool Data2Loop = true;
    uint8_t Data0Min = 1; // channel, 1..16
    uint8_t Data0Max = 16;
    uint8_t Data1Min = 0;
    uint8_t Data1Max = 127;
    uint8_t Data2Min = 0;
    uint8_t Data2Max = 127;
    bool LoopInfinite = false;
    int32_t LoopDelay = 100;    // ms between two messages
    int32_t EventTypeIndex = 0; // 0 Control Change, 1 Program Change, 2 Note

    bool operator==(const TSendBulkPreset&) const = default;
};

inline constexpr int SendBulkPresetCount = 16;

struct TUserPrefs {
    bool Dev = false; // developer switch, from "Main"/"Dev"
    QString MidiIn1DevName;
    QString MidiIn2DevName;
    QString MidiOut1DevName;
    std::array<TSendBulkPreset, SendBulkPresetCount> SendBulkPresets{};
    int32_t PresetIndex = 0; // in memory only, never in the file

    bool operator==(const TUserPrefs&) const = default;
};

// The program's one preferences record, alive for the whole run.
extern TUserPrefs UserPrefs;

inline constexpr int32_t DefaultLogMaxEvents = 400;
// The log limit's range, that of its spin box (seLogMaxEvents). A limit below 1 would keep
// the log empty for good.
inline constexpr int32_t MinLogMaxEvents = 1;
inline constexpr int32_t MaxLogMaxEvents = 10000;

// Written by every save before anything else, never read.
inline constexpr QLatin1StringView IniSectionTest("Test");
inline constexpr QLatin1StringView IniKeyWriteTest("WriteTest");

// "ToolsSendBulkPreset00" .. "ToolsSendBulkPreset15".
QString PresetSectionName(int index);

// The settings file of an executable: beside it, with its name and ".ini" in place of a
// ".exe" extension ("C:/x/Sonvedra.exe" -> "C:/x/Sonvedra.ini", "/opt/x/sonvedra" ->
// "/opt/x/sonvedra.ini"). Other dots in the name are part of the name.
QString SettingsPathFor(const QString& executablePath);

// Fills `prefs` (all but PresetIndex) and `logMaxEvents` from the file. Anything missing,
// unparsable or beyond the first TIniFile::MaxReadBytes of the file takes its default; a
// missing, unreadable or corrupt file gives the defaults. Writes nothing. An 8-bit field keeps
// the low 8 bits of the integer read (300 -> 44, -1 -> 255); LogItemMax is brought into
// MinLogMaxEvents..MaxLogMaxEvents (0 -> 1, 20000 -> 10000).
void LoadUserPrefs(const QString& path, TUserPrefs& prefs, int32_t& logMaxEvents);
// The same from a document already read.
void LoadUserPrefs(const TIniFile& ini, TUserPrefs& prefs, int32_t& logMaxEvents);
// The same into UserPrefs.
void LoadUserPrefs(const QString& path, int32_t& logMaxEvents);

// Writes "Test"/"WriteTest"=1 to the file. False, and the file is left unchanged, when the
// file or its folder is read-only, the file exists but cannot be read, or the write fails.
bool IniWriteTest(const QString& path);

enum class TSaveResult {
    Saved,
    NotWritable, // the write test failed: nothing was written (not an error for the caller)
    WriteFailed, // the write test passed but the save did not: the file is as the test left it
};

// IniWriteTest, then "Log", "MidiDevice" and the sixteen presets, written in one go (the whole
// file replaced at once, so a failure never leaves it half-written). `errorText` receives
// the reason of a WriteFailed.
[[nodiscard]] TSaveResult SaveUserPrefs(const QString& path, const TUserPrefs& prefs,
                                        int32_t logMaxEvents, QString* errorText = nullptr);
// The same from UserPrefs.
[[nodiscard]] TSaveResult SaveUserPrefs(const QString& path, int32_t logMaxEvents,
                                        QString* errorText = nullptr);

} // namespace sonvedra
