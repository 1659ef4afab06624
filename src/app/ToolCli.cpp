#include "app/ToolCli.h"

#include <QCommandLineParser>
#include <QTextStream>

#include "app/IntegrityCli.h"

namespace sonvedra {

namespace {

const QString IdentifyOption = QStringLiteral("identify");
const QString MonitorOption = QStringLiteral("monitor");
const QString SendOption = QStringLiteral("send");

bool Names(const QString& argument, const QString& option) {
    const QString flag = QStringLiteral("--") + option;
    return argument == flag || argument.startsWith(flag + QLatin1Char('='));
}

// The tool the arguments ask for, or an empty text.
QString ToolOf(const QStringList& arguments) {
    for (const QString& a : arguments.mid(1))
        for (const QString& tool : {IdentifyOption, MonitorOption, SendOption})
            if (Names(a, tool)) return tool;
    return {};
}

// A whole number in [low, high] (decimal, or hexadecimal after 0x), or the usage error.
std::optional<int> Number(const QCommandLineParser& p, const QString& option, int low, int high,
                          QTextStream& err) {
    bool ok = false;
    const int value = p.value(option).toInt(&ok, 0);
    if (!ok || value < low || value > high) {
        err << "sonvedra: --" << option << " attend un nombre de " << low << " à " << high
            << ", pas « " << p.value(option) << " »\n";
        return std::nullopt;
    }
    return value;
}

// Parses; false (the error written) on options it does not know or a missing value.
bool Parse(QCommandLineParser& p, const QStringList& arguments, QTextStream& err) {
    p.addHelpOption();
    if (!p.parse(arguments)) {
        err << "sonvedra: " << p.errorText() << '\n';
        return false;
    }
    return true;
}

int Identify(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Sonvedra : identifie l'appareil relié à --out et --in (requête d'identité MIDI)"));
    p.addOptions({
        {IdentifyOption, QStringLiteral("Envoie la requête d'identité et lit les réponses.")},
        {QStringLiteral("out"), QStringLiteral("Sortie MIDI vers l'appareil."),
         QStringLiteral("NOM")},
        {QStringLiteral("in"), QStringLiteral("Entrée MIDI depuis l'appareil."),
         QStringLiteral("NOM")},
        {QStringLiteral("device-id"),
         QStringLiteral("Numéro d'appareil demandé, de 0 à 127 (127, 0x7F : tous, par défaut)."),
         QStringLiteral("N"), QStringLiteral("127")},
        {QStringLiteral("timeout"),
         QStringLiteral("Attente des réponses en millisecondes (1000 par défaut)."),
         QStringLiteral("MS"), QStringLiteral("1000")},
        {QStringLiteral("json"),
         QStringLiteral("Écrit les réponses en JSON (- : sortie standard)."),
         QStringLiteral("FICHIER|-")},
    });
    if (!Parse(p, arguments, err)) return ExitUsage;
    if (p.isSet(QStringLiteral("help"))) {
        out << p.helpText();
        return ExitClean;
    }
    if (!p.positionalArguments().isEmpty()) {
        err << "sonvedra: argument inattendu « " << p.positionalArguments().first() << " »\n";
        return ExitUsage;
    }
    if (!p.isSet(QStringLiteral("out")) || !p.isSet(QStringLiteral("in"))) {
        err << "sonvedra: --identify demande --out NOM et --in NOM (voir --list-devices)\n";
        return ExitUsage;
    }
    const auto device = Number(p, QStringLiteral("device-id"), 0, 127, err);
    if (!device) return ExitUsage;
    const auto timeout = Number(p, QStringLiteral("timeout"), 1, 60'000, err);
    if (!timeout) return ExitUsage;
    return RunIdentify(p.value(QStringLiteral("out")), p.value(QStringLiteral("in")), *device,
                       *timeout, p.value(QStringLiteral("json")), out, err);
}

int Monitor(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Sonvedra : écrit chaque message reçu comme le journal, jusqu'à SIGINT ou SIGTERM"));
    p.addOptions({
        {MonitorOption, QStringLiteral("Entrée MIDI écoutée (MIDI In 1)."), QStringLiteral("NOM")},
        {QStringLiteral("timestamps"), QStringLiteral("Horodate chaque ligne.")},
        {QStringLiteral("filter"),
         QStringLiteral("Messages écartés : clock, sensing, cc, pc, séparés par des virgules."),
         QStringLiteral("LISTE")},
        {QStringLiteral("json"), QStringLiteral("Un objet JSON par message et par ligne.")},
    });
    p.addPositionalArgument(QStringLiteral("NOM2"),
                            QStringLiteral("Seconde entrée écoutée (MIDI In 2)."),
                            QStringLiteral("[NOM2]"));
    if (!Parse(p, arguments, err)) return ExitUsage;
    if (p.isSet(QStringLiteral("help"))) {
        out << p.helpText();
        return ExitClean;
    }
    TMonitorOptions o;
    o.Inputs << p.value(MonitorOption) << p.positionalArguments();
    if (o.Inputs.size() > 2) {
        err << "sonvedra: --monitor écoute une ou deux entrées, pas « " << o.Inputs[2] << " »\n";
        return ExitUsage;
    }
    o.TimeStamps = p.isSet(QStringLiteral("timestamps"));
    o.Json = p.isSet(QStringLiteral("json"));
    if (p.isSet(QStringLiteral("filter"))) {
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
                err << "sonvedra: --filter attend clock, sensing, cc ou pc, séparés par des "
                       "virgules, pas « "
                    << kind << " »\n";
                return ExitUsage;
            }
        }
    }
    return RunMonitor(o, out, err);
}

int Send(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Sonvedra : envoie des octets écrits comme dans le journal"));
    p.addOption({SendOption, QStringLiteral("Sortie MIDI."), QStringLiteral("NOM")});
    p.addPositionalArgument(QStringLiteral("OCTETS"),
                            QStringLiteral("Les octets, par exemple 90 3C 40 ou "
                                           "« F0 7E 7F 06 01 F7 »."),
                            QStringLiteral("OCTETS..."));
    if (!Parse(p, arguments, err)) return ExitUsage;
    if (p.isSet(QStringLiteral("help"))) {
        out << p.helpText();
        return ExitClean;
    }
    return RunSend(p.value(SendOption), p.positionalArguments().join(QLatin1Char(' ')), out, err);
}

} // namespace

bool WantsToolCommand(const QStringList& arguments) { return !ToolOf(arguments).isEmpty(); }

int RunToolCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    const QString tool = ToolOf(arguments);
    for (const QString& other : {IdentifyOption, MonitorOption, SendOption}) {
        if (other == tool) continue;
        for (const QString& a : arguments.mid(1))
            if (Names(a, other)) {
                err << "sonvedra: --" << tool << " et --" << other << " s'excluent\n";
                return ExitUsage;
            }
    }
    if (tool == IdentifyOption) return Identify(arguments, out, err);
    if (tool == MonitorOption) return Monitor(arguments, out, err);
    if (tool == SendOption) return Send(arguments, out, err);
    err << "sonvedra: --identify, --monitor ou --send attendu\n";
    return ExitUsage;
}

} // namespace sonvedra
