// The integrity test through cables that inject one kind of fault each and count what they
// did: every class of the verdict is held against the cable's own count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/IntegrityCli.h"
#include "app/IntegrityReport.h"
#include "app/IntegrityRunner.h"
#include "app/uComm.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/jack/JackMidiBackend.h"
#include "support/JackCable.h"
#include "support/JackPeer.h"
#include "support/JackServer.h"
#include "support/ScriptService.h"

using namespace sonvedra;
using namespace sonvedra::testing;

namespace {

class IntegrityFaultsJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_NE(JackServer::Shared(&why), nullptr) << why;
        std::vector<std::unique_ptr<platform::MidiBackend>> jack;
        jack.push_back(platform::CreateJackBackend());
        service_.emplace(std::make_unique<platform::DeviceService>(std::move(jack)));
    }
    void TearDown() override { service_.reset(); }

    TIntegrityResult RunOver(const JackCable& cable, const TIntegritySettings& settings) {
        CreatePorts();
        TIntegrityRunner runner;
        QString error;
        EXPECT_TRUE(OpenIntegrityPorts(QString::fromStdString(cable.InName()),
                                       QString::fromStdString(cable.OutName()), runner, &error))
            << error.toStdString();
        EXPECT_TRUE(runner.Start(settings, 1, &error)) << error.toStdString();
        QEventLoop loop;
        QObject::connect(&runner, &TIntegrityRunner::Finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(300'000, &loop, &QEventLoop::quit); // a hung run fails below
        if (runner.Running()) loop.exec();
        EXPECT_FALSE(runner.Running()) << "the run did not end";
        runner.Stop();
        const TIntegrityResult result = runner.Result();
        CloseIntegrityPorts();
        FreePorts();
        return result;
    }

    std::optional<ScopedService> service_;
};

TIntegritySettings AtMaximum(uint8_t content, uint32_t count) {
    TIntegritySettings s;
    s.Content = content;
    s.Count = count;
    s.Pace = TIntegrityPace::Maximum;
    return s;
}

// What each class should read, from what the cable says it did.
struct Expected {
    uint64_t lost = 0, corrupted = 0, duplicated = 0, outOfOrder = 0, unexpected = 0;
};

TEST_F(IntegrityFaultsJackTest, EveryClassReadsWhatTheCableDid) {
    const TIntegritySettings shorts = AtMaximum(icShort | icRealTime, 5000);
    const TIntegritySettings all = AtMaximum(icAll, 5000);
    const TIntegritySettings blocks = AtMaximum(icSysex, 40);
    using F = CableFault;
    struct Case {
        const char* name;
        CableFault fault;
        TIntegritySettings settings;
        Expected (*reading)(const JackCable&);
    };
    auto lost = [](const JackCable& c) { return Expected{.lost = c.Faults()}; };
    auto corrupted = [](const JackCable& c) { return Expected{.corrupted = c.Faults()}; };
    auto duplicated = [](const JackCable& c) { return Expected{.duplicated = c.Faults()}; };
    auto late = [](const JackCable& c) { return Expected{.outOfOrder = c.Faults()}; };
    auto none = [](const JackCable&) { return Expected{}; };
    // A repeated piece of a block makes that block come with other bytes; a repeated last
    // piece, outside any block, leaves a stray F7 (its data bytes belong to no message).
    auto repeats = [](const JackCable& c) {
        const CableStrikes r = c.Strikes();
        return Expected{
            .corrupted = r.first + r.middle, .duplicated = r.whole, .unexpected = r.last};
    };
    // A block that lost a piece comes with other bytes: without its start, only its F7
    // reaches the checker, which stands for it all the same.
    auto drops = [](const JackCable& c) {
        const CableStrikes r = c.Strikes();
        return Expected{.lost = r.whole, .corrupted = r.first + r.middle + r.last};
    };
    const Case cases[] = {
        {"drops every 997th channel message", {F::DropChannel, 300, 997}, shorts, lost},
        {"drops every 997th event of any kind", {F::DropEvery, 300, 997}, all, drops},
        {"drops 40 events in a row, twice", {F::DropRun, 1000, 2000, 40, 2}, shorts, lost},
        {"repeats every 733rd channel message", {F::RepeatChannel, 100, 733}, shorts, duplicated},
        {"repeats every 733rd event of any kind", {F::RepeatAny, 100, 733}, all, repeats},
        {"swaps two channel messages, six times", {F::SwapChannel, 200, 700, 0, 6}, shorts, late},
        {"delivers a channel message 3 periods late",
         {F::LateChannel, 400, 900, 3, 5},
         shorts,
         late},
        {"flips a bit of a channel message's last data byte",
         {F::FlipLastData, 50, 487},
         shorts,
         corrupted},
        {"cuts the last 5 data bytes off a block", {F::CutSysex, 2, 3}, blocks, corrupted},
        {"splits a block into two events", {F::SplitSysex}, all, none},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A run in which the program lost data itself (an xrun of a loaded machine) cannot
        // judge the cable: it says so, and is run again over a new cable.
        std::optional<JackCable> cableSlot;
        TIntegrityResult r;
        for (int attempt = 0; attempt < 8; ++attempt) {
            cableSlot.emplace("IntegrityFault" + std::to_string(index++) + "-" +
                                  std::to_string(getpid()),
                              c.fault);
            ASSERT_EQ(cableSlot->Error(), "");
            r = RunOver(*cableSlot, c.settings);
            const Expected e = c.reading(*cableSlot);
            const bool exact = r.Counts.Lost == e.lost && r.Counts.Corrupted == e.corrupted &&
                               r.Counts.Duplicated == e.duplicated &&
                               r.Counts.OutOfOrder == e.outOfOrder &&
                               r.Counts.Unexpected == e.unexpected;
            if (exact || r.Verdict() != TIntegrityVerdict::Inconclusive) break;
        }
        const JackCable& cable = *cableSlot;
        const std::string report = IntegrityReportText(r).toStdString();
        EXPECT_GT(cable.Faults(), 0u) << "the cable never struck";
        const Expected e = c.reading(cable);
        EXPECT_EQ(r.Counts.Lost, e.lost) << report;
        EXPECT_EQ(r.Counts.Corrupted, e.corrupted) << report;
        EXPECT_EQ(r.Counts.Duplicated, e.duplicated) << report;
        EXPECT_EQ(r.Counts.OutOfOrder, e.outOfOrder) << report;
        EXPECT_EQ(r.Counts.Unexpected, e.unexpected) << report;
        EXPECT_EQ(r.Counts.Sent, c.settings.Count);
        EXPECT_EQ(r.InputOverflows, 0u) << "the window kept within what the input holds";
        // Faults of the kind the program's own losses make are not blamed on the cable when
        // it lost some (an xrun of a loaded machine): then the run says it cannot judge.
        if (c.reading == none)
            EXPECT_EQ(r.Verdict(), TIntegrityVerdict::Ok) << report;
        else if (r.Verdict() != TIntegrityVerdict::Inconclusive)
            EXPECT_EQ(r.Verdict(), TIntegrityVerdict::Failed) << report;
        else
            EXPECT_TRUE(r.OwnLosses()) << report;
    }
}

TEST_F(IntegrityFaultsJackTest, ACableThatGoesAwayEndsTheRunAtOnceNamingIt) {
    std::optional<JackCable> cable;
    cable.emplace("IntegrityGone-" + std::to_string(getpid()));
    ASSERT_EQ(cable->Error(), "");
    const QString in = QString::fromStdString(cable->InName());
    const QString out = QString::fromStdString(cable->OutName());
    CreatePorts();
    TIntegrityRunner runner;
    QString error;
    ASSERT_TRUE(OpenIntegrityPorts(in, out, runner, &error)) << error.toStdString();
    ASSERT_TRUE(runner.Start(AtMaximum(icShort | icRealTime, 100'000'000), 1, &error));
    QEventLoop loop;
    QObject::connect(&runner, &TIntegrityRunner::Finished, &loop, &QEventLoop::quit);
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (cable && runner.Run().Counts().Received > 2000) cable.reset();
    });
    watch.start();
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(cable) << "the run ended before the cable went";
    EXPECT_FALSE(runner.Running());
    runner.Stop();
    const TIntegrityResult r = runner.Result();
    CloseIntegrityPorts();
    FreePorts();
    EXPECT_EQ(r.Verdict(), TIntegrityVerdict::Error) << IntegrityReportText(r).toStdString();
    EXPECT_EQ(IntegrityExitStatus(r), 2);
    EXPECT_TRUE(r.Error == QStringLiteral("l'appareil « %1 » a disparu").arg(in) ||
                r.Error == QStringLiteral("l'appareil « %1 » a disparu").arg(out))
        << r.Error.toStdString();
    EXPECT_TRUE(
        IntegrityVerdictLine(r).startsWith(QStringLiteral("Test d'intégrité : ERREUR (") + r.Error))
        << IntegrityVerdictLine(r).toStdString();
    EXPECT_EQ(IntegrityReportJson(r)[QStringLiteral("error")].toString(), r.Error);
    EXPECT_LT(r.Counts.Sent, 100'000'000u);
}

