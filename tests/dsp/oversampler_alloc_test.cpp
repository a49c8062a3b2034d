// The block functions of the oversampler must not allocate, and libsoxr must not either once
// a resampler is cleared. The allocator's calls are counted by alloc_counter.h; the check only
// runs in plain builds.
#include "dsp/oversampler.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

TEST(OversamplerAllocation, BlockProcessingNeverAllocates)
{
#if !MORVANE2_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocator replaced by the sanitizer";
#else
    ASSERT_TRUE(CounterSeesAllocations());

    std::mt19937 rng(5);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int blockSize : {37, 512, 2048}) {
            Oversampler os;
            os.Setup(2, 8, rate, blockSize, 4, 2);
            std::vector<double> in(static_cast<size_t>(blockSize), 0.25);
            const double* inputs[] = {in.data(), in.data(), in.data(), in.data()};
            for (int factor : {2, 4, 8, 1, 2}) {
                os.SetFactor(factor);
                gAllocations = 0;
                gCounting = true;
                // Full blocks, one-sample blocks and random lengths, as hosts send them.
                for (int b = 0; b < 400; ++b) {
                    const int n = b % 4 == 0 ? blockSize : b % 4 == 1 ? 1 : 1 + static_cast<int>(rng() % static_cast<unsigned>(blockSize));
                    const int m = os.Upsample(inputs, b % 50 < 40 ? 4 : 2, n);
                    os.Downsample(2, m);
                }
                // The side-chain pair left unread, then read again: its purge runs here.
                for (int b = 0; b < 120; ++b) {
                    const int n = b % 2 == 0 ? blockSize : 1 + static_cast<int>(rng() % static_cast<unsigned>(blockSize));
                    const int m = os.Upsample(inputs, 4, n, b % 30 < 20 ? 4 : 2);
                    os.Downsample(2, m);
                }
                gCounting = false;
                EXPECT_EQ(gAllocations.load(), 0) << rate << " Hz, block " << blockSize << ", " << factor << "x";
            }
        }
    }
#endif
}
