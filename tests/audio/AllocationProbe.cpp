#include "AllocationProbe.h"

#include "audio/EngineCore.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// Every way into the heap is counted while the calling thread is inside an
// engine cycle: malloc, calloc, realloc, free, aligned allocations and every
// form of operator new and delete. The C functions are replaced here and pass
// on to the next definition (the C library's, or a sanitizer's), so the
// program's memory works as before.

// These run before a sanitizer has set itself up (the dynamic linker asks for
// memory while the sanitizer resolves its own interceptors), so they are not
// instrumented and use the atomic builtins directly.
#define KS_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread")))

namespace {

thread_local bool t_insideCycle = false;
uint64_t g_allocationCount = 0;  // __atomic builtins only
std::atomic<uint64_t> g_cycles{0};

void probe(bool entering) {
    t_insideCycle = entering;
    if (entering) g_cycles.fetch_add(1, std::memory_order_relaxed);
}

KS_UNINSTRUMENTED inline void note() {
    if (t_insideCycle) __atomic_fetch_add(&g_allocationCount, 1, __ATOMIC_RELAXED);
}

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using AlignedFn = void* (*)(size_t, size_t);
using PosixMemalignFn = int (*)(void**, size_t, size_t);

MallocFn g_malloc = nullptr;
CallocFn g_calloc = nullptr;
ReallocFn g_realloc = nullptr;
FreeFn g_free = nullptr;
AlignedFn g_alignedAlloc = nullptr;
PosixMemalignFn g_posixMemalign = nullptr;

// dlsym may itself ask for memory (calloc) before the real functions are known:
// that comes from a small static arena that is never given back.
alignas(std::max_align_t) char g_arena[8192];
size_t g_arenaUsed = 0;  // __atomic builtins only
thread_local bool t_resolving = false;

KS_UNINSTRUMENTED void* arenaAllocate(size_t n) {
    n = (n + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    const size_t at = __atomic_fetch_add(&g_arenaUsed, n, __ATOMIC_RELAXED);
    if (at + n > sizeof g_arena) return nullptr;
    return g_arena + at;
}

KS_UNINSTRUMENTED bool fromArena(const void* p) {
    return p >= static_cast<const void*>(g_arena) && p < static_cast<const void*>(g_arena + sizeof g_arena);
}

KS_UNINSTRUMENTED void resolve() {
    if (g_free || t_resolving) return;
    t_resolving = true;
    g_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    g_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    g_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    g_alignedAlloc = reinterpret_cast<AlignedFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    g_posixMemalign = reinterpret_cast<PosixMemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    g_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    t_resolving = false;
}

// operator new and delete go through malloc and free below, which count them.
void* allocate(std::size_t n) {
    if (void* p = malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t n, std::align_val_t a) {
    const std::size_t align = static_cast<std::size_t>(a);
    const std::size_t size = ((n ? n : 1) + align - 1) / align * align;
    if (void* p = aligned_alloc(align, size)) return p;
    throw std::bad_alloc();
}

void release(void* p) { free(p); }

// Called through a volatile pointer, so the optimiser cannot see through the
// self-check and drop the pair.
void* (*volatile g_newForCheck)(std::size_t) = &::operator new;
void (*volatile g_deleteForCheck)(void*) noexcept = &::operator delete;
void* (*volatile g_mallocForCheck)(size_t) = &malloc;
void (*volatile g_freeForCheck)(void*) = &free;

}  // namespace

// ThreadSanitizer keeps its own allocator behind these names: under it only
// operator new and delete are counted (and they reach the sanitizer's malloc).
#if !defined(KESTRUNE_TSAN)
extern "C" {

KS_UNINSTRUMENTED void* malloc(size_t n) {
    resolve();
    if (!g_malloc) return arenaAllocate(n);
    note();
    return g_malloc(n);
}

KS_UNINSTRUMENTED void* calloc(size_t count, size_t size) {
    resolve();
    if (!g_calloc) return arenaAllocate(count * size);  // the arena is zero and never reused
    note();
    return g_calloc(count, size);
}

KS_UNINSTRUMENTED void* realloc(void* p, size_t n) {
    resolve();
    note();
    if (fromArena(p)) {
        void* q = g_malloc ? g_malloc(n) : arenaAllocate(n);
        const size_t left = static_cast<size_t>(g_arena + sizeof g_arena - static_cast<char*>(p));
        if (q && p) __builtin_memcpy(q, p, n < left ? n : left);
        return q;
    }
    return g_realloc(p, n);
}

KS_UNINSTRUMENTED void free(void* p) {
    if (!p || fromArena(p)) return;
    resolve();
    note();
    g_free(p);
}

KS_UNINSTRUMENTED void* aligned_alloc(size_t align, size_t n) {
    resolve();
    note();
    return g_alignedAlloc(align, n);
}

KS_UNINSTRUMENTED int posix_memalign(void** out, size_t align, size_t n) {
    resolve();
    note();
    return g_posixMemalign(out, align, n);
}

}  // extern "C"
#endif

namespace kstest {

void startAllocationCount() {
    ks::setAudioCycleProbe(&probe);
    __atomic_store_n(&g_allocationCount, 0, __ATOMIC_RELAXED);
    g_cycles = 0;
}
uint64_t allocationsInCycles() { return __atomic_load_n(&g_allocationCount, __ATOMIC_RELAXED); }
uint64_t probedCycles() { return g_cycles.load(); }
void setInsideCycle(bool inside) { t_insideCycle = inside; }

bool selfCheck() {
    startAllocationCount();
    setInsideCycle(true);
    void* a = g_newForCheck(sizeof(int));
    g_deleteForCheck(a);
    void* b = g_mallocForCheck(16);
    g_freeForCheck(b);
    setInsideCycle(false);
#if defined(KESTRUNE_TSAN)
    const bool ok = true;  // new and delete pass through the sanitizer, uncounted
#else
    const bool ok = allocationsInCycles() == 4;
#endif
    startAllocationCount();
    return ok;
}

}  // namespace kstest

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
