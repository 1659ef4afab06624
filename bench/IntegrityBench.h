#pragma once
// One integrity run through a JACK cable (a client that copies its input port to its output
// port) on a private jackd, with the program's ports, transmission service and runner, as
// the command line runs it.
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <optional>
#include <string>

#include "BenchJack.h"
#include "app/IntegrityCli.h"
#include "app/IntegrityReport.h"
#include "app/IntegrityRunner.h"
#include "app/uComm.h"
#include "midi/platform/MidiService.h"
#include "support/JackCable.h"

namespace sonvedra::bench {

// The private server, the cable and the program's ports for the whole bench.
class IntegrityRig {
public:
    IntegrityRig() : jackd_("integrity") {}
    ~IntegrityRig() {
        cable_.reset();
        FreePorts();
    }
    IntegrityRig(const IntegrityRig&) = delete;
    IntegrityRig& operator=(const IntegrityRig&) = delete;

    // Call it before any thread exists. The exit code of the bench `what` (and why) when the rig
    // cannot be set up, as PrivateJackd::StartFor gives it; nothing once it is.
    std::optional<int> Start(const std::string& what) {
        if (const auto code = jackd_.StartFor(what)) return code;
        cable_.emplace("integritycable");
        if (!cable_->Error().empty()) {
            std::fprintf(stderr, "cable: %s\n", cable_->Error().c_str());
            return 1;
        }
        PortSettleMs = 0;
        CreatePorts();
        return std::nullopt;
    }

    // One run, or nothing (and why on stderr) when the ports do not open.
    std::optional<TIntegrityResult> Run(const TIntegritySettings& settings) {
        TIntegrityRunner runner;
        QString error;
        std::optional<TIntegrityResult> result;
        if (OpenIntegrityPorts(QString::fromStdString(cable_->InName()),
                               QString::fromStdString(cable_->OutName()), runner, &error) &&
            runner.Start(settings, 1, &error)) {
            QEventLoop loop;
            QObject::connect(&runner, &TIntegrityRunner::Finished, &loop, &QEventLoop::quit);
            if (runner.Running()) loop.exec();
            result = runner.Result();
        } else {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        }
        CloseIntegrityPorts();
        return result;
    }

private:
    PrivateJackd jackd_;
    std::optional<testing::JackCable> cable_;
};

} // namespace sonvedra::bench
