#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "midi/MidiCallback.h"
#include "midi/MidiCons.h"

using namespace sonvedra;
using platform::MIDIHDR;

namespace {

struct Notice {
    uint32_t msg;
    uintptr_t lParam;
    bool operator==(const Notice&) const = default;
};

// A port's side of the callback: control record, ring, hidden window recording its notices.
class CallbackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<TNoticeWindow>([this](uint32_t msg, uintptr_t, uintptr_t l) {
            notices.push_back({msg, l});
            return intptr_t(0);
        });
        info = CtlInfoCreate();
        ASSERT_NE(info, nullptr);
        ring = RingCreate(4);
        info->PBuffer = ring;
        info->hWindow = window.get();
    }
    void TearDown() override {
        CtlInfoFree(info);
        RingFree(ring);
    }
    void Short(uint32_t packed, uint32_t time = 0) {
        DriverCallback(nullptr, MM_MIM_DATA, reinterpret_cast<uintptr_t>(info), packed, time);
    }
    void Long(MIDIHDR* hdr, uint32_t msg = MM_MIM_LONGDATA) {
        DriverCallback(nullptr, msg, reinterpret_cast<uintptr_t>(info),
                       reinterpret_cast<uintptr_t>(hdr), 5);
    }
    std::vector<Notice> Handled() {
        window->ProcessPending();
        return std::exchange(notices, {});
    }
    std::vector<int32_t> Drain() {
        std::vector<int32_t> data;
        TMidiBufferItem item;
        while (RingPeek(ring, item)) {
            data.push_back(item.IsShort() ? item.data : -1);
            RingRemove(ring);
        }
        return data;
    }

    std::unique_ptr<TNoticeWindow> window;
    std::vector<Notice> notices;
    TMidiCtlInfo* info = nullptr;
    TCircularBuffer* ring = nullptr;
};

} // namespace

TEST_F(CallbackFixture, FiltersDropOnlyTheirExactByte) {
    struct Case {
        bool filterAS, filterMTC, sysexOnly;
        uint32_t packed;
        bool stored;
    };
    const Case cases[] = {
        {true, false, false, 0xFE, false},     {false, false, false, 0xFE, true},
        {false, true, false, 0xF8, false},     {false, true, false, 0xF1 | 0x2000, true},
        {false, true, false, 0xFE, true},      {true, false, false, 0xF8, true},
        {false, false, true, 0x643C90, false}, {false, false, false, 0x643C90, true},
        {true, true, false, 0x643C90, true},
    };
    for (const auto& c : cases) {
        info->FilterAS = c.filterAS;
        info->FilterMTC = c.filterMTC;
        info->SysexOnly = c.sysexOnly;
        Short(c.packed, 42);
        const auto stored = Drain();
        const auto handled = Handled();
        SCOPED_TRACE(c.packed);
        if (c.stored) {
            EXPECT_EQ(stored, std::vector<int32_t>{int32_t(c.packed)});
            EXPECT_EQ(handled, (std::vector<Notice>{{MM_MIM_DATA, 0}}));
        } else {
            EXPECT_TRUE(stored.empty());
            EXPECT_TRUE(handled.empty()); // a dropped message posts nothing
        }
    }
}

TEST_F(CallbackFixture, LongBlocksPassEveryFilterAndKeepTheirHeader) {
    info->FilterAS = info->FilterMTC = info->SysexOnly = true;
    MIDIHDR good{}, bad{};
    Long(&good);
    Long(&bad, MM_MIM_LONGERROR);
    TMidiBufferItem item;
    ASSERT_TRUE(RingPeek(ring, item));
    EXPECT_EQ(item.sysex, &good);
    EXPECT_EQ(item.data, 0);
    EXPECT_EQ(item.timestamp, 5);
    EXPECT_EQ(Drain().size(), 2u);
    EXPECT_EQ(Handled().size(), 2u);
}

