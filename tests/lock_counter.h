// Counts one thread's calls that may put it to sleep on a lock (mutexes, read-write locks,
// condition variables) by standing in for the pthread functions while that thread sets
// tCountLocksHere; a try-lock is not counted. Sanitizer builds intercept these functions
// themselves, so MORVANE2_COUNT_LOCKS is 0 there and the checks that use it skip. The
// stand-ins are definitions: include this header in one source file of a test program only,
// and export them from it (a module loaded later must find them first).
#pragma once

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE2_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVANE2_COUNT_LOCKS 0
#endif
#endif
#ifndef MORVANE2_COUNT_LOCKS
#define MORVANE2_COUNT_LOCKS 1
#endif

namespace {
thread_local bool tCountLocksHere = false;
std::atomic<long> gBlockingLockCalls{0};

[[maybe_unused]] void CountBlockingLockCall()
{
    if (tCountLocksHere)
        gBlockingLockCalls.fetch_add(1, std::memory_order_relaxed);
}

// The C library's own function of that name (looked up once; the lookup takes no lock that
// comes back here).
template <typename F> F RealFunction(std::atomic<F>& cache, const char* name)
{
    F f = cache.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}
} // namespace

#if MORVANE2_COUNT_LOCKS
extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m)
{
    static std::atomic<int (*)(pthread_mutex_t*)> real{nullptr};
    CountBlockingLockCall();
    return RealFunction(real, "pthread_mutex_lock")(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
    CountBlockingLockCall();
    return RealFunction(real, "pthread_rwlock_rdlock")(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
    CountBlockingLockCall();
    return RealFunction(real, "pthread_rwlock_wrlock")(l);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    static std::atomic<int (*)(pthread_cond_t*, pthread_mutex_t*)> real{nullptr};
    CountBlockingLockCall();
    return RealFunction(real, "pthread_cond_wait")(c, m);
}
}
#endif

namespace {
// The counter must see a lock call it is shown, from this program and from a module.
[[maybe_unused]] bool CounterSeesLockCalls()
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    const long before = gBlockingLockCalls.load();
    tCountLocksHere = true;
    pthread_mutex_lock(&m);
    tCountLocksHere = false;
    pthread_mutex_unlock(&m);
    return gBlockingLockCalls.load() > before;
}
} // namespace
