#include "dsp/oversampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using Signal = std::vector<double>;

// One block of the plug-in's oversampled road with the high-rate processing left out (each
// output channel takes the up-sampled input channel of the same index): up-sample, copy into
// the output staging buffers, down-sample, and give silence for a short block.
void RunBlock(Oversampler& os, const std::vector<const double*>& in, const std::vector<double*>& out, int n)
{
    const int ni = static_cast<int>(in.size());
    const int no = static_cast<int>(out.size());
    const int m = os.Upsample(in.data(), ni, n);
    for (int j = 0; j < no; ++j)
        std::copy(os.mUpOutputs[j], os.mUpOutputs[j] + m, os.mOutputStagingPtrs[j]);
    const int d = os.Downsample(no, m);
    for (int j = 0; j < no; ++j) {
        if (d == n)
            std::copy(os.mDownOutputs[j], os.mDownOutputs[j] + n, out[static_cast<size_t>(j)]);
        else
            std::fill(out[static_cast<size_t>(j)], out[static_cast<size_t>(j)] + n, 0.0);
    }
}

// A mono signal through the road in pieces of the given lengths (repeated).
Signal RoundTrip(Oversampler& os, const Signal& x, const std::vector<int>& pieces)
{
    Signal y(x.size(), 0.0);
    size_t at = 0;
    for (size_t p = 0; at < x.size(); ++p) {
        const int n = static_cast<int>(std::min<size_t>(pieces[p % pieces.size()], x.size() - at));
        RunBlock(os, {x.data() + at}, {y.data() + at}, n);
        at += static_cast<size_t>(n);
    }
    return y;
}

size_t PeakIndex(const Signal& y)
{
    size_t peak = 0;
    for (size_t i = 0; i < y.size(); ++i)
        if (std::fabs(y[i]) > std::fabs(y[peak]))
            peak = i;
    return peak;
}

// In-place radix-2 FFT; size a power of two.
void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * M_PI / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Level of every bin in dB relative to a full-scale sine, through a 4-term Blackman-Harris
// window. With a tone centred on a bin, the window confines it to 7 bins (the window's own
// cosine terms), so every other bin shows only what the resamplers added.
std::vector<double> SpectrumDb(const double* x, size_t n)
{
    std::vector<std::complex<double>> a(n);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = x[i] * w;
        sum += w;
    }
    Fft(a);
    std::vector<double> db(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        db[k] = 20.0 * std::log10(std::max(2.0 * std::abs(a[k]) / sum, 1e-20));
    return db;
}

Signal Sine(size_t length, double cyclesPerSample, double amplitude = 1.0)
{
    Signal x(length);
    for (size_t i = 0; i < length; ++i)
        x[i] = amplitude * std::sin(2.0 * M_PI * cyclesPerSample * static_cast<double>(i));
    return x;
}

const double kRates[] = {44100.0, 48000.0, 96000.0};
// 96 kHz uses the same filters as 48 kHz relative to the rate (same band, same ratios), so the
// spectral checks run at the two distinct settings only.
const double kSpectralRates[] = {44100.0, 48000.0};
const int kFactors[] = {2, 4, 8};

// Switches to `factor` through 1x, so that its resamplers start from silence.
void Restart(Oversampler& os, int factor)
{
    os.SetFactor(1);
    os.SetFactor(factor);
}

// Where a measurement may start: past the latency and 4096 samples of settling.
size_t SettledStart(const Oversampler& os)
{
    return static_cast<size_t>(os.CurrentLatency()) + 4096;
}

// The same for one side of the road fed in blocks of 512: past both latencies, on a block edge.
size_t SettledBlockStart(const Oversampler& os)
{
    return (2 * static_cast<size_t>(os.CurrentLatency()) + 4096 + 511) / 512 * 512;
}

} // namespace

