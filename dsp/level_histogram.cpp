#include "dsp/level_histogram.h"


#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <immintrin.h>
#include <new>

#include "dsp/vector_power.h"

LevelHistogram::~LevelHistogram() {
    delete[] bins;
    delete[] cells;
}

namespace {

double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t ToBits(double x) { return std::bit_cast<uint64_t>(x); }

} // namespace

// Builds the cell table, or leaves it out (BandOf then serves) when a cell would hold more
// than one change of slot.
void LevelHistogram::BuildTable() {
    delete[] cells;
    cells = nullptr;
    cellCount = 0;
    const int first = static_cast<int>(ToBits(kSilence) >> 52);
    const double topLevel = DbToGain(topDb);
    if (!(topLevel > kSilence && topLevel < 1e300)) {
        return;
    }
    // One row above the top level's, all of it in the last band, so that the highest level
    // of the table stands for every louder one.
    const int last = static_cast<int>(ToBits(topLevel) >> 52) + 1;
    const int count = (last - first + 1) * kCellsPerRow;
    Cell* table = new (std::nothrow) Cell[static_cast<size_t>(count)];
    if (table == nullptr) {
        return;
    }
    const auto slotOf = [this](uint64_t bits) {
        const double x = FromBits(bits);
        return x > kSilence ? BandOf(x) + 1 : 0;
    };
    const uint64_t cellBits = uint64_t{1} << kCellShift;
    const uint64_t firstBits = static_cast<uint64_t>(first) << 52;
    for (int k = 0; k < count; ++k) {
        const uint64_t lo = firstBits + static_cast<uint64_t>(k) * cellBits;
        const uint64_t hi = lo + cellBits - 1; // last level of the cell
        const int slotLo = slotOf(lo);
        const int slotHi = slotOf(hi);
        Cell& c = table[k];
        c.slot[0] = slotLo;
        c.slot[1] = slotHi;
        c.nextEdge = std::numeric_limits<double>::infinity();
        if (slotHi == slotLo) {
            continue;
        }
        // Lowest level of the cell past slotLo (positive doubles order as their bits).
        uint64_t below = lo, at = hi;
        while (at - below > 1) {
            const uint64_t mid = below + (at - below) / 2;
            (slotOf(mid) > slotLo ? at : below) = mid;
        }
        if (slotOf(at) != slotHi) {
            delete[] table;
            return;
        }
        c.nextEdge = FromBits(at);
    }
    for (int k = count - kCellsPerRow; k < count; ++k) {
        if (table[k].slot[0] != binCount || table[k].slot[1] != binCount) {
            delete[] table;
            return;
        }
    }
    cells = table;
    cellCount = count;
    firstCellBits = firstBits >> kCellShift;
    lowestLevel = FromBits(firstBits);
    highestLevel = FromBits(firstBits + static_cast<uint64_t>(count) * cellBits - 1);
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
    // What waits in the tallies was counted before the clear: taken as read.
    for (int s = 0; s < kTallyWidth; ++s) {
        uint32_t sum = 0;
        for (const auto& t : tallies) {
            sum += t[s];
        }
        tallied[s] = sum;
    }
    pending = 0;
    for (int i = 0; i < binCount; ++i) {
        std::atomic_ref<double>(bins[i]).store(0.0, std::memory_order_relaxed);
    }
    std::atomic_ref<double>(largest).store(0.0, std::memory_order_relaxed);
}

void LevelHistogram::TallyPeaksScalar(const double* left, const double* right, int n, Tally& tally) const {
    int i = 0;
    for (; i + kTallies <= n; i += kTallies) {
        for (int k = 0; k < kTallies; ++k) {
            ++tally[k][SlotOf(std::max(std::fabs(left[i + k]), std::fabs(right[i + k])))];
        }
    }
    for (; i < n; ++i) {
        ++tally[i % kTallies][SlotOf(std::max(std::fabs(left[i]), std::fabs(right[i])))];
    }
}

