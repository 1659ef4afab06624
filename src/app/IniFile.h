#pragma once
// An INI document that is edited in place: reading and writing it keeps the order of sections
// and entries, the spelling of names, comments and any line it does not understand.
//
// Model: a list of sections in file order. The first one has no header and holds the lines
// before the first "[name]" line. Each section holds its lines in order; a line is an entry
// ("key=value") or anything else (blank, comment, junk), kept byte for byte until it is
// replaced. Section and key names match without regard to letter case; with duplicates, the
// first one counts. Writing an existing entry replaces that line; a new key goes after the
// section's last entry; a new section goes at the end of the document.
//
// Text: UTF-8. A line that is not valid UTF-8 is read as Latin-1, so a file written by another
// editor still gives readable names. A UTF-8 byte-order mark and CRLF line ends are kept;
// a file always ends with a line end once written.
// Values are trimmed; a value wrapped in double quotes loses the quotes, and a value with
// spaces at either end (or that itself looks quoted) is written quoted, so every one-line
// text reads back as it was written. A line break inside a value is written as a space.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace sonvedra {

// Reads an integer value: optional sign and decimal digits within 32 bits, or "0x"/"0X" and
// one to eight hexadecimal digits (taken as 32 bits, so 0xFFFFFFFF is -1). Spaces around the
// number are allowed. False, leaving `value` alone, for anything else.
bool ParseIniInteger(QStringView text, int32_t& value);

class TIniFile {
public:
    // Bytes read from a file at most; a longer file is read up to its last whole line within
    // the limit and the rest is ignored (and not written back by Save).
    static constexpr qint64 MaxReadBytes = qint64(1) << 20;

    enum class TLoadResult {
        Loaded,     // read whole
        Missing,    // no such file: the document is empty
        Unreadable, // exists but cannot be opened or read: the document is empty
        Truncated,  // longer than MaxReadBytes: the document holds its beginning
    };

    TIniFile() = default;

    // Replaces the document by the file's content. A FIFO or a device is read for what it
    // holds at once (ReadFileAtOnce), so a start never waits on one.
    TLoadResult Load(const QString& path);
    // Replaces the document by parsing `bytes` (no size limit).
    void Parse(const QByteArray& bytes);
    QByteArray ToBytes() const;

    // Writes the whole document to `path` with SaveWholeFile: an ordinary file is replaced at
    // once, so a failure leaves the previous one as it was; a link is followed to its target;
    // hard links, FIFOs and devices are written in place. Refuses (false) when the file
    // or its folder carries no write permission at all, also for a user who could override it.
    bool Save(const QString& path, QString* errorText = nullptr) const;

    // True when `path`, or the folder it would be written in, is marked read-only (no write
    // permission bit set for anyone).
    static bool IsMarkedReadOnly(const QString& path);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Section names in file order (the headerless first section is not listed).
    QStringList Sections() const;
    // Keys of the first section of that name, in file order.
    QStringList Keys(const QString& section) const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Missing or unparsable: `def`.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // An integer, any value other than 0 being true; missing or unparsable: `def`.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value); // 1 or 0

private:
    struct Line {
        QByteArray raw; // the line as in the file, without its '\n'
        QString key;    // empty unless the line is an entry
        QString value;  // the entry's value, trimmed and unquoted
        bool isEntry = false;
    };
    struct Section {
        QString name;
        QByteArray header; // empty for the headerless first section
        std::vector<Line> lines;
    };

    const Section* FindSection(const QString& name) const;
    Section* FindSection(const QString& name);
    static const Line* FindEntry(const Section& section, const QString& key);
    static Line* FindEntry(Section& section, const QString& key);
    QByteArray MakeRaw(const QString& text) const; // a new line, in the file's line ends
    Line MakeEntry(const QString& key, const QString& value) const;

    std::vector<Section> sections_{Section{}};
    bool bom_ = false;
    bool crlf_ = false;
};

} // namespace sonvedra
