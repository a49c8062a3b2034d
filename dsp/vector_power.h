#pragma once

#include "dsp/cpu_features.h"

// exp(ln(base[i]) * exponent) over a block through glibc's vector math library (libmvec):
// four lanes where the CPU has AVX2, two lanes (x86-64 baseline) otherwise. Each result is
// within a few units in the last place of std::exp(std::log(base) * exponent).
// Bases must be positive and finite. Allocation-free; out may be base.
void PowerBlock(const double* base, double exponent, double* out, int n);

// The two paths PowerBlock picks from; the four-lane one only where CpuHasAvx2().
void PowerBlockTwoLanes(const double* base, double exponent, double* out, int n);
void PowerBlockFourLanes(const double* base, double exponent, double* out, int n);

// out[i] = exp(ln(numerator / x[i]) * exponent) where x[i] > above, 1 elsewhere (NaN too): the
// power of a curve above its knee, with no branch per sample. Each result has the same bits as
// PowerBlock gives for numerator / x[i] (the vector functions are element-wise); lane groups with
// nothing above are skipped. Allocation-free; out may be x.
void QuotientPowerAbove(const double* x, double above, double numerator, double exponent, double* out, int n);

// The two paths QuotientPowerAbove picks from, as PowerBlock's.
void QuotientPowerAboveTwoLanes(const double* x, double above, double numerator, double exponent, double* out,
                                int n);
void QuotientPowerAboveFourLanes(const double* x, double above, double numerator, double exponent, double* out,
                                 int n);
