#pragma once
// The ports over a real road: messages sent by a peer reach TMidiInput through a MIDI
// service and its driver thread, and TMidiOutput's blocks complete. One suite, run over
// each rig: the loopback device, and a private JACK server.
//
// A rig provides:
//   bool Ready() const, std::string Why() const   whether it could be set up, and why not
//   void Select(TMidiInput&)                     selects the input under test
//   TMidiOutput& Output()                          an open output port of the rig
//   void SendToInput(const std::vector<uint8_t>&)  one whole message to the input under test
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>
#include <numeric>
#include <vector>

#include "PortTestSupport.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

namespace sonvedra::testing {

template <class Rig> class PortRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        rig_ = std::make_unique<Rig>();
        if (!rig_->Ready()) GTEST_FAIL() << "rig not ready: " << rig_->Why();
        in_ = std::make_unique<TMidiInput>();
        rig_->Select(*in_);
        in_->SetOnMidiInput([this](TMidiIO*) {
            ++notices_;
            if (!hold_)
                while (in_->MessageCount() > 0)
                    got_.push_back(Copy(*in_->GetMidiEvent()));
        });
        // A server's xrun is told like an overflow, with its count: only the ring's own
        // overflows are counted here (those of one round are told once, with their number).
        in_->SetOnOverflow([this](TMidiIO*) { overflows_ = int(in_->RingOverflows()); });
    }
    void TearDown() override {
        in_.reset();
        rig_.reset();
    }

    // Waits (handling events) until `count` events have been taken.
    bool Arrived(std::size_t count) {
        return WaitWithEvents([&] { return got_.size() >= count; });
    }
    static std::vector<uint8_t> Note(uint8_t number) { return {0x90, 0x3C, number}; }

    std::unique_ptr<Rig> rig_;
    std::unique_ptr<TMidiInput> in_;
    std::vector<Received> got_;
    bool hold_ = false; // the handler leaves the events waiting
    int notices_ = 0;
    int overflows_ = 0;
};

TYPED_TEST_SUITE_P(PortRoundTrip);

TYPED_TEST_P(PortRoundTrip, NoteOnArrivesWithItsFieldsAndATimeSinceStart) {
    auto& in = *this->in_;
    QElapsedTimer sinceStart;
    in.Open();
    sinceStart.start();
    in.Start();
    this->rig_->SendToInput({0x90, 0x3C, 0x64});
    ASSERT_TRUE(this->Arrived(1));
    const qint64 elapsed = sinceStart.elapsed();
    const Received& e = this->got_.at(0);
    EXPECT_EQ(e.status, 0x90);
    EXPECT_EQ(e.data1, 60);
    EXPECT_EQ(e.data2, 100);
    EXPECT_FALSE(e.hasSysex);
    EXPECT_GE(e.time, 0);
    EXPECT_LE(e.time, elapsed + 1) << "time stamp counts from Start, in milliseconds";
}

TYPED_TEST_P(PortRoundTrip, SysexArrivesWholeAndItsBufferGoesBackToTheDriver) {
    auto& in = *this->in_;
    in.SetSysexBufferCount(1); // the second block can only arrive in the returned buffer
    in.OpenAndStart();
    const std::vector<uint8_t> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    this->rig_->SendToInput(identity);
    ASSERT_TRUE(this->Arrived(1));
    this->rig_->SendToInput(identity);
    ASSERT_TRUE(this->Arrived(2)) << "the receive buffer was not given back";
    for (const Received& e : this->got_) {
        EXPECT_EQ(e.status, 0xF0);
        EXPECT_EQ(e.data1, 0);
        EXPECT_EQ(e.data2, 0);
        EXPECT_EQ(e.sysex, identity);
    }
}

TYPED_TEST_P(PortRoundTrip, BlockOverThreeBuffersGivesThreeEventsInOrder) {
    auto& in = *this->in_;
    in.SetSysexBufferSize(8);
    in.SetSysexBufferCount(4);
    in.OpenAndStart();
    std::vector<uint8_t> block(20);
    std::iota(block.begin(), block.end(), uint8_t(0x10));
    block.front() = 0xF0;
    block.back() = 0xF7;
    this->rig_->SendToInput(block);
    ASSERT_TRUE(this->Arrived(3));
    ASSERT_EQ(this->got_.size(), 3u);
    const std::vector<std::vector<uint8_t>> expected = {{block.begin(), block.begin() + 8},
                                                        {block.begin() + 8, block.begin() + 16},
                                                        {block.begin() + 16, block.end()}};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(this->got_[i].sysex, expected[i]) << i;
}

TYPED_TEST_P(PortRoundTrip, ShortMessagesArriveWithoutSysexBuffers) {
    auto& in = *this->in_;
    in.SetSysexBufferCount(0);
    in.OpenAndStart();
    this->rig_->SendToInput({0xB2, 0x07, 0x40});
    this->rig_->SendToInput({0xC2, 0x05});
    ASSERT_TRUE(this->Arrived(2));
    EXPECT_EQ(this->got_[0].status, 0xB2);
    EXPECT_EQ(this->got_[0].data2, 0x40);
    EXPECT_EQ(this->got_[1].status, 0xC2);
    EXPECT_EQ(this->got_[1].data1, 0x05);
}

