#pragma once
// The gain reduction of a render, measured the same whatever its block size. The plug-in's
// gain-reduction meter (the value hosts may ask for) follows a deeper gain at once and then
// recovers 20 dB a second, and a host can read it only between blocks: read after each of the
// render's own blocks it misses more of every short peak the longer the blocks are (up to
// 3.4 dB at 8192 samples and 48 kHz). So a second instance of the module, with the same state,
// gets the same input and side-chain in pieces of 0.5 ms and is read after each: its deepest
// reading lies within 0.01 dB of the deepest gain the compressor applied.
#include "host/module_loader.h"
#include "host/render/render_report.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class GainReductionMeter {
public:
  static constexpr double kReadEverySeconds = 0.0005;

  // Prepares `plugin` (made with the render's channels) at the rate, loads the state and pumps
  // its timer every idleEveryFrames. False with a message when the module refuses any of it.
  bool Start(std::unique_ptr<PluginInstance> plugin, int sampleRate, const std::vector<uint8_t>& state,
             int64_t idleEveryFrames, std::string* error);
  // The next n frames of the input and side-chain (the first n samples of each channel).
  bool Feed(const std::vector<std::vector<double>>& in, const std::vector<std::vector<double>>& sc, int n);
  // Silence for the plug-in's latency, so that the input's last samples reach the compressor.
  bool Finish();

  int ReadEveryFrames() const { return mStep; }
  const GainReductionStats& Stats() const { return mStats; }

private:
  bool ProcessStep(int n);

  std::unique_ptr<PluginInstance> mPlugin;
  int mStep = 1;
  int mFill = 0;
  int64_t mIdleEvery = 1, mSinceIdle = 0;
  std::vector<std::vector<double>> mIn, mSc, mOut;
  std::vector<const double*> mInPtr, mScPtr;
  std::vector<double*> mOutPtr;
  GainReductionStats mStats;
};

} // namespace host