TEST_F(CallbackFixture, ShortMessagesKeepTheArrivalTheServiceGaveAndBlocksTheirHeader) {
    const int64_t arrivals[] = {123'456'789'012, 0}; // a date, and a service that gives none
    for (const int64_t arrival : arrivals) {
        platform::SetCallbackArrivalUs(arrival);
        MIDIHDR block{};
        Short(0x643C90, 7);
        Long(&block);
        TMidiBufferItem item;
        ASSERT_TRUE(RingPeek(ring, item));
        EXPECT_TRUE(item.IsShort());
        EXPECT_EQ(item.arrivalUs, arrival);
        EXPECT_EQ(item.timestamp, 7) << "the millisecond stamp is kept beside it";
        ASSERT_TRUE(RingRemove(ring));
        ASSERT_TRUE(RingPeek(ring, item));
        EXPECT_FALSE(item.IsShort());
        EXPECT_EQ(item.sysex, &block);
        ASSERT_TRUE(RingRemove(ring));
        Handled();
    }
}

TEST_F(CallbackFixture, FullRingPostsOverflowAndKeepsStoredEntries) {
    for (uint32_t i = 1; i <= 4; ++i)
        Short(0x90 | (i << 8));
    Short(0x80);
    MIDIHDR refused{};
    Long(&refused);
    std::vector<Notice> expected(4, Notice{MM_MIM_DATA, 0});
    expected.push_back({WM_MIDI_RINGOVERFLOW, 0});
    // The refused block's header rides on the overflow notice, back to the UI thread.
    expected.push_back({WM_MIDI_OVERFLOW, reinterpret_cast<uintptr_t>(&refused)});
    EXPECT_EQ(Handled(), expected);
    EXPECT_EQ(Drain(), (std::vector<int32_t>{0x190, 0x290, 0x390, 0x490}));
}

TEST_F(CallbackFixture, NullRecordOrBufferDropsAndOutputDoneIsPosted) {
    DriverCallback(nullptr, MM_MIM_DATA, 0, 0x90, 0); // no record: nothing happens
    info->PBuffer = nullptr;                          // an output port's record
    Short(0x643C90);
    MIDIHDR sent{};
    DriverCallback(nullptr, MM_MOM_DONE, reinterpret_cast<uintptr_t>(info),
                   reinterpret_cast<uintptr_t>(&sent), 0);
    for (uint32_t ignored : {MM_MIM_OPEN, MM_MIM_CLOSE, MM_MIM_ERROR, MM_MIM_MOREDATA, MM_MOM_OPEN})
        DriverCallback(nullptr, ignored, reinterpret_cast<uintptr_t>(info), 1, 2);
    EXPECT_EQ(Handled(), (std::vector<Notice>{{MM_MOM_DONE, reinterpret_cast<uintptr_t>(&sent)}}));
}

// Posted notices as the window's handler saw them: message, wParam, lParam.
using Seen = std::vector<std::array<uintptr_t, 3>>;

TEST(DriverCallbackNotices, LossesComeAsAnOverflowWithTheirCountAndAGoneDeviceAsItIs) {
    Seen seen;
    TNoticeWindow window([&](uint32_t m, uintptr_t w, uintptr_t l) {
        seen.push_back({m, w, l});
        return intptr_t(0);
    });
    TMidiCtlInfo* info = CtlInfoCreate();
    ASSERT_NE(info, nullptr);
    info->hWindow = &window; // no ring: a loss needs none
    const auto instance = reinterpret_cast<uintptr_t>(info);
    DriverCallback(nullptr, MM_MIM_LOST, instance, 3, 7);
    DriverCallback(nullptr, MM_MIM_LOST, instance, 0, 7); // nothing lost: nothing told
    DriverCallback(nullptr, MM_MIM_GONE, instance, 0, 0);
    DriverCallback(nullptr, MM_MOM_GONE, instance, 0, 0);
    DriverCallback(nullptr, MM_MIM_LOST, 0, 3, 7); // no record: dropped
    window.ProcessPending();
    EXPECT_EQ(seen, (Seen{{WM_MIDI_OVERFLOW, 3, 0}, {MM_MIM_GONE, 0, 0}, {MM_MOM_GONE, 0, 0}}));
    CtlInfoFree(info);
}

TEST(NoticeWindow, AFullQueueStillTellsLossesAndADeviceGone) {
    Seen seen;
    TNoticeWindow window([&](uint32_t m, uintptr_t w, uintptr_t l) {
        if (m != MM_MIM_DATA) seen.push_back({m, w, l});
        return intptr_t(0);
    });
    for (uint32_t i = 0; i < TNoticeWindow::QueueCapacity; ++i)
        window.Post(MM_MIM_DATA, 0, 0);
    window.Post(WM_MIDI_OVERFLOW, 2, 0);
    window.Post(WM_MIDI_OVERFLOW, 5, 0);
    window.Post(MM_MIM_GONE, 0, 0);
    window.ProcessPending();
    EXPECT_EQ(seen, (Seen{{WM_MIDI_OVERFLOW, 7, 0}, {MM_MIM_GONE, 0, 0}}));
}

// A flood must not hold the UI thread in one round: what is posted while a round runs waits
// for the next one, after the event loop has had its turn; and a run of ring overflows is told
// once, with its number, in its place, not once per lost event.
TEST(NoticeWindow, ARoundTakesWhatWasQueuedWhenItBeganAndTellsARunOfRingOverflowsOnce) {
    Seen seen;
    TNoticeWindow* self = nullptr;
    TNoticeWindow window([&](uint32_t m, uintptr_t w, uintptr_t l) {
        seen.push_back({m, w, l});
        if (m == MM_MIM_DATA && w < 3) self->Post(MM_MIM_DATA, w + 1, 0); // more keeps coming
        return intptr_t(0);
    });
    self = &window;
    window.Post(WM_MIDI_OVERFLOW, 0, 0);
    window.Post(MM_MIM_DATA, 1, 0);
    for (int i = 0; i < 5; ++i)
        window.Post(WM_MIDI_OVERFLOW, 0, 0);
    window.ProcessPending();
    EXPECT_EQ(
        seen,
        (Seen{{WM_MIDI_RINGOVERFLOW, 1, 0}, {MM_MIM_DATA, 1, 0}, {WM_MIDI_RINGOVERFLOW, 5, 0}}));
    seen.clear();
    window.ProcessPending();
    EXPECT_EQ(seen, (Seen{{MM_MIM_DATA, 2, 0}}));
    seen.clear();
    QElapsedTimer clock;
    clock.start();
    while (seen.empty() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(seen, (Seen{{MM_MIM_DATA, 3, 0}})) << "the post during the round woke the window";
    seen.clear();
    window.Post(WM_MIDI_OVERFLOW, 0, 0); // the runs above were taken: a new one begins
    window.ProcessPending();
    EXPECT_EQ(seen, (Seen{{WM_MIDI_RINGOVERFLOW, 1, 0}}));
}

TEST(NoticeWindow, CannotBeMadeWithoutItsWakeUp) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's check of the thrown exception's type probes memory through a pipe of its
    // own, which this test leaves no descriptor for: it would report the exception unreadable.
    // The normal and ThreadSanitizer builds run it.
    GTEST_SKIP() << "needs free file descriptors under AddressSanitizer";
#endif
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // No descriptor may be made past the lowest free one: the wake-up cannot be had.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    const rlimit none{rlim_t(lowest), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    bool refused = false;
    try {
        TNoticeWindow window([](uint32_t, uintptr_t, uintptr_t) { return intptr_t(0); });
    } catch (const std::system_error&) {
        refused = true;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(refused) << "a window that could never be woken was made";
}

TEST(MyMidiHdr, OwnsHeaderAndDataOrNothing) {
    TMyMidiHdr hdr(100);
    ASSERT_TRUE(hdr.IsValid());
    EXPECT_EQ(hdr.hdrPointer->lpData, hdr.sysexPointer);
    EXPECT_EQ(hdr.hdrPointer->dwBufferLength, 100u);
    EXPECT_EQ(hdr.hdrPointer->dwBytesRecorded, 0u);
    EXPECT_EQ(hdr.hdrPointer->dwFlags, 0u);
    TMyMidiHdr empty(0);
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.sysexPointer, nullptr);
    hdr.hdrPointer->dwUser = reinterpret_cast<uintptr_t>(&hdr);
    EXPECT_EQ(TMyMidiHdr::FromHeader(hdr.hdrPointer), &hdr);
}

// Notices from another thread arrive on the window's thread, in order, with none lost even
// when the poster outruns the queue.
TEST(NoticeWindow, OrderedAndLosslessAcrossThreads) {
    constexpr int total = int(TNoticeWindow::QueueCapacity) * 3;
    constexpr int every = 10, headerCount = total / every;
    std::vector<uintptr_t> got;
    int overflows = 0;
    std::vector<MIDIHDR> headers(headerCount);
    int done = 0;
    TNoticeWindow window([&](uint32_t msg, uintptr_t w, uintptr_t) {
        if (msg == MM_MIM_DATA) got.push_back(w);
        if (msg == WM_MIDI_OVERFLOW) ++overflows;
        if (msg == WM_MIDI_RINGOVERFLOW) overflows += int(w);
        if (msg == MM_MOM_DONE) ++done;
        return intptr_t(0);
    });
    std::atomic<bool> finished{false};
    std::thread poster([&] {
        for (int i = 0; i < total; ++i) {
            window.Post(MM_MIM_DATA, uintptr_t(i + 1), 0);
            if (i % every == every - 1) {
                window.Post(WM_MIDI_OVERFLOW, 0, 0);
                window.Post(MM_MOM_DONE, 0, reinterpret_cast<uintptr_t>(&headers[i / every]));
            }
        }
        finished = true;
    });
    QElapsedTimer clock;
    clock.start();
    while ((!finished || done < headerCount || overflows < headerCount) && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    poster.join();
    window.ProcessPending();
    EXPECT_EQ(done, headerCount);
    EXPECT_EQ(overflows, headerCount);
    // Data notices that found the queue full come back as one later, parameterless notice
    // (0): what arrives is in order, and a data notice always follows the last post.
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.back() == uintptr_t(total) || got.back() == 0) << got.back();
    for (size_t i = 1; i < got.size(); ++i) {
        if (got[i] != 0 && got[i - 1] != 0) {
            EXPECT_LT(got[i - 1], got[i]) << i;
        }
    }
}

TEST(NoticeWindow, HandlerFailureStopsOnlyThatNotice) {
    int handled = 0;
    TNoticeWindow window([&](uint32_t msg, uintptr_t, uintptr_t) -> intptr_t {
        ++handled;
        if (msg == MM_MIM_DATA) throw std::runtime_error("handler failed");
        return 1;
    });
    window.Post(MM_MIM_DATA, 0, 0);
    window.Post(WM_MIDI_OVERFLOW, 0, 0);
    EXPECT_NO_THROW(window.ProcessPending());
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(window.Send(WM_QUERYENDSESSION), 1);
}

namespace {

// Runs the event loop for `ms`, or until `done` holds.
template <class Done> bool PumpUntil(Done done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

} // namespace

// The service's word that the last receive buffer is taken urges a paced window: the buffers
// come back with the drain, which must not wait for the end of the interval.
TEST(NoticeWindow, TheLastReceiveBufferTakenUrgesAPacedWindow) {
    std::vector<uintptr_t> handled;
    TNoticeWindow window([&](uint32_t, uintptr_t w, uintptr_t) {
        handled.push_back(w);
        return intptr_t(0);
    });
    window.SetPace(std::chrono::seconds(10));
    TMidiCtlInfo* info = CtlInfoCreate();
    ASSERT_NE(info, nullptr);
    info->hWindow = &window;
    window.Post(MM_MIM_DATA, 1, 0);
    ASSERT_TRUE(PumpUntil([&] { return handled.size() == 1; }, 5000));
    window.Post(MM_MIM_DATA, 2, 0); // within the interval: waits
    EXPECT_FALSE(PumpUntil([&] { return handled.size() == 2; }, 100));
    DriverCallback(nullptr, MM_MIM_MOREDATA, reinterpret_cast<uintptr_t>(info), 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return handled.size() == 2; }, 5000)) << "not urged";
    CtlInfoFree(info);
}

