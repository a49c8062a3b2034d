#include "dsp/resampler.h"
#include "dsp/memory_limit.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr double kStopBandAttenuationDb = 136.32;
constexpr double kDbPerBit = 6.0206;

// libsoxr's smallest DFT: short bursts and so a short fixed delay; the cost stays well
// under 1% of a core for stereo 8x at 48 kHz.
constexpr unsigned kLog2DftSize = 8;

// Input is handed to libsoxr in pieces of at most this many samples times the ratio's
// denominator, so that its internal FIFOs only ever see small writes.
constexpr int64_t kChunkUnits = 256;

// After every clear, this many samples of silence times the ratio's denominator run through
// libsoxr in one call. That grows libsoxr's internal FIFOs beyond anything later calls need
// (they grow by reallocation while their read offset is small), so process() does not make
// libsoxr allocate.
constexpr int64_t kWarmUpUnits = 4096;

// Input length, times the larger of the ratio's numerator and denominator, over which the
// burst pattern is traced one sample at a time; the pattern repeats well within it.
constexpr int64_t kTraceUnits = 4096;

// Silence for the warm-up and the trace; longer runs are fed in pieces of this size.
constexpr int64_t kZeroLength = 32768;
const double kZeros[kZeroLength] = {};

// Smallest fraction num/den (den up to 2^20) equal to ratio within rounding; the closest
// such fraction when none is exact.
void FindFraction(double ratio, int64_t& num, int64_t& den)
{
    constexpr int64_t kMaxDen = int64_t{1} << 20;
    for (int64_t d = 1; d <= kMaxDen; ++d) {
        const double n = ratio * static_cast<double>(d);
        const double r = std::round(n);
        if (r >= 1.0 && std::fabs(n - r) <= 1e-9 * n) {
            num = static_cast<int64_t>(r);
            den = d;
            return;
        }
    }
    den = kMaxDen;
    num = std::max<int64_t>(1, static_cast<int64_t>(std::llround(ratio * static_cast<double>(kMaxDen))));
}

soxr* CreateSoxr(double srcSampleRate, double dstSampleRate, double transitionBand)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    quality.precision = kStopBandAttenuationDb / kDbPerBit;
    quality.phase_response = 50.0; // linear
    quality.passband_end = 1.0 - 1.75 * transitionBand / 100.0;
    quality.stopband_begin = 1.0;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = kLog2DftSize;
    runtime.log2_large_dft_size = kLog2DftSize;
    soxr_error_t error = nullptr;
    soxr* s = soxr_create(srcSampleRate, dstSampleRate, 1, &error, &io, &quality, &runtime);
    if (error) {
        soxr_delete(s);
        return nullptr;
    }
    return s;
}

// Runs `length` zeros through `s`, dropping the output into `scratch`; returns the output count.
int64_t FeedZeros(soxr* s, int64_t length, double* scratch, int64_t scratchLength)
{
    int64_t produced = 0;
    while (length > 0) {
        const int64_t piece = std::min(length, kZeroLength);
        size_t used = 0;
        size_t done = 0;
        soxr_process(s, kZeros, static_cast<size_t>(piece), &used, scratch, static_cast<size_t>(scratchLength), &done);
        produced += static_cast<int64_t>(done);
        // Collect what did not fit into the scratch buffer.
        while (done == static_cast<size_t>(scratchLength)) {
            soxr_process(s, kZeros, 0, nullptr, scratch, static_cast<size_t>(scratchLength), &done);
            produced += static_cast<int64_t>(done);
        }
        length -= static_cast<int64_t>(used);
        if (used == 0)
            break;
    }
    return produced;
}

double gNoOutput[1] = {0.0};

// The traced delay depends only on the settings, and an oversampler builds many resamplers
// with the same ones: remember it for the process (construction only, never the audio path).
struct TracedDelay
{
    double src;
    double dst;
    double band;
    int64_t delay;
};
std::mutex gTracedDelaysLock;
std::vector<TracedDelay> gTracedDelays;

bool FindTracedDelay(double src, double dst, double band, int64_t& delay)
{
    std::lock_guard<std::mutex> lock(gTracedDelaysLock);
    for (const TracedDelay& t : gTracedDelays) {
        if (t.src == src && t.dst == dst && t.band == band) {
            delay = t.delay;
            return true;
        }
    }
    return false;
}