// Two samples per step: peak, held level, cell offset and edge test in vectors, one 64-bit
// move for both cell offsets, the slots by the edge test's mask.
struct LevelHistogram::SlotPairs {
    __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    __m128d lowest;
    __m128d highest;
    // The top 16 bits shifted down to a multiple of sizeof(Cell): the byte offset of the cell
    // from where the cell of level 0 would be (the offset of the first cell less), so that no
    // subtraction is needed per sample.
    __m128i cellBits = _mm_set1_epi64x(~static_cast<long long>(sizeof(Cell) - 1));
    uintptr_t table;

    explicit SlotPairs(const LevelHistogram& h)
        : lowest(_mm_set1_pd(h.lowestLevel)), highest(_mm_set1_pd(h.highestLevel)),
          table(reinterpret_cast<uintptr_t>(h.cells) - h.firstCellBits * sizeof(Cell)) {}

    // The slots of samples i and i + 1.
    std::pair<int, int> operator()(const double* left, const double* right, int i) const {
        static_assert(sizeof(Cell) == 16);
        const __m128d l = _mm_and_pd(_mm_loadu_pd(left + i), magnitude);
        const __m128d r = _mm_and_pd(_mm_loadu_pd(right + i), magnitude);
        // max(r, l) keeps l when either is NaN, as std::max(l, r); max(x, lowest) turns NaN to lowest.
        const __m128d held = _mm_min_pd(_mm_max_pd(_mm_max_pd(r, l), lowest), highest);
        const __m128i offset = _mm_and_si128(_mm_srli_epi64(_mm_castpd_si128(held), kCellShift - 4), cellBits);
        const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi32(offset, _MM_SHUFFLE(2, 0, 2, 0))));
        const Cell& c0 = *reinterpret_cast<const Cell*>(table + static_cast<uint32_t>(both));
        const Cell& c1 = *reinterpret_cast<const Cell*>(table + (both >> 32));
        const __m128d edges = _mm_loadh_pd(_mm_load_sd(&c0.nextEdge), &c1.nextEdge);
        const unsigned past = static_cast<unsigned>(_mm_movemask_pd(_mm_cmpge_pd(held, edges)));
        return {c0.slot[past & 1], c1.slot[past >> 1]};
    }
};

void LevelHistogram::TallyPeaksSse2(const double* left, const double* right, int n, Tally& tally) const {
    const SlotPairs slots(*this);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const auto [s0, s1] = slots(left, right, i);
        const auto [s2, s3] = slots(left, right, i + 2);
        const auto [s4, s5] = slots(left, right, i + 4);
        const auto [s6, s7] = slots(left, right, i + 6);
        ++tally[0][s0];
        ++tally[1][s1];
        ++tally[2][s2];
        ++tally[3][s3];
        ++tally[4][s4];
        ++tally[5][s5];
        ++tally[6][s6];
        ++tally[7][s7];
    }
    if (i < n) {
        TallyPeaksScalar(left + i, right + i, n - i, tally);
    }
}

