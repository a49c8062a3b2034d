#include "dsp/oversampler.h"

#include "dsp/channel_buffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxSupportedFactor = 256;

// A factor's latency depends only on the resamplers' settings, so it is measured once per
// process for each set of them: a second instance, or a factor built again after a rebuild,
// takes the measured value instead of running the impulse again.
struct LatencyKey
{
    int factor;
    double sampleRate;
    int inputBlockSize;
    int highRateBlockSize;
    double transitionBand;
    bool operator==(const LatencyKey&) const = default;
};

std::mutex gLatencyCacheLock;
std::vector<std::pair<LatencyKey, int>>& LatencyCache()
{
    static std::vector<std::pair<LatencyKey, int>> cache;
    return cache;
}

bool FindCachedLatency(const LatencyKey& key, int& latency)
{
    std::lock_guard<std::mutex> guard(gLatencyCacheLock);
    for (const auto& entry : LatencyCache())
        if (entry.first == key) {
            latency = entry.second;
            return true;
        }
    return false;
}

void CacheLatency(const LatencyKey& key, int latency)
{
    std::lock_guard<std::mutex> guard(gLatencyCacheLock);
    auto& cache = LatencyCache();
    for (const auto& entry : cache)
        if (entry.first == key)
            return;
    // A handful of rates and block sizes per session; bounded all the same.
    if (cache.size() >= 256)
        cache.erase(cache.begin());
    cache.emplace_back(key, latency);
}

template <typename T> void DeleteArray(T*& array)
{
    delete[] array;
    array = nullptr;
}

void DeleteResamplers(CDSPResampler24_44k**& resamplers, int count)
{
    if (!resamplers)
        return;
    for (int i = 0; i < count; ++i)
        delete resamplers[i];
    DeleteArray(resamplers);
}

} // namespace

bool AlignedSampleBuffer::Allocate(int numSamples)
{
    Free();
    const size_t count = static_cast<size_t>(std::max(0, numSamples));
    allocation = std::malloc(count * sizeof(double) + 64);
    if (!allocation)
        return false;
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(allocation) + 63) & ~std::uintptr_t{63};
    samples = reinterpret_cast<double*>(start);
    return true;
}

void AlignedSampleBuffer::Free()
{
    std::free(allocation);
    allocation = nullptr;
    samples = nullptr;
}

int Oversampler::FactorIndex(int factor)
{
    for (int index = 0; index < kOversamplerFactorCount; ++index)
        if (factor == 1 << index)
            return index;
    return -1;
}

bool Oversampler::Runs(int factor) const
{
    const int index = FactorIndex(factor);
    return mFactor == factor && mUpsamplers[0] != nullptr &&
           (index <= 0 || (mUpsamplers[index] != nullptr && mCurrentUpsamplers == mUpsamplers[index]));
}

int Oversampler::CurrentLatency() const
{
    const int index = FactorIndex(mFactor);
    return index < 0 ? 0 : mLatency[index];
}

