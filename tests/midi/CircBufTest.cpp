/*
 * Checks the shared memory block and the fixed-capacity event ring built for MIDI items. Items
 * with recognisable numbers are put in, peeked and removed, and the tests compare both the results
 * and the ring's own pointers and count. Reading takes two steps: a peek copies the oldest entry
 * out and leaves it stored, and a remove then frees its slot. Refused calls are checked to leave
 * the ring as it was.
 */
#include <gtest/gtest.h>

#include <vector>

#include "midi/CircBuf.h"

using namespace sonvedra;

namespace {
// Lets unique_ptr release a ring through RingFree, also when an ASSERT leaves the test early.
struct RingDeleter {
    void operator()(TCircularBuffer* b) const { RingFree(b); }
};
using Ring = std::unique_ptr<TCircularBuffer, RingDeleter>;

// The data is twice the timestamp, so Item(7) carries 7 and 14 and swapped or mixed-up fields
// show.
TMidiBufferItem Item(int32_t n) { return TMidiBufferItem{n, n * 2, nullptr}; }
} // namespace

TEST(SharedBlock, ZeroFilledAndFreedByHandle) {
    SharedBlockHandle handle = nullptr;
    auto* block = static_cast<uint8_t*>(SharedBlockAlloc(64, handle));
    ASSERT_NE(block, nullptr);
    EXPECT_NE(handle, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(block[i], 0) << i;
    // The block is released through its handle, not its address, and `block` must not be read
    // afterwards.
    SharedBlockFree(handle);
    SharedBlockFree(nullptr); // a null handle frees nothing
}

TEST(CircBuf, CreateRefusesCapacityOutsideOneTo4095) {
    for (uint16_t capacity : {uint16_t(0), uint16_t(4096), uint16_t(65535)})
        EXPECT_EQ(RingCreate(capacity), nullptr) << capacity;
    Ring largest(RingCreate(RingMaxCapacity));
    ASSERT_NE(largest, nullptr);
    // pEnd points one past the last slot, so the distance from pStart is the capacity.
    EXPECT_EQ(largest->pEnd - largest->pStart, RingMaxCapacity);
}

TEST(CircBuf, CapacityOneRefusesSecondPutAndReusesTheSlot) {
    Ring ring(RingCreate(1));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(RingPut(ring.get(), Item(1)));
    EXPECT_FALSE(RingPut(ring.get(), Item(2)));
    TMidiBufferItem out;
    ASSERT_TRUE(RingPeek(ring.get(), out));
    EXPECT_EQ(out.timestamp, 1); // the refused put overwrote nothing
    ASSERT_TRUE(RingRemove(ring.get()));
    EXPECT_TRUE(RingPut(ring.get(), Item(3)));
    // With a single slot, each put moves the pointer to pEnd and wraps it straight back to the
    // start.
    EXPECT_EQ(ring->pNextPut, ring->pStart);
    ASSERT_TRUE(RingPeek(ring.get(), out));
    EXPECT_EQ(out.timestamp, 3);
}

TEST(CircBuf, PeekTwiceGivesTheSameEntryAndEmptyRefusesBoth) {
    Ring ring(RingCreate(4));
    TMidiBufferItem out{};
    EXPECT_FALSE(RingPeek(ring.get(), out));
    EXPECT_FALSE(RingRemove(ring.get()));
    // A refused remove must not take the count below zero.
    EXPECT_EQ(ring->EventCount.load(), 0);
    RingPut(ring.get(), Item(7));
    RingPut(ring.get(), Item(8));
    TMidiBufferItem first, second;
    ASSERT_TRUE(RingPeek(ring.get(), first));
    ASSERT_TRUE(RingPeek(ring.get(), second));
    EXPECT_EQ(first.timestamp, 7);
    EXPECT_EQ(second.timestamp, 7);
    EXPECT_EQ(RingCount(ring.get()), 2);
}

TEST(CircBuf, OrderKeptAcrossTheWrapAndPointersBackAtStart) {
    constexpr uint16_t capacity = 5;
    Ring ring(RingCreate(capacity));
    int32_t next = 0, expected = 0;
    // Shifting the start by 3 makes every later round cross the wrap.
    for (int i = 0; i < 3; ++i)
        RingPut(ring.get(), Item(next++));
    for (int round = 0; round < 4; ++round) {
        // `next` moves on only after a successful put, so a refused number is offered again in the
        // following round. Round 0 already holds 0 to 2 and adds 3 and 4; later rounds add five
        // each.
        while (RingPut(ring.get(), Item(next)))
            ++next;
        EXPECT_EQ(RingCount(ring.get()), capacity);
        TMidiBufferItem out;
        while (RingPeek(ring.get(), out)) {
            EXPECT_EQ(out.timestamp, expected);
            EXPECT_EQ(out.data, expected * 2);
            ++expected;
            RingRemove(ring.get());
        }
    }
    EXPECT_EQ(expected, next);
    // The two pointers also meet when the ring is full, so only the count tells full from empty.
    EXPECT_EQ(ring->pNextGet, ring->pNextPut);

    Ring fresh(RingCreate(capacity));
    for (int i = 0; i < capacity; ++i)
        RingPut(fresh.get(), Item(i));
    for (int i = 0; i < capacity; ++i)
        RingRemove(fresh.get());
    EXPECT_EQ(fresh->pNextPut, fresh->pStart);
    EXPECT_EQ(fresh->pNextGet, fresh->pStart);
    EXPECT_EQ(fresh->EventCount.load(), 0);
}

TEST(CircBuf, FreeOfNullDoesNothing) { RingFree(nullptr); }