void StoreTracedDelay(double src, double dst, double band, int64_t delay)
{
    std::lock_guard<std::mutex> lock(gTracedDelaysLock);
    gTracedDelays.push_back({src, dst, band, delay});
}

// Runs libsoxr after a warm-up one input sample at a time and returns the largest gap between
// the output owed (cumulative input times num/den) and the output given. Returns -1 when
// memory runs out.
int64_t TraceShortfall(soxr* s, int64_t warmUpLength, int64_t num, int64_t den, int64_t traceLength)
{
    const int64_t warmUpOutput = warmUpLength * num / den;
    const int64_t scratchLength = warmUpOutput + 4096;
    double* scratch = static_cast<double*>(std::malloc(static_cast<size_t>(scratchLength) * sizeof(double)));
    if (!scratch)
        return -1;
    int64_t given = FeedZeros(s, warmUpLength, scratch, scratchLength) - warmUpOutput;
    int64_t worst = 0;
    for (int64_t i = 1; i <= traceLength; ++i) {
        given += FeedZeros(s, 1, scratch, scratchLength);
        worst = std::max(worst, i * num / den - given);
    }
    std::free(scratch);
    return worst;
}

} // namespace

CDSPResampler24_44k::CDSPResampler24_44k(double srcSampleRate, double dstSampleRate, int maxInLen,
                                         double transitionBand)
{
    mMaxInLen = std::max(0, maxInLen);
    if (!(srcSampleRate > 0.0) || !(dstSampleRate > 0.0) || !std::isfinite(srcSampleRate) ||
        !std::isfinite(dstSampleRate))
        return;

    if (srcSampleRate == dstSampleRate) {
        mPassThrough = true;
        mMaxOutLen = mMaxInLen;
        mCapacity = std::max(1, mMaxInLen);
        if (!memory_limit::Allows(memory_limit::Site::Resampler, static_cast<size_t>(mCapacity) * sizeof(double)))
            return;
        mBuffer = static_cast<double*>(std::calloc(static_cast<size_t>(mCapacity), sizeof(double)));
        mValid = mBuffer != nullptr;
        return;
    }

    FindFraction(dstSampleRate / srcSampleRate, mRatioNum, mRatioDen);
    mMaxOutLen = static_cast<int>((mMaxInLen * mRatioNum + mRatioDen - 1) / mRatioDen);
    mWarmUpLength = kWarmUpUnits * mRatioDen;

    mSoxr = CreateSoxr(srcSampleRate, dstSampleRate, transitionBand);
    if (!mSoxr)
        return;

    // The fixed delay must cover the largest gap between the output owed and the output
    // libsoxr has given, at every input count once warmed up.
    if (!FindTracedDelay(srcSampleRate, dstSampleRate, transitionBand, mDelay)) {
        const int64_t traceLength = kTraceUnits * std::max(mRatioNum, mRatioDen);
        const int64_t worst = TraceShortfall(mSoxr, mWarmUpLength, mRatioNum, mRatioDen, traceLength);
        if (worst < 0)
            return;
        mDelay = (worst + mRatioNum - 1) / mRatioNum * mRatioNum;
        StoreTracedDelay(srcSampleRate, dstSampleRate, transitionBand, mDelay);
    }

    // Earlier input reaches the output for at most the filters' half length past its own
    // time, and the filters are linear phase, so that half length is part of the held-back
    // share the delay covers: twice the delay, plus one piece, flushes it all.
    mPurgeLength = 2 * (mDelay * mRatioDen / mRatioNum) + kChunkUnits * mRatioDen;

    // Room for the delayed stream plus one call's output, twice over so that moving the
    // unread samples back to the front is rare.
    mCapacity = 2 * (mDelay + mMaxOutLen + kChunkUnits * mRatioNum + 64);
    if (!memory_limit::Allows(memory_limit::Site::Resampler, static_cast<size_t>(mCapacity) * sizeof(double)))
        return;
    mBuffer = static_cast<double*>(std::calloc(static_cast<size_t>(mCapacity), sizeof(double)));
    if (!mBuffer)
        return;
    mValid = true;
    clear();
}