void Oversampler::Setup(int factor, int maxFactor, double sampleRate, int blockSize, int numInputs, int numOutputs)
{
    if (maxFactor > kMaxSupportedFactor)
        return;
    if (!std::isfinite(sampleRate) || !(sampleRate > 0.0) || blockSize < 1 || maxFactor < 1 || numInputs < 0 ||
        numOutputs < 0 || static_cast<int64_t>(maxFactor) * blockSize > INT_MAX)
        return;

    const bool rebuild = blockSize != mBlockSize || std::trunc(sampleRate) != std::trunc(mSampleRate);
    if (rebuild) {
        FreeResamplers();

        mMaxFactor = maxFactor;
        mSampleRate = sampleRate;
        mNumInputs = numInputs;
        mNumOutputs = numOutputs;
        mBlockSize = blockSize;
        mInputBlockSize = blockSize;
        mHighRateBlockSize = maxFactor * blockSize;
        mTransitionBand = mSampleRate > 44100.0 ? 8.0 : 3.0;

        mInputStaging = new (std::nothrow) AlignedSampleBuffer[static_cast<size_t>(mNumInputs)];
        mOutputStaging = new (std::nothrow) AlignedSampleBuffer[static_cast<size_t>(mNumOutputs)];
        mOutputStagingPtrs = new (std::nothrow) double*[static_cast<size_t>(mNumOutputs)];
        mUpOutputs = new (std::nothrow) double*[static_cast<size_t>(mNumInputs)];
        mDownOutputs = new (std::nothrow) double*[static_cast<size_t>(mNumOutputs)];
        mUpCounts = new (std::nothrow) int[static_cast<size_t>(mNumInputs)]();
        mDownCounts = new (std::nothrow) int[static_cast<size_t>(mNumOutputs)]();
        mUpIdle = new (std::nothrow) bool[static_cast<size_t>(mNumInputs)]();
        bool ok = mInputStaging && mOutputStaging && mOutputStagingPtrs && mUpOutputs && mDownOutputs &&
                  mUpCounts && mDownCounts && mUpIdle && mSilence.Allocate(mHighRateBlockSize);
        if (ok) {
            std::memset(mSilence.samples, 0, static_cast<size_t>(mHighRateBlockSize) * sizeof(double));
            for (int i = 0; i < mNumInputs && ok; ++i) {
                ok = mInputStaging[i].Allocate(mInputBlockSize);
                mUpOutputs[i] = mSilence.samples;
            }
            for (int j = 0; j < mNumOutputs && ok; ++j) {
                ok = mOutputStaging[j].Allocate(mHighRateBlockSize);
                mOutputStagingPtrs[j] = mOutputStaging[j].samples;
                mDownOutputs[j] = mSilence.samples;
            }
        }
        // Only factor 1 (pass-through) is built here; every other factor when first selected,
        // so that an instance that never oversamples never pays for the resamplers.
        ok = ok && BuildFactor(0);
        if (!ok) {
            FreeResamplers();
            return;
        }

        mCurrentUpsamplers = mUpsamplers[0];
        mCurrentDownsamplers = mDownsamplers[0];
        mFactor = -1; // so that the selection below always clears
    }
    SetFactor(factor);
}

bool Oversampler::BuildFactor(int index)
{
    if (mUpsamplers[index] && mDownsamplers[index])
        return true;
    const int k = 1 << index;
    mUpsamplers[index] = new (std::nothrow) CDSPResampler24_44k*[static_cast<size_t>(mNumInputs)]();
    mDownsamplers[index] = new (std::nothrow) CDSPResampler24_44k*[static_cast<size_t>(mNumOutputs)]();
    if (!mUpsamplers[index] || !mDownsamplers[index]) {
        DeleteResamplers(mUpsamplers[index], mNumInputs);
        DeleteResamplers(mDownsamplers[index], mNumOutputs);
        return false;
    }
    bool ok = true;
    for (int i = 0; i < mNumInputs && ok; ++i) {
        mUpsamplers[index][i] = new (std::nothrow)
            CDSPResampler24_44k(mSampleRate, k * mSampleRate, mInputBlockSize, mTransitionBand);
        ok = mUpsamplers[index][i] != nullptr && mUpsamplers[index][i]->isValid();
    }
    for (int j = 0; j < mNumOutputs && ok; ++j) {
        mDownsamplers[index][j] = new (std::nothrow)
            CDSPResampler24_44k(k * mSampleRate, mSampleRate, mHighRateBlockSize, mTransitionBand);
        ok = mDownsamplers[index][j] != nullptr && mDownsamplers[index][j]->isValid();
    }
    if (!ok) {
        DeleteResamplers(mUpsamplers[index], mNumInputs);
        DeleteResamplers(mDownsamplers[index], mNumOutputs);
        return false;
    }
    MeasureLatency(index);
    return true;
}

