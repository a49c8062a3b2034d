#pragma once

#include <cstdint>

struct soxr;

// Streaming sample-rate converter for one channel of 64-bit samples, built on libsoxr with
// fixed quality: 136.32 dB stop-band attenuation, linear phase, stop band from the lower
// Nyquist frequency, pass band up to 1 - 1.75 * transitionBand / 100 of it.
//
// libsoxr hands out its output in bursts. This class evens them out behind a fixed delay:
// the output stream is libsoxr's time-aligned output delayed by getLatency() output samples.
// From the first call after a clear, process() returns exactly the input length times the rate
// ratio (for ratios that make that a whole number, such as k or 1/k; otherwise the exact
// cumulative share), the stream starting with the delay: what a stream that had run on silence
// before gives there, silence and the start of the first input's response. Equal rates pass the
// input through with no delay.
//
// process() never allocates in this class; all buffers are sized at construction from the
// maximum input length. clear() may allocate (libsoxr rebuilds its state) and is meant for the
// caller's set-up path, not the audio thread.
class CDSPResampler24_44k
{
public:
    // transitionBand: in percent of the lower sample rate's Nyquist band, as for the oversampler
    // (3.0, or 8.0 above 44100 Hz). maxInLen: the largest input length process() accepts.
    CDSPResampler24_44k(double srcSampleRate, double dstSampleRate, int maxInLen, double transitionBand);
    ~CDSPResampler24_44k();

    CDSPResampler24_44k(const CDSPResampler24_44k&) = delete;
    CDSPResampler24_44k& operator=(const CDSPResampler24_44k&) = delete;

    // Back to the state right after construction.
    void clear();

    // Replaces everything it holds of earlier input with silence, for the audio thread (no
    // allocation, unlike clear()): runs silence through it for longer than its memory reaches
    // and drops that output. The stream stays in step: from the next call on, process() gives
    // its full share, starting with silence where the held-back input would have come out.
    void purge();

    // Resamples `length` input samples (negative counts as 0, more than the maximum input
    // length is cut to it). Returns the number of output samples and points `output` at them;
    // the samples stay valid until the next call on this object. `output` is never null.
    int process(const double* input, int length, double*& output);

    // False when libsoxr refused the settings or memory ran out; process() then gives nothing.
    bool isValid() const { return mValid; }

    int getMaxInLen() const { return mMaxInLen; }
    // The most samples one process() call can return.
    int getMaxOutLen() const { return mMaxOutLen; }
    // The fixed delay of the output stream, in output samples (0 for equal rates).
    int getLatency() const { return static_cast<int>(mDelay); }
    // The same delay in input samples: a whole number by construction.
    int getInputLatency() const { return static_cast<int>(mDelay * mRatioDen / mRatioNum); }

private:
    int64_t outputPosition(int64_t inputCount) const { return inputCount * mRatioNum / mRatioDen; }
    void pull(const double* input, int length);

    soxr* mSoxr = nullptr;
    bool mValid = false;
    bool mPassThrough = false;
    int mMaxInLen = 0;
    int mMaxOutLen = 0;
    int64_t mRatioNum = 1;      // output rate / input rate as a fraction
    int64_t mRatioDen = 1;
    int64_t mDelay = 0;         // fixed delay, output samples, a multiple of mRatioNum
    int64_t mWarmUpLength = 0;  // zero input samples run through libsoxr after every clear
    int64_t mPurgeLength = 0;   // zero input samples purge() runs through

    double* mBuffer = nullptr;  // the delayed output stream, read from mHead, written at mTail
    int64_t mCapacity = 0;
    int64_t mHead = 0;
    int64_t mTail = 0;
    int64_t mInputCount = 0;    // input samples since the last clear
    int64_t mReadPosition = 0;  // output position of mBuffer[mHead]
    int64_t mDiscard = 0;       // libsoxr output samples still to drop (warm-up, underruns)
};
