#pragma once
// The program's command line, for labs and production lines that check devices by script. No
// window: the ports, the transmission service and the tests are those of the window.
//
// Each command is a row of the table in CommandLine.cpp: its name (--name runs it), its line
// of help, its own options and the function that runs it. To add one, write a function that
// gives its TCommand (in the command's own file) and add a call to it to the table; the
// dispatcher then parses its options, says in French what is wrong with them, prints its help
// and refuses options that belong to another command.
#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QCommandLineParser;
class QTextStream;

namespace sonvedra {

// Exit statuses of the command line.
inline constexpr int ExitClean = 0;       // the run was clean ("OK")
inline constexpr int ExitNotClean = 1;    // it was not ("ÉCHEC")
inline constexpr int ExitUsage = 2;       // bad arguments, a device or a file that fails
inline constexpr int ExitInterrupted = 4; // SIGINT, SIGTERM or SIGHUP ended the run early

struct TCommand {
    QString Name;    // "integrity-test"
    QString Usage;   // what follows the program's name in its help line
    QString Summary; // one sentence
    QList<QCommandLineOption> Options;
    bool TakesArguments = false; // words that are no option (names, bytes) are its own
    // Runs with the arguments parsed; what it prints goes to `out`, errors to `err`.
    std::function<int(const QCommandLineParser&, QTextStream& out, QTextStream& err)> Run;
};

// The commands, in the order the help lists them.
const std::vector<TCommand>& Commands();

// Whether the arguments (argv[0] first) ask for the command line instead of the window: a
// command's name, or --help.
bool WantsCommandLine(const QStringList& arguments);
// Runs it (a Qt application object exists).
int RunCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err);

// What QCommandLineParser found wrong with `arguments`, in French: the unknown option, the
// value missing after an option or given to one that takes none.
QString ArgumentErrorText(const QCommandLineParser& parser, const QStringList& arguments,
                          const QList<QCommandLineOption>& options);

} // namespace sonvedra
