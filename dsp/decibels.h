#pragma once

#include <cmath>

// Levels in dB, as the meters, graphs and compressor read them: 20 log10 |v| with a floor.

// 20 / ln 10: dB = ln(v) * kDbPerNeper, which costs one log instead of a log10.
constexpr double kDbPerNeper = 8.685889638065037;
// ln 10 / 20: the way back, gain = exp(dB * kNepersPerDb), one exp instead of a pow.
constexpr double kNepersPerDb = 0.11512925464970228;

// Magnitudes at or below this (-144 dB) count as silence.
constexpr double kSilentLevel = 6.309e-8;
constexpr double kSilentDb = -144.0;

// 20 log10 |v|, or kSilentDb for silence and for anything that is not a number.
inline double LevelDb(double v)
{
    const double a = std::fabs(v);
    if (!(a > kSilentLevel))
        return kSilentDb;
    return std::log(a) * kDbPerNeper;
}

// 10^(dB / 20): the linear gain (or level) of a value in dB.
inline double DbToGain(double db)
{
    return std::exp(db * kNepersPerDb);
}
