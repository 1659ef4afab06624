/*
 * Turns the result of a run into a verdict line, an exit status, rows of figures and JSON,
 * changing nothing and keeping no state. The line, the exit status and the JSON take the verdict
 * from r.Verdict(), so they agree. A fault is told as a count with its first case, whose bytes may
 * be only an excerpt of a long message. The text report is made from the verdict line and the
 * rows, but the JSON is built from the result itself, so a new figure has to be added in both
 * places.
 */
#include "app/IntegrityReport.h"

#include <QJsonArray>
#include <QStringList>

#include "app/LogLines.h"

namespace sonvedra {

namespace {

QString Hex(const TBytes& bytes) { return BytesText(bytes.data(), bytes.size()); }

// "1 perdu", "3 perdus".
QString Counted(uint32_t count, const char* one, const char* many) {
    // The words are decoded as UTF-8 because some carry accents. Zero would take the plural, but
    // FaultsText skips zero counts.
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count == 1 ? one : many));
}

// Shows a piece of a message with marks for what was cut. Bytes 8 to 15 of a 64-byte message get
// "… " in front, as offset 8 is above 0, " …" behind, as 8 + 8 is below 64, and "(64 octets)". A
// message given whole gets no mark. A length of 0 means there was no message, as for what was
// received of a lost one.
QString Excerpt(const TBytes& bytes, uint32_t offset, uint32_t length) {
    if (length == 0) return QStringLiteral("rien");
    QString text = Hex(bytes);
    if (offset > 0) text = QStringLiteral("… ") + text;
    if (offset + bytes.size() < length) text += QStringLiteral(" …");
    if (offset > 0 || bytes.size() < length) text += QStringLiteral(" (%1 octets)").arg(length);
    return text;
}

// Tells one case in French. Only an out-of-order case has After set: message 5 coming after
// message 7 is told as such, and the bytes expected are those of message 8, the one due at that
// point.
QString CaseText(const TIntegrityCase& c) {
    QString where = QStringLiteral("message n° %1").arg(c.Number);
    if (c.After) where += QStringLiteral(" arrivé après le n° %1").arg(*c.After);
    // The offset counts from 0 and is where the excerpt starts, two bytes ahead of the first
    // difference, not the difference itself.
    if (c.Offset > 0) where += QStringLiteral(", octet %1").arg(c.Offset);
    const QString expected =
        c.After ? QStringLiteral("attendu (n° %1) ").arg(*c.After + 1) : QStringLiteral("attendu ");
    // The four texts go in with one call, so a percent sign in one of them is not taken for a
    // place marker.
    return QStringLiteral("premier : %1 ; %2%3, reçu %4")
        .arg(where, expected, Excerpt(c.Expected, c.Offset, c.ExpectedLength),
             Excerpt(c.Got, c.Offset, c.GotLength));
}

QString FaultValue(uint32_t count, const std::optional<TIntegrityCase>& first) {
    QString text = QString::number(count);
    if (count > 0 && first) text += QStringLiteral(" — ") + CaseText(*first);
    return text;
}

// QString::number keeps to the C locale, which gives a point as decimal separator on every system.
QString Fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// A fraction, not a percentage: 1.0 is a cable fully used. The rows multiply it by 100, the JSON
// gives it as it is.
double CableShare(const TIntegrityResult& r) {
    return r.BytesPerSecond / TIntegritySettings::CableBytesPerSecond;
}

// The byte texts may be excerpts starting at "offset", while both lengths are those of the whole
// messages. The casts are needed because QJsonValue has no constructor for unsigned integers, and
// qint64 holds every uint32_t value.
QJsonObject CaseJson(const TIntegrityCase& c) {
    QJsonObject o{{QStringLiteral("message"), qint64(c.Number)},
                  {QStringLiteral("expected"), Hex(c.Expected)},
                  {QStringLiteral("got"), Hex(c.Got)},
                  {QStringLiteral("offset"), qint64(c.Offset)},
                  {QStringLiteral("expectedLength"), qint64(c.ExpectedLength)},
                  {QStringLiteral("gotLength"), qint64(c.GotLength)}};
    // The key is present only for an out-of-order case, so a reader must not count on it.
    if (c.After) o.insert(QStringLiteral("after"), qint64(*c.After));
    return o;
}

