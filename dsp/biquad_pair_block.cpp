#include "dsp/biquad_pair_block.h"

#include <emmintrin.h>

namespace {

// One section of the left and the right bank, lane 0 and lane 1.
struct PairCoefficients {
    __m128d b0, b1, b2, a1, a2;
};

struct PairState {
    __m128d x1, x2, y1, y2;
};

inline __m128d Lanes(double left, double right) { return _mm_set_pd(right, left); }

// Tick on both lanes: the same operations in the same order (no contraction into fused
// multiply-adds is possible on baseline x86-64).
[[gnu::always_inline]] inline __m128d Step(const PairCoefficients& c, PairState& s, __m128d input, __m128d offset)
{
    const __m128d x = _mm_add_pd(input, offset);
    __m128d y = _mm_mul_pd(c.b0, x);
    y = _mm_add_pd(y, _mm_mul_pd(c.b1, s.x1));
    y = _mm_add_pd(y, _mm_mul_pd(c.b2, s.x2));
    y = _mm_sub_pd(y, _mm_mul_pd(c.a1, s.y1));
    y = _mm_sub_pd(y, _mm_mul_pd(c.a2, s.y2));
    y = _mm_add_pd(y, offset);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// Runs G consecutive sections over the frames. At iteration i section j works on frame
// i - j: its input is the output its predecessor produced one iteration earlier (read
// before the predecessor steps again), so the G recursions in one iteration are
// independent of each other.
template <int G>
void RunGroup(BiquadSection* a, BiquadSection* b, double* frames, int n)
{
    const __m128d offset = _mm_set1_pd(BiquadSection::kDenormalOffset);
    PairCoefficients c[G];
    PairState s[G];
#pragma GCC unroll 8
    for (int j = 0; j < G; ++j) {
        c[j] = {Lanes(a[j].b0n, b[j].b0n), Lanes(a[j].b1n, b[j].b1n), Lanes(a[j].b2n, b[j].b2n),
                Lanes(a[j].a1n, b[j].a1n), Lanes(a[j].a2n, b[j].a2n)};
        s[j] = {Lanes(a[j].x1, b[j].x1), Lanes(a[j].x2, b[j].x2), Lanes(a[j].y1, b[j].y1), Lanes(a[j].y2, b[j].y2)};
    }

    // Start and end of the skew, where some sections have no frame to work on.
    auto partial = [&](int i) {
#pragma GCC unroll 8
        for (int j = G - 1; j >= 0; --j) {
            const int t = i - j;
            if (t < 0 || t >= n)
                continue;
            const __m128d in = j == 0 ? _mm_loadu_pd(frames + 2 * t) : s[j - 1].y1;
            const __m128d y = Step(c[j], s[j], in, offset);
            if (j == G - 1)
                _mm_storeu_pd(frames + 2 * t, y);
        }
    };

    const int fullEnd = n; // iterations G - 1 .. n - 1 have every section busy
    int i = 0;
    for (; i < G - 1 && i < n + G - 1; ++i)
        partial(i);
    for (; i < fullEnd; ++i) {
#pragma GCC unroll 8
        for (int j = G - 1; j > 0; --j)
            Step(c[j], s[j], s[j - 1].y1, offset);
        Step(c[0], s[0], _mm_loadu_pd(frames + 2 * i), offset);
        _mm_storeu_pd(frames + 2 * (i - (G - 1)), s[G - 1].y1);
    }
    for (; i < n + G - 1; ++i)
        partial(i);

#pragma GCC unroll 8
    for (int j = 0; j < G; ++j) {
        _mm_storel_pd(&a[j].x1, s[j].x1);
        _mm_storeh_pd(&b[j].x1, s[j].x1);
        _mm_storel_pd(&a[j].x2, s[j].x2);
        _mm_storeh_pd(&b[j].x2, s[j].x2);
        _mm_storel_pd(&a[j].y1, s[j].y1);
        _mm_storeh_pd(&b[j].y1, s[j].y1);
        _mm_storel_pd(&a[j].y2, s[j].y2);
        _mm_storeh_pd(&b[j].y2, s[j].y2);
        a[j].lastInput = a[j].x1;
        b[j].lastInput = b[j].x1;
        a[j].lastOutput = a[j].y1;
        b[j].lastOutput = b[j].y1;
    }
}

} // namespace

// Sections run together; four keep every recursion's state in registers.
#ifndef MORVANE2_PAIR_GROUP
#define MORVANE2_PAIR_GROUP 4
#endif
constexpr int kSectionsPerGroup = MORVANE2_PAIR_GROUP;

namespace {

// The last few sections, fewer than a group.
template <int G>
void RunShortGroup(int sections, BiquadSection* a, BiquadSection* b, double* frames, int n)
{
    if constexpr (G > 0) {
        if (sections == G)
            RunGroup<G>(a, b, frames, n);
        else
            RunShortGroup<G - 1>(sections, a, b, frames, n);
    }
}

} // namespace

void TickBankPairBlock(BiquadSection* a, BiquadSection* b, int last, double* frames, int n)
{
    if (n <= 0)
        return;
    int first = 0;
    for (; first + kSectionsPerGroup - 1 <= last; first += kSectionsPerGroup)
        RunGroup<kSectionsPerGroup>(a + first, b + first, frames, n);
    RunShortGroup<kSectionsPerGroup - 1>(last + 1 - first, a + first, b + first, frames, n);
}
