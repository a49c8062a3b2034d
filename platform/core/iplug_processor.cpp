#include "platform/core/iplug_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
  std::lock_guard<std::mutex> guard(mProcessLock);
  if (mScratchIn.size() < n) mScratchIn.assign(n, 0.0);
  if (mScratchOut.size() < n * kMaxChannels) mScratchOut.assign(n * kMaxChannels, 0.0);
  mBlockSize.store(blockSize, std::memory_order_relaxed);
  return true;
}

void IPlugProcessor::SetLatency(int latencySamples) {
  mLatency.store(latencySamples, std::memory_order_relaxed);
  if (mProcessorBinding) mProcessorBinding->InformHostOfLatency(latencySamples);
}

void IPlugProcessor::SetChannelConnections(int nInputs, int nOutputs) {
  mInConnected.store(std::clamp(nInputs, 0, MaxNInputs()), std::memory_order_relaxed);
  mOutConnected.store(std::clamp(nOutputs, 0, mMaxOutputs), std::memory_order_relaxed);
}

void IPlugProcessor::ProcessBuffers(double* const* mainInputs, int nMainInputs, double* const* sideChainInputs,
                                    int nSideChainInputs, double* const* outputs, int nOutputs, int nFrames) {
  if (nFrames <= 0) return;
  const int nMain = std::clamp(mainInputs ? nMainInputs : 0, 0, mMaxMainInputs);
  const int nSide = std::clamp(sideChainInputs ? nSideChainInputs : 0, 0, mMaxSideChainInputs);
  const int nOut = std::clamp(outputs ? nOutputs : 0, 0, mMaxOutputs);
  if (GetBlockSize() <= 0) {
    // Never prepared: nothing safe to run; leave silence.
    for (int c = 0; c < nOut; ++c)
      if (outputs[c]) std::memset(outputs[c], 0, sizeof(double) * static_cast<size_t>(nFrames));
    return;
  }
  std::lock_guard<std::mutex> guard(mProcessLock);
  const int blockSize = GetBlockSize();
  SetChannelConnections(nMain + nSide, nOut);
  std::array<double*, kMaxChannels> in{}, out{};
  for (int start = 0; start < nFrames; start += blockSize) {
    const int n = std::min(blockSize, nFrames - start);
    int i = 0;
    for (int c = 0; c < nMain; ++c) in[i++] = mainInputs[c] ? mainInputs[c] + start : mScratchIn.data();
    for (int c = 0; c < nSide; ++c) in[i++] = sideChainInputs[c] ? sideChainInputs[c] + start : mScratchIn.data();
    while (i < MaxNInputs()) in[i++] = mScratchIn.data();
    // Silence for the pins without a host buffer, only when there are such pins.
    if (std::find(in.begin(), in.begin() + i, mScratchIn.data()) != in.begin() + i)
      std::fill(mScratchIn.begin(), mScratchIn.begin() + n, 0.0);
    for (int c = 0; c < mMaxOutputs; ++c)
      out[c] = (c < nOut && outputs[c]) ? outputs[c] + start
                                        : mScratchOut.data() + static_cast<size_t>(c) * static_cast<size_t>(blockSize);
    if (GetBypassed()) {
      for (int c = 0; c < nOut; ++c) {
        const double* src = nMain > 0 ? in[std::min(c, nMain - 1)] : mScratchIn.data();
        if (out[c] != src) std::memmove(out[c], src, sizeof(double) * static_cast<size_t>(n));
      }
      continue;
    }
    ProcessAudioBlock(in.data(), out.data(), n);
  }
}

} // namespace iplug
