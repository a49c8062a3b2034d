#include "dsp/delay_line.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<double> Noise(int count, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(count));
    for (double& x : v) {
        x = u(g);
    }
    return v;
}

TEST(DelayLine, TargetStartsAtZero) {
    DelayLine line;
    EXPECT_EQ(line.target, 0);
    ASSERT_TRUE(line.Init(100, 10));
    EXPECT_EQ(line.target, 0);
    EXPECT_EQ(line.maxDelay, 100);
    EXPECT_EQ(line.tapToggle, 1);
    EXPECT_EQ(line.gainB, 1.0);
}

TEST(DelayLine, InitKeepsTheOwnersTargetInsideTheNewRing) {
    DelayLine line;
    line.Init(1000, 10);
    line.SetTarget(700);
    line.Init(1000, 10);
    EXPECT_EQ(line.target, 700);
    line.Init(500, 10);
    EXPECT_EQ(line.target, 500);
}

TEST(DelayLine, SetTargetLimitsToTheRing) {
    DelayLine line;
    line.Init(100, 10);
    line.SetTarget(250);
    EXPECT_EQ(line.target, 100);
    line.SetTarget(-5);
    EXPECT_EQ(line.target, 0);
}

// After the glide has settled, the output is the input delayed by whole samples.
TEST(DelayLine, SteadyTargetsDelayExactly) {
    struct Case {
        int capacity, n, target, delay;
    };
    const Case cases[] = {
        {1000, 200, 0, 1},      {1000, 200, 1, 1},     {1000, 200, 2, 2},
        {1000, 200, 7, 7},      {1000, 200, 480, 480}, {1000, 50, 480, 480},
        {1000, 200, 1000, 1000}, {1000, 200, 5000, 1000}, // written past the ring: held at capacity
        {64, 0, 33, 33},
    };
    for (const Case& c : cases) {
        DelayLine line;
        ASSERT_TRUE(line.Init(c.capacity, c.n));
        line.target = c.target;
        const int settle = 20 * c.n + 3 * c.capacity + 100;
        const int total = settle + 3 * c.capacity + 500;
        const std::vector<double> in = Noise(total, 11);
        std::vector<double> out(in.size());
        for (int k = 0; k < total; ++k) {
            out[static_cast<size_t>(k)] = line.Process(in[static_cast<size_t>(k)]);
        }
        int mismatches = 0;
        for (int k = settle; k < total; ++k) {
            const double want = in[static_cast<size_t>(k - c.delay)];
            const double got = out[static_cast<size_t>(k)];
            if (got != want) {
                ++mismatches;
                EXPECT_NEAR(got, want, 1e-15) << "target " << c.target << " sample " << k;
            }
        }
        EXPECT_EQ(mismatches, 0) << "target " << c.target << " n " << c.n;
    }
}

TEST(DelayLine, DelayOfOneChangesTapsEverySample) {
    DelayLine line;
    line.Init(100, 200);
    line.target = 1;
    int toggle = line.tapToggle;
    for (int k = 0; k < 10; ++k) {
        line.Process(k);
        EXPECT_NE(line.tapToggle, toggle) << k;
        toggle = line.tapToggle;
        EXPECT_EQ(line.period, 1);
        EXPECT_EQ(line.counter, 0);
        EXPECT_EQ(std::min(line.gainA, line.gainB), 0.0); // the one-sample crossfade is complete
        EXPECT_EQ(std::max(line.gainA, line.gainB), 1.0);
    }
}

// Rising from 1 towards 4800 with n = 9600, as after Init: with a ramp as input, the
// output shows the effective delay k - y[k]. It must rise without a jump, by at most the
// glide's largest rate (2 pi target / n samples per sample) plus one sample of truncation
// per tap change, never fall back, and end exactly on the target.
TEST(DelayLine, DelayRisesSmoothlyFromOne) {
    const int capacity = 144000, n = 9600, target = 4800;
    DelayLine line;
    ASSERT_TRUE(line.Init(capacity, n));
    int k = 0;
    for (; k <= capacity; ++k) { // target 0: delay 1, while the ring fills with the ramp
        const double y = line.Process(k);
        ASSERT_EQ(y, k > 0 ? k - 1.0 : 0.0);
    }
    ASSERT_EQ(line.smoothedDelay, 0.0); // the glide state of a fresh line
    line.SetTarget(target);
    const double maxRise = 2.0 * std::numbers::pi * target / n + 1.0;
    double previous = 1.0;
    double largestRise = 0.0;
    int largestTapGap = 0;
    for (const int end = k + 60000; k < end; ++k) {
        const double effective = k - line.Process(k);
        largestTapGap = std::max(largestTapGap, std::abs(line.delayA - line.delayB));
        ASSERT_GE(effective, previous - 1e-6) << k;
        ASSERT_LE(effective - previous, maxRise) << k;
        largestRise = std::max(largestRise, effective - previous);
        previous = effective;
    }
    EXPECT_EQ(previous, target);
    // Without the crossfade the output would jump by whole tap gaps.
    EXPECT_GT(largestTapGap, 100 * maxRise);
    EXPECT_GT(largestRise, 0.5);
}

