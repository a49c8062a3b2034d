#include "dsp/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Conversion
{
    double src;
    double dst;
    double band;
};

// Up and down by 2, 4 and 8 at the oversampler's rates and bands.
const Conversion kConversions[] = {
    {44100.0, 88200.0, 3.0},  {44100.0, 352800.0, 3.0}, {88200.0, 44100.0, 3.0},  {352800.0, 44100.0, 3.0},
    {48000.0, 96000.0, 8.0},  {48000.0, 192000.0, 8.0}, {48000.0, 384000.0, 8.0}, {96000.0, 48000.0, 8.0},
    {192000.0, 48000.0, 8.0}, {384000.0, 48000.0, 8.0}, {96000.0, 768000.0, 8.0},  {768000.0, 96000.0, 8.0},
};

// Feeds `input` in pieces of the given lengths (repeated) and returns everything that came out.
std::vector<double> Feed(CDSPResampler24_44k& r, const std::vector<double>& input, const std::vector<int>& pieces)
{
    std::vector<double> out;
    size_t at = 0;
    for (size_t p = 0; at < input.size(); ++p) {
        const int n = static_cast<int>(std::min<size_t>(pieces[p % pieces.size()], input.size() - at));
        double* o = nullptr;
        const int count = r.process(input.data() + at, n, o);
        out.insert(out.end(), o, o + count);
        at += static_cast<size_t>(n);
    }
    return out;
}

std::vector<int> RandomPieces(int maxLength, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<int> pieces(997);
    for (int& p : pieces)
        p = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxLength));
    return pieces;
}

} // namespace

TEST(Resampler, EqualRatesPassInputThroughAtOnce)
{
    CDSPResampler24_44k r(48000.0, 48000.0, 64, 8.0);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.getLatency(), 0);
    std::vector<double> in(64);
    for (int i = 0; i < 64; ++i)
        in[static_cast<size_t>(i)] = std::sin(0.3 * i);
    double* out = nullptr;
    ASSERT_EQ(r.process(in.data(), 37, out), 37);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(out[i], in[static_cast<size_t>(i)]);
}

// From the first call after a clear, every call gives exactly its share of the input times the
// ratio: n * ratio for whole ratios.
TEST(Resampler, ExactShareEveryCallFromTheFirst)
{
    for (const Conversion& c : kConversions) {
        for (int maxIn : {1, 37, 512}) {
            const double ratio = c.dst / c.src;
            // A down-sampler is handed whole multiples of its factor by the oversampler, but
            // any length must keep the cumulative share.
            const int scaledMax = ratio < 1.0 ? static_cast<int>(maxIn / ratio) : maxIn;
            CDSPResampler24_44k r(c.src, c.dst, scaledMax, c.band);
            ASSERT_TRUE(r.isValid());
            ASSERT_GT(r.getLatency(), 0);
            const std::vector<int> pieces = maxIn == 1 ? std::vector<int>{scaledMax} : RandomPieces(scaledMax, 7);
            std::vector<double> in(static_cast<size_t>(scaledMax), 0.25);
            int64_t total = 0;
            for (int call = 0; call < 3000; ++call) {
                const int n = pieces[static_cast<size_t>(call) % pieces.size()];
                const int64_t before = static_cast<int64_t>(std::floor(static_cast<double>(total) * ratio));
                total += n;
                const int64_t after = static_cast<int64_t>(std::floor(static_cast<double>(total) * ratio));
                double* o = nullptr;
                const int count = r.process(in.data(), n, o);
                ASSERT_NE(o, nullptr);
                ASSERT_EQ(count, after - before) << c.src << "->" << c.dst << " maxIn " << maxIn << " call " << call;
                ASSERT_LE(count, r.getMaxOutLen());
            }
        }
    }
}

