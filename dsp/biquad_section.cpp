/*
 * Turns a filter type, frequency, gain and Q into direct-form-I coefficients for BiquadSection,
 * then divides them by a0 for Tick. Design clamps the frequency, then writes closed-form
 * coefficients or calls a helper: NyquistMatchedEq for the Nyquist types, MatchedPeak or
 * MatchedSecondOrder for the matched ones, both placing their poles with MatchedPoles. Helpers
 * return sets either unnormalised or with a0 = 1, and the final division serves both. Design keeps
 * the history fields; Reset clears them.
 */
#include "dsp/biquad_section.h"

#include "dsp/bandwidth_correction_table.h"
#include "dsp/decibels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

struct Coefficients {
    double b0, b1, b2, a0, a1, a2;
};

// Second-order equaliser with prescribed Nyquist-frequency gain (Orfanidis, JAES 1997):
// DC gain g0, centre gain g, gain gb at the band edges, bandwidth dw (rad/sample); the
// Nyquist gain follows the analog prototype. Returned with a0 = 1 + W2 + A (unnormalised).
Coefficients NyquistMatchedEq(double g0, double g, double gb, double w0, double dw)
{
    // Differences of squared gains are taken as magnitudes, so the same formulas serve a boost (g
    // above g0) and a cut or notch (g below g0).
    const double f = std::fabs(g * g - gb * gb);
    const double g00 = std::fabs(g * g - g0 * g0);
    const double f00 = std::fabs(gb * gb - g0 * g0);

    const double warp = (w0 * w0 - kPi * kPi) * (w0 * w0 - kPi * kPi);
    const double spread = f00 * kPi * kPi * dw * dw / f;
    // g1, the Nyquist gain, weights g0 by warp and g by spread; warp vanishes as w0 nears pi,
    // pulling g1 to g.
    const double g1 = std::sqrt((g0 * g0 * warp + g * g * spread) / (warp + spread));

    const double g01 = std::fabs(g * g - g0 * g1);
    const double g11 = std::fabs(g * g - g1 * g1);
    const double f01 = std::fabs(gb * gb - g0 * g1);
    const double f11 = std::fabs(gb * gb - g1 * g1);

    const double t0 = std::tan(w0 / 2.0);
    const double w2 = std::sqrt(g11 / g00) * t0 * t0;
    const double dW = (1.0 + std::sqrt(f00 / f11) * w2) * std::tan(dw / 2.0);

    const double c = f11 * dW * dW - 2.0 * w2 * (f01 - std::sqrt(f00 * f11));
    const double d = 2.0 * w2 * (g01 - std::sqrt(g00 * g11));

    const double a = std::sqrt((c + d) / f);
    const double b = std::sqrt((g * g * c + gb * gb * d) / f);

    // b0 + b1 + b2 = 4*g0*w2 against a0 + a1 + a2 = 4*w2, so the DC gain is g0; b0 - b1 + b2 =
    // 4*g1 against a0 - a1 + a2 = 4, so the Nyquist gain is g1.
    return {g1 + g0 * w2 + b, -2.0 * (g1 - g0 * w2), g1 - b + g0 * w2,
            1.0 + w2 + a,     -2.0 * (1.0 - w2),      1.0 + w2 - a};
}

// Poles of the analog resonator s^2 + 2*zeta*w*s + w^2 mapped by impulse invariance;
// an overdamped resonator (real poles) takes the cosh branch.
void MatchedPoles(double zeta, double zetaOmega, double omega, bool overdamped, double& a1, double& a2)
{
    // A pole pair at -zeta*omega +/- omega*sqrt(zeta^2 - 1) maps to a2 = decay squared and a1 =
    // -2*decay*cos(spread); for zeta above 1 the root is real and cos of the imaginary argument
    // becomes cosh.
    const double decay = std::exp(-zetaOmega);
    const double spread = std::sqrt(std::fabs(1.0 - zeta * zeta)) * omega;
    a1 = -2.0 * decay * (overdamped ? std::cosh(spread) : std::cos(spread));
    a2 = std::exp(-2.0 * zetaOmega);
}

