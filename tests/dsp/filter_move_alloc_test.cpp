// A filter move runs inside the audio path (a setting that waited starts its move there):
// blocks during moves must not allocate. The allocator's calls are counted by
// alloc_counter.h; the check only runs in plain builds.
#include "dsp/compressor_engine.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(FilterMoveAllocation, BlocksDuringMovesNeverAllocate)
{
#if !MORVANE2_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocator replaced by the sanitizer";
#else
    ASSERT_TRUE(CounterSeesAllocations());
    constexpr int kBlock = 256;
    auto e = std::make_unique<CompressorEngine>();
    ASSERT_TRUE(e->Init(48000.0));
    EngineParameters p;
    e->SetParameters(p);
    std::vector<double> in(kBlock, 0.25), outL(kBlock), outR(kBlock);
    long allocations = 0;
    for (int block = 0; block < 200; ++block) {
        // A new setting every block: each waits for the running move, whose end inside a
        // block starts the next one there.
        p.mbLowCut = p.detLowCut = block % 2 ? 40.0 : 400.0;
        p.mbHiCut = p.detHiCut = block % 3 ? 9000.0 : 900.0;
        p.mbSlope = p.detSlope = block % 8;
        e->SetParameters(p);
        gAllocations = 0;
        gCounting = true;
        e->ProcessBlock(in.data(), in.data(), in.data(), in.data(), outL.data(), outR.data(), kBlock, 0,
                        ChannelMode::Stereo, 1, static_cast<SlopeIndex>(p.mbSlope), ChannelMode::Stereo, 1,
                        static_cast<SlopeIndex>(p.detSlope), 100.0, MonitorMode::Out);
        gCounting = false;
        allocations += gAllocations.load();
    }
    EXPECT_TRUE(e->mbMove.Moving());
    EXPECT_EQ(allocations, 0);
#endif
}
