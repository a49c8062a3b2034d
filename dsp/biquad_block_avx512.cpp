// The AVX block runners compiled for AVX-512 (F and VL, set in CMakeLists.txt) on 256-bit
// vectors: the same operations as the AVX forms, with thirty-two registers to hold the state of
// twice as many sections. No multiply-add is fused (-ffp-contract=off, for every file), so each
// lane rounds exactly as Tick does; its runners run only where the processor has AVX-512 F and VL.
#include "dsp/biquad_pair_block.h"

#include <immintrin.h>

namespace {

#include "dsp/biquad_block_kernel.h"

#include "dsp/biquad_block_avx_kernel.h"

constexpr int kAvx512Group = 6;

} // namespace

void TickBankQuadBlockAvx512(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                             double* frames, int n)
{
    BiquadSection* const banks[] = {a, b, c, d};
    RunBanks<AvxQuad, kAvx512Group>(banks, last, frames, n);
}

void TickBankPairBlockAvx512(BiquadSection* a, BiquadSection* b, int last, double* frames, int n)
{
    RunFoldedBanks<kAvx512Group>(a, b, last, frames, n);
}