// Squared magnitude of 1 + a1/z + a2/z^2 written on the basis
// phi0 = cos^2(w/2), phi1 = sin^2(w/2), phi2 = 4*phi0*phi1 (Vicanek's matched designs).
struct PowerBasis {
    double p0, p1, p2;
};

// p0 + p1 = 1 and p2 = sin^2(omega); at omega = pi/2, p0 = p1 = 0.5 and p2 = 1.
PowerBasis Basis(double omega)
{
    const double s = std::sin(omega / 2.0);
    const double p1 = s * s;
    const double p0 = 1.0 - p1;
    return {p0, p1, 4.0 * p0 * p1};
}

Coefficients MatchedPeak(double frequencyHz, double gainDb, double q, double sampleRate)
{
    const double g = std::max(0.0, DbToGain(gainDb));
    const double ratio = frequencyHz / (sampleRate / 2.0);
    const double omega = kPi * ratio;
    // zetaOmega equals zeta*omega for the denominator's damping 1/(q*sqrt(g)); the poles turn real
    // at zeta >= 1, that is 4*g*q*q <= 1, for example q = 0.5 with g <= 1.
    const double zetaOmega = (kPi / 2.0) * ratio / (q * std::sqrt(g));
    const double zeta = 1.0 / (2.0 * q * std::sqrt(g));

    double a1 = 0.0, a2 = 0.0;
    MatchedPoles(zeta, zetaOmega, omega, 4.0 * g * q * q <= 1.0, a1, a2);

    // A0 and A1 are the denominator's squared magnitudes at DC (z = 1) and Nyquist (z = -1); with
    // A2 they give its power at any angle as A0*p0 + A1*p1 + A2*p2.
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const PowerBasis c = Basis(omega);

    // Analog prototype (s^2 + s*sqrt(G)/Q + 1) / (s^2 + s/(Q*sqrt(G)) + 1) at Nyquist.
    const double wn = 1.0 / ratio;
    // wn is Nyquist in units of f0; with g = 1 both quotient terms match and nyquistPower is 1.
    const double re = (1.0 - wn * wn) * (1.0 - wn * wn);
    const double nyquistPower = (re + wn * wn * g / (q * q)) / (re + wn * wn / (g * q * q));

    const double B0 = A0;                // unity gain at DC
    const double B1 = A1 * nyquistPower; // analog gain at Nyquist
    const double centrePower = g * g * (A0 * c.p0 + A1 * c.p1 + A2 * c.p2);
    const double B2 = (centrePower - B0 * c.p0 - B1 * c.p1) / c.p2; // gain G at the centre

    const double sqrtB0 = std::sqrt(B0);
    const double sqrtB1 = std::sqrt(B1);
    const double w = 0.5 * (sqrtB0 + sqrtB1);
    // b1 and w = b0 + b2 make b0 + b1 + b2 = sqrt(B0) and b0 - b1 + b2 = sqrt(B1); b0 and b2 are
    // the two roots of t^2 - w*t - B2/4, so -4*b0*b2 = B2.
    const double b0 = 0.5 * (w + std::sqrt(std::max(0.0, w * w + B2)));
    const double b1 = 0.5 * (sqrtB0 - sqrtB1);
    const double b2 = -B2 / (4.0 * b0);
    return {b0, b1, b2, 1.0, a1, a2};
}

