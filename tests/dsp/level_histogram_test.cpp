#include "dsp/level_histogram.h"
#include "dsp/vector_power.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

class LevelHistogramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.Init(20.0, -60.0)); }

    // The one band that holds a count, or -1 when none or several do.
    int OnlyBand() const {
        int found = -1;
        for (int i = 0; i < h.binCount; ++i) {
            if (h.bins[i] != 0.0) {
                if (found >= 0) {
                    return -1;
                }
                found = i;
            }
        }
        return found;
    }

    LevelHistogram h;
};

TEST_F(LevelHistogramTest, InitGivesEightyEmptyBands) {
    EXPECT_EQ(h.binCount, 80);
    EXPECT_EQ(h.rangeDb, 80.0);
    EXPECT_EQ(h.topDb, 20.0);
    EXPECT_EQ(h.bottomDb, -60.0);
    EXPECT_EQ(h.largest, 0.0);
    for (int i = 0; i < h.binCount; ++i) {
        EXPECT_EQ(h.bins[i], 0.0);
    }
}

// band = int(79 * clamp((dB + 60) / 80, 0, 1)); nothing at or below 7e-8.
TEST_F(LevelHistogramTest, LevelsFallInTheirBands) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        int band; // -1: not counted
    };
    const Case cases[] = {
        {7e-8, -1},
        {7.1e-8, 0},
        {1e-4, 0},                   // -80 dB
        {1e-3, 0},                   // -60 dB
        {1.0, 59},                   // 0 dB: int(79 * 0.75)
        {std::pow(10.0, 19.9 / 20.0), 78},
        {10.0, 79},                  // +20 dB
        {1000.0, 79},                // louder
        {inf, 79},
        {0.0, -1},
        {-0.5, -1},                  // the caller passes magnitudes; a negative is not a level
        {std::numeric_limits<double>::quiet_NaN(), -1},
    };
    for (const Case& c : cases) {
        h.Clear();
        h.Add(c.x);
        EXPECT_EQ(OnlyBand(), c.band) << c.x;
        EXPECT_EQ(h.largest, c.band < 0 ? 0.0 : 1.0) << c.x;
    }
}

// Each band spans 80/79 dB; the middle of every band lands in it.
TEST_F(LevelHistogramTest, BandMiddlesLandInTheirBand) {
    for (int band = 0; band < 79; ++band) {
        h.Clear();
        const double db = -60.0 + (band + 0.5) * 80.0 / 79.0;
        h.Add(std::pow(10.0, db / 20.0));
        EXPECT_EQ(OnlyBand(), band) << db << " dB";
    }
}

TEST_F(LevelHistogramTest, LargestTracksTheFullestBand) {
    for (int i = 0; i < 3; ++i) {
        h.Add(1.0);
    }
    h.Add(0.01);
    EXPECT_EQ(h.bins[59], 3.0);
    EXPECT_EQ(h.largest, 3.0);
    EXPECT_EQ(LevelHistogram::Load(h.largest), 3.0);
    EXPECT_EQ(LevelHistogram::Load(h.bins[59]), 3.0);
}

TEST_F(LevelHistogramTest, ClearResetsBandsAndLargest) {
    h.Add(1.0);
    h.Add(1.0);
    h.Clear();
    EXPECT_EQ(h.largest, 0.0);
    EXPECT_EQ(OnlyBand(), -1);
    h.Add(0.5);
    EXPECT_EQ(h.largest, 1.0);
}

TEST_F(LevelHistogramTest, InitAgainStartsEmpty) {
    h.Add(1.0);
    ASSERT_TRUE(h.Init(0.0, -40.0));
    EXPECT_EQ(h.binCount, 40);
    EXPECT_EQ(h.largest, 0.0);
    EXPECT_EQ(OnlyBand(), -1);
    h.Add(1.0); // 0 dB is the top of this range
    EXPECT_EQ(OnlyBand(), 39);
}

TEST_F(LevelHistogramTest, AddPeaksCountsAsAddOnEachPairsPeak) {
    LevelHistogram one;
    ASSERT_TRUE(one.Init(20.0, -60.0));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> db(-160.0, 30.0);
    std::vector<double> l(3000), r(3000);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = std::pow(10.0, db(random) / 20.0) * (i % 3 == 0 ? -1.0 : 1.0);
        r[i] = i % 97 == 0 ? std::numeric_limits<double>::quiet_NaN() : std::pow(10.0, db(random) / 20.0);
    }
    for (size_t i = 0; i < l.size(); ++i)
        one.Add(std::max(std::fabs(l[i]), std::fabs(r[i])));
    h.AddPeaks(l.data(), r.data(), 1000);
    h.AddPeaks(l.data() + 1000, r.data() + 1000, 2000);
    for (int b = 0; b < h.binCount; ++b)
        EXPECT_EQ(h.bins[b], one.bins[b]) << "band " << b;
    EXPECT_EQ(h.largest, one.largest);
}

