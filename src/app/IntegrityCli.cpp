/*
 * Supplies two commands of the program: one lists the MIDI devices, the other runs an integrity
 * test from an output looped back to an input and returns its exit status. The test reads its
 * options into settings, opens the report, creates the ports, opens the two devices by name on
 * port 1 and lets an event loop carry the run until it finishes or a quit signal stops it. Input
 * events reach the runner through a handler set on the port, which refers to the runner until the
 * ports are closed. The result then gives the verdict line, the optional JSON report and the exit
 * status.
 */
#include "app/IntegrityCli.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <memory>

#include "app/DroppedErrors.h"
#include "app/IntegrityReport.h"
#include "app/IntegrityRunner.h"
#include "app/SaveFile.h"
#include "app/uComm.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/ResultText.h"
#include "midi/platform/System.h"

namespace sonvedra {

namespace {

// The match is exact, case included, and the first entry wins when two devices share a name.
std::optional<uint32_t> FindDevice(const TDeviceEntries& devices, const QString& name) {
    for (const TDeviceEntry& d : devices)
        if (d.Name == name) return d.DeviceID;
    return std::nullopt;
}

// " : why", from the service's result code, when it gave one.
QString Because(uint32_t code) {
    return code != 0 ? QStringLiteral(" : ") + ResultText(code) : QString();
}

// The port registry for the length of one command.
struct TPortsForCommand {
    // The ports exist from construction to the end of the scope, so every return of a command
    // frees them. The destructor closes before it frees, because closing still reads the port
    // arrays.
    TPortsForCommand() { CreatePorts(); }
    ~TPortsForCommand() {
        CloseIntegrityPorts();
        FreePorts();
    }
    // A copy would free the same registry a second time.
    TPortsForCommand(const TPortsForCommand&) = delete;
    TPortsForCommand& operator=(const TPortsForCommand&) = delete;
};

// Prints the names just as FindDevice compares them, apart from the two leading spaces. Empty
// lists still give ExitClean.
int ListDevices(QTextStream& out) {
    TPortsForCommand ports;
    TDeviceEntries inputs, outputs;
    ListPresentMidiInDevices(inputs);
    ListPresentMidiOutDevices(outputs);
    out << "Entrées MIDI :\n";
    for (const TDeviceEntry& d : inputs)
        out << "  " << d.Name << '\n';
    out << "Sorties MIDI :\n";
    for (const TDeviceEntry& d : outputs)
        out << "  " << d.Name << '\n';
    out.flush();
    return ExitClean;
}

// A whole number in [low, high] from an option, or the usage error it makes.
std::optional<uint32_t> Number(const QCommandLineParser& p, const QString& option, uint32_t low,
                               uint32_t high, QTextStream& err) {
    // Parsed at 64 bits so that a value too large for 32 is refused instead of wrapping:
    // 4294967297 fails the test against high, where a cast first would have made it 1. Past the
    // test the cast loses nothing, since high is itself 32 bits.
    bool ok = false;
    const qulonglong value = p.value(option).toULongLong(&ok);
    if (!ok || value < low || value > high) {
        err << "sonvedra : --" << option << " attend un nombre de " << low << " à " << high
            << ", pas « " << p.value(option) << " »\n";
        return std::nullopt;
    }
    return uint32_t(value);
}

// The report's target, opened before the run.
bool OpenReport(const QString& path, TFileSaver& report, QTextStream& err) {
    QString reason;
    const bool toOutput = path == QStringLiteral("-");
    if (toOutput ? report.OpenStandardOutput(&reason) : report.Open(path, &reason)) return true;
    err << "sonvedra : impossible d'écrire le rapport « " << path << " » : " << reason << '\n';
    return false;
}

QString SignalName(int signal) {
    switch (signal) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("signal %1").arg(signal);
    }
}

int IntegrityTest(const QCommandLineParser& p, QTextStream& out, QTextStream& err) {
    // First of all: from here on a quit signal ends the run with its report, not the program.
    platform::QuitSignals quitSignals;
    if (!p.isSet(QStringLiteral("out")) || !p.isSet(QStringLiteral("in"))) {
        err << "sonvedra : --integrity-test demande --out NOM et --in NOM (voir --list-devices)\n";
        return ExitUsage;
    }
    // A duration replaces the count in the settings, so accepting both would silently ignore
    // --count.
    if (p.isSet(QStringLiteral("count")) && p.isSet(QStringLiteral("seconds"))) {
        err << "sonvedra : --count et --seconds s'excluent\n";
        return ExitUsage;
    }
    TIntegritySettings settings;
    if (p.isSet(QStringLiteral("count"))) {
        const auto n = Number(p, QStringLiteral("count"), 1, 100'000'000, err);
        if (!n) return ExitUsage;
        settings.Count = *n;
    }
    if (p.isSet(QStringLiteral("seconds"))) {
        // From 1 to 604800 seconds. Zero is refused because Seconds at 0 means a run measured by
        // its count.
        const auto n = Number(p, QStringLiteral("seconds"), 1, 7 * 24 * 3600, err);
        if (!n) return ExitUsage;
        settings.Seconds = *n;
    }
    if (p.isSet(QStringLiteral("sysex-max"))) {
        // The upper bound of 65535 is what keeps the cast to 16 bits below lossless.
        const auto n =
            Number(p, QStringLiteral("sysex-max"), TIntegritySettings::MinSysex, 65535, err);
        if (!n) return ExitUsage;
        settings.SysexMax = uint16_t(*n);
    }
    if (p.isSet(QStringLiteral("content"))) {
        // Clears the default icAll so that the list replaces it: "short,sysex" gives 1 | 4 = 5. A
        // kind named twice changes nothing. An empty part, as in "short,", matches no kind and is
        // refused, so the mask cannot stay 0.
        settings.Content = 0;
        for (const QString& kind : p.value(QStringLiteral("content")).split(QLatin1Char(','))) {
            if (kind == QStringLiteral("short"))
                settings.Content |= icShort;
            else if (kind == QStringLiteral("realtime"))
                settings.Content |= icRealTime;
            else if (kind == QStringLiteral("sysex"))
                settings.Content |= icSysex;
            else {
                err << "sonvedra : --content attend short, realtime ou sysex, séparés par des "
                       "virgules, pas « "
                    << kind << " »\n";
                return ExitUsage;
            }
        }
    }
    const QString pace =
        p.isSet(QStringLiteral("pace")) ? p.value(QStringLiteral("pace")) : QStringLiteral("cable");
    if (pace == QStringLiteral("max"))
        settings.Pace = TIntegrityPace::Maximum;
    else if (pace == QStringLiteral("cable"))
        settings.Pace = TIntegrityPace::Cable;
    else {
        err << "sonvedra : --pace attend cable ou max, pas « " << pace << " »\n";
        return ExitUsage;
    }

    const bool wantsReport = p.isSet(QStringLiteral("json"));
    const QString reportPath = p.value(QStringLiteral("json"));
    // Standard output is the report's alone: the verdict line goes beside it, to errors.
    QTextStream& verdictStream = reportPath == QStringLiteral("-") ? err : out;
    TFileSaver report;
    // A report that cannot be opened ends the command here, before any port is created or message
    // sent.
    if (wantsReport && !OpenReport(reportPath, report, err)) return ExitUsage;

    TPortsForCommand ports;
    TIntegrityRunner runner;
    QString error;
    // Start is tried only once both ports are open. Either failure leaves its reason in the same
    // string.
    if (!OpenIntegrityPorts(p.value(QStringLiteral("out")), p.value(QStringLiteral("in")), runner,
                            &error) ||
        !runner.Start(settings, 1, &error)) {
        err << "sonvedra : " << error << '\n';
        return ExitUsage;
    }
    QEventLoop loop;
    QObject::connect(&runner, &TIntegrityRunner::Finished, &loop, &QEventLoop::quit);
    // Stays 0 unless a quit signal is taken; later it decides the extra message, the report's
    // verdict and the exit status.
    int signal = 0;
    std::unique_ptr<QSocketNotifier> onSignal;
    if (quitSignals.Handle() >= 0) {
        onSignal = std::make_unique<QSocketNotifier>(quitSignals.Handle(), QSocketNotifier::Read);
        // Only notes the signal and stops the run; leaving the loop is left to Finished. The
        // captured locals outlive the notifier, which is reset below.
        QObject::connect(onSignal.get(), &QSocketNotifier::activated, &runner, [&] {
            signal = quitSignals.Take();
            runner.Stop();
        });
    }
    // A run already over would never leave the loop: a Finished emitted before the connection is
    // not delivered, and quit has no effect on a loop that has not started.
    if (runner.Running()) loop.exec();
    // From here the signal number cannot change, so the message, the report and the exit status
    // agree.
    onSignal.reset();
    const TIntegrityResult result = runner.Result();
    // Closed while the runner still exists, since the input's handler refers to it and locals are
    // destroyed in reverse order, the runner before the ports.
    CloseIntegrityPorts();

    verdictStream << IntegrityVerdictLine(result) << '\n';
    if (signal != 0)
        err << "sonvedra : test interrompu par " << SignalName(signal)
            << " ; le rapport porte sur ce qui est arrivé jusque-là\n";
    verdictStream.flush();
    err.flush();
    out.flush(); // before the report, which may go to the same file
    if (wantsReport) {
        // After a signal, insert replaces whatever verdict the report held with the interrupted
        // one.
        QJsonObject json = IntegrityReportJson(result);
        if (signal != 0) {
            json.insert(QStringLiteral("verdict"), QStringLiteral("INTERROMPU"));
            json.insert(QStringLiteral("interrupted"), true);
            json.insert(QStringLiteral("signal"), SignalName(signal));
        }
        QString reason;
        // A failed write returns ExitUsage ahead of the signal and the test's own status; the
        // verdict line has already been printed by then.
        if (!report.Commit(QJsonDocument(json).toJson(), &reason)) {
            err << "sonvedra : impossible d'écrire le rapport « " << reportPath << " » : " << reason
                << '\n';
            return ExitUsage;
        }
    }
    if (signal != 0) return ExitInterrupted;
    return IntegrityExitStatus(result);
}

} // namespace