// Arbitrary target changes, also in mid-glide and mid-crossfade: the two tap gains must
// always add up to one, so a constant signal passes unchanged.
TEST(DelayLine, CrossfadesKeepConstantSignalsConstant) {
    const int capacity = 20000;
    DelayLine line;
    ASSERT_TRUE(line.Init(capacity, 3000));
    for (int k = 0; k < capacity + 1; ++k) {
        line.Process(1.0);
    }
    std::mt19937 g(5);
    std::uniform_int_distribution<int> pick(0, capacity);
    for (int k = 0; k < 200000; ++k) {
        if (k % 777 == 0) {
            line.SetTarget(pick(g));
        }
        ASSERT_NEAR(line.Process(1.0), 1.0, 1e-12) << k;
    }
}

// A running line whose target jumps up and down: the output of a smooth signal changes per
// sample by no more than the signal itself does plus what a crossfade over at least the
// smaller delay allows, never by a jump between two distant samples.
TEST(DelayLine, ChangingTargetDoesNotClick) {
    const double rate = 48000.0, freq = 50.0;
    const int capacity = 3 * 48000, n = 9600;
    DelayLine line;
    ASSERT_TRUE(line.Init(capacity, n));
    line.SetTarget(480);
    const auto x = [&](int k) { return std::sin(2.0 * std::numbers::pi * freq * k / rate); };
    const double slope = 2.0 * std::numbers::pi * freq / rate;
    const double bound = slope + 2.0 / 100.0 + 1e-12; // smallest target below is 100
    double previous = 0.0;
    double largestStep = 0.0;
    int k = 0;
    for (; k < 48000; ++k) { // settle at 480
        previous = line.Process(x(k));
    }
    for (int target : {4800, 100, 3000, 2000, 20000, 100}) {
        line.SetTarget(target);
        for (int end = k + 96000; k < end; ++k) {
            const double y = line.Process(x(k));
            ASSERT_LE(std::abs(y - previous), bound) << "target " << target << " sample " << k;
            largestStep = std::max(largestStep, std::abs(y - previous));
            previous = y;
        }
        EXPECT_EQ(previous, x(k - 1 - target)) << target; // settled exactly
    }
    EXPECT_GT(largestStep, slope); // the crossfades were seen
}

TEST(DelayLine, ImpulseAfterInitIsNeitherEarlyNorAmplified) {
    DelayLine line;
    ASSERT_TRUE(line.Init(3 * 48000, 9600));
    line.SetTarget(4800);
    EXPECT_EQ(line.Process(1.0), 0.0);
    for (int k = 1; k < 20000; ++k) {
        const double y = line.Process(0.0);
        ASSERT_GE(y, 0.0) << k;
        ASSERT_LE(y, 1.0) << k;
    }
}

