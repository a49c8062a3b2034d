#pragma once
// The host's soft bypass: the main inputs delayed by the plug-in's latency, so that the
// host's delay compensation still holds while bypassed, and a short crossfade at every
// switch, so that neither direction clicks.
//
// The ring takes the last `latency` samples of every block while the plug-in is heard (none
// at all without latency), and whole blocks while the bypass is on or fading: a switch finds
// the history it needs already there. It grows off the audio thread: Reserve posts a larger ring, which
// the next block takes over (carrying what the old one held) by swapping pointers; the old
// ring is freed by a later Reserve. The audio thread never allocates, locks or waits.
#include <atomic>
#include <mutex>

namespace iplug {

class BypassDelay {
public:
  static constexpr double kFadeMs = 10.0;

  BypassDelay() = default;
  ~BypassDelay();
  BypassDelay(const BypassDelay&) = delete;
  BypassDelay& operator=(const BypassDelay&) = delete;

  // Off the audio thread: makes sure that a ring of at least `slots` samples for each of
  // `channels` channels is in place or on its way. An allocation that fails leaves the ring
  // as it is.
  void Reserve(int channels, int slots);

  // Audio thread, before the block is processed (an output may share its buffer with an
  // input): stores what the ring needs of n samples of each of the nInputs main inputs; a
  // null input is silence. Mix must follow with the same latency and bypass.
  void Write(const double* const* inputs, int nInputs, int n, int latencySamples, bool bypassed);

  // Audio thread, after the block was processed into outputs: mixes in the inputs written
  // by the last Write, delayed by latencySamples, as far as the bypass asks. Output c takes
  // input c (the last input when there are fewer; silence when there is none). A delay
  // longer than the ring holds is shortened to what it holds; input the ring never took
  // (the latency grew just before the switch) is silence.
  void Mix(double* const* outputs, int nOutputs, int nInputs, int n, int latencySamples, bool bypassed,
           double sampleRate);

  // Audio thread, in place of Write and Mix: true (and the block needs neither) when the
  // plug-in is heard without latency and no fade is under way, so that nothing is stored or
  // mixed. The ring then holds no history, as after such a Write.
  bool SkipBlock(int latencySamples, bool bypassed) {
    if (!mStarted || bypassed || mDryGain != 0.0 || latencySamples > 0) return false;
    mBlockStart = mWrite;
    mHeld = mHeldBefore = 0;
    return true;
  }

  // Samples each channel of the ring in use holds (tests).
  int Slots() const;

private:
  struct Ring;
  void TakePending();

  std::mutex mReserveLock; // Reserve's callers only, never the audio thread
  int mReservedChannels = 0, mReservedSlots = 0;
  std::atomic<Ring*> mPending{nullptr};
  std::atomic<Ring*> mRetired{nullptr};
  // Audio thread only.
  Ring* mRing = nullptr;
  int mWrite = 0;      // slot the next input sample goes to
  int mBlockStart = 0; // slot of the last Write's first sample
  int mHeld = 0;       // input samples the ring holds right before mWrite
  int mHeldBefore = 0; // the same right before mBlockStart
  double mDryGain = 0.0; // 0 processed, 1 bypassed, between while fading
  bool mStarted = false; // the first block takes the bypass as it is, without a fade
};

} // namespace iplug