QJsonObject FaultJson(uint32_t count, const std::optional<TIntegrityCase>& first) {
    QJsonObject o{{QStringLiteral("count"), qint64(count)}};
    if (count > 0 && first) o.insert(QStringLiteral("first"), CaseJson(*first));
    return o;
}

QString VerdictWord(TIntegrityVerdict verdict) {
    switch (verdict) {
    case TIntegrityVerdict::Ok: return QStringLiteral("OK");
    case TIntegrityVerdict::Failed: return QStringLiteral("ÉCHEC");
    case TIntegrityVerdict::Inconclusive: return QStringLiteral("NON CONCLUANT");
    case TIntegrityVerdict::Interrupted: return QStringLiteral("INTERROMPU");
    case TIntegrityVerdict::Error: return QStringLiteral("ERREUR");
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new verdict is not handled.
    return {};
}

// Lists the kinds of fault that occurred, in a fixed order. Empty when there was none, which the
// verdict line tests for.
QString FaultsText(const TIntegrityCounts& c) {
    QStringList faults;
    if (c.Lost) faults << Counted(c.Lost, "perdu", "perdus");
    if (c.Corrupted) faults << Counted(c.Corrupted, "corrompu", "corrompus");
    if (c.Duplicated) faults << Counted(c.Duplicated, "dupliqué", "dupliqués");
    if (c.OutOfOrder) faults << QStringLiteral("%1 hors d'ordre").arg(c.OutOfOrder);
    if (c.Unexpected) faults << Counted(c.Unexpected, "inattendu", "inattendus");
    return faults.join(QStringLiteral(", "));
}

// Why the cable cannot be judged: what the program itself lost.
QString OwnLossesText(const TIntegrityResult& r) {
    // At least one of the two counters must be above zero, else the sentence would name no cause
    // after its colon.
    QStringList parts;
    if (r.InputOverflows)
        parts << QStringLiteral("file d'entrée du programme pleine %1 fois").arg(r.InputOverflows);
    if (r.TransportLosses)
        parts << QStringLiteral("%1 pertes du transport (xruns)").arg(r.TransportLosses);
    return QStringLiteral("le programme a perdu des données : ") +
           parts.join(QStringLiteral(", ")) + QStringLiteral(", le câble ne peut être jugé");
}

} // namespace

// Collects the reasons in order of weight: the error, the program's own losses, nothing sent, then
// the faults. Only when none applies does it fall back on the totals: a run stopped with 40 sent
// and 38 received in order has no fault, since messages after the last one that came are not
// counted as lost, and reads "INTERROMPU (38 reçus sur 40)".
QString IntegrityVerdictLine(const TIntegrityResult& r) {
    const TIntegrityVerdict verdict = r.Verdict();
    if (verdict == TIntegrityVerdict::Ok) return QStringLiteral("Test d'intégrité : OK.");
    const TIntegrityCounts& c = r.Counts;
    QStringList why;
    if (verdict == TIntegrityVerdict::Error) why << r.Error;
    if (verdict == TIntegrityVerdict::Inconclusive) why << OwnLossesText(r);
    // An error already explains why nothing was sent, so the two are not told together.
    if (c.Sent == 0 && r.Error.isEmpty()) why << QStringLiteral("aucun message envoyé");
    const QString faults = FaultsText(c);
    if (!faults.isEmpty()) {
        // Lost by the program as much as by the cable: told as what was seen, not as the
        // cable's faults.
        why << (verdict == TIntegrityVerdict::Inconclusive ? QStringLiteral("constaté : ") + faults
                                                           : faults);
    }
    if (why.isEmpty()) // all that came was right, but not all came, or the run was cut short
        why << QStringLiteral("%1 reçus sur %2").arg(c.Received).arg(c.Sent);
    return QStringLiteral("Test d'intégrité : %1 (%2)")
        .arg(VerdictWord(verdict), why.join(QStringLiteral(", ")));
}