// A line that has heard nothing since Init starts at its target: from the first sample on the
// output is the input delayed by exactly the target (silence before it), on every road, and
// again after a second Init of a line that ran. Before, it glided up from one sample.
TEST(DelayLine, AFreshLineStartsAtItsTarget) {
    enum Road { kSample, kSeparate, kInPlace, kReadInPlace, kSpan, kPair };
    struct Case {
        const char* name;
        int capacity, smoothing, target, block;
        Road road;
    };
    const Case cases[] = {
        {"target 0: one sample", 1000, 200, 0, 64, kSeparate},
        {"target 1", 1000, 200, 1, 1, kSample},
        {"short, by sample", 1000, 200, 7, 1, kSample},
        {"4800 of 3 s, n 9600", 3 * 48000, 9600, 4800, 1, kSample},
        {"4800, blocks", 3 * 48000, 9600, 4800, 512, kSeparate},
        {"480, in place", 5000, 9600, 480, 64, kInPlace},
        {"480, read in place", 5000, 9600, 480, 512, kReadInPlace},
        {"480, made in its span", 5000, 9600, 480, 64, kSpan},
        {"480, a pair", 5000, 9600, 480, 100, kPair},
        {"the whole ring", 1000, 200, 1000, 37, kSeparate},
        {"past the ring", 1000, 200, 5000, 64, kInPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int delay = std::clamp(c.target, 1, c.capacity);
        for (int init = 0; init < 2; ++init) {
            DelayLine line, other;
            ASSERT_TRUE(line.Init(c.capacity, c.smoothing));
            ASSERT_TRUE(other.Init(c.capacity, c.smoothing));
            if (init == 1) { // a line that ran, initialised again
                line.SetTarget(c.target / 2 + 3);
                for (int i = 0; i < 1000; ++i)
                    line.Process(std::sin(0.1 * i));
                ASSERT_TRUE(line.Init(c.capacity, c.smoothing));
            }
            line.SetTarget(c.target);
            other.SetTarget(c.target);
            const int total = delay + 2 * c.smoothing + 3 * c.block + 100;
            const std::vector<double> in = Noise(total, 17);
            std::vector<double> io(static_cast<size_t>(c.block)), io2(static_cast<size_t>(c.block));
            for (int start = 0; start < total; start += c.block) {
                const int n = std::min(c.block, total - start);
                const double* x = in.data() + start;
                std::copy(x, x + n, io.begin());
                const double* got = io.data();
                switch (c.road) {
                case kSample:
                    for (int i = 0; i < n; ++i)
                        io[static_cast<size_t>(i)] = line.Process(x[i]);
                    break;
                case kSeparate: line.ProcessBlock(x, io.data(), n); break;
                case kInPlace: line.ProcessBlock(io.data(), io.data(), n); break;
                case kReadInPlace: got = line.ProcessBlockInPlace(io.data(), n); break;
                case kSpan:
                    if (double* span = line.InputSpan(n)) {
                        std::copy(x, x + n, span);
                        got = line.ProcessBlockInPlace(span, n);
                    } else {
                        // Only where the block or its delayed copy wraps round the ring.
                        EXPECT_NE(start, 0) << "a fresh line is at rest: its first block is made in its span";
                        got = line.ProcessBlockInPlace(io.data(), n);
                    }
                    break;
                case kPair:
                    std::copy(x, x + n, io2.begin());
                    DelayLine::ProcessPair<false>(line, other, x, io.data(), io2.data(), io2.data(), n);
                    for (int i = 0; i < n; ++i) {
                        const int k = start + i;
                        ASSERT_EQ(io2[static_cast<size_t>(i)], k >= delay ? in[static_cast<size_t>(k - delay)] : 0.0)
                            << "the pair's second line, sample " << k;
                    }
                    break;
                }
                for (int i = 0; i < n; ++i) {
                    const int k = start + i;
                    ASSERT_EQ(got[i], k >= delay ? in[static_cast<size_t>(k - delay)] : 0.0)
                        << "sample " << k << (init == 1 ? ", initialised again" : "");
                }
            }
        }
    }
}

// The glide stays for what changes while audio runs: a line that ran at no delay (as a
// stopped look-ahead's owner runs it) and one that restarted glide to a new target.
TEST(DelayLine, ATargetSetWhileRunningGlides) {
    for (const bool restarted : {false, true}) {
        DelayLine line;
        ASSERT_TRUE(line.Init(20000, 9600));
        for (int k = 0; k < 100; ++k)
            line.Process(k);
        if (restarted)
            line.Restart(99.0);
        line.SetTarget(4800);
        // A ramp shows the delay as k - y: it rises by a sample or two per sample, not at once.
        for (int k = 100; k < 110; ++k)
            EXPECT_LT(k - line.Process(k), 10.0) << (restarted ? "restarted, " : "") << "sample " << k;
    }
}

TEST(DelayLine, ProcessBeforeInitReturnsSilence) {
    DelayLine line;
    line.target = 10;
    EXPECT_EQ(line.Process(1.0), 0.0);
    EXPECT_EQ(line.Process(1.0), 0.0);
}

}  // namespace

// A line grown while it runs goes on exactly as one that had the room from the start, as long
// as the glide reads no further back than the history it kept: a tap taken j samples into a
// glide up by S reads S(1 - e^(-j/tau)) - j further back than the old target, at most
// S - tau (1 + ln(S/tau)) (tau = n / 2 pi = 318 here): 105 samples for the step of 650, within
// the 300 kept beyond the old target, wherever the taps change.
TEST(DelayLine, GrowingKeepsTheOutput)
{
    DelayLine big;
    DelayLine small;
    ASSERT_TRUE(big.Init(5000, 2000));
    ASSERT_TRUE(small.Init(300, 2000));
    big.SetTarget(50);
    small.SetTarget(50);
    uint32_t s = 3;
    for (int i = 0; i < 6000; ++i) {
        if (i == 2000 || i == 4000) {
            const int target = i == 2000 ? 250 : 900;
            ASSERT_TRUE(small.Grow(target + 300));
            EXPECT_EQ(small.capacity, target + 300);
            big.SetTarget(target);
            small.SetTarget(target);
        }
        s = s * 1664525u + 1013904223u;
        const double x = static_cast<double>(s >> 8) / 16777216.0 - 0.5;
        ASSERT_EQ(big.Process(x), small.Process(x)) << i;
    }
    EXPECT_TRUE(small.Grow(10)); // never shrinks
    EXPECT_EQ(small.capacity, 1200);
}

