/*
 * Decides whether the arguments ask for a command, finds which one, parses them and runs it. In
 * RunCommandLine, NamedCommand picks a row of the command table from the raw words, the parser is
 * built from that row's options, and help and refusals are dealt with before the row's Run is
 * called. The same table feeds the help texts and the union of options, with which
 * WantsCommandLine also catches an option given without its command. Argument mistakes are written
 * to the error stream and return ExitUsage; help goes to the output and returns ExitClean.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QTextStream>

#include "app/IntegrityCli.h"
#include "app/ToolCli.h"

namespace sonvedra {

namespace {

// An ordinary option: the parser merely records it, and RunCommandLine decides which help to
// print.
const QCommandLineOption HelpOption({QStringLiteral("h"), QStringLiteral("help")},
                                    QStringLiteral("Affiche cette aide."));

// The length of the name picks the dashes: "h" becomes "-h", "help" becomes "--help".
QString Dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Every command's options once, with the commands' names and --help.
QList<QCommandLineOption> AllOptions() {
    QList<QCommandLineOption> all{HelpOption};
    QStringList seen{HelpOption.names()};
    for (const TCommand& c : Commands()) {
        all << QCommandLineOption(c.Name, c.Summary);
        seen << c.Name;
        for (const QCommandLineOption& o : c.Options)
            if (!seen.contains(o.names().first())) {
                // When two commands share an option's first name, the one earlier in the table
                // supplies the definition kept here. This union therefore serves to recognise
                // names, not to parse a known command's options.
                all << o;
                seen << o.names();
            }
    }
    return all;
}

// "  --out NOM   Sortie MIDI…" lines, the descriptions in one column.
QString OptionLines(const QList<QCommandLineOption>& options) {
    QStringList left;
    for (const QCommandLineOption& o : options) {
        QStringList names;
        for (const QString& n : o.names())
            names << Dashed(n);
        QString text = names.join(QStringLiteral(", "));
        if (!o.valueName().isEmpty()) text += u' ' + o.valueName();
        left << text;
    }
    qsizetype width = 0;
    for (const QString& l : left)
        width = std::max(width, l.size());
    QString lines;
    // A negative field width pads on the right, so each left part is filled up to the longest one
    // and the descriptions line up.
    for (qsizetype i = 0; i < options.size(); ++i)
        lines +=
            QStringLiteral("  %1  %2\n").arg(left[i], -int(width)).arg(options[i].description());
    return lines;
}

QString ProgramHelp() {
    QString text = QStringLiteral("Sonvedra : test de ports, de câbles et d'interfaces MIDI.\n"
                                  "Sans argument, la fenêtre s'ouvre ; ces commandes n'en ouvrent "
                                  "pas :\n\n");
    for (const TCommand& c : Commands())
        text += QStringLiteral("  sonvedra %1\n      %2\n").arg(c.Usage, c.Summary);
    text += QStringLiteral("\nsonvedra --COMMANDE --help détaille ses options.\n"
                           "Statuts de sortie : 0 OK, 1 ÉCHEC, 2 erreur d'arguments, de "
                           "périphérique ou de fichier, 3 non concluant, 4 interrompu.\n");
    return text;
}

QString CommandHelp(const TCommand& c) {
    return QStringLiteral("Utilisation : sonvedra %1\n%2\n\nOptions :\n%3")
        .arg(c.Usage, c.Summary, OptionLines(c.Options + QList<QCommandLineOption>{HelpOption}));
}

// Compares with each alias, since an option may be reported under its short or its long name.
bool Belongs(const TCommand& c, const QString& name) {
    if (name == c.Name || HelpOption.names().contains(name)) return true;
    for (const QCommandLineOption& o : c.Options)
        if (o.names().contains(name)) return true;
    return false;
}

} // namespace

const std::vector<TCommand>& Commands() {
    // Built at the first call and constant afterwards, so pointers to its rows, such as those
    // NamedCommand returns, stay valid until the program ends.
    static const std::vector<TCommand> commands{ListDevicesCommand(), IntegrityTestCommand(),
                                                IdentifyCommand(), MonitorCommand(), SendCommand()};
    return commands;
}

bool WantsCommandLine(const QStringList& arguments) {
    // Any option of ours, so that one given without its command is told, not ignored by the
    // window; Qt's own (-platform, -style) are not among them.
    QStringList ours;
    for (const QCommandLineOption& o : AllOptions())
        for (const QString& n : o.names())
            ours << Dashed(n);
    for (const QString& a : arguments.mid(1)) {
        // After a bare "--" the words are plain arguments, even those that start with dashes.
        if (a == QStringLiteral("--")) break;
        // Only the part before the equals sign is compared, so an option with its value attached
        // is recognised too.
        if (ours.contains(a.section(u'=', 0, 0))) return true;
    }
    return false;
}

QString ArgumentErrorText(const QCommandLineParser& parser, const QStringList& arguments,
                          const QList<QCommandLineOption>& options) {
    // Unknown names come first, as the parser has already identified them; the loop below has to
    // find the other mistakes by reading the words again.
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return QStringLiteral("option inconnue « %1 »").arg(Dashed(unknown.first()));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--")) break;
        if (!a.startsWith(u'-') || a.size() < 2) continue;
        const qsizetype eq = a.indexOf(u'=');
        // Cuts the name out between the dashes and the equals sign: for "--help=1", eq is 6, so 4
        // characters are taken from position 2, giving "help". Without an equals sign, -1 takes
        // the rest.
        const QString name = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1,
                                   eq < 0 ? -1 : eq - (a.startsWith(QStringLiteral("--")) ? 2 : 1));
        for (const QCommandLineOption& o : options) {
            if (!o.names().contains(name)) continue;
            if (o.valueName().isEmpty() && eq >= 0)
                return QStringLiteral("l'option « %1 » ne prend pas de valeur").arg(Dashed(name));
            // The parser takes the next word as the value, so a value can be missing only after
            // the last word.
            if (!o.valueName().isEmpty() && eq < 0 && i + 1 == arguments.size())
                return QStringLiteral("l'option « %1 » attend une valeur (%2)")
                    .arg(Dashed(name), o.valueName());
        }
    }
    return QStringLiteral("arguments illisibles : %1").arg(arguments.mid(1).join(u' '));
}

namespace {

// The command the arguments name, found before parsing: each command parses its own options, so
// one name may mean a file to one command and a switch to another (--json). Null when none is
// named; `twice` gets the second one when two are.
const TCommand* NamedCommand(const QStringList& arguments, const TCommand** twice) {
    const TCommand* command = nullptr;
    *twice = nullptr;
    for (const QString& a : arguments.mid(1)) {
        if (a == QStringLiteral("--")) break;
        const QString name = a.section(u'=', 0, 0);
        for (const TCommand& c : Commands())
            if (name == QStringLiteral("--") + c.Name) {
                // Repeating the same command is accepted. With three different ones, the second is
                // kept and the third ignored, which is enough for the message.
                if (command && command != &c && !*twice) *twice = &c;
                if (!command) command = &c;
            }
    }
    return command;
}

} // namespace

int RunCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    const TCommand* twice = nullptr;
    const TCommand* command = NamedCommand(arguments, &twice);
    if (command && twice) {
        err << "sonvedra : une seule commande à la fois, --" << command->Name << " ou --"
            << twice->Name << '\n';
        return ExitUsage;
    }
    QList<QCommandLineOption> options{HelpOption};
    if (command) {
        options += command->Options;
        // The command names are registered as plain switches, because the arguments contain the
        // command itself and parse() would otherwise report it as unknown.
        for (const TCommand& c : Commands())
            options << QCommandLineOption(c.Name, c.Summary);
    } else {
        options = AllOptions();
    }
    QCommandLineParser p;
    p.addOptions(options);
    // Unlike process(), parse() neither prints nor exits on an error, so the wording and the exit
    // status are chosen here.
    if (!p.parse(arguments)) {
        // An option of another command is named as such, not as unknown.
        if (command && !p.unknownOptionNames().isEmpty()) {
            const QString name = p.unknownOptionNames().first();
            for (const QCommandLineOption& o : AllOptions())
                if (o.names().contains(name)) {
                    err << "sonvedra : « " << Dashed(name) << " » ne sert pas à --" << command->Name
                        << '\n';
                    return ExitUsage;
                }
        }
        err << "sonvedra : " << ArgumentErrorText(p, arguments, options) << '\n';
        return ExitUsage;
    }
    if (!command) {
        if (p.isSet(HelpOption)) {
            out << ProgramHelp();
            return ExitClean;
        }
        QStringList names;
        for (const TCommand& c : Commands())
            names << QStringLiteral("--") + c.Name;
        err << "sonvedra : une commande est attendue : " << names.join(QStringLiteral(", "))
            << " (voir --help)\n";
        return ExitUsage;
    }
    // Help comes before the remaining checks, so it is still printed when a stray word is present.
    if (p.isSet(HelpOption)) {
        out << CommandHelp(*command);
        return ExitClean;
    }
    for (const QString& name : p.optionNames())
        if (!Belongs(*command, name)) {
            err << "sonvedra : « " << Dashed(name) << " » ne sert pas à --" << command->Name
                << '\n';
            return ExitUsage;
        }
    if (!command->TakesArguments && !p.positionalArguments().isEmpty()) {
        err << "sonvedra : argument inattendu « " << p.positionalArguments().first() << " »\n";
        return ExitUsage;
    }
    const int status = command->Run(p, out, err);
    // A script that reads nothing must not take the silence for a result.
    out.flush();
    // A failed write replaces the command's own status, even a clean 0, with ExitUsage. The flush
    // has to come first, since buffered text may not have met the failure yet.
    if (out.status() != QTextStream::Ok) {
        err << "sonvedra : impossible d'écrire sur la sortie standard\n";
        return ExitUsage;
    }
    return status;
}

} // namespace sonvedra
