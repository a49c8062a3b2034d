#pragma once

#include <cstdint>

// Designs BiquadSection::Design knows. The plug-in itself runs only HighPass and LowPass.
enum class FilterType : int32_t {
    Peak = 0,
    HighPass = 1,
    LowPass = 2,
    HighShelf = 3,
    LowShelf = 4,
    BandPassSkirt = 5,
    BandPass = 6,
    Notch = 7,
    AllPass = 8,
    PeakNyquist = 9,
    BandPassNyquist = 10,
    NotchNyquist = 11,
    LowPassOversampled = 12,
    HighPass1 = 13,
    LowPass1 = 14,
    LowPass1Oversampled = 15,
    Unity = 16,
    PeakMatched = 17,
    HighPassMatched = 18,
    LowPassMatched = 19,
    BandPassMatched = 20,
    Gain = 21,
};

// One second-order section in direct form I. A default-constructed section is reset.
struct BiquadSection {
    // Offset added to input and output each step so silent passages never reach
    // subnormal numbers.
    static constexpr double kDenormalOffset = 1e-24;

    // Design frequencies are limited to this fraction of the sample rate: at and above
    // Nyquist the sections would turn unstable.
    static constexpr double kMaxFrequencyRatio = 0.49;

    double x1 = 0.0;        // previous input, offset included
    double x2 = 0.0;
    double lastInput = 0.0; // latest input, offset included
    double y1 = 0.0;
    double y2 = 0.0;
    double lastOutput = 0.0;

    // Coefficients as designed, then divided by a0 (only a1n..b2n are used when running).
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double a0n = 0.0, a1n = 0.0, a2n = 0.0, b0n = 0.0, b1n = 0.0, b2n = 0.0;

    FilterType type = FilterType::Peak;

    // Clears history, coefficients and type.
    void Reset();

    // Computes and normalises the coefficients; the history is kept so a running
    // section can be redesigned without a click.
    void Design(FilterType filterType, double frequencyHz, double gainDb, double q, double sampleRate);

    double Tick(double input)
    {
        const double x = input + kDenormalOffset;
        const double y = ((((b0n * x + b1n * x1) + b2n * x2) - a1n * y1) - a2n * y2) + kDenormalOffset;
        x2 = x1;
        x1 = x;
        lastInput = x;
        y2 = y1;
        y1 = y;
        lastOutput = y;
        return y;
    }

    double Process(double input)
    {
        switch (type) {
        case FilterType::LowPassOversampled: {
            // Runs at twice the rate with a zero after each sample; 2x restores the gain.
            const double y = Tick(input);
            Tick(0.0);
            return 2.0 * y;
        }
        case FilterType::LowPass1Oversampled:
            Tick(input);
            return Tick(input);
        default:
            return Tick(input);
        }
    }
};

// Runs sections 0 .. last of two banks (left and right) side by side. Each bank's arithmetic
// is that of Tick, in the same order; the two independent chains only overlap in time.
// For banks of plain designs (the Linkwitz-Riley high- and low-passes), which Tick runs as
// Process would.
inline void TickBanks(BiquadSection* a, BiquadSection* b, int last, double& xa, double& xb)
{
    double u = xa;
    double v = xb;
    for (int k = 0; k <= last; ++k) {
        u = a[k].Tick(u);
        v = b[k].Tick(v);
    }
    xa = u;
    xb = v;
}

// TickBanks on four banks at once: more independent chains for the processor to overlap.
inline void TickBanks(BiquadSection* a, BiquadSection* b, BiquadSection* c, BiquadSection* d, int last, double& xa,
                      double& xb, double& xc, double& xd)
{
    double u = xa;
    double v = xb;
    double w = xc;
    double z = xd;
    for (int k = 0; k <= last; ++k) {
        u = a[k].Tick(u);
        v = b[k].Tick(v);
        w = c[k].Tick(w);
        z = d[k].Tick(z);
    }
    xa = u;
    xb = v;
    xc = w;
    xd = z;
}
