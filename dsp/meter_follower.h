#pragma once

#include "dsp/decibels.h"

#include <atomic>
#include <cmath>
#include <cstdint>

// Which extreme a meter follower holds.
enum class MeterFollowerMode : int32_t {
    Level = 0, // holds the maximum; display jumps up and falls 20 dB per fall time; resets to 0
    Gain = 1,  // holds the minimum; display jumps down and rises 20 dB per fall time; resets to 1
};

// The two numbers a meter shows for a per-sample value: the peak hold (extreme since the
// last reset) and a display value that follows new extremes at once and returns
// exponentially, a straight line of 20 dB per fallTime on a dB scale.
// Update runs on the audio thread while meters read peakHold and display from other
// threads, so both are atomics, written with relaxed stores; read them with
// load(std::memory_order_relaxed) or the relaxed PeakHold()/Display(). Reset must not
// overlap Update.
struct MeterFollower {
    MeterFollowerMode mode = MeterFollowerMode::Level;
    std::atomic<double> peakHold{0.0}; // extreme since the last reset
    std::atomic<double> display{0.0};  // value for the meter
    double fallTime = 0.0;             // seconds for a change of 20 dB
    double riseFactor = 1.0;           // 10^(1 / (fallTime * sampleRate)), per sample
    double fallFactor = 1.0;           // 1 / riseFactor, per sample

    static_assert(std::atomic<double>::is_always_lock_free);

    // Stores the fall time and mode, computes the factors and resets.
    void Init(double fallTimeSeconds, MeterFollowerMode followerMode, double sampleRate) {
        fallTime = fallTimeSeconds;
        mode = followerMode;
        riseFactor = DbToGain(20.0 / (fallTime * sampleRate)); // 20 dB per fall time
        fallFactor = 1.0 / riseFactor;
        Reset();
    }

    // Back to the reset state of the mode: 0 for Level, 1.0 for Gain, in both values.
    void Reset() {
        const double start = mode == MeterFollowerMode::Gain ? 1.0 : 0.0;
        peakHold.store(start, std::memory_order_relaxed);
        display.store(start, std::memory_order_relaxed);
    }

    // The two values in locals, for a loop over a block: Begin, Step per value, End.
    struct Run {
        double peak;
        double display;
    };
    Run Begin() const { return {peakHold.load(std::memory_order_relaxed), display.load(std::memory_order_relaxed)}; }
    // One value. Comparisons are written so that a NaN is ignored.
    void Step(Run& r, double x) const {
        if (mode == MeterFollowerMode::Gain)
            StepGain(r, x, riseFactor);
        else
            StepLevel(r, x, fallFactor);
    }
    // Step of one mode, for a loop that tested the mode and loaded the factor once.
    static void StepLevel(Run& r, double x, double fall) {
        r.peak = x > r.peak ? x : r.peak;
        r.display = x > r.display ? x : r.display * fall;
    }
    static void StepGain(Run& r, double x, double rise) {
        r.peak = x < r.peak ? x : r.peak;
        r.display = r.display > x ? x : r.display * rise;
    }
    void End(const Run& r) {
        peakHold.store(r.peak, std::memory_order_relaxed);
        display.store(r.display, std::memory_order_relaxed);
    }

    // One value, once per sample.
    void Update(double x) {
        Run r = Begin();
        Step(r, x);
        End(r);
    }

    double PeakHold() const { return peakHold.load(std::memory_order_relaxed); }
    double Display() const { return display.load(std::memory_order_relaxed); }
};
