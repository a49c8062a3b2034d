#include "dsp/biquad_pair_block.h"
#include "dsp/cascade_filter.h"
#include "dsp/multiband_splitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Block lengths that cross the internal 64-frame chunks, shorter than a section group,
// and odd; run one after the other so state carries over between blocks.
const int kBlockLengths[] = {1, 7, 3, 64, 65, 2, 129, 5, 200, 4};

int TotalFrames()
{
    int total = 0;
    for (int n : kBlockLengths)
        total += n;
    return total;
}

// Noise with a decaying burst and a silent stretch, different on each channel.
std::vector<double> TestSignal(int frames, uint32_t seed)
{
    std::vector<double> x(frames);
    uint32_t state = seed;
    for (int t = 0; t < frames; ++t) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        const double level = t < frames / 2 ? std::exp(-t / 40.0) + 0.05 : (t < frames * 3 / 4 ? 0.0 : 0.3);
        x[t] = noise * level;
    }
    return x;
}

void ExpectSameState(const BiquadSection* a, const BiquadSection* b, int count, const char* what)
{
    for (int k = 0; k < count; ++k) {
        EXPECT_EQ(a[k].x1, b[k].x1) << what << " section " << k;
        EXPECT_EQ(a[k].x2, b[k].x2) << what << " section " << k;
        EXPECT_EQ(a[k].y1, b[k].y1) << what << " section " << k;
        EXPECT_EQ(a[k].y2, b[k].y2) << what << " section " << k;
        EXPECT_EQ(a[k].lastInput, b[k].lastInput) << what << " section " << k;
        EXPECT_EQ(a[k].lastOutput, b[k].lastOutput) << what << " section " << k;
    }
}

// A cascade whose sections all carry one design; left and right at different frequencies
// so that swapped lanes show.
CascadeFilter Designed(FilterType type, double frequencyHz, int n)
{
    CascadeFilter f;
    if (type == FilterType::HighPass || type == FilterType::LowPass) {
        f.Design(type, frequencyHz, n, 48000.0);
    } else {
        for (int k = 0; k < kLinkwitzRileySections; ++k)
            f.sections[k].Design(type, frequencyHz * (1.0 + 0.05 * k), 3.0 - 0.5 * k, 0.6 + 0.1 * k, 48000.0);
    }
    return f;
}

} // namespace

TEST(BiquadPairBlock, CascadeBlocksMatchSampleBySampleBitForBit)
{
    const int frames = TotalFrames();
    const std::vector<double> inL = TestSignal(frames, 1u);
    const std::vector<double> inR = TestSignal(frames, 2u);
    const int lasts[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 40};
    for (int type = 0; type <= static_cast<int>(FilterType::Gain); ++type) {
        for (int n : lasts) {
            const FilterType t = static_cast<FilterType>(type);
            CascadeFilter sampleL = Designed(t, 300.0, n), sampleR = Designed(t, 2000.0, n);
            CascadeFilter blockL = sampleL, blockR = sampleR;
            std::vector<double> expectedL(frames), expectedR(frames);
            for (int i = 0; i < frames; ++i) {
                expectedL[i] = sampleL.Process(inL[i], n);
                expectedR[i] = sampleR.Process(inR[i], n);
            }
            std::vector<double> l = inL, r = inR;
            int start = 0;
            for (int len : kBlockLengths) {
                CascadeFilter::ProcessPairBlock(blockL, blockR, l.data() + start, r.data() + start, len, n);
                start += len;
            }
            for (int i = 0; i < frames; ++i) {
                ASSERT_EQ(l[i], expectedL[i]) << "type " << type << " n " << n << " frame " << i;
                ASSERT_EQ(r[i], expectedR[i]) << "type " << type << " n " << n << " frame " << i;
            }
            ExpectSameState(blockL.sections, sampleL.sections, kLinkwitzRileySections, "left");
            ExpectSameState(blockR.sections, sampleR.sections, kLinkwitzRileySections, "right");
        }
    }
}

