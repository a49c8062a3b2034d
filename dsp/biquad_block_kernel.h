#pragma once

// The section-group kernel of the biquad block runners, generic over the vector type that
// holds the lanes (one lane per bank). For the block runner sources only: include it
// inside an unnamed namespace, so that a source compiled for another instruction set
// keeps its own copy. It calls nothing outside itself for the same reason (the includer
// brings the intrinsics header).

// Two lanes in one 128-bit vector: the pair form of every runner (SSE2 in the baseline
// source, the same operations VEX-encoded in the AVX ones). None of the forms uses fused
// multiply-add, so each lane rounds exactly as Tick does.
struct Sse2Pair {
    using Vec = __m128d;
    static constexpr int kLanes = 2;
    static Vec Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, Vec v) { _mm_storeu_pd(p, v); }
    static Vec Splat(double x) { return _mm_set1_pd(x); }
    static Vec Add(Vec a, Vec b) { return _mm_add_pd(a, b); }
    static Vec Sub(Vec a, Vec b) { return _mm_sub_pd(a, b); }
    static Vec Mul(Vec a, Vec b) { return _mm_mul_pd(a, b); }
};

// One section of every bank, lane by lane.
template <class Ops>
struct GroupCoefficients {
    typename Ops::Vec b0, b1, b2, a1, a2;
};

template <class Ops>
struct GroupState {
    typename Ops::Vec x1, x2, y1, y2;
};

// Tick on every lane: the same operations in the same order.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::Vec KernelStep(const GroupCoefficients<Ops>& c, GroupState<Ops>& s,
                                                           typename Ops::Vec input, typename Ops::Vec offset)
{
    const typename Ops::Vec x = Ops::Add(input, offset);
    typename Ops::Vec y = Ops::Mul(c.b0, x);
    y = Ops::Add(y, Ops::Mul(c.b1, s.x1));
    y = Ops::Add(y, Ops::Mul(c.b2, s.x2));
    y = Ops::Sub(y, Ops::Mul(c.a1, s.y1));
    y = Ops::Sub(y, Ops::Mul(c.a2, s.y2));
    y = Ops::Add(y, offset);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// The coefficients behind a pointer the compiler cannot follow: it then reads them from
// memory at each use (loads are cheap) and keeps the registers for the recursions' state,
// whose trips through memory would lengthen every step.
template <class Ops>
[[gnu::always_inline]] inline const GroupCoefficients<Ops>* Opaque(const GroupCoefficients<Ops>* c)
{
    asm("" : "+r"(c));
    return c;
}

// Runs sections first .. first + G - 1 of every bank over n frames of Ops::kLanes
// interleaved samples, in place. At iteration i section j works on frame i - j: its input
// is what its predecessor produced one iteration earlier (read before the predecessor
// steps again), so the G recursions of one iteration are independent of each other.
template <class Ops, int G>
void RunGroup(BiquadSection* const* banks, int first, double* frames, int n)
{
    constexpr int kLanes = Ops::kLanes;
    const typename Ops::Vec offset = Ops::Splat(BiquadSection::kDenormalOffset);
    GroupCoefficients<Ops> c[G];
    GroupState<Ops> s[G];
    double lanes[kLanes];
#pragma GCC unroll 8
    for (int j = 0; j < G; ++j) {
        auto gather = [&](double BiquadSection::*field) {
            for (int l = 0; l < kLanes; ++l)
                lanes[l] = banks[l][first + j].*field;
            return Ops::Load(lanes);
        };
        c[j] = {gather(&BiquadSection::b0n), gather(&BiquadSection::b1n), gather(&BiquadSection::b2n),
                gather(&BiquadSection::a1n), gather(&BiquadSection::a2n)};
        s[j] = {gather(&BiquadSection::x1), gather(&BiquadSection::x2), gather(&BiquadSection::y1),
                gather(&BiquadSection::y2)};
    }

    // Start and end of the skew, where some sections have no frame to work on.
    auto partial = [&](int i) {
#pragma GCC unroll 8
        for (int j = G - 1; j >= 0; --j) {
            const int t = i - j;
            if (t < 0 || t >= n)
                continue;
            const typename Ops::Vec in = j == 0 ? Ops::Load(frames + kLanes * t) : s[j - 1].y1;
            const typename Ops::Vec y = KernelStep<Ops>(c[j], s[j], in, offset);
            if (j == G - 1)
                Ops::Store(frames + kLanes * t, y);
        }
    };

    int i = 0;
    for (; i < G - 1 && i < n + G - 1; ++i)
        partial(i);
    for (; i < n; ++i) { // every section busy
        const GroupCoefficients<Ops>* k = Opaque<Ops>(c);
#pragma GCC unroll 8
        for (int j = G - 1; j > 0; --j)
            KernelStep<Ops>(k[j], s[j], s[j - 1].y1, offset);
        KernelStep<Ops>(k[0], s[0], Ops::Load(frames + kLanes * i), offset);
        Ops::Store(frames + kLanes * (i - (G - 1)), s[G - 1].y1);
    }
    for (; i < n + G - 1; ++i)
        partial(i);

#pragma GCC unroll 8
    for (int j = 0; j < G; ++j) {
        auto scatter = [&](double BiquadSection::*field, typename Ops::Vec v) {
            Ops::Store(lanes, v);
            for (int l = 0; l < kLanes; ++l)
                banks[l][first + j].*field = lanes[l];
        };
        scatter(&BiquadSection::x1, s[j].x1);
        scatter(&BiquadSection::x2, s[j].x2);
        scatter(&BiquadSection::y1, s[j].y1);
        scatter(&BiquadSection::y2, s[j].y2);
        scatter(&BiquadSection::lastInput, s[j].x1);
        scatter(&BiquadSection::lastOutput, s[j].y1);
    }
}

// The last few sections, fewer than a group.
template <class Ops, int G>
void RunShortGroup(int sections, BiquadSection* const* banks, int first, double* frames, int n)
{
    if constexpr (G > 0) {
        if (sections == G)
            RunGroup<Ops, G>(banks, first, frames, n);
        else
            RunShortGroup<Ops, G - 1>(sections, banks, first, frames, n);
    }
}

// Sections 0 .. last of every bank, at most G at a time, in groups of near equal size (a
// short group alone would leave its recursions nothing to overlap with).
template <class Ops, int G>
void RunBanks(BiquadSection* const* banks, int last, double* frames, int n)
{
    if (n <= 0 || last < 0)
        return;
    int first = 0;
    for (int groups = (last + G) / G; groups > 0; --groups) {
        const int size = (last + 1 - first + groups - 1) / groups;
        RunShortGroup<Ops, G>(size, banks, first, frames, n);
        first += size;
    }
}
