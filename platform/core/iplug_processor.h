#pragma once
// The audio side of the platform base: rate, block size, latency, channel layout, bypass,
// and the driver that hands blocks of at most the prepared size to the plug-in's hook.
#include "platform/core/bypass_delay.h"
#include "platform/core/config.h"
#include "platform/core/host_binding.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace iplug {

constexpr int kMaxChannels = 8;

// A lock for sections that only swap pointers or run one block: taking a free one costs one
// atomic exchange, where a mutex costs a library call each way. A waiter yields its thread.
class SwapLock {
public:
  void lock() {
    while (mHeld.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { mHeld.store(false, std::memory_order_release); }

private:
  std::atomic<bool> mHeld{false};
};

// The sample rates hosts may ask for; any other rate is refused. Wide enough for every rate audio
// hardware uses (up to the 1536 kHz some converters offer) and for the odd rates that hosts' test
// suites try (Steinberg's validator asks for 1234.568 Hz and 1234567.8 Hz); what lies outside can
// only be a fault, and a rate is what every buffer of the signal path is sized by.
constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 1536000.0;
// The longest block a host may announce; a longer one is refused.
constexpr int kMaxBlockSize = 1 << 20;
// The plug-in is prepared for pieces of at most this many frames whatever block the host
// announces, so no allocation grows with a host's number; longer blocks go in pieces.
constexpr int kMaxPreparedBlockSize = 65536;

class IPlugProcessor {
public:
  explicit IPlugProcessor(const Config& config);
  virtual ~IPlugProcessor() = default;
  IPlugProcessor(const IPlugProcessor&) = delete;
  IPlugProcessor& operator=(const IPlugProcessor&) = delete;

  // Hooks the plug-in overrides.
  virtual void ProcessAudioBlock(double** inputs, double** outputs, int nFrames) {}
  virtual void OnStreamReset() {}
  virtual double GetGainReductionDb() { return 0.0; }
  // The latency the plug-in has now, whether or not the host has been told: what a format
  // answers when the host asks for the latency itself.
  virtual int GetCurrentLatency() const { return GetLatency(); }

  double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  int GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }
  int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }

  // Refused (false, nothing changed) for a rate outside kMinSampleRate..kMaxSampleRate (0,
  // negative and not finite included).
  static bool IsUsableSampleRate(double sampleRate);
  bool SetSampleRate(double sampleRate);
  // Refused for a block size outside 1..kMaxBlockSize. Prepares blocks of the announced size,
  // at most kMaxPreparedBlockSize, and sizes the scratch buffers (not on the audio thread).
  static bool IsUsableBlockSize(int64_t blockSize) { return blockSize >= 1 && blockSize <= kMaxBlockSize; }
  bool SetBlockSize(int blockSize);

  // Stores the latency and tells the host in the module's format; off the audio thread, it
  // also sizes the bypass delay for it.
  void SetLatency(int latencySamples);
  // Sizes the bypass delay for the latency the plug-in has now and the block size. Allocates:
  // never on the audio thread (SetBlockSize, SetLatency and the idle timer call it).
  void PrepareBypassDelay();
  // Samples the bypass delay holds per channel (tests).
  int BypassDelaySlots() const { return mBypassDelay.Slots(); }

  bool GetBypassed() const { return mBypassed.load(std::memory_order_relaxed); }
  void SetBypassed(bool bypassed) { mBypassed.store(bypassed, std::memory_order_relaxed); }

  // Channel layout from the channel-I/O text: entries for every channel of the widest
  // configuration, main inputs first, side-chain inputs after them.
  const std::vector<IOConfig>& GetIOConfigs() const { return mIOConfigs; }
  int MaxNMainInputs() const { return mMaxMainInputs; }
  int MaxNSideChainInputs() const { return mMaxSideChainInputs; }
  int MaxNInputs() const { return mMaxMainInputs + mMaxSideChainInputs; }
  int MaxNOutputs() const { return mMaxOutputs; }

