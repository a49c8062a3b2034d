#include "host/render/render.h"

#include "host/editor_session.h"
#include "platform/core/iplug_processor.h"

#include "host/demo_signal.h"
#include "host/module_loader.h"
#include "host/render/gain_reduction_meter.h"
#include "host/render/param_catalog.h"
#include "host/render/render_options.h"
#include "host/render/render_report.h"
#include "host/render/sound_file.h"
#include "morvane2/identity.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace host {

namespace {

constexpr double kDemoRate = 48000.0;
constexpr double kDemoSeconds = 4.0;
constexpr size_t kMaxStateBytes = 16u << 20;
constexpr double kIdlePeriodSeconds = 0.02; // the plug-in's timer period, in rendered audio
constexpr double kProgressFromSeconds = 10.0;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "morvane2-render: %s\n", message.c_str());
  return status;
}

const char* FormatName(ModuleFormat f) {
  switch (f) {
    case ModuleFormat::kVST3: return "vst3";
    case ModuleFormat::kVST2: return "vst2";
    case ModuleFormat::kAAX: return "aax";
  }
  return "?";
}

const char* FormatTitle(ModuleFormat f) {
  switch (f) {
    case ModuleFormat::kVST3: return "VST3";
    case ModuleFormat::kVST2: return "VST2";
    case ModuleFormat::kAAX: return "AAX";
  }
  return "?";
}

// The module of a format, found from the program's own location (both layouts are relative
// paths from CMake, so nothing points into a particular build folder): run from the build tree
// (its CMakeCache.txt is there), the modules built beside the program; installed
// (cmake --install), the modules installed beside it, <prefix>/bin/../lib/.... The AAX
// stand-in is never installed. False with a one-line message.
bool DefaultModulePath(ModuleFormat f, std::string* path, std::string* error) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    *error = "cannot find the program's own location (/proc/self/exe): give the module with --module";
    return false;
  }
  const std::filesystem::path dir = self.parent_path();
  const char* relative = nullptr;
  if (std::filesystem::exists(dir / MORVANE2_RENDER_BUILD_MARK, ec)) {
    relative = f == ModuleFormat::kVST3   ? MORVANE2_RENDER_BUILD_VST3
               : f == ModuleFormat::kVST2 ? MORVANE2_RENDER_BUILD_VST2
                                          : MORVANE2_RENDER_BUILD_AAX;
  } else if (f == ModuleFormat::kAAX) {
    *error = "the AAX module is not installed (no Linux host loads AAX): give one with --module";
    return false;
  } else {
    relative = f == ModuleFormat::kVST3 ? MORVANE2_RENDER_INSTALLED_VST3 : MORVANE2_RENDER_INSTALLED_VST2;
  }
  *path = (dir / relative).lexically_normal().string();
  return true;
}

// The main input: a file, or the demo signal.
class Source {
public:
  bool OpenFile(const std::string& path, std::string* error) {
    mFile = std::make_unique<SoundReader>();
    if (!mFile->Open(path, error)) return false;
    mChannels = mFile->Channels();
    mRate = mFile->SampleRate();
    mFrames = mFile->Frames();
    return true;
  }
  void OpenDemo() {
    mDemo = MakeDemoSignal(kDemoRate, kDemoSeconds);
    mChannels = static_cast<int>(mDemo.size());
    mRate = static_cast<int>(kDemoRate);
    mFrames = mDemo.empty() ? 0 : static_cast<int64_t>(mDemo[0].size());
  }
  int Channels() const { return mChannels; }
  int Rate() const { return mRate; }
  int64_t Frames() const { return mFrames; }
  int Read(std::vector<std::vector<double>>& channels, int n) {
    if (mFile) return mFile->Read(channels, n);
    const int64_t left = std::max<int64_t>(0, mFrames - mPos);
    const int got = static_cast<int>(std::min<int64_t>(n, left));
    for (int c = 0; c < mChannels; ++c) {
      const double* src = mDemo[static_cast<size_t>(c)].data() + mPos;
      std::copy(src, src + got, channels[static_cast<size_t>(c)].begin());
      std::fill(channels[static_cast<size_t>(c)].begin() + got, channels[static_cast<size_t>(c)].begin() + n, 0.0);
    }
    mPos += got;
    return got;
  }

private:
  std::unique_ptr<SoundReader> mFile;
  std::vector<std::vector<double>> mDemo;
  int64_t mPos = 0;
  int mChannels = 0, mRate = 0;
  int64_t mFrames = 0;
};

