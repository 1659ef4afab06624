// sonvedra --identify: the identity request out, every reply that comes back within the
// timeout read and written out (a merge may bring several).
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <exception>
#include <memory>

#include "app/DroppedErrors.h"
#include "app/IdentityReply.h"
#include "app/IntegrityCli.h"
#include "app/LogLines.h"
#include "app/MidiManufacturers.h"
#include "app/ToolCli.h"
#include "app/ToolPorts.h"
#include "app/uComm.h"
#include "midi/MidiIn.h"

namespace sonvedra {

// Opens both ports, sends one request, listens for the whole timeout, then reports. Returns
// ExitClean as soon as one reply came in, even an unreadable one, ExitNotClean when none did, and
// ExitUsage when a port, the send or the JSON file failed.
int RunIdentify(const QString& outName, const QString& inName, int deviceId, int timeoutMs,
                const QString& jsonPath, QTextStream& out, QTextStream& err) {
    TCommandPorts ports;
    std::vector<TIdentityReply> replies;
    // Every event waiting is looked at; anything but a reply (the request echoed by a loop,
    // other traffic) is passed over.
    auto take = [&replies](TMidiInput& port) {
        // Empties the queue instead of taking one event per call; the last call, after the loop,
        // relies on this to pick up all that is left.
        while (port.MessageCount() > 0) {
            const std::unique_ptr<TMyMidiEvent> event = port.GetMidiEvent();
            if (!event) break;
            if (auto reply = IdentityReplyOf(*event)) replies.push_back(std::move(*reply));
        }
    };
    QString error;
    // The output is tried first, and if it fails the input is not opened, so error holds the
    // message of the one that failed.
    if (!ports.OpenOutput(outName, &error) ||
        !ports.OpenInput(
            inName,
            [&take](TMidiIO* sender) {
                DropErrors([&] { take(static_cast<TMidiInput&>(*sender)); });
            },
            &error)) {
        err << "sonvedra : " << error << '\n';
        return ExitUsage;
    }
    // The input is already open at this point, so a device that answers at once is still heard.
    const std::vector<uint8_t> request = IdentityRequest(uint8_t(deviceId));
    try {
        SendMidiMessage(1, request.data(), uint16_t(request.size()), false);
    } catch (const std::exception& e) {
        err << "sonvedra : envoi impossible sur « " << outName
            << " » : " << QString::fromLocal8Bit(e.what()) << '\n';
        return ExitUsage;
    }
    QEventLoop loop;
    // Replies do not end the loop: it runs until the timeout, since a second device may answer
    // after the first.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // What came in just before the end may still wait for its notice.
    if (TMidiInput* in = MidiInPorts[1]) DropErrors([&] { take(*in); });

    const bool jsonOut = jsonPath == QStringLiteral("-");
    if (!jsonOut) {
        out << IdentityReportText(replies) << '\n';
        out.flush();
    } else if (replies.empty()) {
        err << "sonvedra : " << IdentityReportText(replies) << '\n'; // "aucune réponse"
    }
    // The report is written even without replies, with an empty "replies" array. When the path is
    // "-", the text report is kept off out, which then carries nothing but JSON.
    if (!jsonPath.isEmpty()) {
        QJsonArray list;
        for (const TIdentityReply& r : replies)
            list.append(IdentityReplyJson(r));
        QJsonObject report;
        report.insert(QStringLiteral("request"), BytesText(request.data(), request.size()));
        report.insert(QStringLiteral("out"), outName);
        report.insert(QStringLiteral("in"), inName);
        report.insert(QStringLiteral("timeoutMs"), timeoutMs);
        report.insert(QStringLiteral("replies"), list);
        report.insert(QStringLiteral("manufacturerNames"), ManufacturerListSource());
        const QByteArray json = QJsonDocument(report).toJson();
        if (jsonOut) {
            out << QString::fromUtf8(json);
            out.flush();
        } else {
            // QSaveFile writes to a temporary file and puts it in place on commit, so a failed
            // write leaves an existing report as it was.
            QSaveFile file(jsonPath);
            if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() ||
                !file.commit()) {
                err << "sonvedra : impossible d'écrire " << file.fileName() << " : "
                    << file.errorString() << '\n';
                return ExitUsage;
            }
        }
    }
    return replies.empty() ? ExitNotClean : ExitClean;
}

} // namespace sonvedra