TCommand ListDevicesCommand() {
    return {
        QStringLiteral("list-devices"),
        QStringLiteral("--list-devices"),
        QStringLiteral("Liste les entrées et les sorties MIDI."),
        {},
        false,
        [](const QCommandLineParser&, QTextStream& out, QTextStream&) { return ListDevices(out); }};
}

// The option names must match the strings IntegrityTest looks up. The defaults quoted in the help
// texts repeat those of TIntegritySettings and of the pace chosen there, so they change together.
TCommand IntegrityTestCommand() {
    return {
        QStringLiteral("integrity-test"),
        QStringLiteral("--integrity-test --out NOM --in NOM [options]"),
        QStringLiteral("Test d'intégrité de la sortie --out rebouclée sur l'entrée --in."),
        {
            {QStringLiteral("out"), QStringLiteral("Sortie MIDI, nommée comme dans la liste."),
             QStringLiteral("NOM")},
            {QStringLiteral("in"), QStringLiteral("Entrée MIDI, nommée comme dans la liste."),
             QStringLiteral("NOM")},
            {QStringLiteral("count"), QStringLiteral("Nombre de messages (10000 par défaut)."),
             QStringLiteral("N")},
            {QStringLiteral("seconds"), QStringLiteral("Durée du test au lieu d'un nombre."),
             QStringLiteral("S")},
            {QStringLiteral("sysex-max"),
             QStringLiteral("Taille du plus grand SysEx, de 16 à 65535 (4096 par défaut)."),
             QStringLiteral("B")},
            {QStringLiteral("pace"), QStringLiteral("cable (31 250 bauds, par défaut) ou max."),
             QStringLiteral("cable|max")},
            {QStringLiteral("content"),
             QStringLiteral("Ce qui est envoyé : short, realtime, sysex, séparés par des virgules "
                            "(tous par défaut)."),
             QStringLiteral("LISTE")},
            {QStringLiteral("json"),
             QStringLiteral("Écrit le rapport complet en JSON, ouvert avant le test ; « - » pour "
                            "la sortie standard (la ligne du verdict va alors sur la sortie "
                            "d'erreur)."),
             QStringLiteral("FICHIER")},
        },
        false,
        IntegrityTest};
}