// A line started over holds the given value everywhere: its first outputs continue from it.
TEST(DelayLine, RestartHoldsTheGivenValue)
{
    DelayLine line;
    ASSERT_TRUE(line.Init(100, 20));
    line.SetTarget(30);
    for (int i = 0; i < 300; ++i)
        line.Process(1.0);
    line.Restart(0.25);
    for (int i = 0; i < 30; ++i)
        EXPECT_NEAR(line.Process(0.25), 0.25, 1e-15) << i;
}

// The crossfade gains stepped over a run give the plain clamped loop's bits: fades of many
// lengths (whose sums land just under, on or just over the bounds), starts near the bounds and
// at them, runs that end right at or just after a bound, one gain standing still.
TEST(DelayLine, GainStepsOverARunGiveThePlainLoopsBits)
{
    auto plain = [](double& a, double& b, double stepA, double stepB, int k) {
        for (int i = 0; i < k; ++i) {
            a = delay_line_detail::Clamp01(a + stepA);
            b = delay_line_detail::Clamp01(b + stepB);
        }
    };
    int checked = 0;
    for (int fade = 1; fade <= 2000; fade += fade < 100 ? 1 : 37) {
        const double step = 1.0 / fade;
        const double starts[][2] = {{0.0, 1.0}, {1.0, 0.0}, {0.3, 0.7}, {1.0 - step / 3, step / 3}, {0.5, 1.0}};
        const double steps[][2] = {{step, -step}, {-step, step}, {step, 0.0}, {0.0, -step}};
        for (const auto& start : starts)
            for (const auto& st : steps)
                for (const int k : {fade - 1, fade, fade + 1, fade + 2, 2 * fade, fade / 2 + 1, 7}) {
                    double a = start[0], b = start[1];
                    double wantA = a, wantB = b;
                    delay_line_detail::StepGains(a, b, st[0], st[1], k);
                    plain(wantA, wantB, st[0], st[1], k);
                    ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(wantA)) << fade << " " << k;
                    ASSERT_EQ(std::bit_cast<uint64_t>(b), std::bit_cast<uint64_t>(wantB)) << fade << " " << k;
                    ++checked;
                }
    }
    EXPECT_GT(checked, 10000);
}

