#include "platform/core/bypass_delay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace iplug {

struct BypassDelay::Ring {
  int channels = 0;
  int slots = 0;
  std::unique_ptr<double[]> samples; // channel after channel

  double* Channel(int c) { return samples.get() + static_cast<size_t>(c) * static_cast<size_t>(slots); }
};

BypassDelay::~BypassDelay() {
  delete mRing;
  delete mPending.load();
  delete mRetired.load();
}

void BypassDelay::Reserve(int channels, int slots) {
  std::lock_guard<std::mutex> guard(mReserveLock);
  // The ring the audio thread gave up is no longer read.
  delete mRetired.exchange(nullptr);
  channels = std::max(channels, 0);
  slots = std::max(slots, 1);
  if (channels <= mReservedChannels && slots <= mReservedSlots) return;
  // Room to grow: a latency that creeps up does not post a ring at every step.
  const int64_t grown = std::max<int64_t>(slots, static_cast<int64_t>(mReservedSlots) + mReservedSlots / 4);
  auto ring = std::unique_ptr<Ring>(new (std::nothrow) Ring);
  if (!ring) return;
  ring->channels = std::max(channels, mReservedChannels);
  ring->slots = static_cast<int>(std::min<int64_t>(grown, INT32_MAX / 2));
  const size_t count = static_cast<size_t>(ring->channels) * static_cast<size_t>(ring->slots);
  ring->samples.reset(new (std::nothrow) double[count > 0 ? count : 1]());
  if (!ring->samples) return;
  mReservedChannels = ring->channels;
  mReservedSlots = ring->slots;
  // A ring posted earlier that the audio thread has not taken yet was never read.
  delete mPending.exchange(ring.release());
}

void BypassDelay::TakePending() {
  // One ring waits to be freed at a time: a new one is taken only after Reserve freed that.
  if (mRetired.load() != nullptr || mPending.load(std::memory_order_relaxed) == nullptr) return;
  Ring* next = mPending.exchange(nullptr);
  if (!next) return;
  int kept = 0;
  if (mRing && mRing->slots > 0) {
    // The newest samples of the old ring, in order, at the start of the new one.
    kept = std::min(mRing->slots, next->slots);
    const int from = ((mWrite - kept) % mRing->slots + mRing->slots) % mRing->slots;
    for (int c = 0; c < std::min(mRing->channels, next->channels); ++c) {
      const double* src = mRing->Channel(c);
      double* dst = next->Channel(c);
      const int first = std::min(kept, mRing->slots - from);
      std::memcpy(dst, src + from, sizeof(double) * static_cast<size_t>(first));
      std::memcpy(dst + first, src, sizeof(double) * static_cast<size_t>(kept - first));
    }
  }
  mRetired.store(mRing);
  mRing = next;
  mWrite = kept % next->slots;
  mHeld = std::min(mHeld, kept);
}

void BypassDelay::Write(const double* const* inputs, int nInputs, int n, int latencySamples, bool bypassed) {
  TakePending();
  mBlockStart = mWrite;
  mHeldBefore = mHeld;
  Ring* r = mRing;
  if (!r || n <= 0 || n > r->slots) {
    mHeld = 0;
    return;
  }
  // While the plug-in is heard, only the history a switch would read next: the block's last
  // `latency` samples. A block that is mixed is taken whole.
  const int count = bypassed || mDryGain > 0.0 ? n : std::clamp(latencySamples, 0, n);
  // n <= slots and mWrite < slots: one subtraction wraps where a division would.
  const auto wrap = [r](int slot) { return slot >= r->slots ? slot - r->slots : slot; };
  if (count == 0) {
    // Heard and without latency: nothing a switch would read.
    mWrite = wrap(mWrite + n);
    mHeld = 0;
    return;
  }
  const int at = wrap(mWrite + n - count);
  const int first = std::min(count, r->slots - at);
  for (int c = 0; c < r->channels && count > 0; ++c) {
    double* dst = r->Channel(c);
    const double* src = c < nInputs && inputs && inputs[c] ? inputs[c] + (n - count) : nullptr;
    if (src) {
      std::memcpy(dst + at, src, sizeof(double) * static_cast<size_t>(first));
      std::memcpy(dst, src + first, sizeof(double) * static_cast<size_t>(count - first));
    } else {
      std::memset(dst + at, 0, sizeof(double) * static_cast<size_t>(first));
      std::memset(dst, 0, sizeof(double) * static_cast<size_t>(count - first));
    }
  }
  mWrite = wrap(mWrite + n);
  mHeld = count == n ? std::min(r->slots, mHeld + n) : count;
}

void BypassDelay::Mix(double* const* outputs, int nOutputs, int nInputs, int n, int latencySamples, bool bypassed,
                      double sampleRate) {
  if (!mStarted) {
    mStarted = true;
    mDryGain = bypassed ? 1.0 : 0.0;
  }
  const double target = bypassed ? 1.0 : 0.0;
  if (n <= 0 || !outputs || (mDryGain == 0.0 && target == 0.0)) return;

  Ring* r = mRing;
  // The samples of this block sit in the ring only when it holds the whole block.
  const bool held = r && n <= r->slots;
  const int delay = held ? std::clamp(latencySamples, 0, r->slots - n) : 0;
  const int readStart = held ? ((mBlockStart - delay) % r->slots + r->slots) % r->slots : 0;
  // Samples read from before the history the ring took are silence.
  const int silent = held ? std::clamp(delay - mHeldBefore, 0, n) : n;
  const double fadeSamples = std::max(1.0, std::round(kFadeMs * 0.001 * (sampleRate > 0.0 ? sampleRate : 44100.0)));
  const double step = (target > mDryGain ? 1.0 : target < mDryGain ? -1.0 : 0.0) / fadeSamples;
  const double startGain = mDryGain;

  for (int c = 0; c < nOutputs; ++c) {
    double* out = outputs[c];
    if (!out) continue;
    const int source = nInputs > 0 && held ? std::min(std::min(c, nInputs - 1), r->channels - 1) : -1;
    const double* ring = source >= 0 ? r->Channel(source) : nullptr;
    if (startGain == target) {
      // Wholly bypassed: the delayed input as it is.
      if (!ring) {
        std::memset(out, 0, sizeof(double) * static_cast<size_t>(n));
        continue;
      }
      std::memset(out, 0, sizeof(double) * static_cast<size_t>(silent));
      const int from = (readStart + silent) % r->slots;
      const int first = std::min(n - silent, r->slots - from);
      std::memcpy(out + silent, ring + from, sizeof(double) * static_cast<size_t>(first));
      std::memcpy(out + silent + first, ring, sizeof(double) * static_cast<size_t>(n - silent - first));
      continue;
    }
    double gain = startGain;
    int read = readStart;
    for (int i = 0; i < n; ++i) {
      gain = std::clamp(gain + step, 0.0, 1.0);
      const double dry = ring && i >= silent ? ring[read] : 0.0;
      if (ring && ++read == r->slots) read = 0;
      out[i] = gain >= 1.0 ? dry : out[i] + gain * (dry - out[i]);
    }
  }
  mDryGain = std::clamp(startGain + step * n, 0.0, 1.0);
}

int BypassDelay::Slots() const { return mRing ? mRing->slots : 0; }

} // namespace iplug
