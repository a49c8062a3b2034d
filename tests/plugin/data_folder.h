#pragma once
// Test helpers for the state and preset tests: a private data folder, plug-in creation, and
// a snapshot of everything a restore may change.
#include "host/plugin_host.h"
#include "plugin/morvane2.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

// Points the data folder ($XDG_DATA_HOME) at a fresh temporary folder for its lifetime.
class DataFolder {
public:
  DataFolder() {
    mRoot = fs::temp_directory_path() /
            ("morvane2-state-test-" + std::to_string(::getpid()) + "-" + std::to_string(sCount++));
    fs::remove_all(mRoot);
    fs::create_directories(mRoot);
    const char* old = std::getenv("XDG_DATA_HOME");
    mHadOld = old != nullptr;
    if (old) mOld = old;
    ::setenv("XDG_DATA_HOME", mRoot.c_str(), 1);
  }
  ~DataFolder() {
    if (mHadOld) ::setenv("XDG_DATA_HOME", mOld.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  fs::path Root() const { return mRoot; }
  fs::path Plugin() const { return mRoot / "Morvane2"; }

private:
  static inline int sCount = 0;
  fs::path mRoot;
  std::string mOld;
  bool mHadOld = false;
};

inline std::unique_ptr<Morvane2> MakePlugin(iplug::EAPI api = iplug::kAPIVST3) {
  iplug::InstanceInfo info;
  info.api = api;
  return std::unique_ptr<Morvane2>(CreatePluginInstance(info));
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Everything a state or preset restore can change, plus a marker in the Monitor mirror that
// any notification of the parameters overwrites (Monitor is stored on every notification):
// the mirror is set apart from its parameter, which a notification makes them agree again.
struct Snapshot {
  static Snapshot Take(Morvane2& p) {
    Snapshot s;
    for (int i = 0; i < p.NParams(); ++i) s.values[static_cast<size_t>(i)] = p.GetParam(i)->Value();
    s.slotName = p.GetPresetName(0);
    s.monitorMirror = static_cast<int>(p.MirrorValue(klisten_mode));
    return s;
  }
  // Puts the marker in place; call before the operation under test. The mirror takes another
  // choice through a notification, then the parameter goes back to its value unnotified.
  static void Arm(Morvane2& p) {
    iplug::IParam* monitor = p.GetParam(klisten_mode);
    const double value = monitor->Value();
    monitor->Set(value == 0.0 ? 1.0 : 0.0);
    p.OnParamChange(klisten_mode, iplug::kUI, -1);
    monitor->Set(value);
  }
  // True while the marker stands: the Monitor parameter was not notified since Arm.
  bool Marked() const { return monitorMirror != static_cast<int>(values[klisten_mode]); }

  bool operator==(const Snapshot&) const = default;

  std::array<double, 32> values{};
  std::string slotName;
  int monitorMirror = 0;
};

inline void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "{slot \"" << s.slotName << "\", Monitor mirror " << s.monitorMirror << ", values";
  for (double v : s.values) *os << ' ' << v;
  *os << '}';
}

// Moves every parameter away from its default (but within its range) so that a restore
// that touched anything shows.
inline void SetAwayFromDefaults(Morvane2& p) {
  for (int i = 0; i < p.NParams(); ++i) {
    iplug::IParam* param = p.GetParam(i);
    const double v = param->GetDefault() == param->GetMax() ? param->GetMin() : param->GetMax();
    param->Set(v);
  }
}

// A preset document of this plug-in that holds the given Param lines only; `presetAttrs`
// are the attributes of its Preset element.
inline std::string PresetFileText(const std::string& params, const std::string& presetAttrs = "name=\"Doc\"") {
  return "<?xml version=\"1.0\" ?>\n<PresetXMLTree version=\"1\">\n"
         "    <PluginVendor>Halvenmark</PluginVendor>\n    <PluginName>Morvane2</PluginName>\n"
         "    <PluginVersion>v2.1.0</PluginVersion>\n    <Preset " +
         presetAttrs + ">\n        <Parameter>\n" + params + "        </Parameter>\n    </Preset>\n</PresetXMLTree>\n";
}

// A test name from a case's description: letters and digits, '_' for the rest.
inline std::string CaseName(const char* what) {
  std::string name;
  for (const char* c = what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

} // namespace testing_support
