/*
 * Looks up names by System Exclusive ID in a table parsed from the built-in text on the first call
 * and shared by both functions afterwards.
 */
#include "app/MidiManufacturers.h"

#include <QHash>
#include <QStringList>

#include "app/LogLines.h"

namespace sonvedra {

namespace {

struct TTable {
    QHash<QString, QString> Names; // keyed by the ID's byte text ("00 20 29")
    QString Source;
};

const TTable& Table() {
    static const TTable table = [] {
        TTable t;
        const QStringList lines =
            QString::fromUtf8(ManufacturerTableText()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("# "))) {
                // Later "# " lines are skipped without replacing the first.
                if (t.Source.isEmpty()) t.Source = line.mid(2).trimmed();
                continue;
            }
            const qsizetype tab = line.indexOf(QLatin1Char('\t'));
            // A line without a tab, or with nothing before it, has no ID to file under.
            if (tab <= 0) continue;
            // Upper case, because BytesText writes the lookup key so: "00 20 6b" would never match
            // "00 20 6B".
            const QString id = line.left(tab).trimmed().toUpper();
            if (id == QLatin1String("ID")) continue; // the column names
            t.Names.insert(id, line.mid(tab + 1).trimmed());
        }
        return t;
    }();
    return table;
}

} // namespace

QString ManufacturerName(const std::vector<uint8_t>& id) {
    return Table().Names.value(BytesText(id.data(), id.size()));
}

QString ManufacturerListSource() { return Table().Source; }

} // namespace sonvedra
