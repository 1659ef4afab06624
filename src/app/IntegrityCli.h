#pragma once
// The program's command line, for labs and production lines that check devices by script:
//   sonvedra --list-devices
//   sonvedra --integrity-test --out NAME --in NAME [--count N | --seconds S]
//            [--sysex-max B] [--pace cable|max] [--content short,realtime,sysex] [--json FILE]
// No window: the ports, the transmission service and the test are those of the window.
#include <QString>
#include <QStringList>

class QTextStream;

namespace sonvedra {

class TIntegrityRunner;

// Exit statuses of the command line.
inline constexpr int ExitClean = 0;
inline constexpr int ExitNotClean = 1;
inline constexpr int ExitUsage = 2; // bad arguments, a device missing or refusing to open

// Whether the arguments (argv[0] first) ask for the command line instead of the window.
bool WantsCommandLine(const QStringList& arguments);
// Runs it (a Qt application object exists); what it prints goes to `out`, errors to `err`.
int RunCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err);

// Opens the output named `outName` as MIDI Out and the input named `inName` as MIDI In 1
// (names as the device lists give them), the events of the input going to `runner`. The
// ports must exist (CreatePorts). False, with the reason, when a name is unknown or a port
// does not open.
bool OpenIntegrityPorts(const QString& outName, const QString& inName, TIntegrityRunner& runner,
                        QString* error);
// Closes both again.
void CloseIntegrityPorts();

} // namespace sonvedra