// Paced, the first notice after a quiet spell is handled at once; those posted within the
// interval after a round wait for its end (an interval of ten seconds: they must still be
// waiting a moment later) and are handled together when urged, or when the pace is lifted.
TEST(NoticeWindow, PacedNoticesWaitForTheIntervalUnlessUrged) {
    std::vector<std::vector<uintptr_t>> rounds;
    bool inRound = false;
    TNoticeWindow window([&](uint32_t, uintptr_t w, uintptr_t) {
        if (!inRound) rounds.emplace_back();
        rounds.back().push_back(w);
        inRound = true;
        QTimer::singleShot(0, &window, [&] { inRound = false; });
        return intptr_t(0);
    });
    window.SetPace(std::chrono::seconds(10));
    auto handled = [&] {
        std::vector<uintptr_t> all;
        for (const auto& r : rounds)
            all.insert(all.end(), r.begin(), r.end());
        return all;
    };

    window.Post(MM_MIM_DATA, 1, 0);
    ASSERT_TRUE(PumpUntil([&] { return handled().size() == 1; }, 5000));

    std::thread([&] {
        window.Post(MM_MIM_DATA, 2, 0);
        window.Post(MM_MIM_DATA, 3, 0);
    }).join();
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(handled(), (std::vector<uintptr_t>{1}));

    std::thread([&] { window.Urge(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return handled().size() == 3; }, 5000));
    EXPECT_EQ(rounds.back(), (std::vector<uintptr_t>{2, 3}));

    // The round just run found notices: the next post waits again, until the pace is lifted.
    window.Post(MM_MIM_DATA, 4, 0);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(handled().size(), 3u);
    window.SetPace(std::chrono::microseconds(0));
    EXPECT_EQ(handled(), (std::vector<uintptr_t>{1, 2, 3, 4}));
    window.Post(MM_MIM_DATA, 5, 0);
    EXPECT_TRUE(PumpUntil([&] { return handled().size() == 5; }, 5000));
}

// The driver's callback urges the window once the ring is a quarter full.
TEST_F(CallbackFixture, ARingAQuarterFullIsDrainedAtOnceThoughPaced) {
    RingFree(ring);
    ring = RingCreate(8);
    info->PBuffer = ring;
    window->SetPace(std::chrono::seconds(10));
    Short(0x403C90);
    ASSERT_TRUE(PumpUntil([&] { return !notices.empty(); }, 5000)); // first after quiet
    Drain();
    notices.clear();
    Short(0x403D90); // one of eight: waits for the interval
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(notices.empty());
    Short(0x403E90); // two of eight: a quarter
    ASSERT_TRUE(PumpUntil([&] { return notices.size() == 2; }, 5000));
    EXPECT_EQ(Drain(), (std::vector<int32_t>{0x403D90, 0x403E90}));
}
