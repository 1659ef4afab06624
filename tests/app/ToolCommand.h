#pragma once
// Running a command-line tool in the test's process while a script of steps acts around it
// (the tools run the event loop until they end, so the steps run from timers inside it).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/CommandLine.h"

namespace sonvedra::testing {

struct ToolResult {
    int status = -1;
    QString out, err;
    QStringList OutLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// Each step is called again every few milliseconds until it says it is done; then the next.
// A script that does not end within `limitMs` fails the test and ends the tool with SIGINT
// (a tool that does not wait for one has ended by then anyway).
class ToolRun {
public:
    using Step = std::function<bool(const ToolResult& sofar)>;

    ToolResult Run(const QStringList& arguments, std::vector<Step> steps = {},
                   int limitMs = 20000) {
        ToolResult r;
        QTextStream out(&r.out), err(&r.err);
        std::size_t next = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            out.flush();
            while (next < steps.size() && steps[next](r))
                ++next;
            if (next < steps.size() && clock.elapsed() > limitMs) {
                ADD_FAILURE() << "step " << next << " did not end; out:\n"
                              << r.out.toStdString() << "err:\n"
                              << r.err.toStdString();
                next = steps.size();
                ::kill(::getpid(), SIGINT);
            }
            if (next == steps.size()) timer.stop();
        });
        if (!steps.empty()) timer.start(2);
        r.status = RunCommandLine(QStringList{QStringLiteral("sonvedra")} + arguments, out, err);
        out.flush();
        err.flush();
        return r;
    }
};

// A step that ends the tool as a user's Ctrl+C would.
inline bool Interrupt(const ToolResult&) {
    ::kill(::getpid(), SIGINT);
    return true;
}

} // namespace sonvedra::testing