// Expects the port registry to exist already. Both names are looked up before either port is
// touched, so an unknown name opens nothing. A later failure undoes nothing here: closing is left
// to CloseIntegrityPorts. The error pointer may be null.
bool OpenIntegrityPorts(const QString& outName, const QString& inName, TIntegrityRunner& runner,
                        QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    TMidiOutput* out = MidiOutPorts[1];
    TMidiInput* in = MidiInPorts[1];
    if (!out || !in) return fail(QStringLiteral("les ports MIDI n'ont pu être créés"));
    TDeviceEntries outputs, inputs;
    ListPresentMidiOutDevices(outputs);
    ListPresentMidiInDevices(inputs);
    const auto outId = FindDevice(outputs, outName);
    if (!outId) return fail(QStringLiteral("sortie MIDI inconnue : « %1 »").arg(outName));
    const auto inId = FindDevice(inputs, inName);
    if (!inId) return fail(QStringLiteral("entrée MIDI inconnue : « %1 »").arg(inName));

    // The input's events go straight to the test: there is no monitor to drain it.
    in->SetOnMidiInput([&runner](TMidiIO* sender) {
        DropErrors([&] {
            auto& port = static_cast<TMidiInput&>(*sender);
            // Empties the queue on each call, so one notification may cover several messages. A
            // null event ends the loop even if the count is still above zero, which would
            // otherwise spin.
            while (port.MessageCount() > 0) {
                const std::unique_ptr<TMyMidiEvent> event = port.GetMidiEvent();
                if (!event) break;
                runner.EventTaken(1, *event);
            }
        });
    });
    SelectMidiOutDevice(1, *outId);
    OpenMidiOut(1);
    // Success is read from the port's state afterwards. The device is compared too, since a port
    // open on another device would pass the state test alone.
    if (out->State() != MidiOutputState::mosOpen || out->DeviceID() != *outId)
        return fail(QStringLiteral("la sortie MIDI « %1 » ne s'ouvre pas%2")
                        .arg(outName, Because(uint32_t(out->Error()))));
    // The input opens last, with its handler already set, so its first message finds the test
    // listening.
    SelectMidiInDevice(1, *inId);
    OpenMidiIn(1);
    if (in->State() != MidiInputState::misOpen || in->DeviceID() != *inId)
        return fail(QStringLiteral("l'entrée MIDI « %1 » ne s'ouvre pas%2")
                        .arg(inName, Because(in->Error())));
    return true;
}

// Runs twice in a completed test, once after the loop and again when the ports are freed. The
// handler is removed after the input is closed, and the null check covers a port that was never
// created.
void CloseIntegrityPorts() {
    CloseMidiIn(1);
    CloseMidiOut(1);
    if (TMidiInput* in = MidiInPorts[1]) in->SetOnMidiInput(nullptr);
}

} // namespace sonvedra