// Four samples per step: as SlotPairs, four wide. The cells are read one by one (gathers
// are slower here than the loads they stand for): the edges by the cells' offsets, the
// slots by the offsets moved to slot[1] where the level is at or past the edge.
__attribute__((target("avx2")))
void LevelHistogram::TallyPeaksAvx2(const double* left, const double* right, int n, Tally& tally) const {
    static_assert(sizeof(Cell) == 16 && offsetof(Cell, slot) == 8);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d lowest = _mm256_set1_pd(lowestLevel);
    const __m256d highest = _mm256_set1_pd(highestLevel);
    const __m256i cellBits = _mm256_set1_epi64x(~static_cast<long long>(sizeof(Cell) - 1));
    const __m256i nextSlot = _mm256_set1_epi64x(sizeof(int));
    // Byte offsets are taken from where the cell of level 0 would be (see SlotPairs).
    const uintptr_t table = reinterpret_cast<uintptr_t>(cells) - firstCellBits * sizeof(Cell);
    const auto edge = [table](uint64_t offset) __attribute__((target("avx2"))) {
        return reinterpret_cast<const double*>(table + offset + offsetof(Cell, nextEdge));
    };
    const auto slot = [table](uint64_t offset) __attribute__((target("avx2"))) {
        return *reinterpret_cast<const int*>(table + offset + offsetof(Cell, slot));
    };
    const auto slots = [&](int i, int (&out)[4]) __attribute__((target("avx2"))) {
        const __m256d l = _mm256_and_pd(_mm256_loadu_pd(left + i), magnitude);
        const __m256d r = _mm256_and_pd(_mm256_loadu_pd(right + i), magnitude);
        // NaN as in SlotPairs: max(r, l) keeps l, max(x, lowest) gives lowest.
        const __m256d held = _mm256_min_pd(_mm256_max_pd(_mm256_max_pd(r, l), lowest), highest);
        const __m256i offset =
            _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(held), kCellShift - 4), cellBits);
        const __m128i lo = _mm256_castsi256_si128(offset);
        const __m128i hi = _mm256_extracti128_si256(offset, 1);
        const __m128d edges01 = _mm_loadh_pd(_mm_load_sd(edge(_mm_cvtsi128_si64(lo))), edge(_mm_extract_epi64(lo, 1)));
        const __m128d edges23 = _mm_loadh_pd(_mm_load_sd(edge(_mm_cvtsi128_si64(hi))), edge(_mm_extract_epi64(hi, 1)));
        const __m256d edges = _mm256_set_m128d(edges23, edges01);
        const __m256i past = _mm256_castpd_si256(_mm256_cmp_pd(held, edges, _CMP_GE_OQ));
        const __m256i at = _mm256_add_epi64(offset, _mm256_and_si256(past, nextSlot));
        const __m128i atLo = _mm256_castsi256_si128(at);
        const __m128i atHi = _mm256_extracti128_si256(at, 1);
        out[0] = slot(_mm_cvtsi128_si64(atLo));
        out[1] = slot(_mm_extract_epi64(atLo, 1));
        out[2] = slot(_mm_cvtsi128_si64(atHi));
        out[3] = slot(_mm_extract_epi64(atHi, 1));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        int a[4], b[4];
        slots(i, a);
        slots(i + 4, b);
        ++tally[0][a[0]];
        ++tally[1][a[1]];
        ++tally[2][a[2]];
        ++tally[3][a[3]];
        ++tally[4][b[0]];
        ++tally[5][b[1]];
        ++tally[6][b[2]];
        ++tally[7][b[3]];
    }
    if (i < n) {
        TallyPeaksScalar(left + i, right + i, n - i, tally);
    }
}

void LevelHistogram::AddPeaks(const double* left, const double* right, int n) {
    if (bins == nullptr || cells == nullptr || binCount > kMaxTallyBands) {
        for (int i = 0; i < n; ++i) {
            Add(std::max(std::fabs(left[i]), std::fabs(right[i])));
        }
        return;
    }
    if (n <= 0) {
        return;
    }
    if (CpuHasAvx2()) {
        TallyPeaksAvx2(left, right, n, tallies);
    } else {
        TallyPeaksSse2(left, right, n, tallies);
    }
    // Short blocks wait for each other: going over every slot costs as much as tallying
    // a few hundred samples.
    pending += n;
    if (pending >= kFlushAfter) {
        Flush();
    }
}

void LevelHistogram::Flush() {
    if (pending == 0 || bins == nullptr) {
        return;
    }
    pending = 0;
    if (CpuHasAvx2()) {
        FlushAvx2();
    } else {
        FlushPlain();
    }
}

