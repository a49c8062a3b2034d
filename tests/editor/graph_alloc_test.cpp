// Recomputing the graphs must not allocate: their private cores are made once and reused,
// whatever the settings (long tests run at a lower rate in the same buffers). This program
// counts the C allocator's calls (which operator new also uses) by standing in for malloc,
// calloc and realloc. Sanitizer builds bring their own allocator, so the check only runs in
// plain builds.
#include "editor/response_curve.h"
#include "editor/transfer_curve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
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
} // namespace

#if MORVANE2_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size)
{
    if (gCounting.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    if (gCounting.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
    if (gCounting.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
#endif

TEST(GraphAllocation, RecomputesNeverAllocate)
{
#if !MORVANE2_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocator replaced by the sanitizer";
#else
    // The counter itself must see allocations, or the check below proves nothing.
    gCounting = true;
    std::vector<double>* probe = new std::vector<double>(100);
    gCounting = false;
    delete probe;
    ASSERT_GT(gAllocations.load(), 0);

    auto transfer = std::make_unique<TransferCurve>();
    auto response = std::make_unique<ResponseCurve>();
    GraphSettings s;
    s.valid = true;
    struct Step {
        int envelopeMode, gainStage;
        double threshold, ratio, knee, attack, hold, release, maxGr;
    };
    const Step steps[] = {
        {1, 0, -20.0, 4.0, 0.0, 10.0, 0.0, 50.0, -96.0},
        {4, 1, -30.0, 50.0, 12.0, 1000.0, 2000.0, 5000.0, -6.0}, // longest test: lower rate
        {1, 2, 0.0, 0.5, 3.0, 0.0, 0.0, 0.0, 0.0},
        {4, 0, -60.0, 2.0, 24.0, 300.0, 100.0, 900.0, -96.0},
        {1, 0, -20.0, 4.0, 0.0, 10.0, 0.0, 50.0, -96.0},
    };
    for (const Step& step : steps) {
        s.envelopeMode = step.envelopeMode;
        s.peakHoldEnabled = step.envelopeMode == 4 ? 1 : 0;
        s.gainStageMode = step.gainStage;
        s.thresholdDb = step.threshold;
        s.ratio = step.ratio;
        s.kneeDb = step.knee;
        s.attackMs = step.attack;
        s.holdMs = step.hold;
        s.releaseMs = step.release;
        s.maxGrDb = step.maxGr;
        gAllocations = 0;
        gCounting = true;
        transfer->Compute(s);
        response->Compute(s);
        gCounting = false;
        EXPECT_EQ(gAllocations.load(), 0) << "release " << step.release << " ms";
        EXPECT_EQ(response->pointCount, ResponseCurve::kPointCount);
    }
#endif
}
