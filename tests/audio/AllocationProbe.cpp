#include "AllocationProbe.h"

#include "audio/EngineCore.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool t_insideCycle = false;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_cycles{0};

void probe(bool entering) {
    t_insideCycle = entering;
    if (entering) g_cycles.fetch_add(1, std::memory_order_relaxed);
}

inline void note() {
    if (t_insideCycle) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t n) {
    note();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t n, std::align_val_t a) {
    note();
    const std::size_t align = static_cast<std::size_t>(a);
    const std::size_t size = ((n ? n : 1) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, size)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace kstest {

void startAllocationCount() {
    ks::setAudioCycleProbe(&probe);
    g_allocations = 0;
    g_cycles = 0;
}
uint64_t allocationsInCycles() { return g_allocations.load(); }
uint64_t probedCycles() { return g_cycles.load(); }
void setInsideCycle(bool inside) { t_insideCycle = inside; }

}  // namespace kstest

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    note();
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
