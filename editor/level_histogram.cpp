#include "editor/level_histogram.h"

#include <limits>
#include <new>

LevelHistogram::~LevelHistogram() {
    delete[] bins;
    delete[] cells;
}

namespace {

double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t ToBits(double x) { return std::bit_cast<uint64_t>(x); }

} // namespace

// Builds the band table, or leaves it out (BandOf then serves) when bands are too narrow for
// one edge per cell.
void LevelHistogram::BuildTable() {
    delete[] cells;
    cells = nullptr;
    const int first = static_cast<int>(ToBits(kSilence) >> 52);
    // Every level from the row above the top level on is in the last band.
    const double topLevel = std::exp(topDb / kDbPerNeper);
    if (!(topLevel > kSilence && topLevel < 1e300)) {
        return;
    }
    const int last = static_cast<int>(ToBits(topLevel) >> 52);
    const int rows = last - first + 1;
    Cell* table = new (std::nothrow) Cell[static_cast<size_t>(rows) * kCellsPerRow];
    if (table == nullptr) {
        return;
    }
    for (int row = 0; row < rows; ++row) {
        for (int j = 0; j < kCellsPerRow; ++j) {
            const uint64_t lo = (static_cast<uint64_t>(first + row) << 52) | (static_cast<uint64_t>(j) << (52 - kMantissaBits));
            const uint64_t hi = lo + (uint64_t{1} << (52 - kMantissaBits)) - 1; // last level of the cell
            const int bandLo = BandOf(FromBits(lo));
            const int bandHi = BandOf(FromBits(hi));
            Cell& c = table[row * kCellsPerRow + j];
            c.band = bandLo;
            c.nextEdge = std::numeric_limits<double>::infinity();
            if (bandHi == bandLo) {
                continue;
            }
            if (bandHi != bandLo + 1) {
                delete[] table;
                return;
            }
            // Lowest level of the cell in the next band (positive doubles order as their bits).
            uint64_t below = lo, at = hi;
            while (at - below > 1) {
                const uint64_t mid = below + (at - below) / 2;
                (BandOf(FromBits(mid)) > bandLo ? at : below) = mid;
            }
            c.nextEdge = FromBits(at);
        }
    }
    cells = table;
    tableRows = rows;
    tableFirstExponentBits = first;
}

bool LevelHistogram::Init(double topDbValue, double bottomDbValue) {
    const double range = topDbValue - bottomDbValue;
    // At least one band, and a count that fits an int.
    if (!(range >= 1.0 && range < 1e9)) {
        return false;
    }
    const int count = static_cast<int>(range);
    double* fresh = new (std::nothrow) double[static_cast<size_t>(count)]();
    if (fresh == nullptr) {
        return false;
    }
    delete[] bins;
    bins = fresh;
    binCount = count;
    topDb = topDbValue;
    bottomDb = bottomDbValue;
    rangeDb = range;
    largest = 0.0;
    BuildTable();
    return true;
}

void LevelHistogram::Clear() {
    for (int i = 0; i < binCount; ++i) {
        std::atomic_ref<double>(bins[i]).store(0.0, std::memory_order_relaxed);
    }
    std::atomic_ref<double>(largest).store(0.0, std::memory_order_relaxed);
}