// A cleared resampler gives what one that ran on silence before gives: the fixed delay, then
// the input, with the start of its response (which a linear-phase filter gives ahead of the
// input) in place, to within the rounding of libsoxr's blocks, which fall elsewhere in the
// two. Before, the held-back start of the response was dropped: off by up to 0.12 after an
// impulse of 0.5 at the first sample.
TEST(Resampler, ClearedStartsAsOneThatRanOnSilence)
{
    for (const Conversion& c : kConversions) {
        const double ratio = c.dst / c.src;
        const int unit = ratio < 1.0 ? static_cast<int>(1.0 / ratio) : 1;
        const int maxIn = 256 * unit;
        std::vector<double> in(static_cast<size_t>(40 * maxIn));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (i == 0 ? 0.5 : 0.0) + 0.5 * std::sin(0.01 * static_cast<double>(i)) * std::min(1.0, i / 100.0);
        CDSPResampler24_44k fresh(c.src, c.dst, maxIn, c.band);
        CDSPResampler24_44k warmed(c.src, c.dst, maxIn, c.band);
        Feed(warmed, std::vector<double>(static_cast<size_t>(100 * maxIn), 0.0), {maxIn});
        const std::vector<double> a = Feed(fresh, in, {maxIn});
        const std::vector<double> b = Feed(warmed, in, {maxIn});
        ASSERT_EQ(a.size(), b.size());
        double worst = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, std::fabs(a[i] - b[i]));
        EXPECT_LT(worst, 1e-7) << c.src << "->" << c.dst;
    }
}

// The output stream does not depend on how the input is cut into calls: one-sample calls,
// full blocks and random lengths give the same samples at the same stream positions, so the
// delay is fixed and no burst of libsoxr ever runs the stream dry.
TEST(Resampler, OutputDoesNotDependOnCallLengths)
{
    for (const Conversion& c : kConversions) {
        const double ratio = c.dst / c.src;
        const int maxIn = ratio < 1.0 ? static_cast<int>(512 / ratio) : 512;
        std::vector<double> in(static_cast<size_t>(std::max(20000.0, 20000.0 / ratio)));
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        for (double& v : in)
            v = noise(rng);

        auto aligned = [&](const std::vector<int>& pieces) {
            CDSPResampler24_44k r(c.src, c.dst, maxIn, c.band);
            std::vector<double> out = Feed(r, in, pieces);
            // Put back the silence that the start-up withheld, so that index = stream position.
            const size_t owed = static_cast<size_t>(std::floor(static_cast<double>(in.size()) * ratio));
            std::vector<double> stream(owed - out.size(), 0.0);
            stream.insert(stream.end(), out.begin(), out.end());
            return stream;
        };
        const std::vector<double> reference = aligned({maxIn});
        const int unit = ratio < 1.0 ? static_cast<int>(1.0 / ratio) : 1;
        for (const std::vector<int>& pieces : {std::vector<int>{unit}, RandomPieces(maxIn, 11), std::vector<int>{37}}) {
            const std::vector<double> other = aligned(pieces);
            ASSERT_EQ(other.size(), reference.size());
            double worst = 0.0;
            for (size_t i = 0; i < other.size(); ++i)
                worst = std::max(worst, std::fabs(other[i] - reference[i]));
            EXPECT_LT(worst, 1e-12) << c.src << "->" << c.dst;
        }
    }
}

// Linear phase: an impulse comes out as a symmetric response centred exactly on the input
// position (scaled by the ratio) plus the reported delay.
TEST(Resampler, ImpulseCentredOnReportedDelay)
{
    for (const Conversion& c : kConversions) {
        const double ratio = c.dst / c.src;
        const int unit = ratio < 1.0 ? static_cast<int>(1.0 / ratio) : 1;
        const int maxIn = 256 * unit;
        CDSPResampler24_44k r(c.src, c.dst, maxIn, c.band);
        const int64_t at = 5000 * unit; // whole output position, well after the start
        std::vector<double> in(static_cast<size_t>(at + 30000 * unit), 0.0);
        in[static_cast<size_t>(at)] = 1.0;
        std::vector<double> out = Feed(r, in, {maxIn});
        const int64_t withheld = static_cast<int64_t>(std::floor(static_cast<double>(in.size()) * ratio)) -
                                 static_cast<int64_t>(out.size());
        const int64_t centre = static_cast<int64_t>(std::llround(static_cast<double>(at) * ratio)) + r.getLatency() - withheld;
        ASSERT_GT(centre, 64);
        ASSERT_LT(centre + 64, static_cast<int64_t>(out.size()));
        size_t peak = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::fabs(out[i]) > std::fabs(out[peak]))
                peak = i;
        EXPECT_EQ(static_cast<int64_t>(peak), centre) << c.src << "->" << c.dst;
        for (int d = 1; d < 64; ++d)
            EXPECT_NEAR(out[static_cast<size_t>(centre + d)], out[static_cast<size_t>(centre - d)], 1e-9);
        EXPECT_EQ(r.getInputLatency() * ratio, r.getLatency());
    }
}

