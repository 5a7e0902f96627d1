#pragma once
// A single-producer single-consumer byte queue for handing audio and level
// data between a real-time thread and another thread.
//
// The capacity is the requested size raised to the next whole page (4096
// bytes). The storage is mapped twice in a row, so the free part at the head
// and the filled part at the tail are always one contiguous block, even where
// they run across the end of the storage. Each side counts the bytes it has
// moved in all (written, read) and publishes its count with a plain release
// store on a cache line of its own; the fill is their difference. Neither
// side does a locked read-modify-write, which would make the real-time side
// wait for all of its pending stores.
//
// The pages are mapped in and touched when the queue is made and locked in
// memory where the memlock limit allows (logged once where it does not), so
// neither side takes a page fault.
//
// The producer writes whole blocks or nothing; the consumer reads the whole
// filled part from the tail and then consumes what it used. Neither side
// allocates, locks or waits.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ks {

class LockFreeByteQueue {
public:
    static constexpr size_t kPageSize = 4096;

    // Main thread. A queue whose storage could not be mapped is invalid: its
    // capacity is 0 and every block is dropped (logged once here).
    explicit LockFreeByteQueue(size_t requestedBytes);
    ~LockFreeByteQueue();
    LockFreeByteQueue(const LockFreeByteQueue&) = delete;
    LockFreeByteQueue& operator=(const LockFreeByteQueue&) = delete;

    // requestedBytes raised to the next multiple of the page size (at least one page).
    static size_t roundedCapacity(size_t requestedBytes);

    bool isValid() const { return base_ != nullptr; }
    bool isLocked() const { return locked_; }
    // Bytes of queue mappings locked in memory now (both views count).
    static size_t lockedBytes() { return lockedBytes_.load(std::memory_order_relaxed); }
    size_t capacity() const { return capacity_; }
    // Any thread: what was filled at some moment during the call.
    size_t fillCount() const {
        const size_t r = read_.load(std::memory_order_acquire);  // first: written_ never falls behind it
        const size_t w = written_.load(std::memory_order_acquire);
        return std::min(w - r, capacity_);
    }
    size_t freeBytes() const { return capacity_ - fillCount(); }

    // Producer side.
    // The contiguous free part at the head; *available gets its size.
    uint8_t* head(size_t* available);
    // Marks n bytes written at the head as filled (n <= the free part).
    void produced(size_t n);
    // Copies the whole block in, or nothing when the free part is short.
    bool produce(const void* data, size_t n);

    // Consumer side.
    // The contiguous filled part at the tail; *available gets its size. The
    // consumer may change these bytes in place before consuming them.
    uint8_t* tail(size_t* available);
    // Releases n bytes at the tail (clamped to the filled part).
    void consume(size_t n);
    // Consumes everything filled now.
    void clear() { consume(fillCount()); }

    // Only for a queue one thread both fills and empties: when nothing is
    // filled, the next block goes at the storage's start again. A queue that
    // never holds more than a block or two then keeps writing the same few
    // lines, which stay in the cache, instead of walking through all of its
    // storage.
    void rewindIfEmpty() {
        if (base_ && written_.load(std::memory_order_relaxed) == read_.load(std::memory_order_relaxed))
            headIndex_ = tailIndex_ = 0;
    }

private:
    void prepareForRealTime(uint8_t* region, size_t bytes);
    static inline std::atomic<size_t> lockedBytes_{0};

    uint8_t* base_ = nullptr;
    bool locked_ = false;
    size_t capacity_ = 0;
    // The producer's line: its position and its count.
    alignas(64) size_t headIndex_ = 0;
    std::atomic<size_t> written_{0};
    // The consumer's line: its position and its count.
    alignas(64) size_t tailIndex_ = 0;
    std::atomic<size_t> read_{0};
};

}  // namespace ks
