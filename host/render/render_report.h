#pragma once
// What a render did, and its JSON form.
#include <optional>
#include <string>
#include <vector>

namespace host {

struct ParamValue {
  std::string name;
  bool choice = false;
  double value = 0.0; // plain value (a choice's index)
  std::string text;   // a choice's display text
};

// Readings of the plug-in's gain-reduction meter, in dB (0 or less: min is the largest reduction).
struct GainReductionStats {
  long readings = 0;
  double min = 0.0, max = 0.0, sum = 0.0;
  void Add(double db);
  double Mean() const { return readings ? sum / static_cast<double>(readings) : 0.0; }
};

struct RenderReport {
  std::string format, modulePath, moduleName, moduleVendor, moduleVersion;
  std::string inputPath; // empty: the demo signal
  int channels = 0;
  long long inputFrames = 0;
  long long inputNonFinite = 0; // samples that were NaN or infinite (left out of the peaks)
  std::string sideChainPath;
  int sideChainChannels = 0;
  long long sideChainNonFinite = 0;
  std::string outputPath, sampleFormat;
  long long outputFrames = 0;
  int sampleRate = 0;
  int blockSize = 0;
  int latency = 0;
  bool compensated = true;
  std::optional<GainReductionStats> gainReduction; // none when the format gives no reading
  int gainReductionReadEvery = 0;                   // frames between readings
  std::vector<double> inputPeaks, outputPeaks;      // linear, per channel
  std::string presetName, presetFile, loadedState;
  std::vector<ParamValue> parameters;
};

std::string ReportJson(const RenderReport& r);

// 20 log10 of a linear peak; -inf for silence.
double PeakDb(double peak);

} // namespace host