TEST(Resampler, ClearGivesTheSameOutputAsNew)
{
    std::vector<double> in(6000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.01 * static_cast<double>(i));
    CDSPResampler24_44k fresh(44100.0, 176400.0, 128, 3.0);
    const std::vector<double> reference = Feed(fresh, in, {128});
    CDSPResampler24_44k used(44100.0, 176400.0, 128, 3.0);
    Feed(used, in, {100});
    used.clear();
    EXPECT_EQ(Feed(used, in, {128}), reference);
}

TEST(Resampler, LengthsOutsideTheRangeAreCut)
{
    CDSPResampler24_44k r(48000.0, 96000.0, 64, 8.0);
    std::vector<double> in(1000, 0.5);
    double* out = nullptr;
    int full = 0;
    for (int call = 0; call < 100; ++call) {
        const int count = r.process(in.data(), 1000, out); // only 64 are taken
        ASSERT_TRUE(count == 0 || count == 128) << count;
        full += count == 128;
    }
    EXPECT_GT(full, 80);
    EXPECT_EQ(r.process(in.data(), -5, out), 0);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(r.process(nullptr, 10, out), 0);
    EXPECT_NE(out, nullptr);
}

TEST(Resampler, UnusableRatesGiveNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double src : {0.0, -48000.0, nan, std::numeric_limits<double>::infinity()}) {
        CDSPResampler24_44k r(src, 96000.0, 64, 8.0);
        EXPECT_FALSE(r.isValid());
        std::vector<double> in(64, 1.0);
        double* out = nullptr;
        EXPECT_EQ(r.process(in.data(), 64, out), 0);
        EXPECT_NE(out, nullptr);
        r.clear();
    }
}

// A ratio that is not a whole number keeps the cumulative share and the level of a tone.
TEST(Resampler, FractionalRatioKeepsShareAndLevel)
{
    CDSPResampler24_44k r(44100.0, 48000.0, 147, 3.0);
    const double f = 1000.0;
    std::vector<double> in(44100);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(2.0 * M_PI * f * static_cast<double>(i) / 44100.0);
    std::vector<double> out;
    for (size_t at = 0; at < in.size(); at += 147) {
        double* o = nullptr;
        const int count = r.process(in.data() + at, 147, o);
        ASSERT_TRUE(count == 0 || count == 160) << count;
        out.insert(out.end(), o, o + count);
    }
    EXPECT_GT(out.size(), 40000u);
    double peak = 0.0;
    for (size_t i = out.size() / 2; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 1.0, 1e-3);
}

// A purge leaves nothing of the earlier input in the stream: loud noise, a purge, then
// silence must give exact zeros, and every call still gives its full share (also right after
// a clear, where the purge runs the stream past its start-up delay).
TEST(Resampler, PurgeDropsEarlierInputAndKeepsTheShare)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (const Conversion& c : kConversions) {
        const double ratio = c.dst / c.src;
        const int n = ratio < 1.0 ? static_cast<int>(64 / ratio) : 64;
        const int share = static_cast<int>(n * ratio);
        for (bool fresh : {false, true}) {
            CDSPResampler24_44k r(c.src, c.dst, n, c.band);
            ASSERT_TRUE(r.isValid());
            std::vector<double> loud(static_cast<size_t>(n));
            double* o = nullptr;
            for (int call = 0; !fresh && call < 400; ++call) {
                for (double& v : loud)
                    v = noise(rng);
                r.process(loud.data(), n, o);
            }
            r.purge();
            const std::vector<double> silence(static_cast<size_t>(n), 0.0);
            for (int call = 0; call < 400; ++call) {
                ASSERT_EQ(r.process(silence.data(), n, o), share) << c.src << "->" << c.dst << " call " << call;
                for (int i = 0; i < share; ++i)
                    ASSERT_EQ(o[i], 0.0) << c.src << "->" << c.dst << " call " << call << " sample " << i;
            }
        }
    }
}
