#pragma once
// Helpers of the tests that drive the plug-in inside each built module.
#include "host/module_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace moduletest {

using host::HostCall;
using host::InstanceOptions;
using host::Module;
using host::ModuleFormat;

constexpr int kOsMode = 2;     // host parameter "OS Mode"
constexpr int kThreshold = 18; // "Threshold"
constexpr int kRatio = 20;     // "Ratio"


inline const char* ModulePath(ModuleFormat format) {
  return format == ModuleFormat::kVST3   ? MORVANE2_VST3_BUNDLE
         : format == ModuleFormat::kVST2 ? MORVANE2_VST2_MODULE
                                         : MORVANE2_AAX_MODULE;
}

// A module loaded anew, for the tests of loading and unloading.
inline std::unique_ptr<Module> OpenNewModule(ModuleFormat format) {
  std::string error;
  auto m = Module::Open(ModulePath(format), format, &error);
  EXPECT_TRUE(m) << error;
  return m;
}

// Each module is opened once for the whole program, as a host keeps it loaded.
inline Module* OpenModule(ModuleFormat format) {
  static std::unique_ptr<Module> modules[3];
  std::unique_ptr<Module>& m = modules[static_cast<int>(format)];
  if (!m) m = OpenNewModule(format);
  return m.get();
}

inline std::unique_ptr<host::PluginInstance> Create(Module& m, InstanceOptions o = {}) {
  std::string error;
  auto p = m.CreateInstance(o, &error);
  EXPECT_TRUE(p) << error;
  return p;
}

// A sine in every channel.
struct Signal {
  explicit Signal(int frames) : data(2, std::vector<double>(static_cast<size_t>(frames))) {
    for (int i = 0; i < frames; ++i) data[0][static_cast<size_t>(i)] = data[1][static_cast<size_t>(i)] = std::sin(0.05 * i);
  }
  const double* const* In() {
    ptrs[0] = data[0].data();
    ptrs[1] = data[1].data();
    return ptrs;
  }
  std::vector<std::vector<double>> data;
  const double* ptrs[2];
};

inline bool RunBlocks(host::PluginInstance& p, int blocks, int n) {
  Signal in(n);
  std::vector<double> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
  double* out[2] = {l.data(), r.data()};
  for (int b = 0; b < blocks; ++b)
    if (!p.Process(in.In(), nullptr, out, n)) return false;
  for (double v : l)
    if (!std::isfinite(v)) return false;
  return true;
}


// A host's parameter set from its UI thread (a generic editor), not from the thread that runs
// the blocks: what the change needs is built at once there, where a change on the audio thread
// leaves it to the idle tick.
inline bool SetParamFromUIThread(host::PluginInstance& p, int index, double normalized) {
  bool ok = false;
  std::thread([&] { ok = p.SetParam(index, normalized); }).join();
  return ok;
}

class EachModule : public ::testing::TestWithParam<ModuleFormat> {};

// The format as hosts name it: "VST3", "VST2" or "AAX".
inline const char* FormatTitle(ModuleFormat format) {
  return format == ModuleFormat::kVST3 ? "VST3" : format == ModuleFormat::kVST2 ? "VST2" : "AAX";
}

inline std::string FormatName(const ::testing::TestParamInfo<ModuleFormat>& format) { return FormatTitle(format.param); }

} // namespace moduletest

namespace host {
// Test listings name the format rather than showing the enum's bytes.
inline void PrintTo(const ModuleFormat& format, std::ostream* os) { *os << moduletest::FormatTitle(format); }
} // namespace host
