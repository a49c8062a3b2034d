#pragma once

#include "dsp/biquad_section.h"
#include "dsp/cpu_features.h"

// Block runners for biquad banks side by side: each bank in a lane of a vector, frames
// interleaved (left, right, left, right ... for a pair). Frames the callers hand them at a
// time (their scratch buffers are this long).
inline constexpr int kPairBlockFrames = 256;

// Runs sections 0 .. last of bank a on the left lane and of bank b on the right lane of n
// interleaved frames, in place. Each lane's arithmetic is Tick's, in the same order, so
// the result is bit for bit that of ticking the banks sample by sample; the sections run a
// few at a time, skewed by one sample each, so that their recursions overlap.
// For banks of plain designs (the Linkwitz-Riley high- and low-passes), which Tick runs as
// Process would.
void TickBankPairBlock(BiquadSection* a, BiquadSection* b, int last, double* frames, int n);

// The forms TickBankPairBlock chooses from, all with the same output: AVX with AVX-512's
// registers (only where CpuHasAvx512()), AVX (only where CpuHasAvx(); two sections per vector)
// and baseline SSE2.
void TickBankPairBlockAvx512(BiquadSection* a, BiquadSection* b, int last, double* frames, int n);
void TickBankPairBlockAvx(BiquadSection* a, BiquadSection* b, int last, double* frames, int n);
void TickBankPairBlockSse2(BiquadSection* a, BiquadSection* b, int last, double* frames, int n);

// TickBankPairBlock on four banks, lanes 0 to 3 of frames of four interleaved samples: two
// left/right pairs at once, in one vector where the processor has AVX.
void TickBankQuadBlock(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                       double* frames, int n);

// The forms TickBankQuadBlock chooses from, as for the pair.
void TickBankQuadBlockAvx512(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                             double* frames, int n);
void TickBankQuadBlockAvx(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                          double* frames, int n);
void TickBankQuadBlockSse2(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                           double* frames, int n);

// Interleaves two channels into frames and back.
inline void InterleavePair(const double* left, const double* right, double* frames, int n)
{
    for (int t = 0; t < n; ++t) {
        frames[2 * t] = left[t];
        frames[2 * t + 1] = right[t];
    }
}

inline void DeinterleavePair(const double* frames, double* left, double* right, int n)
{
    for (int t = 0; t < n; ++t) {
        left[t] = frames[2 * t];
        right[t] = frames[2 * t + 1];
    }
}
