/*
 * Builds the JSON text of a RenderReport by hand, without a JSON library. Quote escapes strings,
 * and Number prints each double in the shortest form that reads back exactly, writing null for
 * non-finite values. DbList and Largest turn the linear per-channel peaks into dBFS rounded to
 * hundredths. GainReductionStats gathers meter readings, and ReportJson writes their min, max and
 * mean next to a sentence describing how they were taken. The fields come out in a fixed order,
 * and the optional strings become null when they are empty.
 */
#include "host/render/render_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

void GainReductionStats::Add(double db) {
  // The first reading sets both min and max, so their 0.0 starting values never count; readings -3
  // then -1 give min -3 and max -1.
  min = readings ? std::min(min, db) : db;
  max = readings ? std::max(max, db) : db;
  sum += db;
  ++readings;
}

// A peak of zero or below gives -infinity, which Number writes as null; a peak of 0.5 gives about
// -6.02 dB.
double PeakDb(double peak) { return peak > 0.0 ? 20.0 * std::log10(peak) : -INFINITY; }

namespace {

std::string Quote(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '\t': q += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          q += buf;
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  return q + "\"";
}

std::string QuoteOrNull(const std::string& s) { return s.empty() ? "null" : Quote(s); }

// Shortest text that reads back as the same double; null where JSON has no number.
std::string Number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  // Tries 6 significant digits first and adds one at a time until strtod gives back the exact
  // value; 0.1 stops at 6 digits as "0.1". At 17 digits every double reads back exactly, so buf
  // always ends up holding a faithful text.
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string DbList(const std::vector<double>& peaks) {
  std::string s = "[";
  // Each channel's peak is rounded to hundredths of a dB; a silent channel's -infinity comes out
  // as null.
  for (size_t i = 0; i < peaks.size(); ++i) s += (i ? ", " : "") + Number(std::round(PeakDb(peaks[i]) * 100.0) / 100.0);
  return s + "]";
}

// An empty list gives 0.0, which PeakDb turns into -infinity and Number into null.
double Largest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

} // namespace

std::string ReportJson(const RenderReport& r) {
  std::string j = "{\n";
  j += "  \"module\": {\"format\": " + Quote(r.format) + ", \"path\": " + Quote(r.modulePath) +
       ", \"name\": " + Quote(r.moduleName) + ", \"vendor\": " + Quote(r.moduleVendor) +
       ", \"version\": " + Quote(r.moduleVersion) + "},\n";
  // The demo flag comes from the empty input path rather than from a separate field. Seconds stay
  // 0 when the sample rate is 0, which avoids dividing by it; 96000 frames at 48000 Hz give 2.
  j += "  \"input\": {\"file\": " + QuoteOrNull(r.inputPath) + ", \"demo\": " + (r.inputPath.empty() ? "true" : "false") +
       ", \"channels\": " + std::to_string(r.channels) + ", \"frames\": " + std::to_string(r.inputFrames) +
       ", \"nonFiniteSamples\": " + std::to_string(r.inputNonFinite) + ", \"seconds\": " + Number(r.sampleRate > 0 ? static_cast<double>(r.inputFrames) / r.sampleRate : 0.0) + "},\n";
  j += "  \"sideChain\": " +
       (r.sideChainPath.empty() ? std::string("null")
                                : "{\"file\": " + Quote(r.sideChainPath) + ", \"channels\": " +
                                      std::to_string(r.sideChainChannels) + ", \"nonFiniteSamples\": " +
                                      std::to_string(r.sideChainNonFinite) + "}") +
       ",\n";
  j += "  \"output\": {\"file\": " + Quote(r.outputPath) + ", \"sampleFormat\": " + Quote(r.sampleFormat) +
       ", \"frames\": " + std::to_string(r.outputFrames) + "},\n";
  j += "  \"sampleRate\": " + std::to_string(r.sampleRate) + ",\n";
  j += "  \"blockSize\": " + std::to_string(r.blockSize) + ",\n";
  j += "  \"latencySamples\": " + std::to_string(r.latency) + ",\n";
  j += std::string("  \"latencyCompensated\": ") + (r.compensated ? "true" : "false") + ",\n";
  if (r.gainReduction) {
    const GainReductionStats& g = *r.gainReduction;
    // The time between readings: 480 samples at 48000 Hz give 0.01 s, so the text says 10.00 ms
    // with a tolerance of 0.200 dB. The tolerance is the 20 dB/s recovery over one interval.
    const double seconds = r.sampleRate > 0 ? static_cast<double>(r.gainReductionReadEvery) / r.sampleRate : 0.0;
    char how[512];
    std::snprintf(how, sizeof how,
                  "the plug-in's gain-reduction meter (it follows a deeper gain at once and recovers 20 dB/s), read "
                  "every %d samples (%.2f ms) of the input and the latency after it, whatever the block size, from a "
                  "second instance with the same settings; min is the largest reduction, within %.3f dB",
                  r.gainReductionReadEvery, 1000.0 * seconds, 20.0 * seconds);
    j += "  \"gainReductionDb\": {\"readings\": " + std::to_string(g.readings) +
         ", \"readEverySamples\": " + std::to_string(r.gainReductionReadEvery) + ", \"min\": " + Number(g.min) +
         ", \"max\": " + Number(g.max) + ", \"mean\": " + Number(g.Mean()) + ", \"measured\": " + Quote(how) + "},\n";
  } else {
    j += "  \"gainReductionDb\": null,\n";
  }
  j += "  \"peaks\": {\"inputDbfs\": " + Number(std::round(PeakDb(Largest(r.inputPeaks)) * 100.0) / 100.0) +
       ", \"outputDbfs\": " + Number(std::round(PeakDb(Largest(r.outputPeaks)) * 100.0) / 100.0) +
       ", \"inputChannelsDbfs\": " + DbList(r.inputPeaks) + ", \"outputChannelsDbfs\": " + DbList(r.outputPeaks) +
       "},\n";
  j += "  \"loadedState\": " + QuoteOrNull(r.loadedState) + ",\n";
  j += "  \"preset\": " + QuoteOrNull(r.presetName) + ",\n";
  j += "  \"presetFile\": " + QuoteOrNull(r.presetFile) + ",\n";
  j += "  \"parameters\": {";
  for (size_t i = 0; i < r.parameters.size(); ++i) {
    const ParamValue& p = r.parameters[i];
    // A choice parameter prints its display text and any other its plain value; entries keep the
    // order of r.parameters.
    j += (i ? ",\n    " : "\n    ") + Quote(p.name) + ": " + (p.choice ? Quote(p.text) : Number(p.value));
  }
  j += "\n  }\n}\n";
  return j;
}

} // namespace host