TYPED_TEST_P(PortRoundTrip, OverflowOfASmallRingReportsEachLossAndSysexGoesOn) {
    auto& in = *this->in_;
    constexpr int capacity = 4;
    in.SetCapacity(capacity);
    in.SetSysexBufferCount(2);
    in.SetSysexBufferSize(16);
    in.OpenAndStart();
    this->hold_ = true;
    for (uint8_t n = 1; n <= capacity; ++n)
        this->rig_->SendToInput(this->Note(n));
    ASSERT_TRUE(WaitWithEvents([&] { return in.MessageCount() == capacity; }));
    // Lost: three notes, and two blocks that take both receive buffers with them.
    for (uint8_t n = 5; n <= 7; ++n)
        this->rig_->SendToInput(this->Note(n));
    this->rig_->SendToInput({0xF0, 0x01, 0xF7});
    this->rig_->SendToInput({0xF0, 0x02, 0xF7});
    ASSERT_TRUE(WaitWithEvents([&] { return this->overflows_ >= 5; }));

    std::vector<uint8_t> numbers;
    while (auto e = in.GetMidiEvent())
        numbers.push_back(e->Data2);
    EXPECT_EQ(numbers, (std::vector<uint8_t>{1, 2, 3, 4})) << "stored entries, in order";

    this->hold_ = false;
    this->rig_->SendToInput({0xF0, 0x03, 0xF7});
    this->rig_->SendToInput({0xF0, 0x04, 0xF7});
    ASSERT_TRUE(this->Arrived(2)) << "system-exclusive reception stopped after the overflow";
    EXPECT_EQ(this->got_[0].sysex, (std::vector<uint8_t>{0xF0, 0x03, 0xF7}));
    EXPECT_EQ(this->got_[1].sysex, (std::vector<uint8_t>{0xF0, 0x04, 0xF7}));
    EXPECT_EQ(this->overflows_, 5) << "one overflow per lost message, no more";
}

TYPED_TEST_P(PortRoundTrip, FlushQueueReturnsEveryBuffer) {
    auto& in = *this->in_;
    in.SetSysexBufferCount(2);
    in.OpenAndStart();
    this->hold_ = true;
    for (uint8_t n = 1; n <= 3; ++n)
        this->rig_->SendToInput(this->Note(n));
    this->rig_->SendToInput({0xF0, 0x11, 0xF7});
    this->rig_->SendToInput({0xF0, 0x12, 0xF7});
    ASSERT_TRUE(WaitWithEvents([&] { return in.MessageCount() == 5; }));
    in.FlushQueue();
    EXPECT_EQ(in.MessageCount(), 0);
    EXPECT_EQ(in.GetMidiEvent(), nullptr);

    this->hold_ = false;
    this->rig_->SendToInput({0xF0, 0x13, 0xF7});
    this->rig_->SendToInput({0xF0, 0x14, 0xF7});
    ASSERT_TRUE(this->Arrived(2)) << "buffers were not returned by FlushQueue";
}

// Long traffic handled by the event loop alone (no direct calls into the window): every
// message is taken in order or reported lost, and the notices never stop coming.
TYPED_TEST_P(PortRoundTrip, SustainedTrafficIsTakenInOrderOrReportedLost) {
    auto& in = *this->in_;
    constexpr int sent = 50'000;
    int received = 0, outOfOrder = 0, last = -1;
    in.SetOnMidiInput([&](TMidiIO*) {
        while (auto e = in.GetMidiEvent()) {
            // A transport may deliver the Note On of velocity 0 as the Note Off it stands for.
            const bool zero = this->rig_->NoteOnZeroAsNoteOff() &&
                              (e->MidiMessage & 0xF0) == 0x80 && e->Data2 == 0x40;
            const int n = ((e->MidiMessage & 0x0F) << 14) | (e->Data1 << 7) | (zero ? 0 : e->Data2);
            outOfOrder += n <= last;
            last = n;
            ++received;
        }
    });
    in.OpenAndStart();
    for (int i = 0; i < sent; ++i) {
        this->rig_->SendToInput(
            {uint8_t(0x90 | (i >> 14)), uint8_t((i >> 7) & 0x7F), uint8_t(i & 0x7F)});
        if (i % 64 == 63) QCoreApplication::processEvents();
    }
    EXPECT_TRUE(WaitWithEvents([&] { return received + this->overflows_ == sent; }))
        << received << " received and " << this->overflows_ << " lost of " << sent;
    EXPECT_EQ(outOfOrder, 0);
}

