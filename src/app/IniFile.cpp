/*
 * Keeps an INI document in memory as sections of raw lines, so that lines nobody changes are
 * written back with the bytes they were read with. Parse fills sections_, whose first element has
 * no name and holds the lines ahead of the first header; lookups start at index 1 and pass it
 * over. Reads and writes find their line through FindSection and FindEntry, which ignore case and
 * take the first match. Writes change the document in memory alone, and Save then hands the bytes
 * of ToBytes to SaveWholeFile.
 */
#include "app/IniFile.h"

#include <QStringDecoder>
#include <limits>

#include "app/SaveFile.h"
#include "midi/HexText.h"

namespace sonvedra {

namespace {

constexpr char Utf8Bom[] = "\xEF\xBB\xBF";

// Strict UTF-8, else Latin-1: every byte sequence gives some text, and a file saved by a
// Latin-1 editor still reads as its author meant.
QString DecodeLine(const QByteArray& raw) {
    // Stateless makes a sequence cut off at the end of the line an error, which sends the line to
    // Latin-1, instead of holding it back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(raw);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(raw);
}

// The size test keeps a lone quote from counting as both the opening and the closing one.
bool IsQuoted(const QString& v) { return v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"'); }

QString Unquote(const QString& v) { return IsQuoted(v) ? v.mid(1, v.size() - 2) : v; }

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool IsBlank(const QByteArray& raw) { return raw.trimmed().isEmpty(); }

} // namespace

// The whole trimmed text must be a number; on failure value is left untouched.
bool ParseIniInteger(QStringView text, int32_t& value) {
    text = text.trimmed();
    // Hex takes no sign and is read as a 32-bit pattern: 0xFFFFFFFF gives -1. A bare "0x" goes on
    // to the decimal branch and fails there on the x.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        const QStringView digits = text.sliced(2);
        // Eight digits fill 32 bits exactly, so the multiplication below cannot overflow.
        if (digits.size() > 8) return false;
        uint32_t v = 0;
        for (QChar c : digits) {
            const int d = HexDigitValue(c);
            if (d < 0) return false;
            v = v * 16 + uint32_t(d);
        }
        value = static_cast<int32_t>(v);
        return true;
    }
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9') return false;
        v = v * 10 + (u - u'0');
        // Lets 2147483648 through for now, because with a minus sign it is the valid minimum; the
        // test after the loop rejects it without one. Checking at each digit also keeps v far from
        // overflowing 64 bits.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
}

TIniFile::TLoadResult TIniFile::Load(const QString& path) {
    // Clears the document first, so a missing or unreadable file leaves it empty and not with its
    // earlier content.
    Parse({});
    QByteArray data;
    switch (ReadFileAtOnce(path, MaxReadBytes, data)) {
    case TReadResult::Missing: return TLoadResult::Missing;
    case TReadResult::Unreadable: return TLoadResult::Unreadable;
    case TReadResult::TooLong:
        // Keep whole lines only: a line cut in two could read as a different value.
        data.truncate(MaxReadBytes);
        // Without any newline lastIndexOf gives -1, and nothing is kept.
        data.truncate(data.lastIndexOf('\n') + 1);
        Parse(data);
        return TLoadResult::Truncated;
    case TReadResult::Read: break;
    }
    Parse(data);
    return TLoadResult::Loaded;
}

void TIniFile::Parse(const QByteArray& input) {
    // The nameless section is present from the start, so sections_.back() is valid even before any
    // header.
    sections_.assign(1, Section{});
    bom_ = input.startsWith(Utf8Bom);
    crlf_ = false;
    const QByteArray bytes = bom_ ? input.sliced(3) : input;

    qsizetype pos = 0;
    bool first = true;
    while (pos < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', pos);
        const qsizetype end = nl < 0 ? bytes.size() : nl;
        // The raw line keeps a carriage return of its own, so that even a file of mixed
        // line ends is written back byte for byte.
        const QByteArray raw = bytes.sliced(pos, end - pos);
        const bool cr = raw.endsWith('\r');
        // The first line alone sets the line ending given to lines made later by MakeRaw; lines
        // that were read keep their own.
        if (first) crlf_ = cr && nl >= 0;
        first = false;
        pos = nl < 0 ? bytes.size() : nl + 1;

        const QString text = DecodeLine(cr ? raw.first(raw.size() - 1) : raw).trimmed();
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            // Text after the bracket is not part of the name but survives in the header. Without a
            // closing bracket the line is treated like any other below.
            if (close > 0) {
                Section s;
                s.name = text.mid(1, close - 1).trimmed();
                s.header = raw;
                sections_.push_back(std::move(s));
                continue;
            }
        }
        Line line;
        line.raw = raw;
        if (!text.startsWith(u';') && !text.startsWith(u'#')) {
            // The first equals sign splits the line: "a=b=c" has key "a" and value "b=c".
            const qsizetype eq = text.indexOf(u'=');
            if (eq > 0) {
                line.key = text.left(eq).trimmed();
                // Trimming comes before unquoting, so spaces inside the quotes survive.
                line.value = Unquote(text.mid(eq + 1).trimmed());
                line.isEntry = !line.key.isEmpty();
            }
        }
        if (!line.isEntry) line.key.clear();
        sections_.back().lines.push_back(std::move(line));
    }
}

