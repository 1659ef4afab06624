#pragma once
// The report of an integrity test: the verdict line, the figures as the window shows and
// copies them, and the same as JSON for scripts.
#include <QJsonObject>
#include <QString>
#include <utility>
#include <vector>

#include "app/IntegrityChecker.h"

namespace sonvedra {

// "Test d'intégrité : OK.", "Test d'intégrité : ÉCHEC (3 perdus, 1 corrompu)",
// "Test d'intégrité : NON CONCLUANT (…)" when the program lost data itself, "Test
// d'intégrité : INTERROMPU (…)" after a stop request, "Test d'intégrité : ERREUR (l'appareil
// « X » a disparu)" when the run could not go on.
QString IntegrityVerdictLine(const TIntegrityResult& result);
// The command line's exit status for a verdict: 0 OK, 1 ÉCHEC, 2 ERREUR (as for a usage or
// device error before the run), 3 NON CONCLUANT, 4 INTERROMPU.
int IntegrityExitStatus(const TIntegrityResult& result);
// Pairs of label and value: "Envoyés", "Reçus", "Perdus", "Corrompus", "Dupliqués",
// "Hors d'ordre", "Inattendus" (each fault with its first case), "Plus grand SysEx passé
// entier", "Débit soutenu", "Durée". Numbers with a point whatever the locale.
std::vector<std::pair<QString, QString>> IntegrityReportRows(const TIntegrityResult& result);
// The verdict line, then the rows as "label : value", separated by "\n".
QString IntegrityReportText(const TIntegrityResult& result);
QJsonObject IntegrityReportJson(const TIntegrityResult& result);

} // namespace sonvedra