TEST(Oversampler, SetupBuildsAlignedStagingAndSelectsFactor)
{
    Oversampler os;
    os.Setup(4, 8, 48000.0, 100, 4, 2);
    EXPECT_EQ(os.mFactor, 4);
    EXPECT_EQ(os.mMaxFactor, 8);
    EXPECT_EQ(os.mSampleRate, 48000.0);
    EXPECT_EQ(os.mBlockSize, 100);
    EXPECT_EQ(os.mNumInputs, 4);
    EXPECT_EQ(os.mNumOutputs, 2);
    EXPECT_EQ(os.mInputBlockSize, 100);
    EXPECT_EQ(os.mHighRateBlockSize, 800);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(os.mInputStaging[i].samples) % 64, 0u);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(os.mOutputStaging[j].samples) % 64, 0u);
        EXPECT_EQ(os.mOutputStagingPtrs[j], os.mOutputStaging[j].samples);
    }
    EXPECT_EQ(os.mCurrentUpsamplers, os.mUpsamplers[2]);
    EXPECT_EQ(os.mCurrentDownsamplers, os.mDownsamplers[2]);
    EXPECT_EQ(os.mLatency[0], 0);
    EXPECT_EQ(os.CurrentLatency(), os.mLatency[2]);
    // Only factor 1 and the selected factor are built; the others when first selected.
    for (int f = 1; f < kOversamplerFactorCount; ++f) {
        if (f != 2) {
            EXPECT_EQ(os.mUpsamplers[f], nullptr) << f;
        }
    }
}

// An instance that never oversamples builds no resampler but factor 1's pass-through; a
// factor prepared later (off the audio thread) is built then, and an impulse comes out where
// it says, also for a second oversampler of the same settings, which takes the latency
// measured by the first.
TEST(Oversampler, FactorsAreBuiltWhenFirstPreparedAndLatencyHoldsForEveryBuild)
{
    for (int round = 0; round < 2; ++round) {
        Oversampler os;
        os.Setup(1, 8, 44100.0, 48, 2, 2);
        ASSERT_NE(os.mUpsamplers[0], nullptr);
        for (int f = 1; f < kOversamplerFactorCount; ++f) {
            EXPECT_EQ(os.mUpsamplers[f], nullptr) << f;
            EXPECT_EQ(os.mDownsamplers[f], nullptr) << f;
        }
        ASSERT_TRUE(os.PrepareFactor(8));
        ASSERT_NE(os.mUpsamplers[3], nullptr);
        EXPECT_EQ(os.mUpsamplers[1], nullptr);
        os.SelectPreparedFactor(8);
        const int latency = os.CurrentLatency();
        ASSERT_GT(latency, 0);
        const size_t at = static_cast<size_t>(latency) + 17;
        Signal impulse(at + static_cast<size_t>(latency) + 100, 0.0);
        impulse[at] = 1.0;
        const Signal y = RoundTrip(os, impulse, {48});
        EXPECT_EQ(PeakIndex(y), at + static_cast<size_t>(latency)) << "round " << round;
    }
}

TEST(Oversampler, TransitionBandFollowsRate)
{
    const struct
    {
        double rate;
        double band;
    } cases[] = {{44100.0, 3.0}, {44100.25, 8.0}, {48000.0, 8.0}};
    for (const auto& c : cases) {
        Oversampler os;
        os.Setup(2, 8, c.rate, 16, 1, 1);
        EXPECT_EQ(os.mTransitionBand, c.band) << c.rate;
    }
}

TEST(Oversampler, MaximumFactorAbove256ChangesNothing)
{
    Oversampler os;
    os.Setup(2, 257, 48000.0, 64, 1, 1);
    EXPECT_EQ(os.mFactor, -1);
    EXPECT_EQ(os.mBlockSize, -1);
    EXPECT_EQ(os.mCurrentUpsamplers, nullptr);

    os.Setup(2, 8, 48000.0, 64, 1, 1);
    CDSPResampler24_44k** up = os.mUpsamplers[1];
    os.Setup(4, 300, 96000.0, 32, 1, 1);
    EXPECT_EQ(os.mFactor, 2);
    EXPECT_EQ(os.mBlockSize, 64);
    EXPECT_EQ(os.mUpsamplers[1], up);
}

TEST(Oversampler, UnusableSettingsAreRefused)
{
    Oversampler os;
    os.Setup(2, 8, 48000.0, 64, 1, 1);
    const double nan = std::nan("");
    os.Setup(4, 8, nan, 64, 1, 1);
    os.Setup(4, 8, 0.0, 64, 1, 1);
    os.Setup(4, 8, 48000.0, 0, 1, 1);
    os.Setup(4, 8, 48000.0, 64, -1, 1);
    os.Setup(4, 0, 48000.0, 64, 1, 1);
    EXPECT_EQ(os.mFactor, 2);
    EXPECT_EQ(os.mSampleRate, 48000.0);
}