void LevelHistogram::FlushPlain() {
    std::atomic_ref<double> top(largest);
    const double before = top.load(std::memory_order_relaxed);
    double most = before;
    const int width = (binCount + 1 + 3) / 4 * 4; // the slots in use, in whole vectors
    // Per four slots: the tallies' sum, less what the bins took before, is what waited
    // (modulo 2^32, so the tallies may wrap); only slots with counts touch the bins.
    for (int s = 0; s < width; s += 4) {
        __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tallies[0] + s));
#pragma GCC unroll 8
        for (int k = 1; k < kTallies; ++k) {
            sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tallies[k] + s)));
        }
        __m128i* took = reinterpret_cast<__m128i*>(tallied + s);
        const __m128i counts = _mm_sub_epi32(sum, _mm_load_si128(took));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(counts, _mm_setzero_si128())) == 0xffff) {
            continue;
        }
        _mm_store_si128(took, sum);
        alignas(16) uint32_t k[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(k), counts);
        for (int j = 0; j < 4; ++j) {
            const int b = s + j - 1; // slot 0: not counted
            if (k[j] == 0 || b < 0 || b >= binCount) {
                continue;
            }
            std::atomic_ref<double> count(bins[b]);
            const double c = count.load(std::memory_order_relaxed) + static_cast<double>(k[j]);
            count.store(c, std::memory_order_relaxed);
            most = c > most ? c : most;
        }
    }
    if (most != before) {
        top.store(most, std::memory_order_relaxed);
    }
}

// As FlushPlain, eight slots at a time from slot 1 (slot 0 counts nothing), so that the eight
// bins of a group are one vector: their new counts are added and compared with largest in
// vectors, and stored one by one (the bins are read by other threads).
__attribute__((target("avx2")))
void LevelHistogram::FlushAvx2() {
    std::atomic_ref<double> top(largest);
    const double before = top.load(std::memory_order_relaxed);
    // Bands that took no count are at most largest already: their sums change nothing.
    __m256d most = _mm256_set1_pd(before);
    int s = 1;
    for (; s + 8 <= binCount + 1; s += 8) {
        __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tallies[0] + s));
#pragma GCC unroll 8
        for (int k = 1; k < kTallies; ++k) {
            sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tallies[k] + s)));
        }
        __m256i* took = reinterpret_cast<__m256i*>(tallied + s);
        const __m256i counts = _mm256_sub_epi32(sum, _mm256_loadu_si256(took));
        if (_mm256_testz_si256(counts, counts)) {
            continue;
        }
        _mm256_storeu_si256(took, sum);
        // A flush's counts are below 2^31: exact as signed integers.
        double* band = bins + (s - 1);
        const __m256d lo = _mm256_add_pd(_mm256_loadu_pd(band), _mm256_cvtepi32_pd(_mm256_castsi256_si128(counts)));
        const __m256d hi =
            _mm256_add_pd(_mm256_loadu_pd(band + 4), _mm256_cvtepi32_pd(_mm256_extracti128_si256(counts, 1)));
        most = _mm256_max_pd(most, _mm256_max_pd(lo, hi));
        alignas(32) double sums[8];
        _mm256_store_pd(sums, lo);
        _mm256_store_pd(sums + 4, hi);
        for (int j = 0; j < 8; ++j) {
            std::atomic_ref<double>(band[j]).store(sums[j], std::memory_order_relaxed);
        }
    }
    alignas(32) double four[4];
    _mm256_store_pd(four, most);
    double m = std::max(std::max(four[0], four[1]), std::max(four[2], four[3]));
    // The bands past the last whole group, one by one.
    for (; s <= binCount; ++s) {
        uint32_t sum = 0;
        for (const auto& t : tallies) {
            sum += t[s];
        }
        const uint32_t count = sum - tallied[s];
        if (count == 0) {
            continue;
        }
        tallied[s] = sum;
        std::atomic_ref<double> band(bins[s - 1]);
        const double c = band.load(std::memory_order_relaxed) + static_cast<double>(count);
        band.store(c, std::memory_order_relaxed);
        m = c > m ? c : m;
    }
    if (m != before) {
        top.store(m, std::memory_order_relaxed);
    }
}
