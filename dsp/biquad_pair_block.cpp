/*
 * Picks, at each call, the AVX-512, AVX or SSE2 form of the pair and quad runners from the
 * processor's features, testing AVX-512 first; the SSE2 forms put the banks in an array indexed by
 * lane and pass it, with a vector type and a group size, to RunBanks.
 */
#include "dsp/biquad_pair_block.h"

#include <emmintrin.h>

namespace {

#include "dsp/biquad_block_kernel.h"

// Four lanes in two SSE2 vectors, for processors without AVX.
struct Sse2Quad {
    // lo carries lanes 0 and 1, hi lanes 2 and 3; each operation works on the two halves apart, so
    // each lane still rounds as Tick does.
    struct Vec {
        __m128d lo, hi;
    };
    static constexpr int kLanes = 4;
    static Vec Load(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
    static void Store(double* p, Vec v)
    {
        _mm_storeu_pd(p, v.lo);
        _mm_storeu_pd(p + 2, v.hi);
    }
    static Vec Splat(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
    static Vec Add(Vec a, Vec b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
    static Vec Sub(Vec a, Vec b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
    static Vec Mul(Vec a, Vec b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
};

// Sections per group: enough recursions to overlap while their state stays in registers.
constexpr int kPairGroup = 3;
// Each Sse2Quad value is two vectors, so two sections hold 16 state vectors, against 12 for a pair
// group of three.
constexpr int kQuadGroup = 2;

} // namespace

void TickBankPairBlock(BiquadSection* a, BiquadSection* b, int last, double* frames, int n)
{
    if (CpuHasAvx512())
        TickBankPairBlockAvx512(a, b, last, frames, n);
    else if (CpuHasAvx())
        TickBankPairBlockAvx(a, b, last, frames, n);
    else
        TickBankPairBlockSse2(a, b, last, frames, n);
}

void TickBankPairBlockSse2(BiquadSection* a, BiquadSection* b, int last, double* frames, int n)
{
    // The array order sets the lane: a reads and writes the even slots of frames, b the odd ones.
    BiquadSection* const banks[] = {a, b};
    RunBanks<Sse2Pair, kPairGroup>(banks, last, frames, n);
}

void TickBankQuadBlock(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                       double* frames, int n)
{
    if (CpuHasAvx512())
        TickBankQuadBlockAvx512(a, b, c, d, last, frames, n);
    else if (CpuHasAvx())
        TickBankQuadBlockAvx(a, b, c, d, last, frames, n);
    else
        TickBankQuadBlockSse2(a, b, c, d, last, frames, n);
}

void TickBankQuadBlockSse2(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                           double* frames, int n)
{
    BiquadSection* const banks[] = {a, b, c, d};
    RunBanks<Sse2Quad, kQuadGroup>(banks, last, frames, n);
}