TEST(BiquadPairBlock, SplitterBlocksMatchSampleBySampleBitForBit)
{
    const int frames = TotalFrames();
    const std::vector<double> inL = TestSignal(frames, 3u);
    const std::vector<double> inR = TestSignal(frames, 4u);
    // Designed and run slopes differ in some cases: a steeper run reaches the spare sections.
    struct Case {
        int designed, run;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {2, 5}, {7, 3}, {3, -1}, {7, 9}};
    for (const Case& c : cases) {
        const SlopeIndex designed = static_cast<SlopeIndex>(c.designed);
        const SlopeIndex run = static_cast<SlopeIndex>(c.run);
        MultibandSplitter sampleL, sampleR;
        sampleL.Design(180.0, 2500.0, designed, 48000.0);
        sampleR.Design(240.0, 4100.0, designed, 48000.0);
        MultibandSplitter blockL = sampleL, blockR = sampleR;
        std::vector<double> midL(frames), midR(frames), restL(frames), restR(frames);
        int start = 0;
        for (int len : kBlockLengths) {
            MultibandSplitter::SplitPairBlock(blockL, blockR, inL.data() + start, inR.data() + start,
                                              midL.data() + start, midR.data() + start, restL.data() + start,
                                              restR.data() + start, len, run);
            start += len;
        }
        // The same run in place: the middle bands over the input.
        MultibandSplitter inPlaceL = sampleL, inPlaceR = sampleR;
        std::vector<double> ioL = inL, ioR = inR, inPlaceRestL(frames), inPlaceRestR(frames);
        start = 0;
        for (int len : kBlockLengths) {
            MultibandSplitter::SplitPairBlock(inPlaceL, inPlaceR, ioL.data() + start, ioR.data() + start,
                                              ioL.data() + start, ioR.data() + start, inPlaceRestL.data() + start,
                                              inPlaceRestR.data() + start, len, run);
            start += len;
        }
        EXPECT_EQ(ioL, midL);
        EXPECT_EQ(ioR, midR);
        EXPECT_EQ(inPlaceRestL, restL);
        EXPECT_EQ(inPlaceRestR, restR);
        for (int i = 0; i < frames; ++i) {
            sampleL.Split(inL[i], run);
            sampleR.Split(inR[i], run);
            ASSERT_EQ(midL[i], sampleL.midBand) << c.designed << " " << c.run << " frame " << i;
            ASSERT_EQ(midR[i], sampleR.midBand) << c.designed << " " << c.run << " frame " << i;
            ASSERT_EQ(restL[i], sampleL.lowBand + sampleL.highBand) << c.designed << " " << c.run << " frame " << i;
            ASSERT_EQ(restR[i], sampleR.lowBand + sampleR.highBand) << c.designed << " " << c.run << " frame " << i;
        }
        for (const auto& [block, sample] : {std::pair{&blockL, &sampleL}, std::pair{&blockR, &sampleR}}) {
            EXPECT_EQ(block->slope, sample->slope);
            EXPECT_EQ(block->lowBand, sample->lowBand);
            EXPECT_EQ(block->midBand, sample->midBand);
            EXPECT_EQ(block->highBand, sample->highBand);
            ExpectSameState(block->lowSplitLowPass.sections, sample->lowSplitLowPass.sections, 16, "lowSplitLowPass");
            ExpectSameState(block->lowSplitHighPass.sections, sample->lowSplitHighPass.sections, 16, "lowSplitHighPass");
            ExpectSameState(block->highSplitLowPass.sections, sample->highSplitLowPass.sections, 16, "highSplitLowPass");
            ExpectSameState(block->highSplitHighPass.sections, sample->highSplitHighPass.sections, 16,
                            "highSplitHighPass");
            ExpectSameState(block->lowBandAllpassLowPass.sections, sample->lowBandAllpassLowPass.sections, 16,
                            "lowBandAllpassLowPass");
            ExpectSameState(block->lowBandAllpassHighPass.sections, sample->lowBandAllpassHighPass.sections, 16,
                            "lowBandAllpassHighPass");
        }
    }
}

TEST(BiquadPairBlock, EmptyBlockChangesNothing)
{
    CascadeFilter l, r;
    l.Design(FilterType::LowPass, 500.0, 15, 48000.0);
    r = l;
    double x = 1.0;
    for (int i = 0; i < 10; ++i)
        CascadeFilter::ProcessPair(l, r, x, x, 15);
    const CascadeFilter before = l;
    CascadeFilter::ProcessPairBlock(l, r, nullptr, nullptr, 0, 15);
    ExpectSameState(l.sections, before.sections, kLinkwitzRileySections, "left");
}

