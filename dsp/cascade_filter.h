#pragma once

#include "dsp/biquad_pair_block.h"
#include "dsp/biquad_section.h"
#include "dsp/slope_index.h"

// Linkwitz-Riley high-pass or low-pass addressed by its last section n = 2s + 1;
// the detector filter.
struct CascadeFilter {
    BiquadSection sections[kLinkwitzRileySections];

    // Clears state and coefficients of all sections.
    void Reset()
    {
        for (BiquadSection& section : sections)
            section.Reset();
    }

    // type is FilterType::HighPass or FilterType::LowPass; the Qs are those of slope n / 2.
    void Design(FilterType type, double frequencyHz, int n, double sampleRate)
    {
        DesignLinkwitzRileySections(sections, type, frequencyHz, n / 2, sampleRate);
    }

    // Runs sections 0 .. n in order (at most all sixteen). Only plain high- and low-pass
    // designs run here, so each section is a Tick.
    double Process(double x, int n)
    {
        const int last = LastSection(n);
        for (int k = 0; k <= last; ++k)
            x = sections[k].Tick(x);
        return x;
    }

    // Process on a left and a right filter at once.
    static void ProcessPair(CascadeFilter& left, CascadeFilter& right, double& xl, double& xr, int n)
    {
        TickBanks(left.sections, right.sections, LastSection(n), xl, xr);
    }

    // ProcessPair on a block of frames, in place: the same results, bit for bit.
    static void ProcessPairBlock(CascadeFilter& left, CascadeFilter& right, double* xl, double* xr, int frames, int n)
    {
        alignas(16) double pairs[2 * kPairBlockFrames];
        const int last = LastSection(n);
        if (last < 0)
            return;
        for (int start = 0; start < frames; start += kPairBlockFrames) {
            const int m = frames - start < kPairBlockFrames ? frames - start : kPairBlockFrames;
            InterleavePair(xl + start, xr + start, pairs, m);
            TickBankPairBlock(left.sections, right.sections, last, pairs, m);
            DeinterleavePair(pairs, xl + start, xr + start, m);
        }
    }

    static int LastSection(int n) { return n < kLinkwitzRileySections ? n : kLinkwitzRileySections - 1; }
};