// A progress line on a terminal, for long renders.
class Progress {
public:
  Progress(int64_t frames, int rate)
      : mFrames(frames), mRate(rate),
        mOn(isatty(STDERR_FILENO) && rate > 0 && static_cast<double>(frames) >= kProgressFromSeconds * rate) {}
  ~Progress() { Clear(); }
  void Update(int64_t done) {
    if (!mOn) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - mLast < std::chrono::milliseconds(200)) return;
    mLast = now;
    std::fprintf(stderr, "\rmorvane2-render: %3d%%  %.1f of %.1f s", static_cast<int>(100 * done / std::max<int64_t>(1, mFrames)),
                 static_cast<double>(done) / mRate, static_cast<double>(mFrames) / mRate);
    std::fflush(stderr);
    mShown = true;
  }
  void Clear() {
    if (mShown) std::fprintf(stderr, "\r\033[K");
    mShown = false;
  }

private:
  int64_t mFrames;
  int mRate;
  bool mOn;
  bool mShown = false;
  std::chrono::steady_clock::time_point mLast{};
};

std::vector<const double*> ConstPointers(const std::vector<std::vector<double>>& v) {
  std::vector<const double*> p;
  for (const auto& c : v) p.push_back(c.data());
  return p;
}

std::vector<double*> Pointers(std::vector<std::vector<double>>& v) {
  std::vector<double*> p;
  for (auto& c : v) p.push_back(c.data());
  return p;
}

// Peaks of the output; false at the first sample that is NaN or infinite (its frame in *at).
bool TrackOutputPeaks(const std::vector<std::vector<double>>& v, int offset, int n, std::vector<double>& peaks, int* at) {
  for (size_t c = 0; c < v.size(); ++c)
    for (int i = offset; i < offset + n; ++i) {
      const double x = v[c][static_cast<size_t>(i)];
      if (!std::isfinite(x)) {
        *at = i - offset;
        return false;
      }
      peaks[c] = std::max(peaks[c], std::fabs(x));
    }
  return true;
}

// Peaks of an input, leaving out samples that are NaN or infinite, which it counts (peaks may
// be null: only counted).
void TrackInputPeaks(const std::vector<std::vector<double>>& v, int n, std::vector<double>* peaks, int64_t* nonFinite) {
  for (size_t c = 0; c < v.size(); ++c)
    for (int i = 0; i < n; ++i) {
      const double x = v[c][static_cast<size_t>(i)];
      if (!std::isfinite(x))
        ++*nonFinite;
      else if (peaks)
        (*peaks)[c] = std::max((*peaks)[c], std::fabs(x));
    }
}

// A file the run reads or writes, and what it is to the run ("the input", "the report" ...).
struct RunFile {
  const char* role;
  std::string path;
  FileId id;
};

// No output may be a file the run reads, nor another output: that would destroy the input
// (or one output would replace the other). Files are compared by what they are, not by name.
bool CheckOutputsApart(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs, std::string* error) {
  for (size_t k = 0; k < outputs.size(); ++k) {
    const RunFile& out = outputs[k];
    for (const RunFile& in : inputs)
      if (in.id == out.id) {
        *error = std::string(out.role) + " " + out.path + " is " + in.role + " " + in.path +
                 "; an output never replaces a file the render reads";
        return false;
      }
    for (size_t j = 0; j < k; ++j)
      if (outputs[j].id == out.id) {
        *error = std::string(out.role) + " " + out.path + " is also " + outputs[j].role + " " + outputs[j].path +
                 "; give each output a file of its own";
        return false;
      }
  }
  return true;
}

// A rate the plug-in takes; checked before anything is allocated for it or any output opened.
bool CheckRate(const std::string& name, int rate, std::string* error) {
  if (iplug::IPlugProcessor::IsUsableSampleRate(rate)) return true;
  char range[96];
  std::snprintf(range, sizeof range, "; accepted: %.0f to %.0f Hz", iplug::kMinSampleRate, iplug::kMaxSampleRate);
  *error = name + " is at " + std::to_string(rate) + " Hz" + range;
  return false;
}

std::string Describe(const std::vector<ParamSetting>& settings) {
  std::string s;
  for (const auto& p : settings) s += (s.empty() ? "" : ", ") + p.name;
  return s;
}

