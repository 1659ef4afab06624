#pragma once
// Fixed-size ring of received entries between the driver's thread (the one writer) and the
// UI thread (the one reader). It never grows and never overwrites.
#include <atomic>
#include <cstdint>

namespace sonvedra {

namespace platform {
struct MIDIHDR;
}

// Handle of a shared block: what frees it.
using SharedBlockHandle = void*;

// A zero-filled block with one fixed address for its whole life, usable from the driver's
// thread. Returns null (and a null handle) when the block cannot be had or `size` is 0.
void* SharedBlockAlloc(uint16_t size, SharedBlockHandle& handle);
// Frees a block; a null handle frees nothing.
void SharedBlockFree(SharedBlockHandle handle);

struct TMidiBufferItem {
    int32_t timestamp = 0; // ms since the port was started
    int32_t data = 0; // packed short message (never 0: it has a status byte); 0 for a long block
    // Which one `data` tells; they share the slot so that an entry keeps its 16 bytes.
    union {
        platform::MIDIHDR* sysex = nullptr; // a long block: the received header
        int64_t arrivalUs;                  // a short message: its arrival, 0 when unknown
    };
    bool IsShort() const { return data != 0; }
};

struct TCircularBuffer {
    SharedBlockHandle RecordHandle;
    SharedBlockHandle BufferHandle;
    TMidiBufferItem* pStart;
    TMidiBufferItem* pEnd;
    TMidiBufferItem* pNextPut; // writer only
    TMidiBufferItem* pNextGet; // reader only
    uint16_t Capacity;
    // Raised by the writer after the entry is written (release), read by the reader before
    // it reads the entry (acquire), lowered by the reader once it has finished with it.
    std::atomic<uint16_t> EventCount;
};
static_assert(std::atomic<uint16_t>::is_always_lock_free);

inline constexpr uint16_t RingMaxCapacity = 4095; // entries * 16 bytes must fit a block

// Null when either block cannot be allocated or `capacity` is outside 1..4095.
TCircularBuffer* RingCreate(uint16_t capacity);
void RingFree(TCircularBuffer* buffer);
// Writer side; constant time, no allocation, no lock. False when full (nothing stored).
bool RingPut(TCircularBuffer* buffer, const TMidiBufferItem& item) noexcept;
// Reader side: the oldest entry stays stored until RingRemove.
bool RingPeek(TCircularBuffer* buffer, TMidiBufferItem& item) noexcept;
bool RingRemove(TCircularBuffer* buffer) noexcept;
// Entries waiting (reader side).
uint16_t RingCount(const TCircularBuffer* buffer) noexcept;

} // namespace sonvedra
