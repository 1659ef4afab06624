#pragma once
// The program's run, from the ports to the end of the event loop. main() only makes the
// application object, so that a whole run can be driven from a test.
#include <QString>

class QApplication;

namespace sonvedra {

// Creates the ports, the main window (whose creation runs the start-up) and runs the event
// loop until the main window closes, then frees the ports. A main window closed during its
// own start-up ends the run there: the event loop, which nothing would end any more, is not
// entered. The settings file lies beside `executablePath` (by default the running program).
// Qt's French translations come from `qtTranslationsFolder` (by default Qt's own folder).
// Returns the event loop's exit code, 0 when it was not entered.
int RunSonvedra(QApplication& app, const QString& executablePath = QString(),
                const QString& qtTranslationsFolder = QString());

} // namespace sonvedra