// Same block size and integer rate: no rebuild, and SetFactor with the same factor does not
// clear, so a running stream goes on without a new start-up.
TEST(Oversampler, SameIntegerRateKeepsResamplersAndTheirState)
{
    Oversampler os;
    os.Setup(2, 8, 48000.0, 64, 1, 1);
    CDSPResampler24_44k* up = os.mUpsamplers[1][0];
    Signal x(64, 0.1);
    const double* in[] = {x.data()};
    for (int b = 0; b < 40; ++b)
        ASSERT_GE(os.Upsample(in, 1, 64), 0);
    ASSERT_EQ(os.Upsample(in, 1, 64), 128);

    os.Setup(2, 8, 48000.4, 64, 2, 2); // fraction and channel counts alone: no rebuild
    EXPECT_EQ(os.mUpsamplers[1][0], up);
    EXPECT_EQ(os.mSampleRate, 48000.0);
    EXPECT_EQ(os.mNumInputs, 1);
    EXPECT_EQ(os.Upsample(in, 1, 64), 128);

    os.SetFactor(2);  // current factor: nothing cleared
    os.SetFactor(16); // above the maximum: ignored
    EXPECT_EQ(os.mFactor, 2);
    EXPECT_EQ(os.Upsample(in, 1, 64), 128);
}

TEST(Oversampler, NewBlockSizeRebuildsAndStartsCleared)
{
    Oversampler os;
    os.Setup(2, 8, 48000.0, 64, 1, 1);
    Signal x(64, 0.1);
    const double* in[] = {x.data()};
    for (int b = 0; b < 40; ++b)
        os.Upsample(in, 1, 64);
    os.Setup(2, 8, 48000.0, 32, 1, 1);
    EXPECT_EQ(os.mBlockSize, 32);
    EXPECT_EQ(os.mFactor, 2);
    // Fresh: the full count at once, starting with the resamplers' delay, which holds
    // nothing of the earlier input.
    ASSERT_EQ(os.Upsample(in, 1, 32), 64);
    for (int t = 0; t < 64; ++t)
        EXPECT_EQ(os.mUpOutputs[0][t], 0.0) << t;
}

TEST(Oversampler, SetFactorSelectsAndClearsEverything)
{
    Oversampler os;
    os.Setup(4, 8, 44100.0, 32, 2, 1);
    Signal x(32, 0.1);
    const double* in[] = {x.data(), x.data()};
    for (int b = 0; b < 200; ++b)
        os.Upsample(in, 2, 32);
    ASSERT_EQ(os.Upsample(in, 2, 32), 128);

    os.SetFactor(1);
    EXPECT_EQ(os.mFactor, 1);
    EXPECT_EQ(os.mCurrentUpsamplers, os.mUpsamplers[0]);
    EXPECT_EQ(os.mCurrentDownsamplers, os.mDownsamplers[0]);
    EXPECT_EQ(os.CurrentLatency(), 0);
    os.SetFactor(4); // back: the 4x resamplers were cleared too and start over
    ASSERT_EQ(os.Upsample(in, 2, 32), 128);
    for (int i = 0; i < 2; ++i)
        for (int t = 0; t < 128; ++t)
            EXPECT_EQ(os.mUpOutputs[i][t], 0.0) << i << " " << t;

    os.SetFactor(3); // not a power of two: factor 1's resamplers
    EXPECT_EQ(os.mFactor, 3);
    EXPECT_EQ(os.mCurrentUpsamplers, os.mUpsamplers[0]);
    EXPECT_EQ(os.CurrentLatency(), 0);
    EXPECT_EQ(os.Upsample(in, 2, 32), 32);
}

