#pragma once

#include "dsp/resampler.h"

#include <climits>

// An owning buffer of 64-bit samples whose usable start lies on a 64-byte boundary.
struct AlignedSampleBuffer
{
    void* allocation = nullptr;
    double* samples = nullptr; // allocation rounded up to the next multiple of 64 bytes

    AlignedSampleBuffer() = default;
    ~AlignedSampleBuffer() { Free(); }
    AlignedSampleBuffer(const AlignedSampleBuffer&) = delete;
    AlignedSampleBuffer& operator=(const AlignedSampleBuffer&) = delete;

    // Frees the previous allocation, then allocates numSamples samples (not initialised).
    // Returns false when memory runs out (the buffer is then empty).
    bool Allocate(int numSamples);
    void Free();
};

// Factors 1, 2, 4 ... 256, indexed 0 ... 8.
constexpr int kOversamplerFactorCount = 9;

// Runs the signal path at a multiple of the host rate: per factor, one up-sampler per input
// channel and one down-sampler per output channel, the staging buffers the block processing
// works in, the current factor and each factor's latency.
//
// Setup builds factor 1 only (a pass-through); every other factor is built when first
// selected (SetFactor, or PrepareFactor off the audio thread) and kept until the next rebuild.
// No lock of its own: Setup, SetFactor and the block functions must not overlap.
struct Oversampler
{
    int mFactor = -1;            // current factor; -1 when none is selected
    int mMaxFactor = -1;         // largest factor SetFactor accepts
    double mSampleRate = -1.0;   // base rate of the last build
    int mBlockSize = -1;         // block size of the last build
    int mNumInputs = -1;
    int mNumOutputs = -1;
    int mInputBlockSize = -1;    // capacity of each input staging buffer, longest up-sampler input
    int mHighRateBlockSize = -1; // mMaxFactor * mBlockSize: output staging capacity, longest down-sampler input
    double** mUpOutputs = nullptr;   // per input: latest up-sampler output (never null once built)
    double** mDownOutputs = nullptr; // per output: latest down-sampler output (never null once built)
    AlignedSampleBuffer* mInputStaging = nullptr;  // mNumInputs buffers of mInputBlockSize samples
    AlignedSampleBuffer* mOutputStaging = nullptr; // mNumOutputs buffers of mHighRateBlockSize samples
    double** mOutputStagingPtrs = nullptr;         // usable start of each output staging buffer
    CDSPResampler24_44k** mCurrentUpsamplers = nullptr;
    CDSPResampler24_44k** mCurrentDownsamplers = nullptr;
    CDSPResampler24_44k** mUpsamplers[kOversamplerFactorCount] = {};   // per factor: mNumInputs owned
    CDSPResampler24_44k** mDownsamplers[kOversamplerFactorCount] = {}; // per factor: mNumOutputs owned
    // Per factor, in base-rate samples: where an impulse comes out of the up/down road,
    // measured when the factor is built (once per process for the same settings; 0 for
    // factor 1 and for factors not built). This is the whole delay the oversampling adds;
    // report it as it is.
    int mLatency[kOversamplerFactorCount] = {};

    // mHighRateBlockSize zeros: what a channel without output in this block reads.
    AlignedSampleBuffer mSilence;
    double mTransitionBand = 0.0; // of the last build: 3.0, or 8.0 above 44100 Hz

    Oversampler() = default;
    ~Oversampler() { FreeResamplers(); }
    Oversampler(const Oversampler&) = delete;
    Oversampler& operator=(const Oversampler&) = delete;

    // Rebuilds when the block size or the integer part of the rate differs from the last build,
    // then selects the factor. Ignored when maxFactor is above 256 or an argument is unusable
    // (rate not finite or not positive, block size below 1, negative channel counts).
    void Setup(int factor, int maxFactor, double sampleRate, int blockSize, int numInputs, int numOutputs);

    // Selects the factor's resamplers and clears every resampler, unless the factor is the
    // current one or above mMaxFactor. Factors other than powers of two from 2 to 256 use
    // factor 1's resamplers. May allocate (libsoxr rebuilds its state on a clear).
    void SetFactor(int factor);

    // Makes a factor ready to be selected while blocks run on the current one: builds it if it
    // is not built and clears its resamplers, touching nothing the current factor uses. False
    // when the factor cannot be selected (not built, above mMaxFactor) or is the current one.
    // Not for the audio thread (a clear may allocate).
    bool PrepareFactor(int factor);
    // Selects a factor that PrepareFactor made ready: two pointers and mFactor, nothing
    // cleared or allocated. Call it only between blocks.
    void SelectPreparedFactor(int factor);

    // Deletes every resampler, frees every buffer and array; the next Setup builds afresh.
    void FreeResamplers();

    // Exchanges everything with another oversampler: pointer and number moves only, so that
    // one built off the audio thread replaces the running one between two blocks.
    void Swap(Oversampler& other);

    // Block processing, audio thread, no allocation.
    // Copies n samples of inputs 0 .. numInputs-1 into the input staging buffers and
    // up-samples them with the current factor's up-samplers. Returns the high-rate count m
    // (that of the last channel; 0 with no channel). mUpOutputs[i] then holds m samples for
    // every i below mNumInputs: channel i's output, or silence for a channel not given or
    // whose count differs from m. A block longer than mInputBlockSize is refused (returns 0).
    // Channels from numRead to numInputs-1 are given but not read in this block: they are
    // not up-sampled and read silence. When such a channel is read again, its up-sampler is
    // purged first: it starts from silence in step with the others and never replays audio
    // from before the gap.
    int Upsample(const double* const* inputs, int numInputs, int n, int numRead = INT_MAX);
    // As Upsample, but a block the up-samplers return nothing for (they give their full share
    // from the first block after a clear; this guards the stream) is handed out as factor * n
    // zeros. The high-rate stream then runs from the first block, so what the signal path sees,
    // and the phase of everything in it that counts samples, does not depend on the block lengths.
    int UpsampleStream(const double* const* inputs, int numInputs, int n, int numRead = INT_MAX);
    // Down-samples m samples of output staging buffers 0 .. numOutputs-1 with the current
    // factor's down-samplers. Returns the base-rate count d (that of the last channel; 0 with
    // no channel); mDownOutputs[j] then holds d samples for every j below mNumOutputs, as
    // above. More than mHighRateBlockSize samples are refused (returns 0).
    int Downsample(int numOutputs, int m);

    // The factor is selected and runs resamplers of its own (false when its build ran out of
    // memory, leaving factor 1's pass-through in its place, or when nothing is built).
    bool Runs(int factor) const;

    // Latency of the current factor in base-rate samples (0 for a factor that is not a power
    // of two up to 256).
    int CurrentLatency() const;

    // 0 for factor 1 ... 8 for factor 256; -1 for any other value.
    static int FactorIndex(int factor);

private:
    int* mUpCounts = nullptr;   // per channel: count of its latest process call
    int* mDownCounts = nullptr;
    bool* mUpIdle = nullptr;    // per input: skipped (not read) since its up-samplers were cleared

    void MarkInputsFresh();

    bool BuildFactor(int index);
    void MeasureLatency(int index);
};