// Blocks of every size, a clear between them, and tallies about to wrap around 2^32 (hours of
// audio at 8x): the bins hold exactly what Add gives.
TEST_F(LevelHistogramTest, AddPeaksOverManyBlocksCountsAsAdd) {
    LevelHistogram one;
    ASSERT_TRUE(one.Init(20.0, -60.0));
    for (auto& t : h.tallies)
        std::fill(std::begin(t), std::end(t), 0xfffffff0u);
    std::fill(std::begin(h.tallied), std::end(h.tallied), 0xffffff80u); // 8 tallies of 0xfffffff0
    std::mt19937 random(11);
    std::uniform_real_distribution<double> db(-70.0, 25.0);
    std::vector<double> l(4000), r(4000);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = std::pow(10.0, db(random) / 20.0);
        r[i] = i % 5 == 0 ? 0.0 : -std::pow(10.0, db(random) / 20.0);
    }
    size_t at = 0;
    // Flushed after every other block: the clear comes with 67 samples waiting in the tallies.
    const int sizes[] = {1, 7, 8, 32, 512, 64, 3, 100, 0, 2000};
    for (int k = 0; k < 10; ++k) {
        const int n = sizes[k];
        if (n == 100) {
            ASSERT_GT(h.pending, 0);
            h.Clear();
            one.Clear();
        }
        for (int i = 0; i < n; ++i)
            one.Add(std::max(std::fabs(l[at + static_cast<size_t>(i)]), std::fabs(r[at + static_cast<size_t>(i)])));
        h.AddPeaks(l.data() + at, r.data() + at, n);
        at += static_cast<size_t>(n);
        // Unflushed, the bins are behind by fewer than kFlushAfter samples.
        double behind = 0.0;
        for (int b = 0; b < h.binCount; ++b) {
            ASSERT_LE(h.bins[b], one.bins[b]) << "band " << b << " after " << at << " samples";
            behind += one.bins[b] - h.bins[b];
        }
        ASSERT_LT(behind, LevelHistogram::kFlushAfter) << "after " << at << " samples";
        if (k % 2 == 0)
            continue;
        h.Flush();
        for (int b = 0; b < h.binCount; ++b)
            ASSERT_EQ(h.bins[b], one.bins[b]) << "band " << b << " after " << at << " samples";
        ASSERT_EQ(h.largest, one.largest) << "after " << at << " samples";
    }
}

// Short blocks wait in the tallies; a clear drops them with the bins, and what comes after
// the clear is counted whole.
TEST_F(LevelHistogramTest, ClearDropsTheCountsWaitingInTheTallies) {
    const double l[3] = {1.0, 0.1, 0.01}; // bands 59, 39 and 19
    const double r[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 100; ++i)
        h.AddPeaks(l, r, 3);
    ASSERT_GT(h.pending, 0);
    h.Clear();
    h.AddPeaks(l, r, 1);
    h.AddPeaks(l + 1, r + 1, 2);
    h.Flush();
    EXPECT_EQ(h.bins[59], 1.0);
    EXPECT_EQ(h.bins[39], 1.0);
    EXPECT_EQ(h.bins[19], 1.0);
    EXPECT_EQ(h.largest, 1.0);
}

TEST(LevelHistogram, RangeWithoutABandIsRefused) {
    LevelHistogram h;
    EXPECT_FALSE(h.Init(-60.0, 20.0));
    EXPECT_FALSE(h.Init(0.0, 0.0));
    EXPECT_FALSE(h.Init(0.5, 0.0));
    EXPECT_FALSE(h.Init(std::numeric_limits<double>::infinity(), 0.0));
    EXPECT_FALSE(h.Init(std::numeric_limits<double>::quiet_NaN(), 0.0));
    EXPECT_EQ(h.binCount, 0);
    h.Add(1.0); // an empty histogram ignores samples
    EXPECT_EQ(h.largest, 0.0);

    ASSERT_TRUE(h.Init(20.0, -60.0));
    EXPECT_FALSE(h.Init(0.0, 0.0));
    EXPECT_EQ(h.binCount, 80); // a refused Init leaves the histogram as it was
    h.Add(1.0);
    EXPECT_EQ(h.bins[59], 1.0);
}