Coefficients MatchedSecondOrder(FilterType filterType, double frequencyHz, double q, double sampleRate)
{
    const double ratio = frequencyHz / (sampleRate / 2.0); // f0 relative to Nyquist
    const double omega = kPi * ratio;
    const double zeta = 1.0 / (2.0 * q);
    double a1 = 0.0, a2 = 0.0;
    // !(2q > 1) means q <= 0.5, that is zeta >= 1: real poles.
    MatchedPoles(zeta, zeta * omega, omega, !(2.0 * q > 1.0), a1, a2);

    const double dcPoly = 1.0 + a1 + a2;
    const double nyquistPoly = 1.0 - a1 + a2;
    // Analog |denominator| at Nyquist, scaled by f0^2.
    const double den = std::sqrt((1.0 - ratio * ratio) * (1.0 - ratio * ratio) + ratio * ratio / (q * q));

    switch (filterType) {
    case FilterType::HighPassMatched: {
        const double r1 = nyquistPoly / den;
        // b0*(1 - 1/z)^2 is 0 at DC and 4*b0 at Nyquist, so the Nyquist gain 4*b0/nyquistPoly
        // equals the analog high-pass's 1/den.
        const double b0 = r1 / 4.0;
        return {b0, -2.0 * b0, b0, 1.0, a1, a2};
    }
    case FilterType::LowPassMatched: {
        const double r0 = dcPoly;
        const double r1 = nyquistPoly * ratio * ratio / den;
        const double b0 = (r0 + r1) / 2.0;
        // b0 + b1 = dcPoly gives unity DC gain; b0 - b1 = r1 matches the analog low-pass at
        // Nyquist.
        return {b0, r0 - b0, 0.0, 1.0, a1, a2};
    }
    default: { // BandPassMatched: slope at DC and gain at Nyquist follow the analog filter
        const double r0 = dcPoly / (kPi * ratio * q);
        const double r1 = nyquistPoly * ratio / q / den;
        const double b1 = -r1 / 2.0;
        const double b0 = (r0 - b1) / 2.0;
        // b2 = -b0 - b1 puts a zero at DC; b0 - b1 + b2 = -2*b1 = r1 sets the Nyquist gain.
        return {b0, b1, -b0 - b1, 1.0, a1, a2};
    }
    }
}

} // namespace

void BiquadSection::Reset()
{
    x1 = x2 = lastInput = 0.0;
    y1 = y2 = lastOutput = 0.0;
    a0 = a1 = a2 = b0 = b1 = b2 = 0.0;
    a0n = a1n = a2n = b0n = b1n = b2n = 0.0;
    type = FilterType::Peak;
}

