// Recomputing the graphs must not allocate: their private cores are made once and reused,
// whatever the settings (long tests run at a lower rate in the same buffers). The
// allocator's calls are counted by alloc_counter.h; the check only runs in plain builds.
#include "editor/response_curve.h"
#include "editor/transfer_curve.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(GraphAllocation, RecomputesNeverAllocate)
{
#if !MORVANE2_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocator replaced by the sanitizer";
#else
    ASSERT_TRUE(CounterSeesAllocations());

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
