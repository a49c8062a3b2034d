#pragma once
// Loads a plug-in module through its real exported entry points and drives instances of it
// the way a host of that format does: VST3 (GetPluginFactory, component, audio processor,
// edit controller), VST2 (VSTPluginMain with a host callback) and AAX on the project's
// stand-in interfaces (the ACF entry points, the description, the creation procedure).
//
//   std::string error;
//   auto module = host::Module::Open(path, host::ModuleFormat::kVST3, &error);
//   auto plugin = module->CreateInstance(host::InstanceOptions{}, &error);
//   plugin->Prepare(48000.0, 512);
//   plugin->Process(in, nullptr, out, 512);
//
// Modules of other makers load as well (any VST2 or VST3 effect with audio in and out).
#include "host/host_window.h"
#include "morvane2/identity.h"
#include "platform/aax/aax_interfaces.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class ModuleFormat { kVST3, kVST2, kAAX };

// The format named "vst3", "vst2" or "aax"; nullopt for anything else.
std::optional<ModuleFormat> ParseModuleFormat(const std::string& name);

// How a host names itself and how it connects an instance.
struct InstanceOptions {
  std::string hostName = std::string(identity::kProductName) + " Render";
  int mainInputs = 2;       // 1 or 2
  int sideChainInputs = 0;  // 0 (not connected), 1 or 2
  int outputs = 2;          // 1 or 2
  bool doublePrecision = true; // 64-bit samples where the module offers them
  bool offline = false;        // VST3: offline processing mode
  // VST3: what the host context offers: the host-application interface (the plug-in learns
  // the host's name from it) and a run loop (its timer drives the plug-in's idle work).
  bool offerHostApplication = true;
  bool offerRunLoop = true;
  bool runLoopOnHandler = false; // VST3: the component handler offers the run loop, not the context
};

// The host call during which the module told the host something.
enum class HostCall { kNone, kCreate, kPrepare, kProcess, kSetParam, kIdle, kLoadState, kOther };

struct LatencyReport {
  int latency;      // the latency the host read at the report
  HostCall during;  // the host call it arrived in
  int blocksBefore; // blocks processed before the report
};

struct ParamEdit {
  int index;
  double normalized;
};

// What an instance told its host, in order.
struct HostLog {
  std::vector<LatencyReport> latencyReports;
  std::vector<std::pair<int, int>> editorResizes; // pixel sizes the editor asked its window for
  std::vector<ParamEdit> paramEdits;
  int paramValuesChanged = 0; // the host was asked to re-read every parameter (VST3 restart, VST2 display update)
};

// One plug-in instance, driven as its format's host drives it.
class PluginInstance {
public:
  virtual ~PluginInstance() = default;

  virtual ModuleFormat Format() const = 0;
  const InstanceOptions& Options() const { return mOptions; }
  const HostLog& Log() const { return mLog; }
  void ClearLog() { mLog = HostLog{}; }
  // Room for this many reports and edits, so that logging them allocates nothing (as a host
  // that is told of them on its audio thread must not).
  void ReserveLog(size_t entries) {
    mLog.latencyReports.reserve(entries);
    mLog.paramEdits.reserve(entries);
  }

  // Sets the sample rate and the largest block, and starts processing. False when refused.
  virtual bool Prepare(double sampleRate, int maxBlockSize) = 0;
  // Processes one block: `mainIn` has Options().mainInputs channels, `sideChain`
  // Options().sideChainInputs channels (null: silence), `out` Options().outputs channels.
  virtual bool Process(const double* const* mainIn, const double* const* sideChain, double* const* out, int nFrames) = 0;

  virtual int NumParams() const = 0;
  virtual std::string ParamName(int index) const = 0;
  virtual std::string ParamDisplay(int index) const = 0;
  virtual double GetParam(int index) const = 0; // normalised
  // Changes a parameter the way the format's host does; it takes effect at once (VST3: the
  // change is delivered by an empty block). False when the module refused it.
  virtual bool SetParam(int index, double normalized) = 0;
  // VST3: the change goes with the next block, at that sample offset. Elsewhere as SetParam.
  virtual bool QueueParam(int index, double normalized, int sampleOffset) { return SetParam(index, normalized); }
  // Looks a parameter up by its name; -1 when there is none.
  int FindParam(const std::string& name) const;