std::string ParamNames(const ParamCatalog& catalog) {
  std::string s;
  for (const ParamSpec& p : catalog.Params()) s += (s.empty() ? "\"" : ", \"") + p.name + "\"";
  return s;
}

// The side-chain file, when one is named (side stays null otherwise): mono or stereo, at the
// input's rate, in a layout the format's module declares. False with a one-line message.
bool OpenSideChain(const RenderOptions& opt, int rate, int channels, const std::string& inputName,
                   std::unique_ptr<SoundReader>* side, std::string* error) {
  if (opt.sideChainPath.empty()) return true;
  auto file = std::make_unique<SoundReader>();
  if (!file->Open(opt.sideChainPath, error)) {
    *error = "side-chain: " + *error;
    return false;
  }
  if (file->Channels() < 1 || file->Channels() > 2) {
    *error = "the side-chain " + opt.sideChainPath + " has " + std::to_string(file->Channels()) +
             " channels; accepted: mono or stereo";
    return false;
  }
  if (file->SampleRate() != rate) {
    *error = "the side-chain " + opt.sideChainPath + " is at " + std::to_string(file->SampleRate()) +
             " Hz but the input at " + std::to_string(rate) + " Hz; they must match";
    return false;
  }
  // Side-chain layouts a format's module declares: AAX takes a mono side-chain only, VST2 a
  // stereo one only beside a stereo input (VST3 takes all four).
  if (file->Channels() == 2 && opt.format == ModuleFormat::kAAX) {
    *error = "the AAX module takes a mono side-chain only; " + opt.sideChainPath + " is stereo";
    return false;
  }
  if (file->Channels() == 2 && channels == 1 && opt.format == ModuleFormat::kVST2) {
    *error = "the VST2 module takes a stereo side-chain only beside a stereo input; " + opt.sideChainPath +
             " is stereo and " + inputName + " mono";
    return false;
  }
  *side = std::move(file);
  return true;
}

// A whole signal of `frames` frames: what the source holds, then silence.
template <typename Reader>
bool ReadWhole(Reader& source, int channels, int64_t frames, std::vector<std::vector<double>>* whole) {
  whole->assign(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames), 0.0));
  for (int64_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<int64_t>(65536, frames - done));
    std::vector<std::vector<double>> chunk(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(n)));
    const int got = source.Read(chunk, n);
    if (got < 0) return false;
    if (got == 0) break;
    for (size_t c = 0; c < chunk.size(); ++c) std::copy_n(chunk[c].begin(), got, (*whole)[c].begin() + done);
    done += got;
  }
  return true;
}

// Whether the plug-in holds every value it was given, up to its own rounding to a parameter's
// step; false with a one-line message naming the first it set back.
bool CheckSettingsTaken(const ParamCatalog& catalog, const std::vector<double>& asked, std::string* error) {
  for (size_t k = 0; k < catalog.Params().size() && k < asked.size(); ++k) {
    const ParamSpec& p = catalog.Params()[k];
    const double got = catalog.Value(p.index);
    const double allowed = 0.5 * p.step + 1e-9 * std::max(1.0, std::fabs(asked[k]));
    if (std::fabs(got - asked[k]) <= allowed) continue;
    *error = "the plug-in could not take \"" + p.name + "\" at " + catalog.DisplayText(p, asked[k]) + " and kept " +
             catalog.DisplayText(p, got) + " (most likely it is short of memory for it); nothing was rendered";
    return false;
  }
  return true;
}

} // namespace

