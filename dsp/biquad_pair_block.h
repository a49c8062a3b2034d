#pragma once

#include "dsp/biquad_section.h"

// Frames of a left/right pair, interleaved (left, right, left, right ...), the layout the
// block runners below keep both lanes of one vector in.
inline constexpr int kPairBlockFrames = 128;

// Runs sections 0 .. last of bank a on the left lane and of bank b on the right lane of n
// interleaved frames, in place. Each lane's arithmetic is Tick's, in the same order, so
// the result is bit for bit that of ticking the banks sample by sample; the sections run a
// few at a time, skewed by one sample each, so that their recursions overlap.
// For banks of plain designs (the Linkwitz-Riley high- and low-passes), which Tick runs as
// Process would.
void TickBankPairBlock(BiquadSection* a, BiquadSection* b, int last, double* frames, int n);

// The two forms TickBankPairBlock chooses from: AVX (only where HasAvx(); two sections per
// vector) and baseline.
void TickBankPairBlockAvx(BiquadSection* a, BiquadSection* b, int last, double* frames, int n);
void TickBankPairBlockSse2(BiquadSection* a, BiquadSection* b, int last, double* frames, int n);
// The AVX forms with AVX-512's registers, chosen first (only where HasAvx512()).
void TickBankPairBlockAvx512(BiquadSection* a, BiquadSection* b, int last, double* frames, int n);

// TickBankPairBlock on four banks, lanes 0 to 3 of frames of four interleaved samples: two
// left/right pairs at once, in one AVX vector where the processor has AVX.
void TickBankQuadBlock(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                       double* frames, int n);

// The two forms TickBankQuadBlock chooses from: AVX (only where HasAvx()) and baseline.
void TickBankQuadBlockAvx(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                          double* frames, int n);
void TickBankQuadBlockSse2(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                           double* frames, int n);
void TickBankQuadBlockAvx512(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last,
                             double* frames, int n);

// Whether the processor (and the system) run AVX instructions.
bool HasAvx();
// Whether they run AVX-512 F and VL instructions.
bool HasAvx512();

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