TEST(Oversampler, LargerFactorsAreBuiltWhenFirstSelected)
{
    Oversampler os;
    os.Setup(2, 16, 48000.0, 32, 1, 1);
    EXPECT_EQ(os.mUpsamplers[4], nullptr);
    os.SetFactor(16);
    ASSERT_NE(os.mUpsamplers[4], nullptr);
    EXPECT_EQ(os.mCurrentUpsamplers, os.mUpsamplers[4]);
    Signal impulse(6000, 0.0);
    impulse[3000] = 1.0;
    const Signal y = RoundTrip(os, impulse, {32});
    EXPECT_EQ(static_cast<int>(PeakIndex(y)) - 3000, os.CurrentLatency());
}

TEST(Oversampler, FreeResamplersTwiceOrUnbuiltIsHarmless)
{
    Oversampler never;
    never.FreeResamplers();
    EXPECT_EQ(never.mUpOutputs, nullptr);

    Oversampler os;
    os.Setup(2, 8, 48000.0, 16, 2, 2);
    os.FreeResamplers();
    os.FreeResamplers();
    EXPECT_EQ(os.mInputStaging, nullptr);
    EXPECT_EQ(os.mCurrentUpsamplers, nullptr);
    EXPECT_EQ(os.mUpsamplers[1], nullptr);
    const double* in[] = {nullptr};
    EXPECT_EQ(os.Upsample(in, 1, 16), 0);
    EXPECT_EQ(os.Downsample(1, 32), 0);
    // The same settings build again after a free.
    os.Setup(2, 8, 48000.0, 16, 2, 2);
    EXPECT_NE(os.mCurrentUpsamplers, nullptr);
}

// The reported latency is where an impulse comes out of the up/down road, at every factor
// and rate, for the prepared block size and for shorter, irregular host blocks.
TEST(Oversampler, ImpulseComesOutAtReportedLatency)
{
    for (double rate : kRates) {
        for (int blockSize : {1, 37, 512}) {
            Oversampler os;
            os.Setup(2, 8, rate, blockSize, 1, 1);
            for (int factor : kFactors) {
                os.SetFactor(factor);
                const int latency = os.CurrentLatency();
                ASSERT_GT(latency, 0);
                const size_t at = static_cast<size_t>(latency) + 17; // the whole response fits after the start
                Signal impulse(at + static_cast<size_t>(latency) + 100, 0.0);
                impulse[at] = 1.0;
                std::vector<std::vector<int>> patterns = {{blockSize}};
                if (blockSize > 1)
                    patterns.push_back({blockSize, 1, blockSize / 2, 3});
                for (const std::vector<int>& pieces : patterns) {
                    Restart(os, factor); // cleared
                    const Signal y = RoundTrip(os, impulse, pieces);
                    EXPECT_EQ(PeakIndex(y), at + static_cast<size_t>(latency))
                        << rate << " Hz, " << factor << "x, block " << blockSize;
                    EXPECT_NEAR(y[at + static_cast<size_t>(latency) + 1], y[at + static_cast<size_t>(latency) - 1], 1e-9);
                }
            }
        }
    }
}