// The editor instead of a render: the settings go to the catalogue as for a render, and the
// plug-in object whose editor opens takes every value from it.
template <typename Settings>
int EditorMain(const RenderOptions& opt, ParamCatalog& catalog, const Settings& settings, std::string* error) {
  OutputTarget pictureTarget;
  if (!opt.screenshotPath.empty() && !ResolveOutput(opt.screenshotPath, &pictureTarget, error))
    return Fail(kRenderBadInput, *error);
  std::vector<RunFile> reads;
  for (const auto& [role, path] : {std::pair<const char*, std::string>{"the input", opt.inputPath},
                                   {"the side-chain", opt.sideChainPath},
                                   {"the state file", opt.loadStatePath},
                                   {"the preset file", opt.presetFile}}) {
    FileId id;
    if (!path.empty() && ExistingFileId(path, &id, error)) reads.push_back({role, path, id});
  }
  if (!opt.screenshotPath.empty() &&
      !CheckOutputsApart(reads, {{"the screenshot", opt.screenshotPath, pictureTarget.id}}, error))
    return Fail(kRenderBadInput, *error);

  Source source;
  if (opt.demo) {
    source.OpenDemo();
  } else if (!source.OpenFile(opt.inputPath, error)) {
    return Fail(kRenderBadInput, *error);
  }
  if (source.Channels() < 1 || source.Channels() > 2 || source.Frames() < 1)
    return Fail(kRenderBadInput, (opt.demo ? std::string("the demo signal") : opt.inputPath) +
                                     " must be mono or stereo and hold at least one frame");
  const std::string inputName = opt.demo ? "the demo signal" : opt.inputPath;
  if (!CheckRate(inputName, source.Rate(), error)) return Fail(kRenderBadInput, *error);
  EditorSession session;
  if (!ReadWhole(source, source.Channels(), source.Frames(), &session.input))
    return Fail(kRenderFailed, "reading " + inputName + " failed");
  // The side-chain plays in the loop beside the input, as in a render: cut or padded with
  // silence to the input's length.
  std::unique_ptr<SoundReader> side;
  if (!OpenSideChain(opt, source.Rate(), source.Channels(), inputName, &side, error)) return Fail(kRenderBadInput, *error);
  if (side && !ReadWhole(*side, side->Channels(), source.Frames(), &session.sideChain))
    return Fail(kRenderFailed, "reading the side-chain failed");
  if (!opt.loadStatePath.empty()) {
    std::vector<uint8_t> stateFile;
    if (!ReadWholeFile(opt.loadStatePath, kMaxStateBytes, &stateFile, error) || !catalog.LoadState(stateFile, error))
      return Fail(kRenderBadInput, "the state file " + opt.loadStatePath + " is not usable: " + *error);
  }
  if (opt.hasPreset && !catalog.ApplyFactoryPreset(opt.presetName, error)) return Fail(kRenderBadInput, *error);
  if (!opt.presetFile.empty() && !catalog.ApplyPresetFile(opt.presetFile, error)) return Fail(kRenderBadInput, *error);
  for (const auto& s : settings) catalog.SetValue(s.spec->index, s.value);
  if (!catalog.WriteState(&session.state)) return Fail(kRenderFailed, "the settings could not be written as a state");

  switch (opt.format) {
    case ModuleFormat::kVST3: session.api = iplug::kAPIVST3; break;
    case ModuleFormat::kVST2: session.api = iplug::kAPIVST2; break;
    case ModuleFormat::kAAX: session.api = iplug::kAPIAAX; break;
  }
  session.sampleRate = source.Rate();
  session.blockSize = opt.blockSize;
  session.scale = opt.scale;
  session.screenshotPath = pictureTarget.path;
  if (RunEditorSession(session, error) != 0) return Fail(kRenderFailed, *error);
  if (!opt.quiet && !opt.screenshotPath.empty()) std::printf("wrote %s\n", opt.screenshotPath.c_str());
  return kRenderDone;
}