// A restarted line fills its ring only as reads come near: whatever the glide, a target that
// jumps while the ring is still partly unfilled, the block length and the road, a restarted line
// reads what one whose every slot was set to the value reads, never what it held before.
TEST(DelayLine, ARestartedLineReadsOnlyTheValueUntilItWrites)
{
    struct Case {
        const char* name;
        int capacity, smoothing;
        int firstTarget, laterTarget, laterAt; // the target jumps after laterAt samples
        int block;
        enum Road { kInPlace, kSeparate, kReadInPlace, kUntilShortest } road;
        int growAt; // samples after the restart at which the ring grows by half (0: never)
    };
    const Case cases[] = {
        {"slow glide", 23040, 76800, 19200, 19200, 0, 4096, Case::kInPlace, 0},
        {"slow glide, read in place", 23040, 76800, 19200, 19200, 0, 512, Case::kReadInPlace, 0},
        {"fast glide", 5000, 200, 4000, 4000, 0, 64, Case::kInPlace, 0},
        {"short, then near the capacity", 3000, 3000, 20, 2990, 700, 100, Case::kSeparate, 0},
        {"short, then the capacity", 3000, 600, 20, 3000, 300, 37, Case::kInPlace, 0},
        {"blocks beyond the ring", 300, 50, 200, 280, 500, 1000, Case::kInPlace, 0},
        {"sample by sample", 2000, 2000, 1500, 100, 900, 1, Case::kInPlace, 0},
        {"grown while unfilled", 4000, 8000, 3000, 5000, 600, 128, Case::kInPlace, 500},
        {"drained", 4000, 2000, 3000, 0, 1000, 200, Case::kUntilShortest, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelayLine line, reference;
        ASSERT_TRUE(line.Init(c.capacity, c.smoothing));
        ASSERT_TRUE(reference.Init(c.capacity, c.smoothing));
        // A history of loud noise that must never come out again.
        const std::vector<double> old = Noise(3 * c.capacity, 5);
        line.SetTarget(c.capacity / 2);
        reference.SetTarget(c.capacity / 2);
        for (double x : old) {
            line.Process(100.0 * x);
            reference.Process(100.0 * x);
        }
        line.Restart(0.25);
        reference.Restart(0.25);
        std::fill(reference.allocation, reference.allocation + reference.capacity + 3, 0.25);
        const int total = 4 * c.capacity + 3 * c.block;
        const std::vector<double> in = Noise(total, 11);
        std::vector<double> io(static_cast<size_t>(c.block));
        for (int start = 0; start < total; start += c.block) {
            const int target = start < c.laterAt ? c.firstTarget : c.laterTarget;
            line.SetTarget(target);
            reference.SetTarget(target);
            if (c.growAt != 0 && start >= c.growAt && line.capacity == c.capacity) {
                ASSERT_TRUE(line.Grow(c.capacity * 3 / 2));
                ASSERT_TRUE(reference.Grow(c.capacity * 3 / 2));
            }
            int n = std::min(c.block, total - start);
            std::copy(in.begin() + start, in.begin() + start + n, io.begin());
            const double* got = io.data();
            switch (c.road) {
            case Case::kInPlace: line.ProcessBlock(io.data(), io.data(), n); break;
            case Case::kSeparate: line.ProcessBlock(in.data() + start, io.data(), n); break;
            case Case::kReadInPlace: got = line.ProcessBlockInPlace(io.data(), n); break;
            case Case::kUntilShortest: n = line.ProcessUntilShortest(io.data(), io.data(), n); break;
            }
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(got[i], reference.Process(in[static_cast<size_t>(start + i)])) << "sample " << start + i;
            if (n < std::min(c.block, total - start))
                break; // drained
        }
    }
}

namespace {

// A line run sample by sample and one run in blocks must give the same outputs, bit for bit,
// through settling, a long settled stretch and target changes after it (which read the taps'
// gains the block road owes).
struct BlockCase {
    const char* name;
    int capacity;
    int smoothing;
    std::vector<int> targets; // one per stretch
    int stretch;              // samples per target
    int block;
    enum Output { kSeparate, kInPlace, kReadInPlace, kNone } output;
};

void ExpectBlocksMatchSamples(const BlockCase& c) {
    DelayLine bySample;
    DelayLine byBlock;
    ASSERT_TRUE(bySample.Init(c.capacity, c.smoothing));
    ASSERT_TRUE(byBlock.Init(c.capacity, c.smoothing));
    const int total = c.stretch * static_cast<int>(c.targets.size());
    const std::vector<double> in = Noise(total, 7);
    std::vector<double> blockOut(static_cast<size_t>(c.block));
    int compared = 0;
    for (int start = 0; start < total; start += c.block) {
        const int n = std::min(c.block, total - start);
        const int t = c.targets[static_cast<size_t>(start / c.stretch)];
        bySample.SetTarget(t);
        byBlock.SetTarget(t);
        std::vector<double> expected(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            expected[static_cast<size_t>(i)] = bySample.Process(in[static_cast<size_t>(start + i)]);
        }
        const double* got = blockOut.data();
        switch (c.output) {
        case BlockCase::kSeparate:
            byBlock.ProcessBlock(in.data() + start, blockOut.data(), n);
            break;
        case BlockCase::kInPlace:
            std::copy(in.begin() + start, in.begin() + start + n, blockOut.begin());
            byBlock.ProcessBlock(blockOut.data(), blockOut.data(), n);
            break;
        case BlockCase::kReadInPlace:
            std::copy(in.begin() + start, in.begin() + start + n, blockOut.begin());
            got = byBlock.ProcessBlockInPlace(blockOut.data(), n);
            break;
        case BlockCase::kNone:
            byBlock.ProcessBlock(in.data() + start, nullptr, n);
            continue;
        }
        for (int i = 0; i < n; ++i, ++compared) {
            ASSERT_EQ(got[i], expected[static_cast<size_t>(i)])
                << c.name << ": sample " << start + i;
        }
    }
    if (c.output == BlockCase::kNone) {
        // Only the state went on: what both read from now on must still agree.
        for (int i = 0; i < 3 * c.capacity; ++i) {
            const double x = std::sin(0.01 * i);
            ASSERT_EQ(byBlock.Process(x), bySample.Process(x)) << c.name << ": after, sample " << i;
        }
    } else {
        EXPECT_GT(compared, 0);
    }
    // The block road owes its gain steps until the next sample-by-sample call pays them.
    EXPECT_EQ(byBlock.Process(0.5), bySample.Process(0.5)) << c.name;
    EXPECT_EQ(byBlock.gainA, bySample.gainA) << c.name;
    EXPECT_EQ(byBlock.gainB, bySample.gainB) << c.name;
    EXPECT_EQ(byBlock.smoothedDelay, bySample.smoothedDelay) << c.name;
    EXPECT_EQ(byBlock.writeIndex, bySample.writeIndex) << c.name;
}

} // namespace

TEST(DelayLine, BlocksGiveTheSamplesOutputsBitForBit) {
    const BlockCase cases[] = {
        // Look-ahead at 48 kHz: fade as long as the delay; settles, then changes twice.
        {"240 then 250 then 0", 9600, 9600, {240, 250, 0}, 60000, 64, BlockCase::kSeparate},
        {"in place", 9600, 9600, {240, 250, 0}, 60000, 64, BlockCase::kInPlace},
        {"read in place", 9600, 9600, {240, 250, 0}, 60000, 64, BlockCase::kReadInPlace},
        {"read in place, small ring", 720, 9600, {240, 250, 0}, 60000, 64, BlockCase::kReadInPlace},
        {"state only", 9600, 9600, {240, 250, 3}, 60000, 64, BlockCase::kNone},
        {"odd blocks", 5000, 800, {37, 1000, 999}, 9000, 77, BlockCase::kSeparate},
        // Delays shorter than a block: part of each block's output is its own input.
        {"short delays", 2000, 40, {5, 1, 12}, 3000, 256, BlockCase::kInPlace},
        {"short delays, separate", 2000, 40, {5, 1, 12}, 3000, 256, BlockCase::kSeparate},
        // Blocks longer than the ring: reads come before writes, in place sample by sample.
        {"blocks beyond the ring", 100, 30, {90, 100, 50}, 4000, 300, BlockCase::kSeparate},
        {"in place beyond the ring", 100, 30, {90, 100, 50}, 4000, 300, BlockCase::kInPlace},
        {"read in place, short delays", 2000, 40, {5, 1, 12}, 3000, 256, BlockCase::kReadInPlace},
        {"read in place beyond the ring", 100, 30, {90, 100, 50}, 4000, 300, BlockCase::kReadInPlace},
        {"one-sample blocks", 500, 100, {20, 400}, 3000, 1, BlockCase::kSeparate},
        // Glides faster than a sample per sample: a tap change at every period, each at a new delay.
        {"fast glides", 5000, 200, {4000, 0, 2500}, 3000, 128, BlockCase::kSeparate},
        {"fast glides, state only", 5000, 200, {4000, 0, 2500}, 3000, 128, BlockCase::kNone},
        // Crossfades shorter than the period (the gains rest at their bounds for a while), left
        // at many points of a run.
        {"short fades left mid-run", 3000, 100, {250, 251, 250, 251, 250, 251, 250, 251, 250, 251, 250, 251, 250},
         997, 37, BlockCase::kSeparate},
        // Runs longer than 4096 steps, paid block by block until they are remembered.
        {"long runs", 12000, 20000, {9000, 9100, 5000}, 70000, 512, BlockCase::kReadInPlace},
        {"long runs, short fades", 12000, 3000, {9000, 9100, 5000}, 50011, 333, BlockCase::kSeparate},
    };
    for (const BlockCase& c : cases) {
        ExpectBlocksMatchSamples(c);
    }
}

// ProcessBlockInPlace hands out the ring itself where a settled block lies there in one run and
// copies it into the caller's buffer where the block crosses the ring's end, and a block may be
// made in the ring itself where InputSpan offers it: all must read
// exactly what a plain delay gives, for delays shorter and longer than the block, and where the
// block and the delay just fit the ring (or do not, and the line reads sample by sample).
TEST(DelayLine, BlocksReadInPlaceAreThePlainDelayAcrossTheRingsEnd) {
    struct Case {
        int capacity, delay, block;
    };
    const Case cases[] = {
        {720, 240, 64}, {720, 240, 256}, {720, 240, 480}, {97, 5, 64},  {100, 30, 70},
        {100, 31, 70},  {50, 1, 13},     {64, 63, 1},     {300, 300, 7}, {1000, 333, 512},
    };
    for (const Case& c : cases) {
        DelayLine line;
        ASSERT_TRUE(line.Init(c.capacity, 0)); // no glide: a plain delay from the first sample
        line.SetTarget(c.delay);
        const int total = (20 * c.capacity / c.block + 3) * c.block; // whole blocks
        const std::vector<double> in = Noise(total, 11);
        std::vector<double> io(static_cast<size_t>(c.block));
        int fromRing = 0;
        int offers = 0;
        int madeInRing = 0;
        for (int start = 0; start < total; start += c.block) {
            const int n = std::min(c.block, total - start);
            // Every other span InputSpan offers is taken.
            double* span = line.InputSpan(n);
            offers += span != nullptr ? 1 : 0;
            double* block = span != nullptr && offers % 2 == 1 ? span : io.data();
            madeInRing += block != io.data() ? 1 : 0;
            std::copy(in.begin() + start, in.begin() + start + n, block);
            const double* out = line.ProcessBlockInPlace(block, n);
            fromRing += out != io.data() ? 1 : 0;
            for (int i = 0; i < n; ++i) {
                const int from = start + i - c.delay;
                const double plain = from >= 0 ? in[static_cast<size_t>(from)] : 0.0;
                ASSERT_EQ(out[i], plain) << c.capacity << "/" << c.delay << "/" << c.block << ": sample "
                                         << start + i;
            }
        }
        // Blocks that fit beside the delay come from the ring; others never do.
        if (c.block + c.delay <= c.capacity) {
            EXPECT_GT(fromRing, 0) << c.capacity << "/" << c.delay << "/" << c.block;
            EXPECT_GT(madeInRing, 0) << c.capacity << "/" << c.delay << "/" << c.block;
        } else {
            EXPECT_EQ(fromRing, 0) << c.capacity << "/" << c.delay << "/" << c.block;
            EXPECT_EQ(madeInRing, 0) << c.capacity << "/" << c.delay << "/" << c.block;
        }
    }
}

// Two lines that glide alike, stepped as a pair, give what each gives by itself, bit for bit:
// glides up and down, fast glides (a tap change every period), blocks longer than the ring, in
// place, without output, restarted lines, and the drain to the shortest delay. As the owners
// do, a block runs as a pair while the lines glide alike and each line by itself otherwise.
TEST(DelayLine, PairsGiveEachLinesOwnResultsBitForBit) {
    struct Case {
        const char* name;
        int capacity, smoothing;
        std::vector<int> targets; // one per stretch
        int stretch, block;
        enum Road { kSeparate, kInPlace, kNone, kUntilShortest } road;
        bool restart; // both lines restart (from their own last inputs) at the first stretch
    };
    const Case cases[] = {
        {"look-ahead up, then down", 9600, 9600, {240, 480, 120}, 20000, 64, Case::kSeparate, false},
        {"in place", 9600, 9600, {240, 480, 120}, 20000, 512, Case::kInPlace, false},
        {"state only", 9600, 9600, {240, 480, 3}, 20000, 64, Case::kNone, false},
        {"fast glides", 5000, 200, {4000, 0, 2500}, 3000, 128, Case::kInPlace, false},
        {"blocks beyond the ring", 100, 1000, {90, 100, 50}, 4000, 300, Case::kSeparate, false},
        {"odd blocks, restarted", 5000, 800, {37, 1000, 999}, 9000, 77, Case::kInPlace, true},
        {"drained", 4000, 2000, {3000, 0}, 5000, 200, Case::kUntilShortest, false},
        // Runs longer than 4096 steps once settled: paid block by block after a glide.
        {"long runs", 12000, 20000, {9000, 9100, 5000}, 70000, 512, Case::kSeparate, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelayLine pair[2], solo[2];
        for (DelayLine* line : {&pair[0], &pair[1], &solo[0], &solo[1]}) {
            ASSERT_TRUE(line->Init(c.capacity, c.smoothing));
        }
        const int total = c.stretch * static_cast<int>(c.targets.size());
        const std::vector<double> in[2] = {Noise(total, 7), Noise(total, 8)};
        if (c.restart) {
            for (int k = 0; k < 2; ++k) {
                pair[k].Restart(in[k][0]);
                solo[k].Restart(in[k][0]);
            }
        }
        std::vector<double> pairOut[2], soloOut[2];
        for (int k = 0; k < 2; ++k) {
            pairOut[k].resize(static_cast<size_t>(c.block));
            soloOut[k].resize(static_cast<size_t>(c.block));
        }
        int paired = 0;
        for (int start = 0; start < total; start += c.block) {
            const int t = c.targets[static_cast<size_t>(start / c.stretch)];
            for (int k = 0; k < 2; ++k) {
                pair[k].SetTarget(t);
                solo[k].SetTarget(t);
            }
            const int n = std::min(c.block, total - start);
            const double* src[2] = {in[0].data() + start, in[1].data() + start};
            const double* pairIn[2] = {src[0], src[1]};
            const double* soloIn[2] = {src[0], src[1]};
            double* pairTo[2] = {pairOut[0].data(), pairOut[1].data()};
            double* soloTo[2] = {soloOut[0].data(), soloOut[1].data()};
            if (c.road == Case::kInPlace) {
                for (int k = 0; k < 2; ++k) {
                    std::copy(src[k], src[k] + n, pairTo[k]);
                    std::copy(src[k], src[k] + n, soloTo[k]);
                    pairIn[k] = pairTo[k];
                    soloIn[k] = soloTo[k];
                }
            }
            if (c.road == Case::kNone) {
                pairTo[0] = pairTo[1] = soloTo[0] = soloTo[1] = nullptr;
            }
            const bool draining = c.road == Case::kUntilShortest && t == 0;
            int ran = n;
            if (pair[0].GlidesAlike(pair[1])) {
                ++paired;
                ran = draining ? DelayLine::ProcessPair<true>(pair[0], pair[1], pairIn[0], pairTo[0], pairIn[1], pairTo[1], n)
                               : DelayLine::ProcessPair<false>(pair[0], pair[1], pairIn[0], pairTo[0], pairIn[1], pairTo[1], n);
            } else {
                for (int k = 0; k < 2; ++k) {
                    if (draining) {
                        ran = pair[k].ProcessUntilShortest(pairIn[k], pairTo[k], n);
                    } else {
                        pair[k].ProcessBlock(pairIn[k], pairTo[k], n);
                    }
                }
            }
            int soloRan = n;
            for (int k = 0; k < 2; ++k) {
                if (draining) {
                    soloRan = solo[k].ProcessUntilShortest(soloIn[k], soloTo[k], n);
                } else {
                    solo[k].ProcessBlock(soloIn[k], soloTo[k], n);
                }
            }
            ASSERT_EQ(ran, soloRan) << "block at " << start;
            for (int k = 0; k < 2 && c.road != Case::kNone; ++k) {
                for (int i = 0; i < ran; ++i) {
                    ASSERT_EQ(pairTo[k][i], soloTo[k][i]) << "line " << k << ", sample " << start + i;
                }
            }
            if (ran < n) {
                break; // drained
            }
        }
        EXPECT_GT(paired, 0) << "the lines never glided as a pair";
        // The states went on alike: what each reads from now on agrees with its solo twin.
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < 2 * c.capacity; ++i) {
                const double x = std::sin(0.01 * i + k);
                ASSERT_EQ(pair[k].Process(x), solo[k].Process(x)) << "line " << k << ", after, sample " << i;
            }
            EXPECT_EQ(pair[k].gainA, solo[k].gainA);
            EXPECT_EQ(pair[k].smoothedDelay, solo[k].smoothedDelay);
        }
    }
}