// A block longer than the prepared size is refused whole; entries still point at readable
// silence, and nothing is written past a buffer (checked by the sanitizer build).
TEST(Oversampler, OverlongBlocksAreRefused)
{
    Oversampler os;
    os.Setup(8, 8, 48000.0, 64, 2, 2);
    Signal x(1000, 0.5);
    const double* in[] = {x.data(), x.data()};
    EXPECT_EQ(os.Upsample(in, 2, 65), 0);
    EXPECT_EQ(os.Upsample(in, 2, -1), 0);
    EXPECT_GE(os.Upsample(in, 5, 64), 0); // more channels than built: only those built are read
    EXPECT_EQ(os.Upsample(in, 2, 65), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(os.mUpOutputs[i][0], 0.0);
    EXPECT_EQ(os.Downsample(2, 513), 0);
    EXPECT_EQ(os.Downsample(2, -8), 0);
    for (int j = 0; j < 2; ++j)
        EXPECT_EQ(os.mDownOutputs[j][0], 0.0);
}

// Channels that are not given (side-chain not connected) and null channels read silence of
// the full high-rate length.
TEST(Oversampler, MissingChannelsReadSilence)
{
    Oversampler os;
    os.Setup(2, 8, 48000.0, 32, 3, 2);
    Signal x(32, 0.5);
    const double* in[] = {x.data(), nullptr};
    int m = 0;
    for (int b = 0; b < 100; ++b)
        m = os.Upsample(in, 2, 32);
    ASSERT_EQ(m, 64);
    EXPECT_NE(os.mUpOutputs[0][10], 0.0);
    for (int i = 1; i < 3; ++i)
        for (int t = 0; t < m; ++t)
            ASSERT_EQ(os.mUpOutputs[i][t], 0.0);

    // Input 2 joins late: in step with the others, starting with its resampler's delay.
    const double* all[] = {x.data(), x.data(), x.data()};
    m = os.Upsample(all, 3, 32);
    EXPECT_EQ(m, 64);
    for (int t = 0; t < m; ++t)
        ASSERT_EQ(os.mUpOutputs[2][t], 0.0);
    m = os.Upsample(in, 2, 32);
    EXPECT_EQ(m, 64);
}

// Channels given but not read are not up-sampled and read silence; the others keep their
// count. Read again, a channel starts from silence in step with the rest (no start-up gap
// that would silence every channel, no replay of what it held before the gap), then carries
// its new input. Re-selecting the current factor between blocks (an OS Mode swap that lands
// on the same factor clears nothing) must not lose the purge.
TEST(Oversampler, UnreadChannelsSkipAndComeBackPurged)
{
    for (int variant = 0; variant < 3; ++variant) {
        const bool readAtFirst = variant != 1;
        Oversampler os;
        os.Setup(8, 8, 48000.0, 64, 4, 2);
        Signal main(64, 0.5), loud(64, 0.9), quiet(64, 0.0);
        const double* before[] = {main.data(), main.data(), loud.data(), loud.data()};
        const double* after[] = {main.data(), main.data(), quiet.data(), quiet.data()};
        int m = 0;
        for (int b = 0; b < 50; ++b)
            m = os.UpsampleStream(before, 4, 64, readAtFirst ? 4 : 2);
        ASSERT_EQ(m, 512);
        for (int b = 0; b < 20; ++b) {
            ASSERT_EQ(os.UpsampleStream(before, 4, 64, 2), 512);
            EXPECT_NE(os.mUpOutputs[0][100], 0.0);
            for (int i = 2; i < 4; ++i)
                for (int t = 0; t < 512; ++t)
                    ASSERT_EQ(os.mUpOutputs[i][t], 0.0);
        }
        if (variant == 2)
            os.SelectPreparedFactor(8);
        // Read again with silent input: exact silence, the full count from the first block.
        for (int b = 0; b < 20; ++b) {
            ASSERT_EQ(os.UpsampleStream(after, 4, 64, 4), 512) << b;
            EXPECT_NE(os.mUpOutputs[0][100], 0.0);
            for (int i = 2; i < 4; ++i)
                for (int t = 0; t < 512; ++t)
                    ASSERT_EQ(os.mUpOutputs[i][t], 0.0) << "block " << b << " channel " << i;
        }
        // And new input comes through.
        for (int b = 0; b < 20; ++b)
            ASSERT_EQ(os.UpsampleStream(before, 4, 64, 4), 512);
        EXPECT_NEAR(os.mUpOutputs[2][300], 0.9, 1e-3);
    }
}

TEST(Oversampler, SineLevelKeptWithinHundredthOfDb)
{
    for (double rate : {44100.0, 48000.0}) {
        Oversampler os;
        os.Setup(2, 8, rate, 512, 1, 1);
        const size_t n = 16384;
        const double cycles = std::round(1000.0 / rate * n) / n; // 1 kHz, on a bin
        for (int factor : kFactors) {
            Restart(os, factor);
            const size_t skip = SettledStart(os);
            const Signal y = RoundTrip(os, Sine(skip + n, cycles, 0.5), {512});
            const std::vector<double> db = SpectrumDb(y.data() + skip, n);
            const size_t bin = static_cast<size_t>(std::lround(cycles * n));
            EXPECT_NEAR(db[bin], 20.0 * std::log10(0.5), 0.01) << rate << " Hz " << factor << "x";
        }
    }
}

// A full-scale sine just below the host's Nyquist frequency (0.99 of it, on a bin): the
// up-sampled signal holds no image above the host's Nyquist frequency louder than -130 dB.
// (The stop band starts at the host's Nyquist frequency with 136 dB attenuation.)
TEST(Oversampler, UpsampledNearNyquistSineHasNoImages)
{
    for (double rate : kSpectralRates) {
        Oversampler os;
        os.Setup(2, 8, rate, 512, 1, 1);
        const size_t n = 8192;
        const double cycles = std::round(0.99 * 0.5 * n) / n;
        for (int factor : kFactors) {
            Restart(os, factor);
            const size_t skip = SettledBlockStart(os);
            const Signal x = Sine(skip + n, cycles);
            Signal high;
            for (size_t at = 0; at < x.size(); at += 512) {
                const double* in[] = {x.data() + at};
                const int m = os.Upsample(in, 1, 512);
                if (at >= skip)
                    high.insert(high.end(), os.mUpOutputs[0], os.mUpOutputs[0] + m);
            }
            const size_t hn = n * static_cast<size_t>(factor);
            ASSERT_GE(high.size(), hn);
            const std::vector<double> db = SpectrumDb(high.data(), hn);
            double worst = -400.0;
            for (size_t k = n / 2 + 1; k < db.size(); ++k) // above the host's Nyquist frequency
                worst = std::max(worst, db[k]);
            EXPECT_LT(worst, -130.0) << rate << " Hz " << factor << "x";
        }
    }
}

// Full-scale tones that the high-rate processing could create above the host's Nyquist
// frequency do not alias back above -130 dB.
TEST(Oversampler, DownsamplerRejectsContentAboveHostNyquist)
{
    for (double rate : kSpectralRates) {
        Oversampler os;
        os.Setup(2, 8, rate, 512, 1, 1);
        const size_t n = 4096;
        for (int factor : kFactors) {
            for (double nyquists : {1.01, 1.5, factor - 0.01}) {
                Restart(os, factor);
                const size_t hn = n * static_cast<size_t>(factor);
                const double cycles = std::round(nyquists * 0.5 * static_cast<double>(n)) / static_cast<double>(hn);
                const size_t skip = SettledBlockStart(os);
                const Signal high = Sine((skip + n) * static_cast<size_t>(factor), cycles);
                Signal low;
                const size_t m = 512 * static_cast<size_t>(factor);
                for (size_t at = 0; at < high.size(); at += m) {
                    std::copy(high.begin() + static_cast<std::ptrdiff_t>(at),
                              high.begin() + static_cast<std::ptrdiff_t>(at + m), os.mOutputStagingPtrs[0]);
                    const int d = os.Downsample(1, static_cast<int>(m));
                    if (at / static_cast<size_t>(factor) >= skip)
                        low.insert(low.end(), os.mDownOutputs[0], os.mDownOutputs[0] + d);
                }
                ASSERT_GE(low.size(), n);
                const std::vector<double> db = SpectrumDb(low.data(), n);
                EXPECT_LT(*std::max_element(db.begin(), db.end()), -130.0)
                    << rate << " Hz " << factor << "x, tone at " << nyquists << " x Nyquist";
            }
        }
    }
}

// The same near-Nyquist sine through the whole road: its image folds back onto the tone
// itself, so what can be seen is everything else the road adds (noise, glitches at block or
// burst edges); all of it stays below -130 dB.
TEST(Oversampler, RoundTripAddsNothingBesideTheTone)
{
    for (double rate : kSpectralRates) {
        Oversampler os;
        os.Setup(2, 8, rate, 512, 1, 1);
        const size_t n = 16384;
        const double cycles = std::round(0.99 * 0.5 * n) / n;
        const size_t bin = static_cast<size_t>(std::lround(cycles * n));
        for (int factor : kFactors) {
            Restart(os, factor);
            const size_t skip = SettledStart(os);
            const Signal y = RoundTrip(os, Sine(skip + n, cycles), {512, 37, 300});
            const std::vector<double> db = SpectrumDb(y.data() + skip, n);
            double worst = -400.0;
            for (size_t k = 0; k < db.size(); ++k)
                if (k + 8 < bin || k > bin + 8)
                    worst = std::max(worst, db[k]);
            EXPECT_LT(worst, -130.0) << rate << " Hz " << factor << "x";
        }
    }
}
