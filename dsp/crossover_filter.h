#pragma once

#include "dsp/biquad_section.h"
#include "dsp/slope_index.h"

// Linkwitz-Riley high-pass or low-pass addressed by slope; element of the band splitter.
struct CrossoverFilter {
    BiquadSection sections[kLinkwitzRileySections];

    // Clears state and coefficients of all sections.
    void Reset()
    {
        for (BiquadSection& section : sections)
            section.Reset();
    }

    // type is FilterType::HighPass or FilterType::LowPass.
    void Design(FilterType type, double frequencyHz, SlopeIndex s, double sampleRate)
    {
        DesignLinkwitzRileySections(sections, type, frequencyHz, static_cast<int32_t>(s), sampleRate);
    }

    // Runs sections 0 .. 2s + 1 in order. Only plain high- and low-pass designs run here,
    // so each section is a Tick.
    double Process(double x, SlopeIndex s)
    {
        const int32_t last = LastSectionOfSlope(static_cast<int32_t>(s));
        for (int32_t k = 0; k <= last; ++k)
            x = sections[k].Tick(x);
        return x;
    }

    // Process on two filters at once (left and right, or a crossover pair fed one sample).
    static void ProcessPair(CrossoverFilter& a, CrossoverFilter& b, double& xa, double& xb, SlopeIndex s)
    {
        TickBanks(a.sections, b.sections, LastSectionOfSlope(static_cast<int32_t>(s)), xa, xb);
    }

    // Process on four filters at once.
    static void ProcessFour(CrossoverFilter& a, CrossoverFilter& b, CrossoverFilter& c, CrossoverFilter& d, double& xa,
                            double& xb, double& xc, double& xd, SlopeIndex s)
    {
        TickBanks(a.sections, b.sections, c.sections, d.sections, LastSectionOfSlope(static_cast<int32_t>(s)), xa, xb,
                  xc, xd);
    }
};
