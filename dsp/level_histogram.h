#pragma once

#include "dsp/decibels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

// Counts per sample in which level band a peak level lies: binCount bands from bottomDb
// to topDb, the lowest band also taking everything quieter, the highest everything louder.
// Add runs on the audio thread while the editor reads the counts, so counts and largest
// are written with relaxed atomic stores; readers holding only a bins pointer read them
// with Load().
struct LevelHistogram {
    double* bins = nullptr; // one count per band, lowest band first (owned)
    double largest = 0.0;   // largest band count since the last clear
    int binCount = 0;       // number of bands: rangeDb truncated
    double topDb = 0.0;     // upper level of the range
    double bottomDb = 0.0;  // lower level of the range
    double rangeDb = 0.0;   // topDb - bottomDb

    // Samples at or below this magnitude (about -143 dB) are not counted.
    static constexpr double kSilence = 7e-8;

    static_assert(std::atomic_ref<double>::is_always_lock_free);

    LevelHistogram() = default;
    ~LevelHistogram();
    LevelHistogram(const LevelHistogram&) = delete;
    LevelHistogram& operator=(const LevelHistogram&) = delete;

    // Sets the range, replaces the bands by binCount empty ones and clears largest.
    // A range that gives no band (or is not finite), or a failed allocation, returns false
    // and leaves the histogram unchanged. Not for the audio thread.
    bool Init(double topDbValue, double bottomDbValue);

    void BuildTable();

    // Every band and largest back to 0; the samples still waiting in the tallies are dropped
    // too. Not while AddPeaks runs on another thread.
    void Clear();

    // The band of a level above kSilence by the definition: dB, position in the range, band.
    int BandOf(double x) const {
        const double db = std::log(x) * kDbPerNeper;
        double p = (db - bottomDb) / rangeDb;
        p = p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
        return static_cast<int>((binCount - 1) * p);
    }

    // The same band without a logarithm, for a level above kSilence (see SlotOf).
    int FastBandOf(double x) const {
        if (cells == nullptr) {
            return BandOf(x);
        }
        return SlotOf(x) - 1;
    }

    // The tally slot of a level from the table: 0 for a level not counted (at or below kSilence,
    // or NaN), band + 1 otherwise. The level is first held inside the table's levels (NaN goes to
    // the lowest, and every level above the table is in the last band as its highest level is),
    // so that the cell index, the top 16 bits of the level less those of the first cell, never
    // leaves the table: no branch. Needs cells.
    int SlotOf(double x) const {
        const double held = std::min(std::max(lowestLevel, x), highestLevel);
        const Cell& c = cells[(std::bit_cast<uint64_t>(held) >> kCellShift) - firstCellBits];
        // An index, not a choice: a branch here would guess wrong at every band edge.
        return c.slot[held >= c.nextEdge ? 1 : 0];
    }

    // Counts one linear sample level.
    void Add(double x) {
        if (!(x > kSilence) || bins == nullptr) { // also drops NaN
            return;
        }
        const int band = FastBandOf(x);
        std::atomic_ref<double> count(bins[band]);
        const double c = count.load(std::memory_order_relaxed) + 1.0;
        count.store(c, std::memory_order_relaxed);
        std::atomic_ref<double> top(largest);
        if (c > top.load(std::memory_order_relaxed)) {
            top.store(c, std::memory_order_relaxed);
        }
    }

    // Add for the peak of each stereo pair, max(|left|, |right|). The samples are counted
    // per tally slot in kTallies tallies (by sample index modulo kTallies, so that repeats
    // of one band do not wait on each other's stores), and the tallies go to the bins once
    // kFlushAfter samples wait (or at Flush): the same whole-number totals, and largest
    // published once per flush. The tallies run on from block to block (never cleared): a
    // flush's counts are the change of their sums since the last one, taken modulo 2^32.
    // So a reader of the bins sees them at most kFlushAfter - 1 samples late unless it
    // flushes first, on the adding thread or while no AddPeaks runs.
    void AddPeaks(const double* left, const double* right, int n);
    static constexpr int kFlushAfter = 512;
    // Moves the waiting tallies into the bins and largest.
    void Flush();
    // Flush's two forms, the AVX2 one only where the processor has it (public for the tests).
    // Each takes what waits and leaves pending to the caller.
    void FlushPlain();
    void FlushAvx2();

    // The tally loop of AddPeaks in plain C++, with SSE2 vectors and with AVX2 vectors (only
    // where the processor has AVX2), all giving the same totals per slot over the kTallies
    // tallies (each adds to what the tallies hold). Public for the tests.
    static constexpr int kMaxTallyBands = 256;
    static constexpr int kTallies = 8;
    static constexpr int kTallyWidth = (kMaxTallyBands + 1 + 3) / 4 * 4; // slots, in whole vectors
    using Tally = uint32_t[kTallies][kTallyWidth];
    void TallyPeaksScalar(const double* left, const double* right, int n, Tally& tally) const;
    void TallyPeaksSse2(const double* left, const double* right, int n, Tally& tally) const;
    void TallyPeaksAvx2(const double* left, const double* right, int n, Tally& tally) const;

    // A cell per binary exponent and top kMantissaBits mantissa bits: the top 16 bits of a
    // positive level, from the row of kSilence to the row above the top level's.
    static constexpr int kMantissaBits = 4;
    static constexpr int kCellsPerRow = 1 << kMantissaBits;
    static constexpr int kCellShift = 52 - kMantissaBits;
    struct Cell {
        double nextEdge; // lowest level of the cell in slot[1]; infinity when none
        int slot[2];     // slot below nextEdge (0: not counted, band + 1), and from it on
    };
    // Running tallies of AddPeaks (wrapping), and the sum over the tallies per slot as
    // the bins last took it.
    Tally tallies = {};
    alignas(16) uint32_t tallied[kTallyWidth] = {};
    int pending = 0; // samples in the tallies that the bins have not taken
    struct SlotPairs; // SlotOf for two samples at a time, in vectors
    Cell* cells = nullptr;       // cellCount cells (owned); null: BandOf is used
    int cellCount = 0;
    uint64_t firstCellBits = 0;  // top 16 bits of the first cell's lowest level
    double lowestLevel = 0.0;    // lowest level of the first cell
    double highestLevel = 0.0;   // highest level of the last cell

    // Relaxed atomic read of a count (a band of `bins`, or `largest`), for other threads.
    static double Load(const double& count) {
        return std::atomic_ref<double>(const_cast<double&>(count)).load(std::memory_order_relaxed);
    }
};