TEST_F(IntegrityFaultsJackTest, APeriodChangeInTheMiddleOfARunLosesAtMostAFewMessages) {
    // What the server drops while it changes its period is lost, nothing more: the stream
    // goes on from the messages after the gap, none of them out of order.
    // PipeWire changes its quantum when a client asks, as jackd2 its period, and drops what
    // was on the way too.
    JackCable cable("IntegrityPeriod-" + std::to_string(getpid()));
    ASSERT_EQ(cable.Error(), "");
    JackPeer period("IntegrityPeriodPeer-" + std::to_string(getpid()));
    ASSERT_EQ(period.Error(), "");
    const uint32_t before = period.BufferSize();
    CreatePorts();
    TIntegrityRunner runner;
    QString error;
    ASSERT_TRUE(OpenIntegrityPorts(QString::fromStdString(cable.InName()),
                                   QString::fromStdString(cable.OutName()), runner, &error))
        << error.toStdString();
    ASSERT_TRUE(runner.Start(AtMaximum(icShort | icRealTime, 100'000), 1, &error));
    QEventLoop loop;
    QObject::connect(&runner, &TIntegrityRunner::Finished, &loop, &QEventLoop::quit);
    bool changed = false, seenChange = false;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!changed && runner.Run().Counts().Received > 30'000)
            changed = cable.SetBufferSize(before * 2);
        seenChange = seenChange || period.BufferSize() == before * 2;
    });
    watch.start();
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    loop.exec();
    watch.stop();
    EXPECT_TRUE(seenChange) << "no client saw the new period";
    EXPECT_TRUE(cable.SetBufferSize(before)) << "the period could not be set back";
    for (int i = 0; i < 100 && period.BufferSize() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runner.Stop();
    const TIntegrityResult r = runner.Result();
    CloseIntegrityPorts();
    FreePorts();
    ASSERT_TRUE(changed) << "the server kept its period";
    EXPECT_EQ(period.BufferSize(), before) << "the period was not set back";
    const std::string report = IntegrityReportText(r).toStdString();
    EXPECT_EQ(r.Counts.Sent, 100'000u) << report;
    EXPECT_EQ(r.Counts.OutOfOrder, 0u) << report;
    EXPECT_EQ(r.Counts.Duplicated, 0u) << report;
    EXPECT_EQ(r.Counts.Corrupted, 0u) << report;
    EXPECT_EQ(r.Counts.Unexpected, 0u) << report;
    EXPECT_LE(r.Counts.Lost, TIntegrityRun::MaxInFlight) << "at most what was on the way";
    EXPECT_EQ(r.Counts.Received + r.Counts.Lost, r.Counts.Sent);
}

} // namespace
