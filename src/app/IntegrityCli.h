#pragma once
// The command line's integrity test and device list (see CommandLine.h):
//   sonvedra --list-devices
//   sonvedra --integrity-test --out NAME --in NAME [--count N | --seconds S]
//            [--sysex-max B] [--pace cable|max] [--content short,realtime,sysex] [--json FILE|-]
// The report file is opened before the run, so a path that cannot be written wastes no run;
// `--json -` writes the report to standard output and the verdict line to standard error. A
// quit signal ends the run with the report of what came so far, marked as interrupted.
#include <QString>

#include "app/CommandLine.h"

namespace sonvedra {

class TIntegrityRunner;

TCommand ListDevicesCommand();
TCommand IntegrityTestCommand();

// Opens the output named `outName` as MIDI Out and the input named `inName` as MIDI In 1
// (names as the device lists give them), the events of the input going to `runner`. The
// ports must exist (CreatePorts). False, with the reason, when a name is unknown or a port
// does not open.
bool OpenIntegrityPorts(const QString& outName, const QString& inName, TIntegrityRunner& runner,
                        QString* error);
// Closes both again.
void CloseIntegrityPorts();

} // namespace sonvedra