// Sends a unit impulse through an up-sampler and a down-sampler of the factor exactly as the
// block processing does (blocks of mInputBlockSize, silence for a block whose down-sampled
// count falls short) and takes the position of the largest output as the latency. Uses
// channel 0's resamplers, cleared afterwards; stand-ins when a side has no channel.
void Oversampler::MeasureLatency(int index)
{
    if (index == 0) {
        mLatency[0] = 0;
        return;
    }
    const int k = 1 << index;
    const LatencyKey key{k, mSampleRate, mInputBlockSize, mHighRateBlockSize, mTransitionBand};
    if (FindCachedLatency(key, mLatency[index]))
        return;
    CDSPResampler24_44k* up = mNumInputs > 0 ? mUpsamplers[index][0] : nullptr;
    CDSPResampler24_44k* down = mNumOutputs > 0 ? mDownsamplers[index][0] : nullptr;
    CDSPResampler24_44k* ownUp = nullptr;
    CDSPResampler24_44k* ownDown = nullptr;
    if (!up)
        up = ownUp = new (std::nothrow) CDSPResampler24_44k(mSampleRate, k * mSampleRate, mInputBlockSize, mTransitionBand);
    if (!down)
        down = ownDown = new (std::nothrow)
            CDSPResampler24_44k(k * mSampleRate, mSampleRate, mHighRateBlockSize, mTransitionBand);
    if (!up || !down) {
        delete ownUp;
        delete ownDown;
        mLatency[index] = 0;
        return;
    }

    const int n = mInputBlockSize;
    const int64_t expected = static_cast<int64_t>(up->getInputLatency()) + down->getLatency();
    // The impulse comes after a lead-in longer than the filters' half length, so that the
    // response is whole; the run ends well past the expected peak.
    const int64_t impulseAt = expected + 1;
    const int64_t total = impulseAt + 2 * expected + 4 * static_cast<int64_t>(n) + 64;
    double* block = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
    int64_t peakAt = -1;
    double peak = 0.0;
    up->clear();
    down->clear();
    for (int64_t start = 0; block && start < total; start += n) {
        for (int i = 0; i < n; ++i)
            block[i] = start + i == impulseAt ? 1.0 : 0.0;
        double* high = nullptr;
        int m = up->process(block, n, high);
        if (m == 0) {
            // As the block road does (UpsampleStream): silence for a short count.
            high = mSilence.samples;
            m = k * n;
        }
        double* low = nullptr;
        const int d = down->process(high, m, low);
        if (d != n)
            continue;
        for (int i = 0; i < n; ++i) {
            if (std::fabs(low[i]) > peak) {
                peak = std::fabs(low[i]);
                peakAt = start + i;
            }
        }
    }
    std::free(block);
    up->clear();
    down->clear();
    delete ownUp;
    delete ownDown;
    mLatency[index] = peakAt >= impulseAt ? static_cast<int>(peakAt - impulseAt) : static_cast<int>(expected);
    if (block)
        CacheLatency(key, mLatency[index]);
}

void Oversampler::SetFactor(int factor)
{
    if (factor == mFactor || factor > mMaxFactor)
        return;
    mCurrentUpsamplers = mUpsamplers[0];
    mCurrentDownsamplers = mDownsamplers[0];
    mFactor = factor;
    const int index = FactorIndex(factor);
    if (index > 0 && mUpsamplers[0] && BuildFactor(index)) {
        mCurrentUpsamplers = mUpsamplers[index];
        mCurrentDownsamplers = mDownsamplers[index];
    }

    for (int i = 0; i < mNumInputs; ++i)
        for (int f = 0; f < kOversamplerFactorCount; ++f)
            if (mUpsamplers[f])
                mUpsamplers[f][i]->clear();
    for (int j = 0; j < mNumOutputs; ++j)
        for (int f = 0; f < kOversamplerFactorCount; ++f)
            if (mDownsamplers[f])
                mDownsamplers[f][j]->clear();
    MarkInputsFresh();
}

void Oversampler::MarkInputsFresh()
{
    if (mUpIdle)
        std::fill(mUpIdle, mUpIdle + mNumInputs, false);
}

bool Oversampler::PrepareFactor(int factor)
{
    if (factor == mFactor || factor > mMaxFactor || !mUpsamplers[0])
        return false;
    const int index = FactorIndex(factor);
    if (index <= 0)
        return true; // factor 1 runs no resampler
    if (!BuildFactor(index))
        return false;
    for (int i = 0; i < mNumInputs; ++i)
        mUpsamplers[index][i]->clear();
    for (int j = 0; j < mNumOutputs; ++j)
        mDownsamplers[index][j]->clear();
    return true;
}

void Oversampler::SelectPreparedFactor(int factor)
{
    const int index = FactorIndex(factor);
    const int use = index > 0 && mUpsamplers[index] && mDownsamplers[index] ? index : 0;
    mCurrentUpsamplers = mUpsamplers[use];
    mCurrentDownsamplers = mDownsamplers[use];
    mFactor = factor;
    // The skipped-input marks stay: a purge of a resampler PrepareFactor just cleared is
    // harmless, and the factor may be the current one, whose resamplers were not cleared.
}

void Oversampler::FreeResamplers()
{
    DeleteArray(mInputStaging);
    DeleteArray(mOutputStaging);
    DeleteArray(mUpOutputs);
    DeleteArray(mDownOutputs);
    for (int f = 0; f < kOversamplerFactorCount; ++f) {
        DeleteResamplers(mUpsamplers[f], mNumInputs);
        DeleteResamplers(mDownsamplers[f], mNumOutputs);
    }
    DeleteArray(mOutputStagingPtrs);
    DeleteArray(mUpCounts);
    DeleteArray(mDownCounts);
    DeleteArray(mUpIdle);
    mSilence.Free();
    mCurrentUpsamplers = nullptr;
    mCurrentDownsamplers = nullptr;
    // Nothing is left to select or compare against: the next Setup must build.
    mFactor = -1;
    mBlockSize = -1;
    mSampleRate = -1.0;
}