void BiquadSection::Design(FilterType filterType, double frequencyHz, double gainDb, double q, double sampleRate)
{
    type = filterType;
    a0 = a1 = a2 = b0 = b1 = b2 = 0.0;
    a0n = 1.0;
    a1n = a2n = b0n = b1n = b2n = 0.0;

    // Host frequencies reach 22049 Hz while rates go down to 22.05 kHz; keep every design
    // below Nyquist, where the poles stay inside the unit circle.
    const double f = std::min(frequencyHz, kMaxFrequencyRatio * sampleRate);
    // Example: 22049 Hz at 44100 Hz is clamped to 21609 Hz, giving w0 = 0.98*pi.
    const double w0 = (f * kTwoPi) / sampleRate;
    const double alpha = std::sin(w0) / (q + q);
    const double cw = std::cos(w0);

    // A type no case handles keeps these zeros; a zero a0 then skips the final division, leaving
    // the a0n = 1 set above and the other normalised coefficients at 0.
    Coefficients c{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    switch (filterType) {
    case FilterType::Peak: {
        const double A = DbToGain(0.5 * gainDb); // the square root of the gain
        c = {1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A};
        break;
    }
    case FilterType::HighPass:
        c = {(1.0 + cw) * 0.5, -(1.0 + cw), (1.0 + cw) * 0.5, 1.0 + alpha, -2.0 * cw, 1.0 - alpha};
        break;
    case FilterType::LowPass:
        c = {(1.0 - cw) * 0.5, 1.0 - cw, (1.0 - cw) * 0.5, 1.0 + alpha, -2.0 * cw, 1.0 - alpha};
        break;
    case FilterType::HighShelf: {
        const double A = DbToGain(0.5 * gainDb); // the square root of the gain
        const double k = 2.0 * std::sqrt(A) * alpha;
        c = {A * ((A + 1.0) + (A - 1.0) * cw + k), -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
             A * ((A + 1.0) + (A - 1.0) * cw - k), (A + 1.0) - (A - 1.0) * cw + k,
             2.0 * ((A - 1.0) - (A + 1.0) * cw),   (A + 1.0) - (A - 1.0) * cw - k};
        break;
    }
    case FilterType::LowShelf: {
        const double A = DbToGain(0.5 * gainDb); // the square root of the gain
        const double k = 2.0 * std::sqrt(A) * alpha;
        c = {A * ((A + 1.0) - (A - 1.0) * cw + k), 2.0 * A * ((A - 1.0) - (A + 1.0) * cw),
             A * ((A + 1.0) - (A - 1.0) * cw - k), (A + 1.0) + (A - 1.0) * cw + k,
             -2.0 * ((A - 1.0) + (A + 1.0) * cw),  (A + 1.0) + (A - 1.0) * cw - k};
        break;
    }
    case FilterType::BandPassSkirt: {
        const double s = std::sin(w0);
        c = {s / 2.0, 0.0, -s / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha};
        break;
    }
    case FilterType::BandPass:
        c = {alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha};
        break;
    case FilterType::Notch:
        c = {1.0, -2.0 * cw, 1.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha};
        break;
    case FilterType::AllPass:
        c = {1.0 - alpha, -2.0 * cw, 1.0 + alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha};
        break;
    case FilterType::PeakNyquist: {
        // 0 dB would make the design degenerate (peak gain equal to band-edge gain).
        const double g = std::fabs(gainDb) < 0.001 ? 0.001 : gainDb;
        const double peak = DbToGain(g);
        const double dw = w0 / (q * BandwidthCorrectionFactor(f, sampleRate));
        // Band edges at sqrt(peak), half the peak in decibels; a0 is left unnormalised here.
        c = NyquistMatchedEq(1.0, peak, std::sqrt(peak), w0, dw);
        break;
    }
    case FilterType::BandPassNyquist:
    case FilterType::NotchNyquist: {
        // Edges at half power; band-pass runs from 0 at DC to 1 at the centre, notch the reverse;
        // dividing here leaves a0 = 1.
        const double dw = 2.0 * std::atan(std::sin(w0 / 2.0) / (q * BandwidthCorrectionFactor(f, sampleRate)));
        const bool bandPass = filterType == FilterType::BandPassNyquist;
        const Coefficients e = NyquistMatchedEq(bandPass ? 0.0 : 1.0, bandPass ? 1.0 : 0.0, std::sqrt(0.5), w0, dw);
        c = {e.b0 / e.a0, e.b1 / e.a0, e.b2 / e.a0, 1.0, e.a1 / e.a0, e.a2 / e.a0};
        break;
    }
    case FilterType::LowPassOversampled: {
        // Half the angle, because Process ticks this type twice per input sample.
        const double cw2 = std::cos(w0 / 2.0);
        const double alpha2 = std::sin(w0 / 2.0) / (2.0 * q);
        c = {(1.0 - cw2) * 0.5, 1.0 - cw2, (1.0 - cw2) * 0.5, 1.0 + alpha2, -2.0 * cw2, 1.0 - alpha2};
        break;
    }
    case FilterType::HighPass1:
    case FilterType::LowPass1:
    case FilterType::LowPass1Oversampled: {
        const double m = 1.0 / std::tan(filterType == FilterType::LowPass1Oversampled ? w0 / 4.0 : w0 / 2.0);
        const double l = m + 1.0;
        if (filterType == FilterType::HighPass1)
            c = {m / l, -m / l, 0.0, 1.0, (1.0 - m) / l, 0.0};
        else
            c = {1.0 / l, 1.0 / l, 0.0, 1.0, (1.0 - m) / l, 0.0};
        break;
    }
    case FilterType::Unity: {
        // b0 = a0 = k, so b0n = 1: the output is the input plus twice kDenormalOffset.
        const double k = 1.0 / std::tan(w0 / 2.0);
        c = {k, 0.0, 0.0, k, 0.0, 0.0};
        break;
    }
    case FilterType::PeakMatched:
        c = MatchedPeak(f, gainDb, q, sampleRate);
        break;
    case FilterType::HighPassMatched:
    case FilterType::LowPassMatched:
    case FilterType::BandPassMatched:
        c = MatchedSecondOrder(filterType, f, q, sampleRate);
        break;
    case FilterType::Gain:
        // At or below -144 dB the gain is exactly 0.
        c = {gainDb > -144.0 ? DbToGain(gainDb) : 0.0, 0.0, 0.0, 1.0, 0.0, 0.0};
        break;
    }

    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    a0 = c.a0;
    a1 = c.a1;
    a2 = c.a2;

    if (std::fabs(a0) > 0.0) {
        a0n = a0 / a0;
        a1n = a1 / a0;
        a2n = a2 / a0;
        b0n = b0 / a0;
        b1n = b1 / a0;
        b2n = b2 / a0;
    }
}
