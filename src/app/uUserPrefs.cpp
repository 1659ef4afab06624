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
uint8_t LowByte(int32_t v) {
    return static_cast<uint8_t>(v);
}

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

    const TSendBulkPreset d;
    for (int i = 0; i < SendBulkPresetCount; ++i) {
        const QString s = PresetSectionName(i);
        TSendBulkPreset& p = prefs.SendBulkPresets[size_t(i)];
        p.MidiOut1DevName = ini.ReadString(s, IniKeyPresetMidiOut1DevName, d.MidiOut1DevName);
        p.Data0Loop = ini.ReadBool(s, IniKeyPresetData0Loop, d.Data0Loop);
        p.Data1Loop = ini.ReadBool(s, IniKeyPresetData1Loop, d.Data1Loop);
        p.Data2Loop = ini.ReadBool(s, IniKeyPresetData2Loop, d.Data2Loop);
        p.LoopInfinite = ini.ReadBool(s, IniKeyPresetLoopInfinite, d.LoopInfinite);
        p.Data0Min = LowByte(ini.ReadInteger(s, IniKeyPresetData0Min, d.Data0Min));
        p.Data0Max = LowByte(ini.ReadInteger(s, IniKeyPresetData0Max, d.Data0Max));
        p.Data1Min = LowByte(ini.ReadInteger(s, IniKeyPresetData1Min, d.Data1Min));
        p.Data1Max = LowByte(ini.ReadInteger(s, IniKeyPresetData1Max, d.Data1Max));
        p.Data2Min = LowByte(ini.ReadInteger(s, IniKeyPresetData2Min, d.Data2Min));
        p.Data2Max = LowByte(ini.ReadInteger(s, IniKeyPresetData2Max, d.Data2Max));
        p.LoopDelay = ini.ReadInteger(s, IniKeyPresetLoopDelay, d.LoopDelay);
        p.EventTypeIndex = ini.ReadInteger(s, IniKeyPresetEventTypeIndex, d.EventTypeIndex);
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
        ini.WriteString(s, IniKeyPresetMidiOut1DevName, p.MidiOut1DevName);
        ini.WriteBool(s, IniKeyPresetData0Loop, p.Data0Loop);
        ini.WriteBool(s, IniKeyPresetData1Loop, p.Data1Loop);
        ini.WriteBool(s, IniKeyPresetData2Loop, p.Data2Loop);
        ini.WriteBool(s, IniKeyPresetLoopInfinite, p.LoopInfinite);
        ini.WriteInteger(s, IniKeyPresetData0Min, p.Data0Min);
        ini.WriteInteger(s, IniKeyPresetData0Max, p.Data0Max);
        ini.WriteInteger(s, IniKeyPresetData1Min, p.Data1Min);
        ini.WriteInteger(s, IniKeyPresetData1Max, p.Data1Max);
        ini.WriteInteger(s, IniKeyPresetData2Min, p.Data2Min);
        ini.WriteInteger(s, IniKeyPresetData2Max, p.Data2Max);
        ini.WriteInteger(s, IniKeyPresetLoopDelay, p.LoopDelay);
        ini.WriteInteger(s, IniKeyPresetEventTypeIndex, p.EventTypeIndex);
    }
    // One write for the whole file: a failure leaves the file as the write test left it.
    if (!ini.Save(path, errorText)) return TSaveResult::WriteFailed;
    return TSaveResult::Saved;
}

TSaveResult SaveUserPrefs(const QString& path, int32_t logMaxEvents, QString* errorText) {
    return SaveUserPrefs(path, UserPrefs, logMaxEvents, errorText);
}

} // namespace sonvedra
