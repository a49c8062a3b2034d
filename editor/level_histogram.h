#pragma once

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
    static constexpr double kDbPerNeper = 8.685889638065037; // 20 / ln 10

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

    // Every band and largest back to 0.
    void Clear();

    // The band of a level above kSilence by the definition: dB, position in the range, band.
    int BandOf(double x) const {
        const double db = std::log(x) * kDbPerNeper;
        double p = (db - bottomDb) / rangeDb;
        p = p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
        return static_cast<int>((binCount - 1) * p);
    }

    // The same band without a logarithm: a cell per binary exponent and top mantissa bits
    // holds the band where the cell starts and the level where the next band begins inside it
    // (found from BandOf itself, so the bands are the same).
    int FastBandOf(double x) const {
        if (cells == nullptr) {
            return BandOf(x);
        }
        const uint64_t bits = std::bit_cast<uint64_t>(x);
        const int row = static_cast<int>(bits >> 52) - tableFirstExponentBits;
        if (row >= tableRows) {
            return binCount - 1;
        }
        const Cell& c = cells[row * kCellsPerRow + static_cast<int>((bits >> (52 - kMantissaBits)) & (kCellsPerRow - 1))];
        return c.band + (x >= c.nextEdge ? 1 : 0);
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
    // per band in four local tallies (by sample index modulo 4, so that repeats of one band do not
    // wait on each other) and added to the bins once: the same whole-number totals, and
    // largest published once.
    void AddPeaks(const double* left, const double* right, int n) {
        constexpr int kMaxTallyBands = 256;
        if (bins == nullptr || binCount > kMaxTallyBands) {
            for (int i = 0; i < n; ++i) {
                Add(std::max(std::fabs(left[i]), std::fabs(right[i])));
            }
            return;
        }
        uint32_t tally[4][kMaxTallyBands];
        for (auto& t : tally) {
            std::fill_n(t, binCount, 0u);
        }
        for (int i = 0; i < n; ++i) {
            const double x = std::max(std::fabs(left[i]), std::fabs(right[i]));
            if (x > kSilence) { // also drops NaN
                ++tally[i & 3][FastBandOf(x)];
            }
        }
        std::atomic_ref<double> top(largest);
        const double before = top.load(std::memory_order_relaxed);
        double most = before;
        for (int b = 0; b < binCount; ++b) {
            const uint32_t k = tally[0][b] + tally[1][b] + tally[2][b] + tally[3][b];
            if (k != 0) {
                std::atomic_ref<double> count(bins[b]);
                const double c = count.load(std::memory_order_relaxed) + static_cast<double>(k);
                count.store(c, std::memory_order_relaxed);
                most = c > most ? c : most;
            }
        }
        if (most != before) {
            top.store(most, std::memory_order_relaxed);
        }
    }

    static constexpr int kMantissaBits = 4;
    static constexpr int kCellsPerRow = 1 << kMantissaBits;
    struct Cell {
        int band;        // band at the cell's lowest level
        double nextEdge; // lowest level of the cell in the next band; infinity when none
    };
    Cell* cells = nullptr;          // tableRows * kCellsPerRow (owned); null: BandOf is used
    int tableRows = 0;
    int tableFirstExponentBits = 0; // biased exponent of the first row (that of kSilence)

    // Relaxed atomic read of a count (a band of `bins`, or `largest`), for other threads.
    static double Load(const double& count) {
        return std::atomic_ref<double>(const_cast<double&>(count)).load(std::memory_order_relaxed);
    }
};
