#pragma once

// The AVX forms of the biquad block runners, for sources compiled for AVX or a later
// instruction set: include it inside an unnamed namespace, after biquad_block_kernel.h.

struct AvxQuad {
    using Vec = __m256d;
    static constexpr int kLanes = 4;
    static Vec Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
    static Vec Splat(double x) { return _mm256_set1_pd(x); }
    static Vec Add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
    static Vec Sub(Vec a, Vec b) { return _mm256_sub_pd(a, b); }
    static Vec Mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
};

// Two sections of the left/right pair per AVX vector: section j in lanes 0 and 1 and
// section j + G in lanes 2 and 3, so G vectors carry a group of 2G sections.
struct FoldedGroup {
    static __m256d Lanes(double a, double b, double c, double d) { return _mm256_set_pd(d, c, b, a); }
};

// Keeps the lanes of old where a half had no frame to work on (lanes 0-1: lower section,
// 2-3: upper section).
inline __m256d KeepIdle(__m256d updated, __m256d old, bool lowerIdle, bool upperIdle)
{
    if (lowerIdle && upperIdle)
        return old;
    if (lowerIdle)
        return _mm256_blend_pd(updated, old, 0x3);
    if (upperIdle)
        return _mm256_blend_pd(updated, old, 0xC);
    return updated;
}

// Runs sections first .. first + 2G - 1 of banks a (left) and b (right) over n frames of
// interleaved pairs, in place. At iteration i, section k works on frame i - k; section G
// takes the output of section G - 1 from one iteration earlier.
template <int G>
void RunFoldedGroup(BiquadSection* a, BiquadSection* b, int first, double* frames, int n)
{
    const __m256d offset = _mm256_set1_pd(BiquadSection::kDenormalOffset);
    GroupCoefficients<AvxQuad> c[G];
    GroupState<AvxQuad> s[G];
#pragma GCC unroll 8
    for (int j = 0; j < G; ++j) {
        const BiquadSection& al = a[first + j];
        const BiquadSection& bl = b[first + j];
        const BiquadSection& au = a[first + j + G];
        const BiquadSection& bu = b[first + j + G];
        c[j] = {FoldedGroup::Lanes(al.b0n, bl.b0n, au.b0n, bu.b0n), FoldedGroup::Lanes(al.b1n, bl.b1n, au.b1n, bu.b1n),
                FoldedGroup::Lanes(al.b2n, bl.b2n, au.b2n, bu.b2n), FoldedGroup::Lanes(al.a1n, bl.a1n, au.a1n, bu.a1n),
                FoldedGroup::Lanes(al.a2n, bl.a2n, au.a2n, bu.a2n)};
        s[j] = {FoldedGroup::Lanes(al.x1, bl.x1, au.x1, bu.x1), FoldedGroup::Lanes(al.x2, bl.x2, au.x2, bu.x2),
                FoldedGroup::Lanes(al.y1, bl.y1, au.y1, bu.y1), FoldedGroup::Lanes(al.y2, bl.y2, au.y2, bu.y2)};
    }

    // Start and end of the skew: some sections have no frame to work on.
    auto partial = [&](int i) {
        const __m128d carried = _mm256_castpd256_pd128(s[G - 1].y1);
#pragma GCC unroll 8
        for (int j = G - 1; j >= 0; --j) {
            const int lowerFrame = i - j;
            const int upperFrame = i - j - G;
            const bool lowerIdle = lowerFrame < 0 || lowerFrame >= n;
            const bool upperIdle = upperFrame < 0 || upperFrame >= n;
            if (lowerIdle && upperIdle)
                continue;
            __m256d in;
            if (j > 0) {
                in = s[j - 1].y1;
            } else {
                const __m128d lower = lowerIdle ? _mm_setzero_pd() : _mm_loadu_pd(frames + 2 * lowerFrame);
                in = _mm256_insertf128_pd(_mm256_castpd128_pd256(lower), carried, 1);
            }
            const GroupState<AvxQuad> old = s[j];
            KernelStep<AvxQuad>(c[j], s[j], in, offset);
            s[j] = {KeepIdle(s[j].x1, old.x1, lowerIdle, upperIdle), KeepIdle(s[j].x2, old.x2, lowerIdle, upperIdle),
                    KeepIdle(s[j].y1, old.y1, lowerIdle, upperIdle), KeepIdle(s[j].y2, old.y2, lowerIdle, upperIdle)};
            if (j == G - 1 && !upperIdle)
                _mm_storeu_pd(frames + 2 * upperFrame, _mm256_extractf128_pd(s[j].y1, 1));
        }
    };

    const int end = n + 2 * G - 1;
    int i = 0;
    for (; i < 2 * G - 1 && i < end; ++i)
        partial(i);
    for (; i < n; ++i) { // every section busy
        const GroupCoefficients<AvxQuad>* k = Opaque<AvxQuad>(c);
        // Section G's input: section G - 1's output of the previous iteration.
        const __m128d carried = _mm256_castpd256_pd128(s[G - 1].y1);
#pragma GCC unroll 8
        for (int j = G - 1; j > 0; --j)
            KernelStep<AvxQuad>(k[j], s[j], s[j - 1].y1, offset);
        const __m256d in = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(frames + 2 * i)), carried, 1);
        KernelStep<AvxQuad>(k[0], s[0], in, offset);
        _mm_storeu_pd(frames + 2 * (i - (2 * G - 1)), _mm256_extractf128_pd(s[G - 1].y1, 1));
    }
    for (; i < end; ++i)
        partial(i);

#pragma GCC unroll 8
    for (int j = 0; j < G; ++j) {
        double lanes[4];
        BiquadSection* sections[] = {&a[first + j], &b[first + j], &a[first + j + G], &b[first + j + G]};
        auto scatter = [&](double BiquadSection::*field, __m256d v) {
            _mm256_storeu_pd(lanes, v);
            for (int l = 0; l < 4; ++l)
                sections[l]->*field = lanes[l];
        };
        scatter(&BiquadSection::x1, s[j].x1);
        scatter(&BiquadSection::x2, s[j].x2);
        scatter(&BiquadSection::y1, s[j].y1);
        scatter(&BiquadSection::y2, s[j].y2);
        scatter(&BiquadSection::lastInput, s[j].x1);
        scatter(&BiquadSection::lastOutput, s[j].y1);
    }
}

// Sections 0 .. last of a left/right pair, two sections per vector, at most G vectors
// (2G sections) at a time, in groups of near equal size.
template <int G>
void RunFoldedShortGroup(int size, BiquadSection* a, BiquadSection* b, int first, double* frames, int n)
{
    if constexpr (G > 0) {
        if (size == G)
            RunFoldedGroup<G>(a, b, first, frames, n);
        else
            RunFoldedShortGroup<G - 1>(size, a, b, first, frames, n);
    }
}

template <int G>
void RunFoldedBanks(BiquadSection* a, BiquadSection* b, int last, double* frames, int n)
{
    if (n <= 0)
        return;
    int first = 0;
    const int folded = (last + 1) / 2; // vectors of two sections
    for (int groups = (folded + G - 1) / G; groups > 0; --groups) {
        const int size = (folded - first / 2 + groups - 1) / groups;
        RunFoldedShortGroup<G>(size, a, b, first, frames, n);
        first += 2 * size;
    }
    if (first == last) { // an odd section left over
        BiquadSection* const banks[] = {a, b};
        RunGroup<Sse2Pair, 1>(banks, first, frames, n); // a section left over
    }
}