QByteArray TIniFile::ToBytes() const {
    QByteArray out;
    if (bom_) out += Utf8Bom;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        // Section 0 has no header to write. Each line gets its newline here, so a last line read
        // without one gains it.
        if (i > 0) out += s.header + '\n';
        for (const Line& line : s.lines)
            out += line.raw + '\n';
    }
    return out;
}

// Unqualified, the name would find this member and call itself without end.
bool TIniFile::IsMarkedReadOnly(const QString& path) { return sonvedra::IsMarkedReadOnly(path); }

bool TIniFile::Save(const QString& path, QString* errorText) const {
    return SaveWholeFile(path, ToBytes(), errorText);
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const {
    // When a name occurs twice, the first section answers for both; the later one is still listed
    // by Sections and written back.
    for (size_t i = 1; i < sections_.size(); ++i)
        if (SameName(sections_[i].name, name)) return &sections_[i];
    return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const QString& name) {
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const TIniFile::Line* TIniFile::FindEntry(const Section& section, const QString& key) {
    for (const Line& line : section.lines)
        if (line.isEntry && SameName(line.key, key)) return &line;
    return nullptr;
}

TIniFile::Line* TIniFile::FindEntry(Section& section, const QString& key) {
    return const_cast<Line*>(FindEntry(std::as_const(section), key));
}

QByteArray TIniFile::MakeRaw(const QString& text) const {
    // New lines are UTF-8 even among Latin-1 ones; DecodeLine decides line by line, so both kinds
    // can be read back.
    QByteArray raw = text.toUtf8();
    if (crlf_) raw += '\r';
    return raw;
}

TIniFile::Line TIniFile::MakeEntry(const QString& key, const QString& value) const {
    QString v = value;
    // A line break inside the value would split the entry in two at the next Parse.
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    Line line;
    line.key = key;
    line.value = v;
    line.isEntry = true;
    // Quotes are added where Parse would otherwise alter the value: outer spaces would be trimmed,
    // and a value with its own quotes would lose them. line.value stays unquoted, as it will be
    // after reloading.
    if (v != v.trimmed() || IsQuoted(v)) v = u'"' + v + u'"';
    line.raw = MakeRaw(key + u'=' + v);
    return line;
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    const Section* s = FindSection(section);
    return s && FindEntry(*s, key);
}

QStringList TIniFile::Sections() const {
    QStringList names;
    for (size_t i = 1; i < sections_.size(); ++i)
        names << sections_[i].name;
    return names;
}

QStringList TIniFile::Keys(const QString& section) const {
    QStringList keys;
    if (const Section* s = FindSection(section))
        for (const Line& line : s->lines)
            if (line.isEntry) keys << line.key;
    return keys;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const Section* s = FindSection(section);
    const Line* line = s ? FindEntry(*s, key) : nullptr;
    return line ? line->value : def;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    const Section* s = FindSection(section);
    const Line* line = s ? FindEntry(*s, key) : nullptr;
    int32_t value = def;
    if (line && ParseIniInteger(line->value, value)) return value;
    return def;
}

// Any non-zero integer is true; text that is no integer, such as "yes", gives def.
bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Section* s = FindSection(section);
    if (!s) {
        // A blank line before a new section, unless the document is empty or already ends so.
        Section& last = sections_.back();
        const bool empty = sections_.size() == 1 && last.lines.empty();
        if (!empty && (last.lines.empty() || !IsBlank(last.lines.back().raw)))
            last.lines.push_back(Line{MakeRaw({}), {}, {}, false});
        Section fresh;
        fresh.name = section;
        fresh.header = MakeRaw(u'[' + section + u']');
        sections_.push_back(std::move(fresh));
        // The pointer is taken after push_back, which may move the sections; last must not be used
        // from here on.
        s = &sections_.back();
    }
    // Keeps the key as the file spells it, but the line is rebuilt, so spacing around the equals
    // sign goes.
    if (Line* line = FindEntry(*s, key)) {
        *line = MakeEntry(line->key, value);
        return;
    }
    // After the last entry, or after the last non-blank line when there is none, so that a
    // blank line separating this section from the next stays where it is.
    size_t afterEntry = 0, afterText = 0;
    for (size_t i = 0; i < s->lines.size(); ++i) {
        if (s->lines[i].isEntry) afterEntry = i + 1;
        if (!IsBlank(s->lines[i].raw)) afterText = i + 1;
    }
    // With an entry, a comment and a blank line, the new entry lands right after the first entry.
    // In a section without text it is 0, directly below the header.
    const size_t at = afterEntry > 0 ? afterEntry : afterText;
    s->lines.insert(s->lines.begin() + qsizetype(at), MakeEntry(key, value));
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace sonvedra