// The editor reads counts while the audio thread adds; run under ThreadSanitizer.
TEST(LevelHistogramConcurrency, CountsReadWhileAdding) {
    LevelHistogram h;
    ASSERT_TRUE(h.Init(20.0, -60.0));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        double last = 0.0;
        while (!done.load()) {
            const double largest = LevelHistogram::Load(h.largest);
            EXPECT_GE(largest, last); // one location: reads never go back in time
            EXPECT_LE(LevelHistogram::Load(h.bins[59]), 100000.0);
            last = largest;
        }
    });
    for (int i = 0; i < 100000; ++i) {
        h.Add(1.0);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(h.largest, 100000.0);
}

}  // namespace

// The band found without a logarithm is the band the definition gives, for levels spread over
// the whole range and for the few levels on either side of every band edge.
TEST(LevelHistogramBands, TableGivesTheSameBandsAsTheLogarithm)
{
    for (const auto& [top, bottom] : std::vector<std::pair<double, double>>{{20.0, -60.0}, {0.0, -30.0}, {12.0, -100.0}}) {
        LevelHistogram h;
        ASSERT_TRUE(h.Init(top, bottom));
        ASSERT_NE(h.cells, nullptr);
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> db(-150.0, 40.0);
        for (int i = 0; i < 2000000; ++i) {
            const double x = std::pow(10.0, db(random) / 20.0);
            if (x > LevelHistogram::kSilence) {
                ASSERT_EQ(h.FastBandOf(x), h.BandOf(x)) << x;
            }
        }
        for (int b = 1; b < h.binCount; ++b) {
            const double edge = std::pow(10.0, (bottom + h.rangeDb * b / (h.binCount - 1)) / 20.0);
            uint64_t bits = std::bit_cast<uint64_t>(edge);
            for (uint64_t k = bits - 64; k <= bits + 64; ++k) {
                const double x = std::bit_cast<double>(k);
                ASSERT_EQ(h.FastBandOf(x), h.BandOf(x)) << x;
            }
        }
    }
}

// Each form of the tally loop, and AddPeaks, count a block as Add does per sample: silence and
// the levels beside kSilence, NaN and infinities on either side, denormals, levels above the
// table, the levels beside every band edge and every edge inside a table cell, in lengths and
// starts that leave every remainder of the vector steps.
TEST(LevelHistogramTally, EachFormCountsAsAdd)
{
    using Form = void (LevelHistogram::*)(const double*, const double*, int, LevelHistogram::Tally&) const;
    std::vector<std::pair<const char*, Form>> forms = {
        {"scalar", &LevelHistogram::TallyPeaksScalar},
        {"sse2", &LevelHistogram::TallyPeaksSse2},
    };
    if (CpuHasAvx2())
        forms.push_back({"avx2", &LevelHistogram::TallyPeaksAvx2});
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto beside = [](std::vector<double>& to, double x) {
        const uint64_t bits = std::bit_cast<uint64_t>(x);
        for (uint64_t k = bits - 2; k <= bits + 2; ++k) {
            to.push_back(std::bit_cast<double>(k));
        }
    };
    for (const auto& [top, bottom] : std::vector<std::pair<double, double>>{{20.0, -60.0}, {0.0, -30.0}, {12.0, -100.0}}) {
        LevelHistogram h;
        ASSERT_TRUE(h.Init(top, bottom));
        ASSERT_NE(h.cells, nullptr);
        std::vector<double> levels = {0.0, -0.0, 4.9e-324, 1e-310, std::numeric_limits<double>::min(), 1e-3, 1.0, 10.0,
                                      1e5, 1e300, std::numeric_limits<double>::max(), inf, -inf, nan, -nan};
        beside(levels, LevelHistogram::kSilence);
        beside(levels, h.lowestLevel);
        beside(levels, h.highestLevel);
        for (int b = 1; b < h.binCount; ++b) {
            beside(levels, std::pow(10.0, (bottom + h.rangeDb * b / (h.binCount - 1)) / 20.0));
        }
        for (int k = 0; k < h.cellCount; ++k) {
            if (h.cells[k].nextEdge < inf) {
                beside(levels, h.cells[k].nextEdge);
            }
        }
        // Every level on the left with another level of the list and with NaN on the right,
        // and the other way round, signs mixed.
        std::vector<double> l, r;
        std::mt19937 random(3);
        for (size_t i = 0; i < levels.size(); ++i) {
            const double other = levels[random() % levels.size()];
            const double x = i % 3 == 0 ? -levels[i] : levels[i];
            for (const auto& [left, right] : {std::pair{x, other}, std::pair{-other, x}, std::pair{x, nan}, std::pair{nan, x}}) {
                l.push_back(left);
                r.push_back(right);
            }
        }
        const int all = static_cast<int>(l.size());
        const std::pair<int, int> pieces[] = {{0, 0}, {0, 1}, {1, 2}, {0, 3}, {3, 5}, {0, 7}, {1, 8}, {0, 9},
                                              {5, 15}, {0, 16}, {2, 17}, {0, all}, {1, all - 1}, {7, all - 10}};
        for (const auto& [start, n] : pieces) {
            LevelHistogram one;
            ASSERT_TRUE(one.Init(top, bottom));
            for (int i = start; i < start + n; ++i) {
                one.Add(std::max(std::fabs(l[i]), std::fabs(r[i])));
            }
            for (const auto& [name, form] : forms) {
                LevelHistogram::Tally tally{};
                (h.*form)(l.data() + start, r.data() + start, n, tally);
                uint32_t total = 0;
                for (int slot = 0; slot <= h.binCount; ++slot) {
                    uint32_t count = 0;
                    for (const auto& t : tally) {
                        count += t[slot];
                    }
                    total += count;
                    if (slot > 0) {
                        ASSERT_EQ(count, one.bins[slot - 1]) << name << " band " << slot - 1 << " start " << start << " n " << n;
                    }
                }
                EXPECT_EQ(total, static_cast<uint32_t>(n)) << name;
            }
            LevelHistogram block;
            ASSERT_TRUE(block.Init(top, bottom));
            block.AddPeaks(l.data() + start, r.data() + start, n);
            block.Flush();
            for (int b = 0; b < h.binCount; ++b) {
                ASSERT_EQ(block.bins[b], one.bins[b]) << "band " << b << " start " << start << " n " << n;
            }
            EXPECT_EQ(block.largest, one.largest);
        }
    }
}

