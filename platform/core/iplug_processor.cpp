#include "platform/core/iplug_processor.h"

#include "platform/core/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

namespace iplug {

IPlugProcessor::IPlugProcessor(const Config& config) {
  mLatency.store(config.latency);
  if (ParseChannelIOStr(config.channelIOStr, mIOConfigs)) {
    for (const IOConfig& c : mIOConfigs) {
      mMaxMainInputs = std::max(mMaxMainInputs, c.mainInputs);
      mMaxSideChainInputs = std::max(mMaxSideChainInputs, c.sideChainInputs);
      mMaxOutputs = std::max(mMaxOutputs, c.outputs);
    }
  }
  mMaxMainInputs = std::min(mMaxMainInputs, kMaxChannels / 2);
  mMaxSideChainInputs = std::min(mMaxSideChainInputs, kMaxChannels / 2);
  mMaxOutputs = std::min(mMaxOutputs, kMaxChannels);
  // The widest configuration is connected until a host says otherwise.
  mInConnected.store(MaxNInputs());
  mOutConnected.store(mMaxOutputs);
}

bool IPlugProcessor::IsUsableSampleRate(double sampleRate) {
  return sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate; // false for NaN
}

bool IPlugProcessor::SetSampleRate(double sampleRate) {
  if (!IsUsableSampleRate(sampleRate)) return false;
  mSampleRate.store(sampleRate, std::memory_order_relaxed);
  return true;
}

bool IPlugProcessor::SetBlockSize(int blockSize) {
  if (!IsUsableBlockSize(blockSize)) return false;
  blockSize = std::min(blockSize, kMaxPreparedBlockSize);
  const size_t n = static_cast<size_t>(blockSize);
  {
    // The scratch buffers grow outside the lock and are swapped in: a running block waits for
    // pointer swaps at most, never for an allocation; the old ones are freed after the lock.
    const size_t wide = n * static_cast<size_t>(MaxNInputs());
    std::vector<double> in, out, wideIn;
    bool grow;
    {
      std::lock_guard<SwapLock> guard(mProcessLock);
      grow = mScratchIn.size() < n || mScratchOut.size() < n * kMaxChannels || mWideIn.size() < wide;
      if (!grow) mBlockSize.store(blockSize, std::memory_order_relaxed);
    }
    if (grow) {
      in.assign(n, 0.0);
      out.assign(n * kMaxChannels, 0.0);
      wideIn.assign(wide, 0.0);
      std::lock_guard<SwapLock> guard(mProcessLock);
      if (mScratchIn.size() < n) mScratchIn.swap(in);
      if (mScratchOut.size() < n * kMaxChannels) mScratchOut.swap(out);
      if (mWideIn.size() < wide) mWideIn.swap(wideIn);
      mBlockSize.store(blockSize, std::memory_order_relaxed);
    }
  }
  // Needs no lock: a running block takes the new ring over at its start.
  PrepareBypassDelay();
  return true;
}

void IPlugProcessor::SetLatency(int latencySamples) {
  mLatency.store(latencySamples, std::memory_order_relaxed);
  // Reported from inside a block, the delay grows at the next idle tick instead.
  if (mProcessingThread.load(std::memory_order_relaxed) != std::this_thread::get_id()) PrepareBypassDelay();
  if (mProcessorBinding) mProcessorBinding->InformHostOfLatency(latencySamples);
}

void IPlugProcessor::PrepareBypassDelay() {
  const int64_t latency = std::max(GetCurrentLatency(), 0);
  const int64_t block = std::max(GetBlockSize(), 1);
  mBypassDelay.Reserve(mMaxMainInputs, static_cast<int>(std::min<int64_t>(latency + block, INT32_MAX / 2)));
}

void IPlugProcessor::SetChannelConnections(int nInputs, int nOutputs) {
  mInConnected.store(std::clamp(nInputs, 0, MaxNInputs()), std::memory_order_relaxed);
  mOutConnected.store(std::clamp(nOutputs, 0, mMaxOutputs), std::memory_order_relaxed);
}

namespace {

// The plug-in's vector code can leave the upper halves of the vector registers in use (the
// compiler does not always end such code with vzeroupper, and not at all in unoptimised
// builds). Cleared before the host gets control back: otherwise every SSE instruction the host
// runs next (another plug-in, say) pays for the mixed state.
__attribute__((target("avx"))) void ClearUpperHalves() { _mm256_zeroupper(); }

} // namespace

void IPlugProcessor::ProcessBuffers(double* const* mainInputs, int nMainInputs, double* const* sideChainInputs,
                                    int nSideChainInputs, double* const* outputs, int nOutputs, int nFrames) {
  Drive(mainInputs, nMainInputs, sideChainInputs, nSideChainInputs, outputs, nOutputs, nFrames, false);
}

void IPlugProcessor::ProcessBuffers(const float* const* mainInputs, int nMainInputs, const float* const* sideChainInputs,
                                    int nSideChainInputs, float* const* outputs, int nOutputs, int nFrames,
                                    bool accumulate) {
  Drive(mainInputs, nMainInputs, sideChainInputs, nSideChainInputs, outputs, nOutputs, nFrames, accumulate);
}

void IPlugProcessor::ReadSideChainInputs() {
  PendingSideChain& p = mPendingSideChain;
  for (int c = 0; c < p.count; ++c)
    if (p.from[c]) FloatToDouble(p.from[c] + p.start, p.to[c], p.frames);
  p.count = 0;
}

template <typename InSample, typename Sample>
void IPlugProcessor::Drive(InSample* const* mainInputs, int nMainInputs, InSample* const* sideChainInputs,
                           int nSideChainInputs, Sample* const* outputs, int nOutputs, int nFrames, bool accumulate) {
  // A 32-bit host's samples are widened into prepared blocks; a 64-bit host's are used in place.
  constexpr bool kWiden = std::is_same_v<Sample, float>;
  MarkAudioThread();
  if (nFrames <= 0) return;
  const int nMain = std::clamp(mainInputs ? nMainInputs : 0, 0, mMaxMainInputs);
  const int nSide = std::clamp(sideChainInputs ? nSideChainInputs : 0, 0, mMaxSideChainInputs);
  const int nOut = std::clamp(outputs ? nOutputs : 0, 0, mMaxOutputs);
  if (GetBlockSize() <= 0) {
    // Never prepared: nothing safe to run; leave silence.
    if (!accumulate)
      for (int c = 0; c < nOut; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(Sample) * static_cast<size_t>(nFrames));
    return;
  }
  std::lock_guard<SwapLock> guard(mProcessLock);
  // The block's thread, for the latency setter (which must not allocate on it).
  struct Processing {
    std::atomic<std::thread::id>& thread;
    explicit Processing(std::atomic<std::thread::id>& t) : thread(t) {
      thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~Processing() { thread.store(std::thread::id(), std::memory_order_relaxed); }
  } processing(mProcessingThread);
  const int blockSize = GetBlockSize();
  const size_t block = static_cast<size_t>(blockSize);
  const int nIn = MaxNInputs();
  SetChannelConnections(nMain + nSide, nOut);
  double* const scratchIn = mScratchIn.data();
  // Pins without a host buffer read the scratch input, cleared once per piece.
  bool anyScratchIn = nMain + nSide < nIn;
  for (int c = 0; c < nMain; ++c) anyScratchIn |= mainInputs[c] == nullptr;
  for (int c = 0; c < nSide; ++c) anyScratchIn |= sideChainInputs[c] == nullptr;
  std::array<double*, kMaxChannels> in{}, out{};
  // Where each pin's samples go: a 64-bit host's own buffer, else a prepared block.
  auto pin = [&](InSample* from, int i, int start) -> double* {
    if (!from) return scratchIn;
    if constexpr (kWiden) return mWideIn.data() + static_cast<size_t>(i) * block;
    else return from + start;
  };
  for (int start = 0; start < nFrames; start += blockSize) {
    const int n = std::min(blockSize, nFrames - start);
    int i = 0;
    for (int c = 0; c < nMain; ++c, ++i) {
      in[i] = pin(mainInputs[c], i, start);
      if constexpr (kWiden)
        if (mainInputs[c]) FloatToDouble(mainInputs[c] + start, in[i], n);
    }
    for (int c = 0; c < nSide; ++c, ++i) in[i] = pin(sideChainInputs[c], i, start);
    if constexpr (kWiden) mPendingSideChain = {sideChainInputs, in.data() + nMain, nSide, start, n};
    for (; i < nIn; ++i) in[i] = scratchIn;
    if (anyScratchIn) std::fill(scratchIn, scratchIn + n, 0.0);
    // A 32-bit host's outputs are narrowed from scratch after the block.
    for (int c = 0; c < mMaxOutputs; ++c) {
      double* const scratch = mScratchOut.data() + static_cast<size_t>(c) * block;
      if constexpr (kWiden) out[c] = scratch;
      else out[c] = (c < nOut && outputs[c]) ? outputs[c] + start : scratch;
    }
    // Stored before the block: the host may hand the same buffer in and out.
    const int latency = GetCurrentLatency();
    const bool bypassed = GetBypassed();
    const bool heardAsIs = mBypassDelay.SkipBlock(latency, bypassed);
    if (!heardAsIs) mBypassDelay.Write(in.data(), nMain, n, latency, bypassed);
    ProcessAudioBlock(in.data(), out.data(), n);
    if (!heardAsIs) mBypassDelay.Mix(out.data(), nOut, nMain, n, latency, bypassed, GetSampleRate());
    if constexpr (kWiden) {
      mPendingSideChain.count = 0;
      for (int c = 0; c < nOut; ++c)
        if (outputs[c]) DoubleToFloat(out[c], outputs[c] + start, n, accumulate);
    }
  }
  if (sample_convert_detail::HasAvx()) ClearUpperHalves();
}

} // namespace iplug
