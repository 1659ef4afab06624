// sonvedra --send NAME BYTES...: the bytes go out through the transmission service, and the
// command ends once the output has let go of them.
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>
#include <exception>

#include "app/IntegrityCli.h"
#include "app/SendText.h"
#include "app/ToolCli.h"
#include "app/ToolPorts.h"
#include "app/uComm.h"
#include "midi/MidiOut.h"

namespace sonvedra {

namespace {

// Bytes a second on a MIDI cable (31 250 baud, 10 bits a byte).
constexpr int64_t CableBytesPerSecond = 3125;

// Waits, with the event loop running, until the output has completed every block it was
// given; the wait is bounded by the time the bytes take on a cable, twice, and 5 s more.
bool WaitBlocksDone(TMidiOutput& out, std::size_t bytes) {
    if (out.BlocksInFlight() == 0) return true;
    const int64_t limitMs = 5000 + int64_t(bytes) * 2000 / CableBytesPerSecond;
    QEventLoop loop;
    // No window listens to the command's output: its completions end the wait.
    out.SetOnMidiOutput([&](TMidiIO*) {
        if (out.BlocksInFlight() == 0) loop.quit();
    });
    QTimer::singleShot(std::chrono::milliseconds(limitMs), &loop, &QEventLoop::quit);
    loop.exec();
    out.SetOnMidiOutput(nullptr);
    return out.BlocksInFlight() == 0;
}

} // namespace

int RunSend(const QString& outName, const QString& bytesText, QTextStream& /*out*/,
            QTextStream& err) {
    if (outName.isEmpty()) {
        err << "sonvedra : --send demande le nom d'une sortie MIDI (voir --list-devices)\n";
        return ExitUsage;
    }
    const TSendText text = MessagesFromText(bytesText);
    if (!text.Ok()) {
        err << "sonvedra : octets mal écrits : " << text.Error << '\n';
        return ExitUsage;
    }
    TCommandPorts ports;
    QString error;
    if (!ports.OpenOutput(outName, &error)) {
        err << "sonvedra : " << error << '\n';
        return ExitUsage;
    }
    TMidiOutput& port = *MidiOutPorts[1];
    std::size_t bytes = 0;
    try {
        for (const std::vector<uint8_t>& m : text.Messages) {
            SendMidiMessage(1, m.data(), uint16_t(m.size()), false);
            bytes += m.size();
        }
    } catch (const std::exception& e) {
        err << "sonvedra : envoi impossible sur « " << outName
            << " » : " << QString::fromLocal8Bit(e.what()) << '\n';
        return ExitUsage;
    }
    if (!WaitBlocksDone(port, bytes)) {
        err << "sonvedra : la sortie « " << outName << " » n'a pas fini d'envoyer\n";
        return ExitUsage;
    }
    // Closing lets go of the short messages the output still holds before it releases the
    // device: once it returns, every byte is on its way.
    try {
        if (port.State() == MidiOutputState::mosOpen && !port.Close()) {
            err << "sonvedra : la sortie « " << outName << " » ne se ferme pas\n";
            return ExitUsage;
        }
    } catch (const std::exception& e) {
        err << "sonvedra : la sortie « " << outName
            << " » ne se ferme pas : " << QString::fromLocal8Bit(e.what()) << '\n';
        return ExitUsage;
    }
    return ExitClean;
}

} // namespace sonvedra
