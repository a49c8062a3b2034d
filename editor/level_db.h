#pragma once

#include <cmath>

// Level in dB as the editor shows it: 20 log10 |v|, or -144 for magnitudes of 6.309e-8
// and less (and for anything that is not a number).
inline double LevelDb(double v)
{
    const double a = std::fabs(v);
    if (!(a > 6.309e-8))
        return -144.0;
    return std::log(a) * 8.685889638065037;
}
