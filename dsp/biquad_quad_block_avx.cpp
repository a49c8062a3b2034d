// The AVX block runners. This file alone is compiled for AVX (-mavx, set in CMakeLists.txt; no
// FMA, so no multiply-add is fused and each lane rounds exactly as Tick does); its runners run
// only where the processor has AVX.
#include "dsp/biquad_pair_block.h"

#include <immintrin.h>

namespace {

#include "dsp/biquad_block_kernel.h"

#include "dsp/biquad_block_avx_kernel.h"

// Three sections (or three vectors of two) per group: their state fills the sixteen AVX
// registers; more would spill it to memory inside the recursion.
constexpr int kAvxGroup = 3;

} // namespace

void TickBankQuadBlockAvx(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                          double* frames, int n)
{
    BiquadSection* const banks[] = {a, b, c, d};
    RunBanks<AvxQuad, kAvxGroup>(banks, last, frames, n);
}

void TickBankPairBlockAvx(BiquadSection* a, BiquadSection* b, int last, double* frames, int n)
{
    RunFoldedBanks<kAvxGroup>(a, b, last, frames, n);
}
