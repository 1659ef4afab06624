#include "app/uUserPrefs.h"

#include "app/IniFile.h"
#include "app/uRes.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace sonvedra {

TUserPrefs UserPrefs;

namespace {

// Only the low 8 bits of an integer read into an 8-bit field count.
uint8_t LowByte(int32_t v) { return static_cast<uint8_t>(v); }

// Loads the file to rewrite it, with the write-test entry set. False when the file must not
// or cannot be rewritten: marked read-only, or present but unreadable (rewriting it from an
// empty document would lose what it holds).
bool WriteTest(const QString& path, TIniFile& ini) {
    if (TIniFile::IsMarkedReadOnly(path)) return false;
    if (ini.Load(path) == TIniFile::TLoadResult::Unreadable) return false;
    ini.WriteBool(IniSectionTest, IniKeyWriteTest, true);
    return ini.Save(path);
}

} // namespace

// A preset section's thirteen keys with the fields they hold, in the order they are written.
template <class Preset, class Visit> void ForEachPresetKey(Preset& p, Visit&& visit) {
    visit(IniKeyPresetMidiOut1DevName, p.MidiOut1DevName);
    visit(IniKeyPresetData0Loop, p.Data0Loop);
    visit(IniKeyPresetData1Loop, p.Data1Loop);
    visit(IniKeyPresetData2Loop, p.Data2Loop);
    visit(IniKeyPresetLoopInfinite, p.LoopInfinite);
    visit(IniKeyPresetData0Min, p.Data0Min);
    visit(IniKeyPresetData0Max, p.Data0Max);
    visit(IniKeyPresetData1Min, p.Data1Min);
    visit(IniKeyPresetData1Max, p.Data1Max);
    visit(IniKeyPresetData2Min, p.Data2Min);
    visit(IniKeyPresetData2Max, p.Data2Max);
    visit(IniKeyPresetLoopDelay, p.LoopDelay);
    visit(IniKeyPresetEventTypeIndex, p.EventTypeIndex);
}

// Reading a field keeps its value as the default.
void ReadField(const TIniFile& ini, const QString& s, QLatin1StringView key, QString& field) {
    field = ini.ReadString(s, key, field);
}
void ReadField(const TIniFile& ini, const QString& s, QLatin1StringView key, bool& field) {
    field = ini.ReadBool(s, key, field);
}
void ReadField(const TIniFile& ini, const QString& s, QLatin1StringView key, uint8_t& field) {
    field = LowByte(ini.ReadInteger(s, key, field));
}
void ReadField(const TIniFile& ini, const QString& s, QLatin1StringView key, int32_t& field) {
    field = ini.ReadInteger(s, key, field);
}

void WriteField(TIniFile& ini, const QString& s, QLatin1StringView key, const QString& field) {
    ini.WriteString(s, key, field);
}
void WriteField(TIniFile& ini, const QString& s, QLatin1StringView key, bool field) {
    ini.WriteBool(s, key, field);
}
void WriteField(TIniFile& ini, const QString& s, QLatin1StringView key, int32_t field) {
    ini.WriteInteger(s, key, field); // a byte field too
}

QString PresetSectionName(int index) {
    return QStringLiteral("ToolsSendBulkPreset%1").arg(index, 2, 10, QLatin1Char('0'));
}

QString SettingsPathFor(const QString& executablePath) {
    QString base = executablePath;
    const qsizetype nameStart = std::max(base.lastIndexOf(u'/'), base.lastIndexOf(u'\\')) + 1;
    if (base.endsWith(QLatin1StringView(".exe"), Qt::CaseInsensitive) &&
        base.size() - 4 > nameStart)
        base.chop(4);
    return base + QLatin1StringView(".ini");
}

void LoadUserPrefs(const QString& path, TUserPrefs& prefs, int32_t& logMaxEvents) {
    TIniFile ini;
    ini.Load(path); // whatever could not be read is simply absent: its defaults apply
    LoadUserPrefs(ini, prefs, logMaxEvents);
}

void LoadUserPrefs(const TIniFile& ini, TUserPrefs& prefs, int32_t& logMaxEvents) {
    logMaxEvents = std::clamp(ini.ReadInteger(IniSectionLog, IniKeyLogItemMax, DefaultLogMaxEvents),
                              MinLogMaxEvents, MaxLogMaxEvents);
    prefs.Dev = ini.ReadBool(IniSectionMain, IniKeyDev, false);
    prefs.MidiIn1DevName = ini.ReadString(IniSectionMidiDevice, IniKeyMidiIn1DevName, {});
    prefs.MidiIn2DevName = ini.ReadString(IniSectionMidiDevice, IniKeyMidiIn2DevName, {});
    prefs.MidiOut1DevName = ini.ReadString(IniSectionMidiDevice, IniKeyMidiOut1DevName, {});

    for (int i = 0; i < SendBulkPresetCount; ++i) {
        const QString s = PresetSectionName(i);
        TSendBulkPreset& p = prefs.SendBulkPresets[size_t(i)];
        p = TSendBulkPreset{}; // a key absent keeps its default
        ForEachPresetKey(
            p, [&](QLatin1StringView key, auto& field) { ReadField(ini, s, key, field); });
    }
}

void LoadUserPrefs(const QString& path, int32_t& logMaxEvents) {
    LoadUserPrefs(path, UserPrefs, logMaxEvents);
}

bool IniWriteTest(const QString& path) {
    TIniFile ini;
    return WriteTest(path, ini);
}

TSaveResult SaveUserPrefs(const QString& path, const TUserPrefs& prefs, int32_t logMaxEvents,
                          QString* errorText) {
    TIniFile ini;
    // The configuration folder of an installed program may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!WriteTest(path, ini)) return TSaveResult::NotWritable;

    ini.WriteInteger(IniSectionLog, IniKeyLogItemMax, logMaxEvents);
    ini.WriteString(IniSectionMidiDevice, IniKeyMidiIn1DevName, prefs.MidiIn1DevName);
    ini.WriteString(IniSectionMidiDevice, IniKeyMidiIn2DevName, prefs.MidiIn2DevName);
    ini.WriteString(IniSectionMidiDevice, IniKeyMidiOut1DevName, prefs.MidiOut1DevName);
    for (int i = 0; i < SendBulkPresetCount; ++i) {
        const QString s = PresetSectionName(i);
        const TSendBulkPreset& p = prefs.SendBulkPresets[size_t(i)];
        ForEachPresetKey(
            p, [&](QLatin1StringView key, const auto& field) { WriteField(ini, s, key, field); });
    }
    // One write for the whole file: a failure leaves the file as the write test left it.
    if (!ini.Save(path, errorText)) return TSaveResult::WriteFailed;
    return TSaveResult::Saved;
}

TSaveResult SaveUserPrefs(const QString& path, int32_t logMaxEvents, QString* errorText) {
    return SaveUserPrefs(path, UserPrefs, logMaxEvents, errorText);
}

} // namespace sonvedra