void Oversampler::Swap(Oversampler& other)
{
    std::swap(mFactor, other.mFactor);
    std::swap(mMaxFactor, other.mMaxFactor);
    std::swap(mSampleRate, other.mSampleRate);
    std::swap(mBlockSize, other.mBlockSize);
    std::swap(mNumInputs, other.mNumInputs);
    std::swap(mNumOutputs, other.mNumOutputs);
    std::swap(mInputBlockSize, other.mInputBlockSize);
    std::swap(mHighRateBlockSize, other.mHighRateBlockSize);
    std::swap(mUpOutputs, other.mUpOutputs);
    std::swap(mDownOutputs, other.mDownOutputs);
    std::swap(mInputStaging, other.mInputStaging);
    std::swap(mOutputStaging, other.mOutputStaging);
    std::swap(mOutputStagingPtrs, other.mOutputStagingPtrs);
    std::swap(mCurrentUpsamplers, other.mCurrentUpsamplers);
    std::swap(mCurrentDownsamplers, other.mCurrentDownsamplers);
    std::swap(mUpsamplers, other.mUpsamplers);
    std::swap(mDownsamplers, other.mDownsamplers);
    std::swap(mLatency, other.mLatency);
    std::swap(mSilence.allocation, other.mSilence.allocation);
    std::swap(mSilence.samples, other.mSilence.samples);
    std::swap(mTransitionBand, other.mTransitionBand);
    std::swap(mUpCounts, other.mUpCounts);
    std::swap(mDownCounts, other.mDownCounts);
    std::swap(mUpIdle, other.mUpIdle);
}

int Oversampler::Upsample(const double* const* inputs, int numInputs, int n, int numRead)
{
    if (!mUpOutputs)
        return 0;
    const bool usable = mCurrentUpsamplers && inputs && n >= 0 && n <= mInputBlockSize;
    const int ni = usable ? std::clamp(numInputs, 0, mNumInputs) : 0;
    const int read = std::clamp(numRead, 0, ni);
    for (int i = 0; i < read; ++i) {
        if (inputs[i])
            CopyChannel(inputs[i], mInputStaging[i].samples, static_cast<uint64_t>(n), 0);
        else
            std::memset(mInputStaging[i].samples, 0, static_cast<size_t>(n) * sizeof(double));
    }
    int m = 0;
    for (int i = 0; i < read; ++i) {
        if (mUpIdle[i]) {
            mCurrentUpsamplers[i]->purge();
            mUpIdle[i] = false;
        }
        m = mUpCounts[i] = mCurrentUpsamplers[i]->process(mInputStaging[i].samples, n, mUpOutputs[i]);
    }
    for (int i = read; i < ni; ++i)
        mUpIdle[i] = true;
    // Every entry must hold m readable samples: a channel that fell out of step (it was not
    // connected for a while) or was not given reads silence for this block.
    for (int i = 0; i < mNumInputs; ++i)
        if (i >= read || mUpCounts[i] != m)
            mUpOutputs[i] = mSilence.samples;
    return m;
}

int Oversampler::UpsampleStream(const double* const* inputs, int numInputs, int n, int numRead)
{
    const int m = Upsample(inputs, numInputs, n, numRead);
    if (m != 0 || n <= 0 || mFactor <= 1 || !mUpOutputs || static_cast<int64_t>(mFactor) * n > mHighRateBlockSize)
        return m;
    for (int i = 0; i < mNumInputs; ++i)
        mUpOutputs[i] = mSilence.samples;
    return mFactor * n;
}

int Oversampler::Downsample(int numOutputs, int m)
{
    if (!mDownOutputs)
        return 0;
    const bool usable = mCurrentDownsamplers && m >= 0 && m <= mHighRateBlockSize;
    const int no = usable ? std::clamp(numOutputs, 0, mNumOutputs) : 0;
    int d = 0;
    for (int j = 0; j < no; ++j)
        d = mDownCounts[j] = mCurrentDownsamplers[j]->process(mOutputStagingPtrs[j], m, mDownOutputs[j]);
    for (int j = 0; j < mNumOutputs; ++j)
        if (j >= no || mDownCounts[j] != d)
            mDownOutputs[j] = mSilence.samples;
    return d;
}
