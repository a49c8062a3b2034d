#include "plugin/about_box.h"

#include "morvane2/build_date.h"
#include "platform/os/http_get.h"
#include "platform/os/open_url.h"
#include "plugin/host_id.h"
#include "plugin/morvane2.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kMaxProductName = 255;
constexpr size_t kMaxVersionText = 64;
constexpr int kMaxVersionDigits = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

void GetHostDisplayName(int hostId, std::string& text) { text = HostDisplayName(hostId); }

std::string VersionCheckProductName(std::string_view productName) {
  std::string name(productName.substr(0, kMaxProductName));
  static constexpr std::string_view kSuffix = "nogpu";
  if (name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
    name.resize(name.size() - kSuffix.size());
  return name;
}

std::string FillAddress(std::string_view format, std::string_view first, std::string_view second) {
  std::string out;
  int filled = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && filled < 2) {
      out += iplug::PercentEncode(filled == 0 ? first : second);
      ++filled;
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

bool ParseVersionText(std::string_view text, std::array<int, 4>& parts) {
  if (text.size() > kMaxVersionText) return false;
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  std::array<int, 4> out{};
  int count = 0, digits = 0, value = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      if (++digits > kMaxVersionDigits) return false;
      value = value * 10 + (c - '0');
    } else if (c == '.') {
      if (digits == 0 || count == 4) return false;
      out[static_cast<size_t>(count++)] = value;
      digits = value = 0;
    } else {
      return false;
    }
  }
  parts = out;
  return true;
}

bool IsNewerVersion(std::string_view reply, std::string_view current) {
  std::array<int, 4> theirs{}, ours{};
  if (!ParseVersionText(reply, theirs) || !ParseVersionText(current, ours)) return false;
  return theirs > ours;
}

namespace {

class HttpVersionFetcher final : public IVersionFetcher {
public:
  void Start(const std::string& url) override {
    if (mGet.State() == iplug::HttpGet::EState::Running) return;
    iplug::HttpGetLimits limits;
    limits.connectTimeoutMs = 5000;
    limits.totalTimeoutMs = 10000;
    limits.maxBytes = kMaxVersionText;
    mGet.Start(url, limits);
  }
  bool TakeReply(std::string& reply) override {
    switch (mGet.Step()) {
      case iplug::HttpGet::EState::Running: return false;
      case iplug::HttpGet::EState::Done: reply = mGet.Body(); return true;
      default: reply.clear(); return true;
    }
  }

private:
  iplug::HttpGet mGet;
};

} // namespace

std::unique_ptr<IVersionFetcher> MakeVersionFetcher() { return std::make_unique<HttpVersionFetcher>(); }

std::string VersionCheckAddressFormat() {
  const char* address = std::getenv("MORVANE2_VERSION_CHECK_ADDRESS");
  return address && *address ? address : kVersionCheckAddressFormat;
}

namespace {

const char* FormatName(iplug::EAPI api) {
  switch (api) {
    case iplug::kAPIAAX: return "AAX";
    case iplug::kAPIVST3: return "VST3";
    case iplug::kAPIVST2: return "VST2";
    default: return "";
  }
}

void AppendLine(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLine(std::string& text, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
  text += '\n';
}

} // namespace

std::string ComposeAboutText(const AboutValues& v) {
  std::string host;
  GetHostDisplayName(v.hostId, host);
  std::string text;
  AppendLine(text, "Manufacturer: %s", v.manufacturer.c_str());
  AppendLine(text, "Plugin name: %s", v.pluginName.c_str());
  AppendLine(text, "Version: %s", v.version.c_str());
  AppendLine(text, "Build date: %s", build_date::kDate);
  AppendLine(text, "Build time: %s", build_date::kTime);
  AppendLine(text, "%s", "");
  AppendLine(text, "Format: %s x64 (INTEL, NANOVG, OPENGL)", v.formatName.c_str());
  AppendLine(text, "Host: %s", host.c_str());
  AppendLine(text, "Channels: %d-%d (%d-%d)", v.inputsConnected, v.outputsConnected, v.inputsProvided,
             v.outputsProvided);
  // Before the host prepares the plug-in there is no rate: the delay in ms and the rate are
  // left out rather than divided by zero.
  if (v.sampleRate > 0.0 && std::isfinite(v.sampleRate)) {
    AppendLine(text, "Plugin delay: %d smp (%.1lf ms)", v.latencySamples, v.latencySamples * 1000.0 / v.sampleRate);
    AppendLine(text, "Sample Rate: %.2lf Hz", v.sampleRate);
  } else {
    AppendLine(text, "Plugin delay: %d smp", v.latencySamples);
  }
  AppendLine(text, "Block Size: %d smp", v.blockSize);
  AppendLine(text, "%s", "");
  AppendLine(text, "%s", "Trademarks:");
  AppendLine(text, "%s", "VST/VST3: Steinberg Media Technologies GmbH");
  AppendLine(text, "%s", "AAX: Avid Technology Inc.");
  AppendLine(text, "%s", "AU: Apple Inc.");
  return text;
}

std::string IMPlugPaths::AboutText() const {
  const Morvane2& p = *mPlugin;
  AboutValues v;
  v.manufacturer = p.GetMfrName();
  v.pluginName = p.GetPluginName();
  v.version = p.GetPluginVersionStr();
  v.formatName = FormatName(p.GetAPI());
  v.hostId = p.GetHost();
  v.inputsConnected = p.NInChansConnected();
  v.outputsConnected = p.NOutChansConnected();
  v.inputsProvided = p.MaxNInputs();
  v.outputsProvided = p.MaxNOutputs();
  v.latencySamples = p.GetLatency();
  v.sampleRate = p.GetSampleRate();
  v.blockSize = p.GetBlockSize();
  return ComposeAboutText(v);
}
