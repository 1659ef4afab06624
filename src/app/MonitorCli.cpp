// sonvedra --monitor: every message that arrives on one or two inputs, written as the log
// writes it (or as JSON), until a quit signal. The inputs are ports of the command's own:
// nothing here sends, and a --send run beside it in the same process keeps the registry's.
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTime>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "app/DroppedErrors.h"
#include "app/IntegrityCli.h"
#include "app/LogLines.h"
#include "app/ToolCli.h"
#include "app/ToolPorts.h"
#include "app/uComm.h"
#include "midi/MidiIn.h"
#include "midi/platform/System.h"

namespace sonvedra {

namespace {

// Owns the input ports and the event loop that serves them. Open comes first, then Run; the port
// handlers capture `this`, so the object can be neither copied nor moved.
class TMonitor {
public:
    TMonitor(const TMonitorOptions& options, QTextStream& out, QTextStream& err)
        : o_(options), out_(out), err_(err) {}
    TMonitor(const TMonitor&) = delete;
    TMonitor& operator=(const TMonitor&) = delete;
    // Closes the ports while the other members the handlers use still exist. Each close has its
    // own DropErrors, so that a failure on one port does not leave the next one open.
    ~TMonitor() {
        for (auto& in : inputs_)
            DropErrors([&] { in.Port->StopAndClose(); });
    }

    // Opens every input; false, with the reason written, when one is unknown or refuses.
    bool Open() {
        inputs_.reserve(std::size_t(o_.Inputs.size()));
        const TMidiMsgFilter filter =
            TMidiMsgFilter((o_.Sensing ? msgActiveSensing : 0) | (o_.Clock ? msgMidiTimeCode : 0));
        // `n` counts from 1 because it is also the number shown in the log: the first name becomes
        // MIDI In 1. When the second input fails, the first is already running and is closed by
        // the destructor.
        for (int n = 1; n <= o_.Inputs.size(); ++n) {
            const QString& name = o_.Inputs[n - 1];
            const auto id = FindInputDevice(name);
            if (!id) {
                err_ << "sonvedra : entrée MIDI inconnue : « " << name << " »\n";
                return false;
            }
            TInput& in = inputs_.emplace_back(TInput{n, name, std::make_unique<TMidiInput>()});
            TMidiInput& port = *in.Port;
            // As the window's inputs, paced to its frame: a flood is written a frame at a time.
            port.SetCapacity(InputCapacity);
            port.SetSysexBufferCount(InputSysexBufferCount);
            port.SetSysexBufferSize(InputSysexBufferSize);
            port.SetFilteredMessages(filter);
            port.Handle()->SetPace(InputNoticePace);
            // The handlers keep the position, not a reference to the element: the vector may move
            // its elements when it grows, but an index stays good.
            const std::size_t index = inputs_.size() - 1;
            // The handlers are attached before OpenAndStart, so that a message, a loss or a
            // removal right after the start already finds its handler.
            port.SetOnMidiInput([this, index](TMidiIO*) { DropErrors([&] { Drain(index); }); });
            port.SetOnOverflow([this, index](TMidiIO*) { DropErrors([&] { Losses(index); }); });
            port.SetOnDeviceGone([this, index](TMidiIO*) { Gone(index); });
            // A port that refuses throws; here that becomes a line on the error stream and a false
            // result, so RunMonitor returns ExitUsage instead of letting the exception out.
            try {
                port.SetDeviceID(*id);
                port.OpenAndStart();
            } catch (const std::exception& e) {
                err_ << "sonvedra : l'entrée MIDI « " << name
                     << " » ne s'ouvre pas : " << QString::fromLocal8Bit(e.what()) << '\n';
                return false;
            }
        }
        return true;
    }

