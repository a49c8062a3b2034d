#pragma once

#include "dsp/biquad_pair_block.h"
#include "dsp/crossover_filter.h"
#include "dsp/slope_index.h"

#include <cstdint>

// Three-band Linkwitz-Riley splitter. The low band passes through an allpass made of the
// high crossover pair, so low + mid + high is an allpass version of the input.
struct MultibandSplitter {
    CrossoverFilter lowSplitHighPass;
    CrossoverFilter lowSplitLowPass;
    CrossoverFilter highSplitHighPass;
    CrossoverFilter highSplitLowPass;
    CrossoverFilter lowBandAllpassHighPass;
    CrossoverFilter lowBandAllpassLowPass;
    int32_t slope = 0; // SlopeIndex of the last split
    double lowBand = 0.0;
    double midBand = 0.0;
    double highBand = 0.0;

    // Clears state and coefficients of every section.
    void Reset()
    {
        lowSplitHighPass.Reset();
        lowSplitLowPass.Reset();
        highSplitHighPass.Reset();
        highSplitLowPass.Reset();
        lowBandAllpassHighPass.Reset();
        lowBandAllpassLowPass.Reset();
    }

    void Design(double lowCutHz, double highCutHz, SlopeIndex s, double sampleRate)
    {
        lowSplitLowPass.Design(FilterType::LowPass, lowCutHz, s, sampleRate);
        lowSplitHighPass.Design(FilterType::HighPass, lowCutHz, s, sampleRate);
        highSplitLowPass.Design(FilterType::LowPass, highCutHz, s, sampleRate);
        highSplitHighPass.Design(FilterType::HighPass, highCutHz, s, sampleRate);
        lowBandAllpassLowPass.Design(FilterType::LowPass, highCutHz, s, sampleRate);
        lowBandAllpassHighPass.Design(FilterType::HighPass, highCutHz, s, sampleRate);
    }

    // Sum of a crossover pair fed the same sample: an allpass.
    static double ProcessAllpass(CrossoverFilter& lowPass, CrossoverFilter& highPass, double x, SlopeIndex s)
    {
        return lowPass.Process(x, s) + highPass.Process(x, s);
    }

    // Splits one sample into lowBand, midBand and highBand.
    void Split(double x, SlopeIndex s)
    {
        slope = static_cast<int32_t>(s);
        lowBand = 0.0;
        midBand = 0.0;
        highBand = 0.0;
        lowBand = ProcessAllpass(lowBandAllpassLowPass, lowBandAllpassHighPass, lowSplitLowPass.Process(x, s), s);
        const double h = lowSplitHighPass.Process(x, s);
        midBand = highSplitLowPass.Process(h, s);
        highBand = highSplitHighPass.Process(h, s);
    }

    // Split on a left and a right splitter at once: the same arithmetic per splitter, with
    // independent filter chains run side by side.
    static void SplitPair(MultibandSplitter& l, MultibandSplitter& r, double xl, double xr, SlopeIndex s)
    {
        l.slope = r.slope = static_cast<int32_t>(s);
        double lowL = xl, lowR = xr, highL = xl, highR = xr;
        CrossoverFilter::ProcessFour(l.lowSplitLowPass, r.lowSplitLowPass, l.lowSplitHighPass, r.lowSplitHighPass, lowL,
                                     lowR, highL, highR, s);
        double apLowL = lowL, apLowR = lowR, apHighL = lowL, apHighR = lowR;
        CrossoverFilter::ProcessFour(l.lowBandAllpassLowPass, r.lowBandAllpassLowPass, l.lowBandAllpassHighPass,
                                     r.lowBandAllpassHighPass, apLowL, apLowR, apHighL, apHighR, s);
        double midL = highL, midR = highR, topL = highL, topR = highR;
        CrossoverFilter::ProcessFour(l.highSplitLowPass, r.highSplitLowPass, l.highSplitHighPass, r.highSplitHighPass,
                                     midL, midR, topL, topR, s);
        l.lowBand = apLowL + apHighL;
        r.lowBand = apLowR + apHighR;
        l.midBand = midL;
        r.midBand = midR;
        l.highBand = topL;
        r.highBand = topR;
    }

    // SplitPair on a block: the middle bands to midL/midR and, per channel, the sum of the
    // other two (low + high) to restL/restR, bit for bit as SplitPair gives them. The band
    // fields hold the last frame's bands afterwards, as after SplitPair. midL/midR may be
    // inL/inR.
    static void SplitPairBlock(MultibandSplitter& l, MultibandSplitter& r, const double* inL, const double* inR,
                               double* midL, double* midR, double* restL, double* restR, int frames, SlopeIndex s)
    {
        l.slope = r.slope = static_cast<int32_t>(s);
        const int32_t last = LastSectionOfSlope(static_cast<int32_t>(s));
        // Frames of four lanes: left and right of one crossover filter, then of its partner.
        alignas(32) double low[4 * kPairBlockFrames];  // low split (low-, high-pass), then the low band's allpass
        alignas(32) double high[4 * kPairBlockFrames]; // high split: low-pass (middle band), high-pass
        for (int start = 0; start < frames; start += kPairBlockFrames) {
            const int m = frames - start < kPairBlockFrames ? frames - start : kPairBlockFrames;
            for (int t = 0; t < m; ++t) {
                low[4 * t] = low[4 * t + 2] = inL[start + t];
                low[4 * t + 1] = low[4 * t + 3] = inR[start + t];
            }
            TickBankQuadBlock(l.lowSplitLowPass.sections, r.lowSplitLowPass.sections, l.lowSplitHighPass.sections,
                              r.lowSplitHighPass.sections, last, low, m);
            for (int t = 0; t < m; ++t) {
                high[4 * t] = high[4 * t + 2] = low[4 * t + 2];
                high[4 * t + 1] = high[4 * t + 3] = low[4 * t + 3];
                low[4 * t + 2] = low[4 * t];
                low[4 * t + 3] = low[4 * t + 1];
            }
            TickBankQuadBlock(l.lowBandAllpassLowPass.sections, r.lowBandAllpassLowPass.sections,
                              l.lowBandAllpassHighPass.sections, r.lowBandAllpassHighPass.sections, last, low, m);
            TickBankQuadBlock(l.highSplitLowPass.sections, r.highSplitLowPass.sections, l.highSplitHighPass.sections,
                              r.highSplitHighPass.sections, last, high, m);
            for (int t = 0; t < m; ++t) {
                const double lowL = low[4 * t] + low[4 * t + 2];
                const double lowR = low[4 * t + 1] + low[4 * t + 3];
                midL[start + t] = high[4 * t];
                midR[start + t] = high[4 * t + 1];
                restL[start + t] = lowL + high[4 * t + 2];
                restR[start + t] = lowR + high[4 * t + 3];
                if (start + t == frames - 1) {
                    l.lowBand = lowL;
                    r.lowBand = lowR;
                    l.midBand = high[4 * t];
                    r.midBand = high[4 * t + 1];
                    l.highBand = high[4 * t + 2];
                    r.highBand = high[4 * t + 3];
                }
            }
        }
    }
};
