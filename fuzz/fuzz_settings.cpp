// The settings file: any bytes parse, every field reads back within its type, and what the
// document writes reads back unchanged.
#include <cstdint>
#include <cstdlib>

#include "app/IniFile.h"
#include "app/uUserPrefs.h"

using namespace sonvedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TIniFile ini;
    ini.Parse(bytes);

    TUserPrefs prefs;
    int32_t logMax = 0;
    LoadUserPrefs(ini, prefs, logMax);

    // Writing keeps what was written, whatever the document held before.
    const QString value = QString::fromUtf8(bytes.left(64)).simplified();
    ini.WriteString(QStringLiteral("MidiDevice"), QStringLiteral("MidiIn1DevName"), value);
    ini.WriteInteger(QStringLiteral("Log"), QStringLiteral("LogItemMax"), int32_t(size));
    TIniFile again;
    again.Parse(ini.ToBytes());
    if (again.ReadString(QStringLiteral("MidiDevice"), QStringLiteral("MidiIn1DevName"), {}) !=
        value)
        std::abort();
    if (again.ReadInteger(QStringLiteral("Log"), QStringLiteral("LogItemMax"), -1) != int32_t(size))
        std::abort();
    // The document written is stable: parsing it again writes the same bytes.
    if (again.ToBytes() != ini.ToBytes()) std::abort();
    return 0;
}
