/*
 * Passes received entries from one writing thread to one reading thread without a lock. RingCreate
 * places the record and its entries in two separate blocks, and RingFree releases both once
 * neither side uses the ring. RingPut moves pNextPut and RingRemove moves pNextGet; when the two
 * are equal the ring is either empty or full, and EventCount tells which.
 */
#include "CircBuf.h"

#include <cstdlib>
#include <new>

namespace sonvedra {

static_assert(sizeof(TMidiBufferItem) <= 16, "an entry must stay within 16 bytes");

void* SharedBlockAlloc(uint16_t size, SharedBlockHandle& handle) {
    handle = nullptr;
    if (size == 0) return nullptr;
    // calloc: zero-filled, suitably aligned for any object, and never moved.
    void* block = std::calloc(1, size);
    handle = block;
    return block;
}

void SharedBlockFree(SharedBlockHandle handle) { std::free(handle); }

TCircularBuffer* RingCreate(uint16_t capacity) {
    if (capacity == 0 || capacity > RingMaxCapacity) return nullptr;
    SharedBlockHandle recordHandle = nullptr;
    void* recordBlock = SharedBlockAlloc(sizeof(TCircularBuffer), recordHandle);
    if (!recordBlock) return nullptr;
    SharedBlockHandle bufferHandle = nullptr;
    // The cast cannot wrap: the largest capacity gives 4095 * 16 = 65520 bytes, within the 65535
    // of uint16_t.
    void* entries = SharedBlockAlloc(uint16_t(capacity * sizeof(TMidiBufferItem)), bufferHandle);
    if (!entries) {
        SharedBlockFree(recordHandle);
        return nullptr;
    }
    auto* items = static_cast<TMidiBufferItem*>(entries);
    for (uint16_t i = 0; i < capacity; ++i)
        new (items + i) TMidiBufferItem();
    auto* ring = new (recordBlock) TCircularBuffer{
        recordHandle, bufferHandle, items, items + capacity, items, items, capacity, {0}};
    return ring;
}

void RingFree(TCircularBuffer* buffer) {
    if (!buffer) return;
    // Both handles are copied out first, because the record holding them lies in one of the blocks
    // being freed.
    SharedBlockHandle record = buffer->RecordHandle;
    SharedBlockHandle entries = buffer->BufferHandle;
    buffer->~TCircularBuffer();
    SharedBlockFree(entries);
    SharedBlockFree(record);
}

bool RingPut(TCircularBuffer* buffer, const TMidiBufferItem& item) noexcept {
    // Pairs with the release in RingRemove, so a slot counted as free is one the reader has
    // finished with.
    if (buffer->EventCount.load(std::memory_order_acquire) >= buffer->Capacity) return false;
    *buffer->pNextPut = item;
    if (++buffer->pNextPut == buffer->pEnd) buffer->pNextPut = buffer->pStart;
    buffer->EventCount.fetch_add(1, std::memory_order_release);
    return true;
}

bool RingPeek(TCircularBuffer* buffer, TMidiBufferItem& item) noexcept {
    if (buffer->EventCount.load(std::memory_order_acquire) == 0) return false;
    item = *buffer->pNextGet;
    return true;
}

bool RingRemove(TCircularBuffer* buffer) noexcept {
    if (buffer->EventCount.load(std::memory_order_acquire) == 0) return false;
    if (++buffer->pNextGet == buffer->pEnd) buffer->pNextGet = buffer->pStart;
    // Lowered last, since from here on the writer may fill the slot again.
    buffer->EventCount.fetch_sub(1, std::memory_order_release);
    return true;
}

uint16_t RingCount(const TCircularBuffer* buffer) noexcept {
    return buffer ? buffer->EventCount.load(std::memory_order_acquire) : 0;
}

} // namespace sonvedra
