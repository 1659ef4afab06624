#include "app/IntegrityReport.h"

#include <QJsonArray>
#include <QStringList>

#include "app/LogLines.h"

namespace sonvedra {

namespace {

QString Hex(const TBytes& bytes) { return BytesText(bytes.data(), bytes.size()); }

// "1 perdu", "3 perdus".
QString Counted(uint32_t count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count == 1 ? one : many));
}

QString Excerpt(const TBytes& bytes, uint32_t offset, uint32_t length) {
    if (length == 0) return QStringLiteral("rien");
    QString text = Hex(bytes);
    if (offset > 0) text = QStringLiteral("… ") + text;
    if (offset + bytes.size() < length) text += QStringLiteral(" …");
    if (offset > 0 || bytes.size() < length) text += QStringLiteral(" (%1 octets)").arg(length);
    return text;
}

QString CaseText(const TIntegrityCase& c) {
    QString where = QStringLiteral("message n° %1").arg(c.Number);
    if (c.After) where += QStringLiteral(" arrivé après le n° %1").arg(*c.After);
    if (c.Offset > 0) where += QStringLiteral(", octet %1").arg(c.Offset);
    const QString expected =
        c.After ? QStringLiteral("attendu (n° %1) ").arg(*c.After + 1) : QStringLiteral("attendu ");
    return QStringLiteral("premier : %1 ; %2%3, reçu %4")
        .arg(where, expected, Excerpt(c.Expected, c.Offset, c.ExpectedLength),
             Excerpt(c.Got, c.Offset, c.GotLength));
}

QString FaultValue(uint32_t count, const std::optional<TIntegrityCase>& first) {
    QString text = QString::number(count);
    if (count > 0 && first) text += QStringLiteral(" — ") + CaseText(*first);
    return text;
}

QString Fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

double CableShare(const TIntegrityResult& r) {
    return r.BytesPerSecond / TIntegritySettings::CableBytesPerSecond;
}

QJsonObject CaseJson(const TIntegrityCase& c) {
    QJsonObject o{{QStringLiteral("message"), qint64(c.Number)},
                  {QStringLiteral("expected"), Hex(c.Expected)},
                  {QStringLiteral("got"), Hex(c.Got)},
                  {QStringLiteral("offset"), qint64(c.Offset)},
                  {QStringLiteral("expectedLength"), qint64(c.ExpectedLength)},
                  {QStringLiteral("gotLength"), qint64(c.GotLength)}};
    if (c.After) o.insert(QStringLiteral("after"), qint64(*c.After));
    return o;
}

QJsonObject FaultJson(uint32_t count, const std::optional<TIntegrityCase>& first) {
    QJsonObject o{{QStringLiteral("count"), qint64(count)}};
    if (count > 0 && first) o.insert(QStringLiteral("first"), CaseJson(*first));
    return o;
}

} // namespace

QString IntegrityVerdictLine(const TIntegrityResult& r) {
    if (r.Clean()) return QStringLiteral("Test d'intégrité : OK.");
    const TIntegrityCounts& c = r.Counts;
    QStringList why;
    if (!r.Error.isEmpty()) why << QStringLiteral("envoi impossible : ") + r.Error;
    if (r.Stopped) why << QStringLiteral("arrêté");
    if (c.Sent == 0 && r.Error.isEmpty()) why << QStringLiteral("aucun message envoyé");
    if (c.Lost) why << Counted(c.Lost, "perdu", "perdus");
    if (c.Corrupted) why << Counted(c.Corrupted, "corrompu", "corrompus");
    if (c.Duplicated) why << Counted(c.Duplicated, "dupliqué", "dupliqués");
    if (c.OutOfOrder) why << QStringLiteral("%1 hors d'ordre").arg(c.OutOfOrder);
    if (c.Unexpected) why << Counted(c.Unexpected, "inattendu", "inattendus");
    if (why.isEmpty()) // all that came was right, but not all came back
        why << QStringLiteral("%1 reçus sur %2").arg(c.Received).arg(c.Sent);
    return QStringLiteral("Test d'intégrité : ÉCHEC (%1)").arg(why.join(QStringLiteral(", ")));
}