TEST(BiquadPairBlock, QuadBlocksMatchSampleBySampleBitForBitInEveryForm)
{
    using QuadRunner = void (*)(BiquadSection*, BiquadSection*, BiquadSection*, BiquadSection*, int, double*, int);
    std::vector<std::pair<const char*, QuadRunner>> runners = {{"baseline", TickBankQuadBlockSse2},
                                                                {"chosen", TickBankQuadBlock}};
    if (CpuHasAvx())
        runners.push_back({"avx", TickBankQuadBlockAvx});
    if (CpuHasAvx512())
        runners.push_back({"avx512", TickBankQuadBlockAvx512});
    const int frames = TotalFrames();
    std::vector<double> in[4];
    for (int lane = 0; lane < 4; ++lane)
        in[lane] = TestSignal(frames, 10u + static_cast<uint32_t>(lane));
    const double frequencies[] = {90.0, 700.0, 3000.0, 11000.0};
    for (const auto& [name, runner] : runners) {
        for (int type = 0; type <= static_cast<int>(FilterType::Gain); ++type) {
            for (int n : {-1, 0, 1, 2, 4, 7, 15}) {
                CascadeFilter sample[4], block[4];
                for (int lane = 0; lane < 4; ++lane)
                    sample[lane] = block[lane] = Designed(static_cast<FilterType>(type), frequencies[lane], n);
                std::vector<double> quad(4 * static_cast<size_t>(frames));
                for (int i = 0; i < frames; ++i)
                    for (int lane = 0; lane < 4; ++lane)
                        quad[4 * static_cast<size_t>(i) + static_cast<size_t>(lane)] = in[lane][static_cast<size_t>(i)];
                int start = 0;
                for (int len : kBlockLengths) {
                    runner(block[0].sections, block[1].sections, block[2].sections, block[3].sections, n,
                           quad.data() + 4 * start, len);
                    start += len;
                }
                for (int i = 0; i < frames; ++i)
                    for (int lane = 0; lane < 4; ++lane)
                        ASSERT_EQ(quad[4 * static_cast<size_t>(i) + static_cast<size_t>(lane)],
                                  sample[lane].Process(in[lane][static_cast<size_t>(i)], n))
                            << name << " type " << type << " n " << n << " lane " << lane << " frame " << i;
                for (int lane = 0; lane < 4; ++lane)
                    ExpectSameState(block[lane].sections, sample[lane].sections, kLinkwitzRileySections, name);
            }
        }
    }
}

TEST(BiquadPairBlock, PairBlocksMatchSampleBySampleBitForBitInEveryForm)
{
    using PairRunner = void (*)(BiquadSection*, BiquadSection*, int, double*, int);
    std::vector<std::pair<const char*, PairRunner>> runners = {{"baseline", TickBankPairBlockSse2},
                                                                {"chosen", TickBankPairBlock}};
    if (CpuHasAvx())
        runners.push_back({"avx", TickBankPairBlockAvx});
    if (CpuHasAvx512())
        runners.push_back({"avx512", TickBankPairBlockAvx512});
    const int frames = TotalFrames();
    const std::vector<double> inL = TestSignal(frames, 5u);
    const std::vector<double> inR = TestSignal(frames, 6u);
    for (const auto& [name, runner] : runners) {
        for (int type = 0; type <= static_cast<int>(FilterType::Gain); ++type) {
            for (int n = -1; n < kLinkwitzRileySections; ++n) {
                const FilterType t = static_cast<FilterType>(type);
                CascadeFilter sampleL = Designed(t, 150.0, n), sampleR = Designed(t, 5000.0, n);
                CascadeFilter blockL = sampleL, blockR = sampleR;
                std::vector<double> pairs(2 * static_cast<size_t>(frames));
                InterleavePair(inL.data(), inR.data(), pairs.data(), frames);
                int start = 0;
                for (int len : kBlockLengths) {
                    runner(blockL.sections, blockR.sections, n, pairs.data() + 2 * start, len);
                    start += len;
                }
                for (int i = 0; i < frames; ++i) {
                    const size_t at = 2 * static_cast<size_t>(i);
                    ASSERT_EQ(pairs[at], sampleL.Process(inL[static_cast<size_t>(i)], n))
                        << name << " type " << type << " n " << n << " frame " << i;
                    ASSERT_EQ(pairs[at + 1], sampleR.Process(inR[static_cast<size_t>(i)], n))
                        << name << " type " << type << " n " << n << " frame " << i;
                }
                ExpectSameState(blockL.sections, sampleL.sections, kLinkwitzRileySections, name);
                ExpectSameState(blockR.sections, sampleR.sections, kLinkwitzRileySections, name);
            }
        }
    }
}