int RenderMain(int argc, char** argv) {
  RenderOptions opt;
  std::string error;
  const ParseResult parsed = ParseRenderOptions(argc, argv, &opt, &error);
  if (parsed == ParseResult::kError) return Fail(kRenderBadInput, error + " (morvane2-render --help lists the options)");

  ParamCatalog catalog;
  if (parsed == ParseResult::kHelp) {
    std::printf("%s\nparameters (--set \"NAME=VALUE\"), as the plug-in defines them:\n%s\nfactory presets (--preset NAME):\n",
                RenderUsage(), catalog.HelpText().c_str());
    for (const std::string& n : catalog.FactoryPresetNames()) std::printf("  %s\n", n.c_str());
    return kRenderDone;
  }

  // --- everything the user named, checked before any work ---
  struct Setting {
    const ParamSpec* spec;
    double value;
  };
  std::vector<Setting> settings;
  for (const ParamSetting& s : opt.settings) {
    const ParamSpec* spec = catalog.Find(s.name);
    if (!spec) return Fail(kRenderBadInput, "unknown parameter \"" + s.name + "\"; parameters: " + ParamNames(catalog));
    double v = 0.0;
    if (!catalog.ParseValue(*spec, s.value, &v, &error)) return Fail(kRenderBadInput, error);
    settings.push_back({spec, v});
  }
  if (opt.hasPreset && !catalog.HasFactoryPreset(opt.presetName)) {
    std::string names;
    for (const std::string& n : catalog.FactoryPresetNames()) names += (names.empty() ? "\"" : ", \"") + n + "\"";
    return Fail(kRenderBadInput, "unknown preset \"" + opt.presetName + "\"; factory presets: " + names);
  }
  if (opt.EditorMode()) return EditorMain(opt, catalog, settings, &error);

  OutputTarget outputTarget, reportTarget, stateTarget;
  if (!ResolveOutput(opt.outputPath, &outputTarget, &error)) return Fail(kRenderBadInput, error);
  int sfFormat = 0;
  std::string sampleFormat;
  if (!OutputFormat(outputTarget, opt.subtype, &sfFormat, &sampleFormat, &error)) return Fail(kRenderBadInput, error);
  if (!opt.reportPath.empty() && !ResolveOutput(opt.reportPath, &reportTarget, &error)) return Fail(kRenderBadInput, error);
  if (!opt.saveStatePath.empty() && !ResolveOutput(opt.saveStatePath, &stateTarget, &error))
    return Fail(kRenderBadInput, error);

  Source source;
  if (opt.demo) {
    source.OpenDemo();
  } else if (!source.OpenFile(opt.inputPath, &error)) {
    return Fail(kRenderBadInput, error);
  }
  const std::string inputName = opt.demo ? "the demo signal" : opt.inputPath;
  if (source.Channels() < 1 || source.Channels() > 2)
    return Fail(kRenderBadInput, inputName + " has " + std::to_string(source.Channels()) +
                                     " channels; accepted: mono or stereo");
  const int channels = source.Channels();
  const int rate = source.Rate();
  if (!CheckRate(inputName, rate, &error)) return Fail(kRenderBadInput, error);

  std::unique_ptr<SoundReader> side;
  if (!OpenSideChain(opt, rate, channels, inputName, &side, &error)) return Fail(kRenderBadInput, error);
  const int sideChannels = side ? side->Channels() : 0;

  std::vector<uint8_t> stateFile;
  if (!opt.loadStatePath.empty() && !ReadWholeFile(opt.loadStatePath, kMaxStateBytes, &stateFile, &error))
    return Fail(kRenderBadInput, "state: " + error);

  std::string modulePath = opt.modulePath;
  if (modulePath.empty() && !DefaultModulePath(opt.format, &modulePath, &error)) return Fail(kRenderBadInput, error);
  std::vector<RunFile> reads, writes;
  for (const auto& [role, path] : {std::pair<const char*, std::string>{"the input", opt.inputPath},
                                   {"the side-chain", opt.sideChainPath},
                                   {"the state file", opt.loadStatePath},
                                   {"the preset file", opt.presetFile},
                                   {"the module", modulePath}}) {
    FileId id;
    // Whatever cannot be looked at is not read either (the module is checked when loaded).
    if (!path.empty() && ExistingFileId(path, &id, &error)) reads.push_back({role, path, id});
  }
  writes.push_back({"the output", opt.outputPath, outputTarget.id});
  if (!opt.reportPath.empty()) writes.push_back({"the report", opt.reportPath, reportTarget.id});
  if (!opt.saveStatePath.empty()) writes.push_back({"the saved state", opt.saveStatePath, stateTarget.id});
  if (!CheckOutputsApart(reads, writes, &error)) return Fail(kRenderBadInput, error);

  // The outputs exist only as temporary files until everything has succeeded (a device or
  // FIFO is opened now and written at the end).
  SoundWriter writer;
  OutputFile reportFile, stateOut;
  if (!writer.Open(outputTarget, channels, rate, sfFormat, &error)) return Fail(kRenderBadInput, error);
  if (!opt.reportPath.empty() && !reportFile.Create(reportTarget, &error)) return Fail(kRenderBadInput, error);
  if (!opt.saveStatePath.empty() && !stateOut.Create(stateTarget, &error)) return Fail(kRenderBadInput, error);

  // --- the module ---
  auto module = Module::Open(modulePath, opt.format, &error);
  if (!module) return Fail(kRenderBadInput, "cannot use the " + std::string(FormatTitle(opt.format)) + " module: " + error);
  InstanceOptions io;
  io.mainInputs = channels;
  io.outputs = channels;
  io.sideChainInputs = sideChannels;
  io.offline = true;
  auto plugin = module->CreateInstance(io, &error);
  if (!plugin) return Fail(kRenderBadInput, "the " + std::string(FormatTitle(opt.format)) + " module cannot run " +
                                               (channels == 1 ? "mono" : "stereo") +
                                               (sideChannels ? std::string(" with a ") + (sideChannels == 1 ? "mono" : "stereo") + " side-chain" : std::string()) +
                                               ": " + error);
  for (const ParamSpec& p : catalog.Params())
    if (plugin->FindParam(p.name) < 0)
      return Fail(kRenderBadInput, modulePath + " is not a " MORVANE2_PRODUCT_NAME " module (it has no parameter \"" + p.name + "\")");
  if (!plugin->Prepare(static_cast<double>(rate), opt.blockSize))
    return Fail(kRenderBadInput, "the plug-in refused " + std::to_string(rate) + " Hz with blocks of " +
                                     std::to_string(opt.blockSize) + " samples");

  // --- settings, through the module's state ---
  std::vector<uint8_t> moduleState;
  if (!plugin->SaveState(moduleState) || !catalog.LoadState(moduleState, &error))
    return Fail(kRenderFailed, "the module gave no usable state: " + error);
  const bool changes = !stateFile.empty() || opt.hasPreset || !opt.presetFile.empty() || !settings.empty();
  if (!opt.loadStatePath.empty() && !catalog.LoadState(stateFile, &error))
    return Fail(kRenderBadInput, "the state file " + opt.loadStatePath + " is not usable: " + error);
  if (opt.hasPreset && !catalog.ApplyFactoryPreset(opt.presetName, &error)) return Fail(kRenderBadInput, error);
  if (!opt.presetFile.empty() && !catalog.ApplyPresetFile(opt.presetFile, &error)) return Fail(kRenderBadInput, error);
  for (const Setting& s : settings) catalog.SetValue(s.spec->index, s.value);
  if (changes) {
    std::vector<uint8_t> next;
    if (!catalog.WriteState(moduleState, &next) || !plugin->LoadState(next))
      return Fail(kRenderFailed, "the module refused the settings" + (settings.empty() ? "" : " (" + Describe(opt.settings) + ")"));
    std::vector<double> asked;
    for (const ParamSpec& p : catalog.Params()) asked.push_back(catalog.Value(p.index));
    moduleState.clear();
    if (!plugin->SaveState(moduleState) || !catalog.LoadState(moduleState, &error))
      return Fail(kRenderFailed, "the module gave no usable state after the settings: " + error);
    // The plug-in sets back what it cannot build (a look-ahead or oversampling whose memory
    // cannot be had): its state then says what it runs, and this render would not be the one
    // asked for.
    if (!CheckSettingsTaken(catalog, asked, &error)) return Fail(kRenderBadInput, error);
  }
  plugin->Idle(); // hosts learn a changed latency on the plug-in's timer

  // A side-chain the settings leave unused, or one that runs out early, is most likely a mistake.
  if (side) {
    const ParamSpec* selector = catalog.Find("Detector Selector");
    if (selector && catalog.Value(selector->index) < 0.5)
      std::fprintf(stderr, "morvane2-render: warning: the side-chain %s is not used: \"Detector Selector\" is \"%s\" "
                           "(--set \"Detector Selector=SideChain\" uses it)\n",
                   opt.sideChainPath.c_str(), catalog.DisplayText(*selector, catalog.Value(selector->index)).c_str());
    if (side->Frames() < source.Frames())
      std::fprintf(stderr, "morvane2-render: warning: the side-chain %s (%.2f s) is shorter than %s (%.2f s); "
                           "it is padded with silence\n",
                   opt.sideChainPath.c_str(), static_cast<double>(side->Frames()) / rate, inputName.c_str(),
                   static_cast<double>(source.Frames()) / rate);
  }

  RenderReport report;
  report.format = FormatName(opt.format);
  report.modulePath = modulePath;
  report.moduleName = module->Info().name;
  report.moduleVendor = module->Info().vendor;
  report.moduleVersion = module->Info().version;
  report.inputPath = opt.demo ? "" : opt.inputPath;
  report.channels = channels;
  report.sideChainPath = opt.sideChainPath;
  report.sideChainChannels = sideChannels;
  report.outputPath = opt.outputPath;
  report.sampleFormat = sampleFormat;
  report.sampleRate = rate;
  report.blockSize = opt.blockSize;
  report.compensated = opt.compensate;
  // The name the plug-in took from the preset, as its preset bar shows it.
  report.presetName = opt.hasPreset || !opt.presetFile.empty() ? catalog.PresetName() : "";
  report.presetFile = opt.presetFile;
  report.loadedState = opt.loadStatePath;
  for (const ParamSpec& p : catalog.Params()) {
    const double v = catalog.Value(p.index);
    report.parameters.push_back({p.name, p.choice, v, p.choice ? catalog.DisplayText(p, v) : std::string()});
  }

  // --- rendering ---
  const int block = opt.blockSize;
  const size_t nb = static_cast<size_t>(block);
  std::vector<std::vector<double>> in(static_cast<size_t>(channels), std::vector<double>(nb));
  std::vector<std::vector<double>> sc(static_cast<size_t>(sideChannels), std::vector<double>(nb));
  std::vector<std::vector<double>> out(static_cast<size_t>(channels), std::vector<double>(nb));
  const std::vector<const double*> inPtr = ConstPointers(in), scPtr = ConstPointers(sc);
  const std::vector<double*> outPtr = Pointers(out);
  std::vector<double> inPeaks(static_cast<size_t>(channels), 0.0), outPeaks(static_cast<size_t>(channels), 0.0);
  const int64_t idleEvery = std::max<int64_t>(1, std::llround(kIdlePeriodSeconds * rate));
  // The gain reduction is measured only when someone reads it, and where the format tells it.
  std::unique_ptr<GainReductionMeter> grMeter;
  const bool grKnown = plugin->GainReductionDb().has_value();
  if (grKnown && (!opt.quiet || !opt.reportPath.empty())) {
    auto second = module->CreateInstance(io, &error);
    grMeter = std::make_unique<GainReductionMeter>();
    if (!second || !grMeter->Start(std::move(second), rate, moduleState, idleEvery, &error))
      return Fail(kRenderFailed, "cannot measure the gain reduction: " + error);
  }
  int64_t inputNonFinite = 0, sideNonFinite = 0;
  int64_t sinceIdle = 0, readFrames = 0, written = 0, skip = 0;
  int latency = plugin->Latency();
  bool first = true, latencyMoved = false;
  Progress progress(source.Frames(), rate);

  auto processBlock = [&](int n) -> bool {
    if (!plugin->Process(inPtr.data(), sideChannels ? scPtr.data() : nullptr, outPtr.data(), n)) return false;
    sinceIdle += n;
    if (sinceIdle >= idleEvery) {
      plugin->Idle();
      sinceIdle = 0;
    }
    if (first) {
      // Some formats learn the latency with the first block.
      latency = plugin->Latency();
      skip = opt.compensate ? latency : 0;
      first = false;
    } else if (plugin->Latency() != latency) {
      latencyMoved = true;
    }
    return true;
  };
  // Output that is NaN or infinite is a failed render, never a written one.
  int64_t nonFiniteAt = -1;
  auto emit = [&](int n, int64_t limit) -> bool {
    const int drop = static_cast<int>(std::min<int64_t>(skip, n));
    skip -= drop;
    const int keep = static_cast<int>(std::min<int64_t>(n - drop, limit - written));
    if (keep <= 0) return true;
    int at = 0;
    if (!TrackOutputPeaks(out, drop, keep, outPeaks, &at)) {
      nonFiniteAt = written + at;
      return false;
    }
    written += keep;
    return writer.Write(out, drop, keep);
  };
  auto emitFailure = [&]() {
    if (nonFiniteAt < 0) return Fail(kRenderFailed, writer.Error());
    char at[64];
    std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(nonFiniteAt) / rate);
    return Fail(kRenderFailed, "the plug-in's output holds a sample that is NaN or infinite, at " +
                                   std::string(at) + "; nothing was written");
  };

  for (;;) {
    const int n = source.Read(in, block);
    if (n < 0) return Fail(kRenderFailed, "reading " + inputName + " failed");
    if (n == 0) break;
    if (side && side->Read(sc, n) < 0) return Fail(kRenderFailed, "reading the side-chain failed");
    TrackInputPeaks(in, n, &inPeaks, &inputNonFinite);
    TrackInputPeaks(sc, n, nullptr, &sideNonFinite);
    if (!processBlock(n)) return Fail(kRenderFailed, "the plug-in failed to process a block");
    if (grMeter && !grMeter->Feed(in, sc, n)) return Fail(kRenderFailed, "the instance measuring the gain reduction failed");
    readFrames += n;
    if (!emit(n, INT64_MAX)) return emitFailure();
    progress.Update(readFrames);
  }
  if (opt.compensate) {
    // The delayed tail: silence in until the output is as long as the input.
    for (auto& c : in) std::fill(c.begin(), c.end(), 0.0);
    for (auto& c : sc) std::fill(c.begin(), c.end(), 0.0);
    while (written < readFrames) {
      if (!processBlock(block)) return Fail(kRenderFailed, "the plug-in failed to process a block");
      if (!emit(block, readFrames)) return emitFailure();
    }
  }
  if (grMeter && !grMeter->Finish()) return Fail(kRenderFailed, "the instance measuring the gain reduction failed");
  progress.Clear();
  if (latencyMoved)
    std::fprintf(stderr, "morvane2-render: warning: the plug-in's latency changed during the render; "
                         "the output is aligned to the first %d samples\n", latency);

  report.inputFrames = readFrames;
  report.outputFrames = written;
  report.latency = latency;
  if (grMeter && grMeter->Stats().readings > 0) {
    report.gainReduction = grMeter->Stats();
    report.gainReductionReadEvery = grMeter->ReadEveryFrames();
  }
  report.inputNonFinite = inputNonFinite;
  report.sideChainNonFinite = sideNonFinite;
  report.inputPeaks = inPeaks;
  report.outputPeaks = outPeaks;

  // --- everything appears at once ---
  std::vector<uint8_t> savedState;
  if (!opt.saveStatePath.empty() && !plugin->SaveState(savedState)) return Fail(kRenderFailed, "the module gave no state to save");
  if (!opt.saveStatePath.empty() && !stateOut.WriteAll(savedState.data(), savedState.size()))
    return Fail(kRenderFailed, stateOut.WriteError());
  const std::string json = ReportJson(report);
  if (!opt.reportPath.empty() && !reportFile.WriteAll(json.data(), json.size()))
    return Fail(kRenderFailed, reportFile.WriteError());
  if (!writer.Commit(&error)) return Fail(kRenderFailed, error);
  if (!opt.reportPath.empty() && !reportFile.Commit(&error)) return Fail(kRenderFailed, error);
  if (!opt.saveStatePath.empty() && !stateOut.Commit(&error)) return Fail(kRenderFailed, error);

  if (inputNonFinite + sideNonFinite > 0) {
    // Once for the whole render: such files tend to hold many of them.
    std::string where;
    if (inputNonFinite) where = std::to_string(inputNonFinite) + " in " + inputName;
    if (sideNonFinite) where += (where.empty() ? "" : ", ") + std::to_string(sideNonFinite) + " in the side-chain " + opt.sideChainPath;
    std::fprintf(stderr, "morvane2-render: warning: samples that are NaN or infinite: %s; the plug-in renders them as "
                         "silence, and the peaks leave them out\n", where.c_str());
  }
  const double outPeak = *std::max_element(outPeaks.begin(), outPeaks.end());
  if (outPeak > 1.0 && sampleFormat.rfind("pcm", 0) == 0)
    std::fprintf(stderr, "morvane2-render: warning: the output peaks at %+.2f dBFS, and %s clipped it at full scale\n",
                 PeakDb(outPeak), sampleFormat.c_str());
  if (!opt.quiet) {
    std::printf("rendered %s (%.2f s, %s, %d Hz) through the %s module to %s\n", inputName.c_str(),
                static_cast<double>(readFrames) / rate, channels == 1 ? "mono" : "stereo", rate, FormatTitle(opt.format),
                opt.outputPath.c_str());
    char line[256];
    if (report.gainReduction)
      std::snprintf(line, sizeof line, "largest gain reduction %.2f dB", std::max(0.0, -report.gainReduction->min));
    else if (!grKnown)
      std::snprintf(line, sizeof line, "gain reduction not reported by the %s module", FormatTitle(opt.format));
    else
      std::snprintf(line, sizeof line, "no gain reduction measured");
    std::printf("latency %d samples (%s), %s, peaks: input %.2f dBFS, output %.2f dBFS\n", latency,
                opt.compensate ? "compensated" : "kept in the output", line,
                PeakDb(*std::max_element(inPeaks.begin(), inPeaks.end())),
                PeakDb(outPeak));
  }
  return kRenderDone;
}

} // namespace host
