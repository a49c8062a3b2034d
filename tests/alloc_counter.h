// Counts the C allocator's calls (which operator new also uses) by standing in for malloc,
// calloc, realloc and the aligned allocators while gCounting is set, and one thread's
// allocations and frees while it sets tCountThisThread. Sanitizer builds bring their own
// allocator, so MORVANE2_COUNT_ALLOCATIONS is 0 there and the checks that use it skip. The
// stand-ins are definitions: include this header in one source file of a test program only.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE2_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVANE2_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef MORVANE2_COUNT_ALLOCATIONS
#define MORVANE2_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
// A thread that sets tCountThisThread has its own allocations and frees counted here, whatever
// gCounting says and whatever other threads do meanwhile.
thread_local bool tCountThisThread = false;
std::atomic<long> gThreadAllocations{0};
std::atomic<long> gThreadFrees{0};
// Called by the stand-ins at every allocation of any thread while set; it must not allocate.
// A test may hold an allocation open there to see what other threads can do meanwhile.
std::atomic<void (*)()> gOnAllocation{nullptr};

[[maybe_unused]] void OnAllocation()
{
    if (void (*f)() = gOnAllocation.load(std::memory_order_acquire))
        f();
}

[[maybe_unused]] void CountAllocation()
{
    OnAllocation();
    if (gCounting.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (tCountThisThread)
        gThreadAllocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if MORVANE2_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size)
{
    CountAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    CountAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
    CountAllocation();
    return __libc_realloc(p, size);
}

// Aligned allocations (operator new of over-aligned types among them).
void* aligned_alloc(size_t alignment, size_t size)
{
    CountAllocation();
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size)
{
    CountAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    CountAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void* p)
{
    if (p != nullptr && tCountThisThread)
        gThreadFrees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
}
#endif

namespace {
// The counter must see an allocation it is shown, or a check that counts none proves nothing.
[[maybe_unused]] bool CounterSeesAllocations()
{
    const long before = gAllocations.load();
    gCounting = true;
    std::vector<double>* probe = new std::vector<double>(100);
    gCounting = false;
    delete probe;
    return gAllocations.load() > before;
}
} // namespace