int IntegrityExitStatus(const TIntegrityResult& r) {
    switch (r.Verdict()) {
    case TIntegrityVerdict::Ok: return 0;
    case TIntegrityVerdict::Failed: return 1;
    case TIntegrityVerdict::Error: return 2;
    case TIntegrityVerdict::Inconclusive: return 3;
    case TIntegrityVerdict::Interrupted: return 4;
    }
    // A value outside the enumerators must not come out as 0, which a script would read as
    // success.
    return 1;
}

std::vector<std::pair<QString, QString>> IntegrityReportRows(const TIntegrityResult& r) {
    const TIntegrityCounts& c = r.Counts;
    auto amount = [](uint64_t messages, uint64_t bytes) {
        return QStringLiteral("%1 messages, %2 octets").arg(messages).arg(bytes);
    };
    // Seconds stays at zero when nothing was sent or nothing came back, and a rate would then mean
    // nothing, so a dash stands in its place.
    const QString rate = r.Seconds > 0
                             ? QStringLiteral("%1 octets/s, %2 % d'un câble MIDI")
                                   .arg(Fixed(r.BytesPerSecond, 0), Fixed(100.0 * CableShare(r), 1))
                             : QStringLiteral("—");
    // The order here is the order of the lines in the text report.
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
    // This row is added only when the program lost something itself, so the number of rows varies
    // and readers should go by the label.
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
    // No newline follows the last row.
    return lines.join(QLatin1Char('\n'));
}

QJsonObject IntegrityReportJson(const TIntegrityResult& r) {
    const TIntegrityCounts& c = r.Counts;
    // These are the settings as the plan adjusted them, not as they were asked for: a SysEx limit
    // below the minimum has been raised, and an empty choice of content has become all kinds.
    const TIntegritySettings& s = r.Settings;
    QJsonArray content;
    // The kinds are independent bits, so several can be listed.
    if (s.Content & icShort) content.append(QStringLiteral("short"));
    if (s.Content & icRealTime) content.append(QStringLiteral("realtime"));
    if (s.Content & icSysex) content.append(QStringLiteral("sysex"));
    QJsonObject settings{{QStringLiteral("content"), content},
                         {QStringLiteral("sysexMax"), int(s.SysexMax)},
                         {QStringLiteral("pace"), s.Pace == TIntegrityPace::Cable
                                                      ? QStringLiteral("cable")
                                                      : QStringLiteral("max")}};
    // A duration wins over a count, as it does when the run decides whether sending is done, so
    // only the limit that applied is written.
    if (s.Seconds > 0)
        settings.insert(QStringLiteral("seconds"), qint64(s.Seconds));
    else
        settings.insert(QStringLiteral("count"), qint64(s.Count));
    // The verdict is the French word with its accents, while exitStatus gives the same outcome as
    // a number.
    QJsonObject o{
        {QStringLiteral("verdict"), VerdictWord(r.Verdict())},
        {QStringLiteral("exitStatus"), IntegrityExitStatus(r)},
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
        {QStringLiteral("interrupted"), r.Stopped},
        {QStringLiteral("inconclusive"), r.Verdict() == TIntegrityVerdict::Inconclusive},
    };
    if (!r.Error.isEmpty()) o.insert(QStringLiteral("error"), r.Error);
    // Written even when zero, unlike the matching row of the text report.
    o.insert(QStringLiteral("inputOverflows"), qint64(r.InputOverflows));
    o.insert(QStringLiteral("transportLosses"), qint64(r.TransportLosses));
    return o;
}

} // namespace sonvedra
