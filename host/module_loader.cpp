#include "host/module_loader.h"

#include "host/module_loader_internal.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace host {

std::optional<ModuleFormat> ParseModuleFormat(const std::string& name) {
  if (name == "vst3") return ModuleFormat::kVST3;
  if (name == "vst2") return ModuleFormat::kVST2;
  if (name == "aax") return ModuleFormat::kAAX;
  return std::nullopt;
}

void PluginInstance::OnEditorResize(int width, int height) {
  mLog.editorResizes.emplace_back(width, height);
  if (mWindow) mWindow->Resize(width, height);
}

int PluginInstance::FindParam(const std::string& name) const {
  for (int i = 0; i < NumParams(); ++i)
    if (ParamName(i) == name) return i;
  return -1;
}

std::optional<int32_t> AaxComponentInfo::Property(aax::AAX_EProperty p) const {
  for (const auto& [id, value] : properties)
    if (id == p) return value;
  return std::nullopt;
}

Module::Library::~Library() {
  if (shutdown) shutdown();
  aaxHost.reset();
  if (handle) dlclose(handle);
}

Module::Module(std::shared_ptr<Library> lib) : mLib(std::move(lib)) {}

Module::~Module() = default;

ModuleFormat Module::Format() const { return mLib->format; }
const ModuleInfo& Module::Info() const { return mLib->info; }
const AaxDescription& Module::Aax() const { return mLib->aax; }

bool Module::CanUnloadNow() const {
  if (mLib->format != ModuleFormat::kAAX || !mLib->aaxEntry.canUnloadNow) return true;
  return mLib->aaxEntry.canUnloadNow(nullptr) == aax::ACF_OK;
}

namespace {

// A VST3 bundle folder stands for its Linux module inside.
std::string ModuleFile(const std::string& path, ModuleFormat format) {
  struct stat st {};
  if (format != ModuleFormat::kVST3 || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const size_t slash = name.find_last_of('/');
  std::string stem = slash == std::string::npos ? name : name.substr(slash + 1);
  if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".vst3") == 0) stem.resize(stem.size() - 5);
  return name + "/Contents/x86_64-linux/" + stem + ".so";
}

template <typename T> T Sym(void* handle, const char* name) { return reinterpret_cast<T>(dlsym(handle, name)); }

} // namespace

std::unique_ptr<Module> Module::Open(const std::string& path, ModuleFormat format, std::string* error) {
  const std::string file = ModuleFile(path, format);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    detail::SetError(error, "cannot load " + file + ": " + (why ? why : "unknown error"));
    return nullptr;
  }
  auto lib = std::make_shared<Library>();
  lib->format = format;
  lib->handle = handle;
  bool ok = false;
  switch (format) {
    case ModuleFormat::kVST3: {
      auto entry = Sym<bool (*)(void*)>(handle, "ModuleEntry");
      if (entry && !entry(handle)) {
        detail::SetError(error, file + ": ModuleEntry failed");
        return nullptr;
      }
      lib->vst3ModuleExit = Sym<bool (*)()>(handle, "ModuleExit");
      auto factory = Sym<void* (*)()>(handle, "GetPluginFactory");
      if (!factory) {
        detail::SetError(error, file + " does not export GetPluginFactory");
        if (lib->vst3ModuleExit) lib->vst3ModuleExit();
        return nullptr;
      }
      ok = detail::OpenVst3(*lib, factory, error);
      break;
    }
    case ModuleFormat::kVST2:
      lib->vst2.pluginMain = Sym<void* (*)(void*)>(handle, "VSTPluginMain");
      if (!lib->vst2.pluginMain) lib->vst2.pluginMain = Sym<void* (*)(void*)>(handle, "main");
      ok = detail::OpenVst2(*lib, error);
      break;
    case ModuleFormat::kAAX:
      lib->aaxEntry.registerPlugin = Sym<ACFRegisterPluginProc>(handle, "ACFRegisterPlugin");
      lib->aaxEntry.startup = Sym<ACFStartupProc>(handle, "ACFStartup");
      lib->aaxEntry.shutdown = Sym<ACFShutdownProc>(handle, "ACFShutdown");
      lib->aaxEntry.canUnloadNow = Sym<ACFCanUnloadNowProc>(handle, "ACFCanUnloadNow");
      ok = detail::OpenAax(*lib, error);
      break;
  }
  if (!ok) return nullptr;
  return std::unique_ptr<Module>(new Module(std::move(lib)));
}

std::unique_ptr<Module> Module::FromEntryPoints(const Vst3EntryPoints& entry, std::string* error) {
  auto lib = std::make_shared<Library>();
  lib->format = ModuleFormat::kVST3;
  if (!detail::OpenVst3(*lib, entry.getPluginFactory, error)) return nullptr;
  return std::unique_ptr<Module>(new Module(std::move(lib)));
}

std::unique_ptr<Module> Module::FromEntryPoints(const Vst2EntryPoints& entry, std::string* error) {
  auto lib = std::make_shared<Library>();
  lib->format = ModuleFormat::kVST2;
  lib->vst2 = entry;
  if (!detail::OpenVst2(*lib, error)) return nullptr;
  return std::unique_ptr<Module>(new Module(std::move(lib)));
}

std::unique_ptr<Module> Module::FromEntryPoints(const AaxEntryPoints& entry, std::string* error) {
  auto lib = std::make_shared<Library>();
  lib->format = ModuleFormat::kAAX;
  lib->aaxEntry = entry;
  if (!detail::OpenAax(*lib, error)) return nullptr;
  return std::unique_ptr<Module>(new Module(std::move(lib)));
}

std::unique_ptr<PluginInstance> Module::CreateInstance(const InstanceOptions& options, std::string* error) {
  if (options.mainInputs < 1 || options.mainInputs > 2 || options.outputs < 1 || options.outputs > 2 ||
      options.sideChainInputs < 0 || options.sideChainInputs > 2) {
    detail::SetError(error, "channel layout must be 1 or 2 inputs and outputs, 0 to 2 side-chain channels");
    return nullptr;
  }
  switch (mLib->format) {
    case ModuleFormat::kVST3: return detail::CreateVst3Instance(mLib, options, error);
    case ModuleFormat::kVST2: return detail::CreateVst2Instance(mLib, options, error);
    case ModuleFormat::kAAX: return detail::CreateAaxInstance(mLib, options, error);
  }
  return nullptr;
}

} // namespace host