// Both forms of the flush move what waits in the tallies into the bins as Add counts it, round
// after round, with tallies about to wrap, for band counts that fill whole groups of eight and
// for those that leave some over.
TEST(LevelHistogramFlush, EachFormMovesWhatAddCounts)
{
    using FlushForm = void (LevelHistogram::*)();
    std::vector<std::pair<const char*, FlushForm>> forms = {{"plain", &LevelHistogram::FlushPlain}};
    if (CpuHasAvx2())
        forms.push_back({"avx2", &LevelHistogram::FlushAvx2});
    for (const auto& [top, bottom] : std::vector<std::pair<double, double>>{{20.0, -60.0}, {0.0, -30.0}, {12.0, -100.0}}) {
        for (const auto& [name, flush] : forms) {
            LevelHistogram h, one;
            ASSERT_TRUE(h.Init(top, bottom));
            ASSERT_TRUE(one.Init(top, bottom));
            for (auto& t : h.tallies)
                std::fill(std::begin(t), std::end(t), 0xfffffff0u);
            std::fill(std::begin(h.tallied), std::end(h.tallied), 0xffffff80u);
            std::mt19937 random(19);
            std::uniform_real_distribution<double> db(-120.0, 30.0);
            for (int round = 0; round < 6; ++round) {
                // Rounds of one level repeated (one band, a large count) and of spread levels.
                const int n = 1 + static_cast<int>(random() % 400);
                std::vector<double> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
                const double same = std::pow(10.0, db(random) / 20.0);
                for (size_t i = 0; i < l.size(); ++i) {
                    l[i] = round % 2 == 0 ? same : std::pow(10.0, db(random) / 20.0);
                    r[i] = round % 3 == 0 ? -std::pow(10.0, db(random) / 20.0) : 0.0;
                    one.Add(std::max(std::fabs(l[i]), std::fabs(r[i])));
                }
                h.TallyPeaksScalar(l.data(), r.data(), n, h.tallies);
                (h.*flush)();
                for (int b = 0; b < h.binCount; ++b)
                    ASSERT_EQ(h.bins[b], one.bins[b]) << name << " band " << b << " round " << round;
                ASSERT_EQ(h.largest, one.largest) << name << " round " << round;
            }
        }
    }
}