TYPED_TEST_P(PortRoundTrip, TwoLongBlocksGiveTwoCompletions) {
    TMidiOutput& out = this->rig_->Output();
    int done = 0;
    out.SetOnMidiOutput([&](TMidiIO* sender) {
        EXPECT_EQ(sender, &out);
        ++done;
    });
    const uint8_t first[] = {0xF0, 0x7D, 0x01, 0xF7};
    const uint8_t second[] = {0xF0, 0x7D, 0x02, 0x03, 0xF7};
    out.PutLong(first, sizeof first);
    out.PutLong(second, sizeof second);
    ASSERT_TRUE(WaitWithEvents([&] { return done == 2; }));
    EXPECT_EQ(out.BlocksInFlight(), 0u);
    out.SetOnMidiOutput(nullptr);
}

TYPED_TEST_P(PortRoundTrip, NoticeQueuedBeforeCloseFiresNothing) {
    auto& in = *this->in_;
    in.OpenAndStart();
    this->rig_->SendToInput(this->Note(1));
    // The entry is stored and its notice queued, but not handled yet.
    ASSERT_TRUE(WaitWithoutEvents([&] { return in.MessageCount() == 1; }));
    in.Close();
    in.Handle()->ProcessPending();
    EXPECT_EQ(this->notices_, 0);
    EXPECT_EQ(in.GetMidiEvent(), nullptr);
}

// A block cut off by the next status byte arrives as a block of what came (the service marks
// it invalid), and the next message starts clean however long it is: no byte lost, none
// joined to another message. Real-time bytes inside a block do not cut it.
TYPED_TEST_P(PortRoundTrip, CutOffBlockArrivesAloneAndTheNextMessageStartsClean) {
    using Bytes = std::vector<uint8_t>;
    auto block = [](std::size_t size, bool ended) {
        Bytes b(size);
        for (std::size_t i = 0; i < size; ++i)
            b[i] = uint8_t((i * 7 + 3) & 0x7F);
        b.front() = 0xF0;
        if (ended) b.back() = 0xF7;
        return b;
    };
    const Bytes cut = block(4001, false);
    const Bytes whole = block(65535, true);
    // The program's inputs take 63999 bytes per receive buffer.
    const Bytes wholeHead(whole.begin(), whole.begin() + 63999);
    const Bytes wholeTail(whole.begin() + 63999, whole.end());
    const Bytes note = {0x90, 0x3C, 0x40}, control = {0xB0, 0x07, 0x7F};
    const Bytes withStart = {0xF0, 0x01, 0x02, 0xFA, 0x03, 0x04, 0xF7};
    struct Case {
        const char* name;
        std::vector<Bytes> sent;
        std::vector<Bytes> events; // a short message's bytes, or a block's (part)
    };
    const Case cases[] = {
        {"block cut by the next block", {cut, whole}, {cut, wholeHead, wholeTail}},
        {"block cut by short messages",
         {cut, note, control, whole},
         {cut, note, control, wholeHead, wholeTail}},
        {"real-time byte inside a block",
         {withStart},
         {{0xFA, 0x00, 0x00}, {0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}}},
    };
    auto& in = *this->in_;
    in.SetSysexBufferSize(63999);
    in.SetSysexBufferCount(4);
    in.OpenAndStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->got_.clear();
        for (const Bytes& m : c.sent)
            this->rig_->SendToInput(m);
        ASSERT_TRUE(this->Arrived(c.events.size())) << this->got_.size() << " events";
        ASSERT_EQ(this->got_.size(), c.events.size());
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const Received& e = this->got_[i];
            const Bytes got = e.hasSysex ? e.sysex : Bytes{e.status, e.data1, e.data2};
            Bytes want = c.events[i];
            if (!e.hasSysex) want.resize(3, 0);
            EXPECT_EQ(got.size(), want.size()) << "event " << i;
            EXPECT_TRUE(got == want) << "event " << i << " differs";
        }
    }
    EXPECT_EQ(this->overflows_, 0);
}

TYPED_TEST_P(PortRoundTrip, ChangeDeviceToTheCurrentInputDoesNothing) {
    auto& in = *this->in_;
    in.OpenAndStart();
    const auto handle = in.MIDIHandle();
    in.ChangeDevice(in.DeviceID(), true);
    EXPECT_EQ(in.State(), MidiInputState::misOpen);
    EXPECT_EQ(in.MIDIHandle(), handle);
    this->rig_->SendToInput(this->Note(9));
    ASSERT_TRUE(this->Arrived(1)) << "input was stopped";
    EXPECT_EQ(this->got_[0].data2, 9);
}

REGISTER_TYPED_TEST_SUITE_P(
    PortRoundTrip, NoteOnArrivesWithItsFieldsAndATimeSinceStart,
    SysexArrivesWholeAndItsBufferGoesBackToTheDriver, BlockOverThreeBuffersGivesThreeEventsInOrder,
    ShortMessagesArriveWithoutSysexBuffers, OverflowOfASmallRingReportsEachLossAndSysexGoesOn,
    FlushQueueReturnsEveryBuffer, SustainedTrafficIsTakenInOrderOrReportedLost,
    TwoLongBlocksGiveTwoCompletions, NoticeQueuedBeforeCloseFiresNothing,
    CutOffBlockArrivesAloneAndTheNextMessageStartsClean, ChangeDeviceToTheCurrentInputDoesNothing);

} // namespace sonvedra::testing
