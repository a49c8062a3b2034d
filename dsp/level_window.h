#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/k_weighting_filter.h"

// What a level window sums per stereo sample.
enum class LevelWindowKind : int32_t {
    SumOfSquares = 0, // L^2 + R^2, loudness factor 1
    KWeighted = 4,    // L'^2 + R'^2 of the K-weighted samples, loudness factor 10^(-0.691/20)
};

// Mean square of a stereo pair over a sliding window of N samples, optionally K-weighted.
// The level is sqrt(meanSquare) * loudnessFactor; with KWeighted its dB read in LUFS-like
// units. All allocation is in Init/Set; Process is allocation-free.
struct LevelWindow {
    double* buffer = nullptr; // ring of the last N per-sample values (owned)
    int N = 0;                // window length in samples, at least 1 once initialised
    int position = 0;         // ring index the next value goes to
    double sum = 0.0;         // running sum of the values in the ring
    double meanSquare = 0.0;  // sum / N after the last sample
    KWeightingFilter shelfL, highPassL, shelfR, highPassR;
    LevelWindowKind kind = LevelWindowKind::SumOfSquares;
    double loudnessFactor = 1.0;
    // Sum of the values written since position last wrapped, built by additions only. At
    // every wrap it covers exactly the ring and replaces sum, so the rounding of the running
    // add-and-subtract never outlives one window length.
    double lapSum = 0.0;
    // After Restart: slots position .. unclearedEnd-1 still hold what the window held before;
    // ClearAhead zeroes them before they are read (0: none left).
    int unclearedEnd = 0;

    LevelWindow() = default;
    ~LevelWindow();
    LevelWindow(const LevelWindow&) = delete;
    LevelWindow& operator=(const LevelWindow&) = delete;

    // Window length for a time at a rate: int(seconds * sampleRate) truncated, at least 1
    // (also for negative or non-finite products), at most INT_MAX.
    static int LengthFor(double seconds, double sampleRate);

    // (Re)builds the window: new length, kind and filter designs, empty ring and filter
    // states. Returns false (window unchanged) when memory runs out. Not for the audio thread.
    bool Init(double seconds, double sampleRate, LevelWindowKind windowKind);

    // Like Init, but only when the length, the kind or the rate differ from the current
    // ones (or the window has no buffer yet); otherwise the ring, the sum and the filter
    // states are kept. Returns false when a needed rebuild ran out of memory.
    bool Set(double seconds, double sampleRate, LevelWindowKind windowKind);

    // True when the window is built with exactly this length, kind and rate.
    bool Matches(double seconds, double sampleRate, LevelWindowKind windowKind) const;

    // Empties the ring, the sum and the filter states; keeps length, kind and designs.
    void Clear();

    // As Clear, at once for any length (for the audio thread): the ring is emptied slot by
    // slot as the window comes to it, by ClearAhead, which must precede every run of Process
    // from here on until the window has gone round once.
    void Restart();
    // Before n samples: zeroes the slots they reach that Restart left holding old values.
    void ClearAhead(int n) {
        if (unclearedEnd != 0) {
            ZeroAhead(n);
        }
    }

    // Exchanges everything with another window (a pointer swap for the ring): for a window
    // built beforehand off the audio thread.
    void Swap(LevelWindow& other);

    // Adds one stereo sample and updates meanSquare. Does nothing before the first Init.
    void Process(double left, double right) {
        if (buffer == nullptr) {
            return;
        }
        if (kind == LevelWindowKind::KWeighted) {
            left = highPassL.Process(shelfL.Process(left));
            right = highPassR.Process(shelfR.Process(right));
        }
        const double v = left * left + right * right;
        const double rest = sum - buffer[position];
        sum = (rest > 0.0 ? rest : 0.0) + v; // the clamp absorbs rounding
        buffer[position] = v;
        lapSum += v;
        if (++position == N) {
            position = 0;
            sum = lapSum;
            lapSum = 0.0;
        }
        meanSquare = sum / N;
    }

    // sqrt(meanSquare) * loudnessFactor.
    double Level() const { return std::sqrt(meanSquare) * loudnessFactor; }

private:
    void ZeroAhead(int n);
};
