// The VST3 module's class factory: one class, the plug-in, with its class identifier,
// categories and version; and the module's entry points.
#include "formats/vst3/vst3_entry.h"

#include "morvane2/identity.h"
#include "platform/vst3/iplug_vst3.h"
#include "plugin/morvane2.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

constexpr int32_t kFactoryFlagsUnicode = 16;
constexpr int32_t kManyInstances = 0x7FFFFFFF;
constexpr const char* kCategory = "Audio Module Class";
constexpr const char* kSubCategories = "Fx|Dynamics";
constexpr uint32_t kClassFlags = 2;
constexpr const char* kSdkVersion = "VST 3.6.13";

// The module's factory while a host holds it, and the lock that guards it.
std::mutex gFactoryLock;
vst3::PluginFactory* gFactory = nullptr;

v3_class_info_2 gClassInfo;
v3_factory_info gFactoryInfo;

void* gModuleHandle = nullptr;
int gModuleEntries = 0;

const v3_factory_info& FactoryInfo() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::memset(&gFactoryInfo, 0, sizeof gFactoryInfo);
    vst3::CopyInto(gFactoryInfo.vendor, sizeof gFactoryInfo.vendor, identity::kVendorName);
    vst3::CopyInto(gFactoryInfo.url, sizeof gFactoryInfo.url, identity::kVendorSite);
    vst3::CopyInto(gFactoryInfo.email, sizeof gFactoryInfo.email, identity::kSupportEmail);
    gFactoryInfo.flags = kFactoryFlagsUnicode;
  });
  return gFactoryInfo;
}

// Makes one plug-in object under the module's creation lock and hands out its
// audio-processor interface with one reference.
v3_funknown** CreateMorvane2(void*) {
  iplug::InstanceInfo info;
  info.api = iplug::kAPIVST3;
  std::unique_ptr<Morvane2> plugin(CreatePluginInstance(info));
  if (!plugin) return nullptr;
  auto* effect = new (std::nothrow) iplug::IPlugVST3(std::move(plugin));
  if (!effect) return nullptr;
  return reinterpret_cast<v3_funknown**>(effect->ProcessorInterface());
}

} // namespace

void BuildVst3ClassId(v3_tuid out) {
  static constexpr v3_tuid id =
      V3_ID(identity::kVst3ClassIdWord0, identity::kVst3ClassIdWord1,
            static_cast<uint32_t>(iplug::FourCC(identity::kVendorId)), static_cast<uint32_t>(iplug::FourCC(identity::kPluginId)));
  std::memcpy(out, id, sizeof(v3_tuid));
}

const v3_class_info_2& BuildVst3ClassInfo(const v3_tuid classId) {
  static std::once_flag once;
  std::call_once(once, [&] {
    v3_class_info_2& c = gClassInfo;
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.class_id, classId, sizeof c.class_id);
    c.cardinality = kManyInstances;
    vst3::CopyInto(c.category, sizeof c.category, kCategory);
    vst3::CopyInto(c.name, sizeof c.name, identity::kPluginName);
    c.class_flags = kClassFlags;
    vst3::CopyInto(c.sub_categories, sizeof c.sub_categories, kSubCategories);
    vst3::CopyInto(c.version, sizeof c.version, identity::kVersionText);
    vst3::CopyInto(c.sdk_version, sizeof c.sdk_version, kSdkVersion);
  });
  return gClassInfo;
}

bool RegisterPluginClass(vst3::PluginFactory& factory) {
  return factory.RegisterClass(gClassInfo, &CreateMorvane2, nullptr);
}

MORVANE2_VST3_EXPORT v3_plugin_factory** GetPluginFactory() {
  // Hosts call this from one thread at load; the lock keeps a second thread from building a
  // second factory or taking one that is being released.
  std::lock_guard<std::mutex> guard(gFactoryLock);
  if (gFactory) {
    gFactory->AddRef();
    return gFactory->Interface();
  }
  auto* factory = new (std::nothrow) vst3::PluginFactory(FactoryInfo(), &gFactoryLock, &gFactory);
  if (!factory) return nullptr;
  gFactory = factory;
  v3_tuid classId;
  BuildVst3ClassId(classId);
  BuildVst3ClassInfo(classId);
  RegisterPluginClass(*factory);
  return factory->Interface();
}

MORVANE2_VST3_EXPORT bool InitDll() { return true; }

MORVANE2_VST3_EXPORT bool ExitDll() { return true; }

MORVANE2_VST3_EXPORT bool ModuleEntry(void* sharedLibraryHandle) {
  std::lock_guard<std::mutex> guard(gFactoryLock);
  if (gModuleEntries++ == 0) gModuleHandle = sharedLibraryHandle;
  return InitDll();
}

MORVANE2_VST3_EXPORT bool ModuleExit() {
  std::lock_guard<std::mutex> guard(gFactoryLock);
  if (gModuleEntries > 0 && --gModuleEntries == 0) gModuleHandle = nullptr;
  return ExitDll();
}