    // Until a quit signal (ExitClean) or an input that goes away (ExitUsage).
    int Run() {
        platform::QuitSignals quit;
        if (quit.Handle() < 0) {
            err_ << "sonvedra : les signaux de fin (SIGINT, SIGTERM) ne peuvent être attrapés\n";
            return ExitUsage;
        }
        QSocketNotifier notifier(quit.Handle(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop_, [&] {
            quit.Take();
            loop_.exit(ExitClean);
        });
        // Returns the code given to loop_.exit: ExitClean from the signal handler, ExitUsage from
        // Gone.
        const int status = loop_.exec();
        // What arrived before the signal is written too.
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            DropErrors([&] { Drain(i); });
        return status;
    }

private:
    struct TInput {
        int Number; // 1: MIDI In 1
        QString Name;
        std::unique_ptr<TMidiInput> Port;
        uint64_t TransportLosses = 0, RingOverflows = 0; // reported so far
    };

    // Writes the messages waiting on one input. The count is read once, at the start: if 5 wait,
    // at most 5 are taken, and those arriving meanwhile are left for a later drain, so a busy
    // input cannot hold the event loop here.
    void Drain(std::size_t index) {
        TInput& in = inputs_[index];
        std::optional<std::pair<QTime, int64_t>> clock; // read once a drain, as the window
        for (uint16_t waiting = in.Port->MessageCount(); waiting > 0; --waiting) {
            const std::unique_ptr<TMyMidiEvent> event = in.Port->GetMidiEvent();
            if (!event) break;
            const QString line = LogLine(TReceivedLine{in.Number, event.get(), o_.CC, o_.PC});
            // Skipped before firstUs_ is set, so a hidden message never becomes the origin of the
            // JSON times.
            if (line.isEmpty()) continue;
            // An arrival time of 0 counts as none, and the present moment stands in for it.
            const int64_t arrivalUs = event->ArrivalUs != 0 ? event->ArrivalUs : SteadyNowUs();
            if (o_.Json) {
                // The origin is the first message written, on whichever input, so both inputs
                // share one time scale: with arrivals at 5000000 and 5012500, timeUs gives 0 and
                // 12500.
                if (!firstUs_) firstUs_ = arrivalUs;
                QJsonObject o;
                o.insert(QStringLiteral("timeUs"), qint64(arrivalUs - *firstUs_));
                o.insert(QStringLiteral("port"), in.Name);
                o.insert(QStringLiteral("input"), in.Number);
                o.insert(QStringLiteral("bytes"), MessageBytesText(*event));
                o.insert(QStringLiteral("name"), MessageName(*event));
                // Compact form keeps each object on one line, so a reader can take the output line
                // by line.
                out_ << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
            } else if (o_.TimeStamps) {
                // Read only when a line needs a stamp. Every line of this drain is then placed
                // from the same pair.
                if (!clock) clock = {QTime::currentTime(), SteadyNowUs()};
                out_ << StampedLine(line, TimeOfDayAt(arrivalUs, clock->first, clock->second))
                     << '\n';
            } else {
                out_ << line << '\n';
            }
        }
        // One flush a drain, not one a line: a program reading through a pipe sees the messages
        // promptly, and a flood does not cost a flush for each.
        out_.flush();
    }

    // The port's counters are running totals, so only the growth since the last report is written:
    // a total going from 3 to 5 reports 2, and an unchanged one writes nothing.
    void Losses(std::size_t index) {
        TInput& in = inputs_[index];
        const uint64_t transport = in.Port->TransportLosses();
        const uint64_t ring = in.Port->RingOverflows();
        if (transport > in.TransportLosses)
            err_ << "sonvedra : MIDI In " << in.Number << " (« " << in.Name
                 << " ») : le transport a perdu des données (" << transport - in.TransportLosses
                 << " fois)\n";
        if (ring > in.RingOverflows)
            err_ << "sonvedra : MIDI In " << in.Number << " (« " << in.Name
                 << " ») : file d'entrée pleine, " << ring - in.RingOverflows
                 << " message(s) perdu(s)\n";
        err_.flush();
        in.TransportLosses = transport;
        in.RingOverflows = ring;
    }

    // The loss of one input ends the whole run, even if the other still works. The exit stands
    // outside DropErrors so that the loop stops even when writing the message fails.
    void Gone(std::size_t index) noexcept {
        DropErrors([&] {
            err_ << "sonvedra : l'entrée MIDI « " << inputs_[index].Name << " » a disparu\n";
            err_.flush();
        });
        loop_.exit(ExitUsage);
    }

    // The options and both streams are references: they must outlive the monitor, whose destructor
    // may still run handlers that use them.
    const TMonitorOptions& o_;
    QTextStream& out_;
    QTextStream& err_;
    std::vector<TInput> inputs_;
    // Empty until the first JSON line; unused in the text forms.
    std::optional<int64_t> firstUs_;
    QEventLoop loop_;
};

} // namespace

// Takes one or two names, the first not empty; the emptiness test comes first because Inputs[0]
// needs an element. Open has already written its reason when it fails.
int RunMonitor(const TMonitorOptions& options, QTextStream& out, QTextStream& err) {
    if (options.Inputs.isEmpty() || options.Inputs.size() > 2 || options.Inputs[0].isEmpty()) {
        err << "sonvedra : --monitor demande le nom d'une ou de deux entrées MIDI (voir "
               "--list-devices)\n";
        return ExitUsage;
    }
    TMonitor monitor(options, out, err);
    if (!monitor.Open()) return ExitUsage;
    return monitor.Run();
}

} // namespace sonvedra