CDSPResampler24_44k::~CDSPResampler24_44k()
{
    if (mSoxr)
        soxr_delete(mSoxr);
    std::free(mBuffer);
}

void CDSPResampler24_44k::clear()
{
    if (!mValid)
        return;
    mHead = 0;
    mTail = 0;
    mInputCount = 0;
    mReadPosition = 0;
    mDiscard = 0;
    if (mPassThrough)
        return;

    soxr_clear(mSoxr);
    // The warm-up's output is silence and not part of the stream, except what libsoxr still
    // holds back of it: that comes out with the first input and carries the start of that
    // input's response (a linear-phase filter answers ahead of its input), so it ends the
    // fixed delay, right before the stream's first own sample, as in a stream that ran on
    // silence before.
    const int64_t produced = FeedZeros(mSoxr, mWarmUpLength, mBuffer, mCapacity);
    const int64_t heldBack = mWarmUpLength * mRatioNum / mRatioDen - produced;
    mDiscard = std::max<int64_t>(0, heldBack - mDelay);
    const int64_t lead = mDelay - (heldBack - mDiscard);

    // The stream starts with the fixed delay's worth of silence.
    std::memset(mBuffer, 0, static_cast<size_t>(lead) * sizeof(double));
    mTail = lead;
}

void CDSPResampler24_44k::purge()
{
    if (!mValid || mPassThrough)
        return;
    const int64_t piece = std::min<int64_t>(mMaxInLen, kZeroLength);
    if (piece < 1)
        return;
    double* output = nullptr;
    for (int64_t remaining = mPurgeLength; remaining > 0; remaining -= piece)
        process(kZeros, static_cast<int>(std::min(remaining, piece)), output);
}

void CDSPResampler24_44k::pull(const double* input, int length)
{
    int64_t remaining = length;
    const int64_t chunk = kChunkUnits * mRatioDen;
    while (true) {
        const int64_t piece = std::min(remaining, chunk);
        size_t used = 0;
        size_t done = 0;
        soxr_process(mSoxr, input, static_cast<size_t>(piece), &used, mBuffer + mTail,
                     static_cast<size_t>(mCapacity - mTail), &done);
        int64_t got = static_cast<int64_t>(done);
        if (mDiscard > 0) {
            const int64_t drop = std::min(mDiscard, got);
            std::memmove(mBuffer + mTail, mBuffer + mTail + drop, static_cast<size_t>(got - drop) * sizeof(double));
            got -= drop;
            mDiscard -= drop;
        }
        mTail += got;
        input += used;
        remaining -= static_cast<int64_t>(used);
        if (remaining <= 0 || used == 0)
            break;
    }
}

int CDSPResampler24_44k::process(const double* input, int length, double*& output)
{
    output = mBuffer ? mBuffer : gNoOutput;
    if (!mValid || !input)
        return 0;
    length = std::clamp(length, 0, mMaxInLen);

    if (mPassThrough) {
        if (length > 0)
            std::memcpy(mBuffer, input, static_cast<size_t>(length) * sizeof(double));
        return length;
    }

    // Move the unread samples to the front when a full call's output might not fit behind them.
    if (mCapacity - mTail < mDelay + mMaxOutLen + kChunkUnits * mRatioNum + 64 && mHead > 0) {
        std::memmove(mBuffer, mBuffer + mHead, static_cast<size_t>(mTail - mHead) * sizeof(double));
        mTail -= mHead;
        mHead = 0;
    }

    if (length > 0)
        pull(input, length);

    mInputCount += length;
    const int64_t end = outputPosition(mInputCount);
    const int64_t count = end - mReadPosition;
    const int64_t available = mTail - mHead;
    if (available < count) {
        // Never expected with the traced delay; keep the stream's timing by owing the gap.
        std::memset(mBuffer + mTail, 0, static_cast<size_t>(count - available) * sizeof(double));
        mTail += count - available;
        mDiscard += count - available;
    }

    output = mBuffer + mHead;
    mHead += count;
    mReadPosition = end;
    return static_cast<int>(count);
}
