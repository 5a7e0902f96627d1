#include "platform/LockFreeByteQueue.h"

#include "platform/Log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ks {

size_t LockFreeByteQueue::roundedCapacity(size_t requestedBytes) {
    const size_t pages = std::max<size_t>(1, (requestedBytes + kPageSize - 1) / kPageSize);
    return pages * kPageSize;
}

LockFreeByteQueue::LockFreeByteQueue(size_t requestedBytes) {
    const size_t cap = roundedCapacity(requestedBytes);
    const int fd = memfd_create("kestrune-queue", MFD_CLOEXEC);
    if (fd < 0) {
        systemLog(QString("Queue of %1 bytes not created: memfd_create failed (%2)").arg(cap).arg(strerror(errno)));
        return;
    }
    void* region = MAP_FAILED;
    bool ok = ftruncate(fd, static_cast<off_t>(cap)) == 0;
    if (ok) {
        // Reserve twice the size, then put the same pages into both halves.
        region = mmap(nullptr, 2 * cap, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ok = region != MAP_FAILED;
    }
    if (ok) {
        auto* first = static_cast<uint8_t*>(region);
        // Populated now, so neither side takes a page fault later.
        const int flags = MAP_SHARED | MAP_FIXED | MAP_POPULATE;
        ok = mmap(first, cap, PROT_READ | PROT_WRITE, flags, fd, 0) != MAP_FAILED &&
             mmap(first + cap, cap, PROT_READ | PROT_WRITE, flags, fd, 0) != MAP_FAILED;
    }
    const int err = errno;
    close(fd);
    if (!ok) {
        if (region != MAP_FAILED) munmap(region, 2 * cap);
        systemLog(QString("Queue of %1 bytes not created: mapping failed (%2)").arg(cap).arg(strerror(err)));
        return;
    }
    base_ = static_cast<uint8_t*>(region);
    capacity_ = cap;
    prepareForRealTime(base_, 2 * cap);
}

void LockFreeByteQueue::prepareForRealTime(uint8_t* region, size_t bytes) {
    // Every page of both views is touched here (a write through one view makes
    // the page writable there, a read maps it in the other) ...
    volatile uint8_t* v = region;
    for (size_t off = 0; off < bytes; off += kPageSize) v[off] = v[off];
    // ... and locked in memory where the limit allows.
    if (mlock(region, bytes) != 0) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            systemLog(QString("Audio queues not locked in memory: %1 (raise the memlock limit to lock them)")
                          .arg(strerror(errno)));
    } else {
        lockedBytes_.fetch_add(bytes, std::memory_order_relaxed);
        locked_ = true;
    }
}

LockFreeByteQueue::~LockFreeByteQueue() {
    if (!base_) return;
    if (locked_) lockedBytes_.fetch_sub(2 * capacity_, std::memory_order_relaxed);
    munmap(base_, 2 * capacity_);  // unlocks as well
}

uint8_t* LockFreeByteQueue::head(size_t* available) {
    if (!base_) {
        *available = 0;
        return nullptr;
    }
    // A plain load of the consumer's count: its line moves only when the
    // consumer has read something since.
    const size_t w = written_.load(std::memory_order_relaxed);  // own count
    *available = capacity_ - (w - read_.load(std::memory_order_acquire));
    return base_ + headIndex_;
}

void LockFreeByteQueue::produced(size_t n) {
    if (!base_ || n == 0) return;
    headIndex_ = (headIndex_ + n) % capacity_;
    written_.store(written_.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

bool LockFreeByteQueue::produce(const void* data, size_t n) {
    size_t room = 0;
    uint8_t* dst = head(&room);
    if (!dst || n > room) return false;
    if (n == 0) return true;
    std::memcpy(dst, data, n);
    produced(n);
    return true;
}

uint8_t* LockFreeByteQueue::tail(size_t* available) {
    if (!base_) {
        *available = 0;
        return nullptr;
    }
    const size_t r = read_.load(std::memory_order_relaxed);  // own count
    *available = written_.load(std::memory_order_acquire) - r;
    return base_ + tailIndex_;
}

void LockFreeByteQueue::consume(size_t n) {
    if (!base_) return;
    const size_t r = read_.load(std::memory_order_relaxed);  // own count
    n = std::min(n, written_.load(std::memory_order_acquire) - r);
    if (n == 0) return;
    tailIndex_ = (tailIndex_ + n) % capacity_;
    read_.store(r + n, std::memory_order_release);
}

}  // namespace ks