  virtual bool SetBypass(bool bypassed) = 0;
  virtual bool SaveState(std::vector<uint8_t>& state) = 0;
  virtual bool LoadState(const std::vector<uint8_t>& state) = 0;
  // VST2: the bank chunk, which carries every preset slot. False in the other formats.
  virtual bool SaveBank(std::vector<uint8_t>& bank) { return false; }
  virtual bool LoadBank(const std::vector<uint8_t>& bank) { return false; }
  virtual int Latency() const = 0;
  // The gain reduction in dB where the format lets a host ask for it (VST3, VST2).
  virtual std::optional<double> GainReductionDb() = 0;
  // The host's idle work (VST3: the run-loop timers; VST2: editor idle; AAX: timer wake-up).
  virtual void Idle() = 0;

  // --- the editor (needs an X display) ---
  // True when the module offers an editor: VST3 a view for "X11EmbedWindowID", VST2 the
  // editor flag, AAX a view of a size.
  virtual bool HasEditor() { return false; }
  // Opens the editor through the format's entry points inside a top-level window that the
  // host makes at the size the editor gives. False (nothing left open) when refused.
  virtual bool OpenEditor() { return false; }
  virtual void CloseEditor() {}
  bool EditorOpen() const { return mWindow != nullptr; }
  // The pixel size the editor reports now.
  virtual bool EditorSize(int& width, int& height) { return false; }
  // One turn of the host's UI loop: VST3 the run loop's timers and the descriptors that have
  // events; VST2 effEditIdle; AAX the view's timer wake-up.
  virtual void EditorIdle() {}
  // The host's window around the editor (null while closed).
  HostWindow* Window() const { return mWindow.get(); }

protected:
  explicit PluginInstance(const InstanceOptions& options) : mOptions(options) {}
  void ReportLatency(int latency) { mLog.latencyReports.push_back({latency, mCall, mBlocks}); }

  // The editor asked for a new size: the host's window follows.
  void OnEditorResize(int width, int height);

  InstanceOptions mOptions;
  HostLog mLog;
  std::unique_ptr<HostWindow> mWindow;
  HostCall mCall = HostCall::kNone;
  int mBlocks = 0;
};

// What a module's AAX description registered.
struct AaxComponentInfo {
  int audioInputs = 0, audioOutputs = 0, sideChainInputs = 0, midiNodes = 0;
  std::vector<std::pair<aax::AAX_EProperty, int32_t>> properties;
  aax::AAX_CRenderProc renderProc = nullptr;
  std::optional<int32_t> Property(aax::AAX_EProperty p) const;
};
struct AaxEffectInfo {
  std::string effectID; // empty when the effect was not added
  std::vector<std::string> names;
  std::vector<uint32_t> categories;
  std::vector<AaxComponentInfo> components;
  aax::AAX_CProcPtr createEffectParameters = nullptr;
  aax::AAX_CProcPtr createEffectGUI = nullptr;
};
struct AaxDescription {
  aax::AAX_Result result = 0;
  std::vector<AaxEffectInfo> effects; // every descriptor the module asked for
  std::string manufacturer;
  std::vector<std::string> packageNames;
  uint32_t packageVersion = 0;
};

struct ModuleInfo {
  std::string name, vendor, version, category;
  std::string classID; // VST3: 32 hex digits; VST2: the four-character identifier; AAX: the effect identifier
};

// Entry points of a module that is already in the process (tests and embedding).
struct Vst3EntryPoints {
  void* (*getPluginFactory)() = nullptr;
};
struct Vst2EntryPoints {
  void* (*pluginMain)(void* hostCallback) = nullptr;
};
struct AaxEntryPoints {
  ACFRegisterPluginProc registerPlugin = nullptr;
  ACFStartupProc startup = nullptr;
  ACFShutdownProc shutdown = nullptr;
  ACFCanUnloadNowProc canUnloadNow = nullptr;
};

class Module {
public:
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Opens the module file (for VST3 also the bundle folder) and runs its entry points.
  // Null with a one-line error when the file or its entry points are missing or fail.
  static std::unique_ptr<Module> Open(const std::string& path, ModuleFormat format, std::string* error);
  static std::unique_ptr<Module> FromEntryPoints(const Vst3EntryPoints& entry, std::string* error);
  static std::unique_ptr<Module> FromEntryPoints(const Vst2EntryPoints& entry, std::string* error);
  static std::unique_ptr<Module> FromEntryPoints(const AaxEntryPoints& entry, std::string* error);

  ModuleFormat Format() const;
  const ModuleInfo& Info() const;
  // AAX: what the description registered (empty for the other formats).
  const AaxDescription& Aax() const;
  // True when an AAX module says it may be unloaded (no instance alive).
  bool CanUnloadNow() const;

  std::unique_ptr<PluginInstance> CreateInstance(const InstanceOptions& options, std::string* error);

  struct Library;

private:
  explicit Module(std::shared_ptr<Library> lib);
  std::shared_ptr<Library> mLib;
};

} // namespace host