  // The thread that runs the host's block calls, remembered at every call: a host may call in
  // on it between blocks as well (a VST2 host's automation, just before the block), and what it
  // changes there must be handed over like a change inside the block, never built there.
  void MarkAudioThread() { mAudioThread.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  bool OnAudioThread() const { return mAudioThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  int NInChansConnected() const { return mInConnected.load(std::memory_order_relaxed); }
  int NOutChansConnected() const { return mOutConnected.load(std::memory_order_relaxed); }
  void SetChannelConnections(int nInputs, int nOutputs);

  // Drives the plug-in for one host block. The connected main inputs, then the connected
  // side-chain inputs, are packed from entry 0 on; the remaining entries of the widest
  // configuration read silence, and outputs beyond nOutputs write into scratch. The
  // connected counts are set from the arguments. A block longer than the prepared block size
  // is processed in pieces. While bypassed, the outputs carry the main inputs delayed by the
  // plug-in's current latency, as the host compensates it; the plug-in goes on processing
  // (its output unheard), so that leaving the bypass fades into a signal path that is up to
  // date. Each switch is a short crossfade.
  void ProcessBuffers(double* const* mainInputs, int nMainInputs, double* const* sideChainInputs,
                      int nSideChainInputs, double* const* outputs, int nOutputs, int nFrames);
  // The same for a host's 32-bit buffers. The inputs are widened into prepared blocks, and the
  // outputs narrowed into the host's buffers; with accumulate (a VST2 host's accumulating call)
  // they are added to what those hold. The side-chain inputs are widened only when the plug-in
  // asks for them (ReadSideChainInputs): a plug-in that can key from them mostly does not.
  void ProcessBuffers(const float* const* mainInputs, int nMainInputs, const float* const* sideChainInputs,
                      int nSideChainInputs, float* const* outputs, int nOutputs, int nFrames, bool accumulate = false);

protected:
  // Fills the side-chain entries of the running block's inputs with the host's samples. A
  // plug-in that reads them calls this in ProcessAudioBlock first; until then, with a 32-bit
  // host, they hold an earlier block's. With a 64-bit host they are the host's own buffers, and
  // this does nothing.
  void ReadSideChainInputs();

  IHostBinding* mProcessorBinding = nullptr;

private:
  // Both precisions' driver: Sample is the host's sample type, InSample the same or const.
  template <typename InSample, typename Sample>
  void Drive(InSample* const* mainInputs, int nMainInputs, InSample* const* sideChainInputs, int nSideChainInputs,
             Sample* const* outputs, int nOutputs, int nFrames, bool accumulate);

  // A 32-bit host's side-chain for the running piece, until the plug-in reads it.
  struct PendingSideChain {
    const float* const* from = nullptr;
    double* const* to = nullptr;
    int count = 0, start = 0, frames = 0;
  };

  std::atomic<double> mSampleRate{44100.0};
  std::atomic<int> mBlockSize{0};
  std::atomic<int> mLatency{0};
  std::atomic<bool> mBypassed{false};
  std::atomic<int> mInConnected{0};
  std::atomic<int> mOutConnected{0};
  std::vector<IOConfig> mIOConfigs;
  int mMaxMainInputs = 0, mMaxSideChainInputs = 0, mMaxOutputs = 0;
  SwapLock mProcessLock;           // the scratch buffers are never resized under a running block
  std::atomic<std::thread::id> mProcessingThread{}; // the thread inside ProcessBuffers, if any
  std::atomic<std::thread::id> mAudioThread{};      // the thread of the last block call
  std::vector<double> mScratchIn;  // silence for unconnected inputs
  std::vector<double> mScratchOut; // sink for unconnected outputs, one block per channel
  std::vector<double> mWideIn;     // a 32-bit host's inputs widened, one block per input
  PendingSideChain mPendingSideChain;
  BypassDelay mBypassDelay;
};

} // namespace iplug