// Only lines whose glide would take the same steps are paired: any difference in the state
// (but for what the rings hold) keeps them apart, and so does a line that has settled.
TEST(DelayLine, LinesGlideAlikeOnlyWithTheSameState) {
    struct Difference {
        const char* name;
        void (*apply)(DelayLine&);
    };
    const Difference differences[] = {
        {"none", [](DelayLine&) {}},
        {"target", [](DelayLine& l) { l.SetTarget(l.target + 1); }},
        {"glide", [](DelayLine& l) { l.smoothedDelay = std::nextafter(l.smoothedDelay, 0.0); }},
        {"write index", [](DelayLine& l) { l.writeIndex = (l.writeIndex + 1) % l.capacity; }},
        {"counter", [](DelayLine& l) { l.counter += 1; }},
        {"period", [](DelayLine& l) { l.period += 1; }},
        {"tap delay", [](DelayLine& l) { l.delayB += 1; }},
        {"tap toggle", [](DelayLine& l) { l.tapToggle = 1 - l.tapToggle; }},
        {"gain", [](DelayLine& l) { l.gainA = std::nextafter(l.gainA, 2.0); }},
        {"gain step", [](DelayLine& l) { l.stepB = -l.stepB; }},
    };
    // Two lines given the same steps and different audio; the target comes after their first
    // sample, so that they glide to it.
    auto runAlike = [](DelayLine& a, DelayLine& b, int capacity, int smoothing, int target, int samples) {
        ASSERT_TRUE(a.Init(capacity, smoothing));
        ASSERT_TRUE(b.Init(capacity, smoothing));
        for (int i = 0; i < samples; ++i) {
            if (i == 1) {
                a.SetTarget(target);
                b.SetTarget(target);
            }
            a.Process(std::sin(0.1 * i));
            b.Process(std::cos(0.3 * i));
        }
    };
    for (const Difference& d : differences) {
        DelayLine a, b;
        runAlike(a, b, 2000, 1000, 700, 300); // stopped in the middle of the glide
        d.apply(b);
        EXPECT_EQ(a.GlidesAlike(b), std::string(d.name) == "none") << d.name;
    }
    // Settled lines take each their own road.
    DelayLine a, b;
    runAlike(a, b, 500, 50, 40, 2000);
    EXPECT_FALSE(a.GlidesAlike(b));
}