std::vector<std::pair<QString, QString>> IntegrityReportRows(const TIntegrityResult& r) {
    const TIntegrityCounts& c = r.Counts;
    auto amount = [](uint64_t messages, uint64_t bytes) {
        return QStringLiteral("%1 messages, %2 octets").arg(messages).arg(bytes);
    };
    const QString rate = r.Seconds > 0
                             ? QStringLiteral("%1 octets/s, %2 % d'un câble MIDI")
                                   .arg(Fixed(r.BytesPerSecond, 0), Fixed(100.0 * CableShare(r), 1))
                             : QStringLiteral("—");
    std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("Envoyés"), amount(c.Sent, c.SentBytes)},
        {QStringLiteral("Reçus"), amount(c.Received, c.ReceivedBytes)},
        {QStringLiteral("Perdus"), FaultValue(c.Lost, c.FirstLost)},
        {QStringLiteral("Corrompus"), FaultValue(c.Corrupted, c.FirstCorrupted)},
        {QStringLiteral("Dupliqués"), FaultValue(c.Duplicated, c.FirstDuplicated)},
        {QStringLiteral("Hors d'ordre"), FaultValue(c.OutOfOrder, c.FirstOutOfOrder)},
        {QStringLiteral("Inattendus"), FaultValue(c.Unexpected, c.FirstUnexpected)},
        {QStringLiteral("Plus grand SysEx passé entier"),
         c.LargestSysexWhole ? QStringLiteral("%1 octets").arg(c.LargestSysexWhole)
                             : QStringLiteral("—")},
        {QStringLiteral("Débit soutenu"), rate},
        {QStringLiteral("Durée"), QStringLiteral("%1 s").arg(Fixed(r.Seconds, 2))},
    };
    if (r.InputOverflows + r.TransportLosses > 0)
        rows.emplace_back(QStringLiteral("Pertes à la réception"),
                          QStringLiteral("file d'entrée pleine %1 fois, transport %2")
                              .arg(r.InputOverflows)
                              .arg(r.TransportLosses));
    return rows;
}

QString IntegrityReportText(const TIntegrityResult& r) {
    QStringList lines{IntegrityVerdictLine(r)};
    for (const auto& [label, value] : IntegrityReportRows(r))
        lines << label + QStringLiteral(" : ") + value;
    return lines.join(QLatin1Char('\n'));
}

QJsonObject IntegrityReportJson(const TIntegrityResult& r) {
    const TIntegrityCounts& c = r.Counts;
    const TIntegritySettings& s = r.Settings;
    QJsonArray content;
    if (s.Content & icShort) content.append(QStringLiteral("short"));
    if (s.Content & icRealTime) content.append(QStringLiteral("realtime"));
    if (s.Content & icSysex) content.append(QStringLiteral("sysex"));
    QJsonObject settings{{QStringLiteral("content"), content},
                         {QStringLiteral("sysexMax"), int(s.SysexMax)},
                         {QStringLiteral("pace"), s.Pace == TIntegrityPace::Cable
                                                      ? QStringLiteral("cable")
                                                      : QStringLiteral("max")}};
    if (s.Seconds > 0)
        settings.insert(QStringLiteral("seconds"), qint64(s.Seconds));
    else
        settings.insert(QStringLiteral("count"), qint64(s.Count));
    QJsonObject o{
        {QStringLiteral("verdict"), r.Clean() ? QStringLiteral("OK") : QStringLiteral("ÉCHEC")},
        {QStringLiteral("verdictLine"), IntegrityVerdictLine(r)},
        {QStringLiteral("settings"), settings},
        {QStringLiteral("sent"), QJsonObject{{QStringLiteral("messages"), qint64(c.Sent)},
                                             {QStringLiteral("bytes"), qint64(c.SentBytes)}}},
        {QStringLiteral("received"),
         QJsonObject{{QStringLiteral("messages"), qint64(c.Received)},
                     {QStringLiteral("bytes"), qint64(c.ReceivedBytes)}}},
        {QStringLiteral("lost"), FaultJson(c.Lost, c.FirstLost)},
        {QStringLiteral("corrupted"), FaultJson(c.Corrupted, c.FirstCorrupted)},
        {QStringLiteral("duplicated"), FaultJson(c.Duplicated, c.FirstDuplicated)},
        {QStringLiteral("outOfOrder"), FaultJson(c.OutOfOrder, c.FirstOutOfOrder)},
        {QStringLiteral("unexpected"), FaultJson(c.Unexpected, c.FirstUnexpected)},
        {QStringLiteral("largestSysexWhole"), qint64(c.LargestSysexWhole)},
        {QStringLiteral("seconds"), r.Seconds},
        {QStringLiteral("bytesPerSecond"), r.BytesPerSecond},
        {QStringLiteral("cableShare"), CableShare(r)},
        {QStringLiteral("stopped"), r.Stopped},
    };
    if (!r.Error.isEmpty()) o.insert(QStringLiteral("error"), r.Error);
    o.insert(QStringLiteral("inputOverflows"), qint64(r.InputOverflows));
    o.insert(QStringLiteral("transportLosses"), qint64(r.TransportLosses));
    return o;
}

} // namespace sonvedra
