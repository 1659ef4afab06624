/*
 * Turns the parsed options of the three MIDI device tools into typed arguments and hands them to
 * RunIdentify, RunMonitor and RunSend. Each public function returns one row for the command table:
 * option name, usage, description, options, a flag and the handler from the unnamed namespace. A
 * handler checks what it can without touching a device; on a bad argument it writes one French
 * line to err and returns ExitUsage, so no Run function starts on arguments refused here. The
 * option names in a row and in its handler must stay the same strings.
 */
#include "app/ToolCli.h"

#include <QCommandLineParser>
#include <QTextStream>

#include "app/IntegrityCli.h"

namespace sonvedra {

namespace {

// A whole number in [low, high] (decimal, or hexadecimal after 0x), or the usage error.
std::optional<int> Number(const QCommandLineParser& p, const QString& option, int low, int high,
                          QTextStream& err) {
    bool ok = false;
    // Base 0 lets the prefix choose the radix: 0x7F reads as 127, and a leading 0 alone means
    // octal, so 010 reads as 8.
    const int value = p.value(option).toInt(&ok, 0);
    // A failed conversion gives 0, which is a valid device-id, so ok has to be tested as well as
    // the range.
    if (!ok || value < low || value > high) {
        err << "sonvedra : --" << option << " attend un nombre de " << low << " à " << high
            << ", pas « " << p.value(option) << " »\n";
        return std::nullopt;
    }
    return value;
}

int Identify(const QCommandLineParser& p, QTextStream& out, QTextStream& err) {
    // Tested before the numbers, so a call lacking a device name gets this message even when its
    // numbers are wrong too.
    if (!p.isSet(QStringLiteral("out")) || !p.isSet(QStringLiteral("in"))) {
        err << "sonvedra : --identify demande --out NOM et --in NOM (voir --list-devices)\n";
        return ExitUsage;
    }
    // An option left out still goes through Number, with the default text given in
    // IdentifyCommand: "127" here and "1000" for the timeout.
    const auto device = Number(p, QStringLiteral("device-id"), 0, 127, err);
    if (!device) return ExitUsage;
    // The range starts at 1, so a timeout of 0 is refused; 60000 makes one minute the longest
    // wait.
    const auto timeout = Number(p, QStringLiteral("timeout"), 1, 60'000, err);
    if (!timeout) return ExitUsage;
    return RunIdentify(p.value(QStringLiteral("out")), p.value(QStringLiteral("in")), *device,
                       *timeout, p.value(QStringLiteral("json")), out, err);
}

int Monitor(const QCommandLineParser& p, QTextStream& out, QTextStream& err) {
    TMonitorOptions o;
    o.Inputs = p.positionalArguments();
    // Only the upper bound is tested here; the message quotes the third name, the first one too
    // many.
    if (o.Inputs.size() > 2) {
        err << "sonvedra : --monitor écoute une ou deux entrées, pas « " << o.Inputs[2] << " »\n";
        return ExitUsage;
    }
    o.TimeStamps = p.isSet(QStringLiteral("timestamps"));
    o.Json = p.isSet(QStringLiteral("json"));
    if (p.isSet(QStringLiteral("filter"))) {
        // The split keeps empty pieces and trims nothing, and the comparison minds case: "cc,pc"
        // sets CC and PC, while "clock,,cc", "clock, cc" and "CC" are refused. A kind named twice
        // just sets its flag again.
        for (const QString& kind : p.value(QStringLiteral("filter")).split(QLatin1Char(','))) {
            if (kind == QStringLiteral("clock"))
                o.Clock = true;
            else if (kind == QStringLiteral("sensing"))
                o.Sensing = true;
            else if (kind == QStringLiteral("cc"))
                o.CC = true;
            else if (kind == QStringLiteral("pc"))
                o.PC = true;
            else {
                err << "sonvedra : --filter attend clock, sensing, cc ou pc, séparés par des "
                       "virgules, pas « "
                    << kind << " »\n";
                return ExitUsage;
            }
        }
    }
    return RunMonitor(o, out, err);
}

int Send(const QCommandLineParser& p, QTextStream& out, QTextStream& err) {
    const QStringList words = p.positionalArguments();
    // value(0) gives an empty name rather than failing when there are no words. The rest is joined
    // with blanks, so 90 3C 40 typed as three arguments and "90 3C 40" quoted as one reach RunSend
    // as the same text.
    return RunSend(words.value(0), words.mid(1).join(QLatin1Char(' ')), out, err);
}

} // namespace

// The two default texts must lie within the ranges Identify gives to Number, or the command would
// be refused when the option is left out. The flag is false here and true in the two rows whose
// handlers read positional arguments.
TCommand IdentifyCommand() {
    return {QStringLiteral("identify"),
            QStringLiteral("--identify --out NOM --in NOM [--device-id N] [--timeout MS] "
                           "[--json FICHIER|-]"),
            QStringLiteral("Envoie la requête d'identité MIDI sur --out et lit chaque réponse "
                           "arrivée sur --in."),
            {
                {QStringLiteral("out"), QStringLiteral("Sortie MIDI vers l'appareil."),
                 QStringLiteral("NOM")},
                {QStringLiteral("in"), QStringLiteral("Entrée MIDI depuis l'appareil."),
                 QStringLiteral("NOM")},
                {QStringLiteral("device-id"),
                 QStringLiteral("Numéro d'appareil demandé, de 0 à 127 (127, 0x7F : tous, par "
                                "défaut)."),
                 QStringLiteral("N"), QStringLiteral("127")},
                {QStringLiteral("timeout"),
                 QStringLiteral("Attente des réponses en millisecondes (1000 par défaut)."),
                 QStringLiteral("MS"), QStringLiteral("1000")},
                {QStringLiteral("json"),
                 QStringLiteral("Écrit les réponses en JSON (- : sortie standard)."),
                 QStringLiteral("FICHIER|-")},
            },
            false,
            Identify};
}

// Here --json takes no value, unlike in IdentifyCommand: Monitor only asks whether it is set. A
// kind added to --filter needs its branch and its error text in Monitor as well.
TCommand MonitorCommand() {
    return {QStringLiteral("monitor"),
            QStringLiteral("--monitor NOM [NOM2] [--timestamps] [--filter clock,sensing,cc,pc] "
                           "[--json]"),
            QStringLiteral("Écrit chaque message reçu sur NOM (MIDI In 1) et NOM2 (MIDI In 2) "
                           "comme le journal, jusqu'à SIGINT ou SIGTERM."),
            {
                {QStringLiteral("timestamps"), QStringLiteral("Horodate chaque ligne.")},
                {QStringLiteral("filter"),
                 QStringLiteral("Messages écartés : clock, sensing, cc, pc, séparés par des "
                                "virgules."),
                 QStringLiteral("LISTE")},
                {QStringLiteral("json"), QStringLiteral("Un objet JSON par message et par ligne.")},
            },
            true,
            Monitor};
}

// It declares no options: the device name and the bytes are all positional, and Send takes the
// first word as the name.
TCommand SendCommand() {
    return {QStringLiteral("send"),
            QStringLiteral("--send NOM OCTETS..."),
            QStringLiteral("Envoie sur la sortie NOM les octets écrits comme dans le journal "
                           "(90 3C 40, « F0 7E 7F 06 01 F7 »)."),
            {},
            true,
            Send};
}

} // namespace sonvedra
