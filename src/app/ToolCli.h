#pragma once
// The command line's device tools, for scripts:
//   sonvedra --identify --out NAME --in NAME [--device-id N] [--timeout MS] [--json FILE|-]
//   sonvedra --monitor NAME [NAME2] [--timestamps] [--filter clock,sensing,cc,pc] [--json]
//   sonvedra --send NAME BYTES...
// Exit statuses as the rest of the command line (CommandLine.h): 0 done, 1 no reply to
// --identify, 2 bad arguments or a device missing or refusing.
#include <QString>

#include "app/CommandLine.h"
#include <QStringList>

class QTextStream;

namespace sonvedra {

// Their rows of the command line's table (CommandLine.h).
TCommand IdentifyCommand();
TCommand MonitorCommand();
TCommand SendCommand();

// The tools themselves, each with its arguments (argv[0] and the tool's option left out).
int RunIdentify(const QString& outName, const QString& inName, int deviceId, int timeoutMs,
                const QString& jsonPath, QTextStream& out, QTextStream& err);
struct TMonitorOptions {
    QStringList Inputs; // one or two device names: MIDI In 1, MIDI In 2
    bool TimeStamps = false;
    bool Json = false;
    bool Clock = false, Sensing = false, CC = false, PC = false; // kinds filtered out
};
int RunMonitor(const TMonitorOptions& options, QTextStream& out, QTextStream& err);
int RunSend(const QString& outName, const QString& bytesText, QTextStream& out, QTextStream& err);

} // namespace sonvedra
