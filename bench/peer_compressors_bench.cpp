// Morvane2 beside the fastest open compressors on Linux, in one binary and one run: the VST2
// module, Debian's x42-darc (LV2, through lilv) and Debian's LSP Compressor (VST2), all on the
// same 48 kHz stereo pink noise with the same settings (Threshold -30 dB, Ratio 4, Attack 5 ms,
// Release 100 ms; Morvane2 Classic and Peak, LSP Peak; darc has no mode switch), in blocks of
// 32, 64 and 512 frames. Morvane2 also with Comp Type Clean, its default, otherwise the same. Every plug-in is called straight through its own interface with
// buffers made beforehand, so a block costs only what the plug-in does with it.
// Counter "frame": time per stereo frame. A peer that is not installed is skipped.
//
// Also: Morvane2 with LookAhead 5 ms against 0 ms, with a float host against a double one, and
// with Threshold, Ratio, Attack or Release changed before every 64-frame block (automation)
// against unchanged, with LSP's automation beside it.
#include "platform/vst2/vst2_abi.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#if MORVANE2_BENCH_LILV
#include <lilv/lilv.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef MORVANE2_VST2_MODULE
#define MORVANE2_VST2_MODULE "" // no VST2 module in this build: its cases are skipped
#endif

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 48000; // one second per iteration, whatever the block size
constexpr int kLargestBlock = 512;
const char* kLspCompressor = "/usr/lib/vst/lsp-plugins/compressor-stereo.so";
const char* kDarcUri = "http://gareus.org/oss/lv2/darc#stereo";

// One second of stereo pink noise (Paul Kellet's three-pole filter on white noise) at about
// -20 dBFS RMS: ten dB above the threshold, so the compressor works on every block.
struct PinkNoise {
  std::vector<double> l, r;
  std::vector<float> lf, rf;
  PinkNoise() : l(kFrames), r(kFrames), lf(kFrames), rf(kFrames) {
    uint32_t seed = 1;
    for (std::vector<double>* channel : {&l, &r}) {
      double b0 = 0.0, b1 = 0.0, b2 = 0.0, sum = 0.0;
      for (double& x : *channel) {
        seed = seed * 1664525u + 1013904223u;
        const double white = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        x = b0 + b1 + b2 + white * 0.1848;
        sum += x * x;
      }
      const double gain = 0.1 / std::sqrt(sum / kFrames);
      for (double& x : *channel) x *= gain;
    }
    for (int i = 0; i < kFrames; ++i) {
      lf[static_cast<size_t>(i)] = static_cast<float>(l[static_cast<size_t>(i)]);
      rf[static_cast<size_t>(i)] = static_cast<float>(r[static_cast<size_t>(i)]);
    }
  }
};

const PinkNoise& Noise() {
  static const PinkNoise noise;
  return noise;
}

void SetFrameCounter(benchmark::State& state, const std::string& label) {
  state.counters["frame"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(label);
}

// A VST2 effect driven as a host does, with nothing of a host's own per block.
class Vst2Effect {
public:
  static std::unique_ptr<Vst2Effect> Open(const char* path) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto main = reinterpret_cast<vst2::AEffect* (*)(vst2::HostCallback)>(dlsym(lib, "VSTPluginMain"));
    vst2::AEffect* e = main ? main(&Callback) : nullptr;
    if (!e || e->magic_number != vst2::kEffectMagic || e->num_inputs < 2 || e->num_outputs < 2) {
      dlclose(lib);
      return nullptr;
    }
    return std::unique_ptr<Vst2Effect>(new Vst2Effect(lib, e));
  }
  ~Vst2Effect() {
    Dispatch(vst2::effStopProcess, 0, nullptr);
    Dispatch(vst2::effMainsChanged, 0, nullptr);
    Dispatch(vst2::effClose, 0, nullptr);
    dlclose(mLib);
  }

  // Ready for blocks of at most kLargestBlock at kRate; false when the effect cannot take
  // the precision.
  bool Start(bool doublePrecision) {
    mEffect->control(mEffect, vst2::effOpen, 0, 0, nullptr, 0.0f);
    mEffect->control(mEffect, vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    Dispatch(vst2::effSetBlockSize, kLargestBlock, nullptr);
    if (doublePrecision && !(mEffect->flags & vst2::effFlagsCanDoubleReplacing)) return false;
    Dispatch(vst2::effSetProcessPrecision,
             doublePrecision ? vst2::kVstProcessPrecision64 : vst2::kVstProcessPrecision32, nullptr);
    Dispatch(vst2::effMainsChanged, 1, nullptr);
    Dispatch(vst2::effStartProcess, 0, nullptr);
    return true;
  }

  int FindParam(const char* name) {
    for (int i = 0; i < mEffect->num_params; ++i) {
      char text[256] = {};
      mEffect->control(mEffect, vst2::effGetParamName, i, 0, text, 0.0f);
      if (std::strcmp(text, name) == 0) return i;
    }
    return -1;
  }
  double DisplayedValue(int index) {
    char text[256] = {};
    mEffect->control(mEffect, vst2::effGetParamDisplay, index, 0, text, 0.0f);
    return std::atof(text);
  }
  void Set(int index, float normalized) { mEffect->set_parameter(mEffect, static_cast<uint32_t>(index), normalized); }

  // The normalised value that shows a plain value (bisection on the display; every numeric
  // parameter used here rises with its normalised value); -1 when there is no such parameter.
  float NormalizedFor(const char* name, double plain) {
    const int index = FindParam(name);
    if (index < 0) return -1.0f;
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i) {
      const float mid = 0.5f * (lo + hi);
      Set(index, mid);
      (DisplayedValue(index) < plain ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
  }
  bool SetPlain(const char* name, double plain) {
    const float v = NormalizedFor(name, plain);
    if (v < 0.0f) return false;
    Set(FindParam(name), v);
    return true;
  }
  // A choice by its index among `choices`.
  bool SetChoice(const char* name, int choice, int choices) {
    const int index = FindParam(name);
    if (index < 0) return false;
    Set(index, static_cast<float>(choice) / static_cast<float>(choices - 1));
    return true;
  }

  // A value a host may not automate (LookAhead), written into the saved state, which is then
  // restored. The new value must print as long as the old one (the state's sizes stay).
  bool SetInState(const char* name, double value) {
    void* data = nullptr;
    const intptr_t size = mEffect->control(mEffect, vst2::effGetChunk, 1, 0, &data, 0.0f);
    if (size <= 0 || !data) return false;
    std::string state(static_cast<const char*>(data), static_cast<size_t>(size));
    const std::string key = std::string("name=\"") + name + "\" val=\"";
    const size_t at = state.find(key);
    if (at == std::string::npos) return false;
    const size_t from = at + key.size();
    const size_t to = state.find('"', from);
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    if (to == std::string::npos || to - from != std::strlen(text)) return false;
    state.replace(from, to - from, text);
    return mEffect->control(mEffect, vst2::effSetChunk, 1, size, state.data(), 0.0f) != 0;
  }
  int Latency() const { return mEffect->delay; }

  void Process(const double* l, const double* r, double* outL, double* outR, int n) {
    const double* in[] = {l, r, mSilence.data(), mSilence.data()};
    double* out[] = {outL, outR};
    mEffect->process_double(mEffect, in, out, n);
  }
  void Process(const float* l, const float* r, float* outL, float* outR, int n) {
    const float* in[] = {l, r, mSilenceF.data(), mSilenceF.data()};
    float* out[] = {outL, outR};
    mEffect->process_float(mEffect, in, out, n);
  }

private:
  Vst2Effect(void* lib, vst2::AEffect* e) : mLib(lib), mEffect(e), mSilence(kLargestBlock), mSilenceF(kLargestBlock) {}
  intptr_t Dispatch(vst2::Opcode opcode, intptr_t value, void* ptr) {
    return mEffect->control(mEffect, opcode, 0, value, ptr, 0.0f);
  }
  static intptr_t Callback(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
    switch (opcode) {
      case vst2::audioMasterVersion: return vst2::kVstVersion;
      case vst2::audioMasterGetSampleRate: return static_cast<intptr_t>(kRate);
      case vst2::audioMasterGetBlockSize: return kLargestBlock;
      case vst2::audioMasterGetProductString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "Peer Bench");
        return 1;
      default: return 0;
    }
  }
  void* mLib;
  vst2::AEffect* mEffect;
  std::vector<double> mSilence;
  std::vector<float> mSilenceF;
};

// Morvane2's shared settings; the case adds LookAhead, which a host cannot automate: it goes
// through a state restore, and the reported latency tells that it took. Comp Type: 0 Classic,
// 1 Clean.
bool SetMorvane(Vst2Effect& m, double lookAheadMs, int compType = 0) {
  const bool set = m.SetPlain("Threshold", -30.0) && m.SetPlain("Ratio", 4.0) && m.SetPlain("Attack", 5.0) &&
                   m.SetPlain("Release", 100.0) && m.SetChoice("Comp Type", compType, 2) &&
                   m.SetChoice("Detection Mode", 0, 3);
  if (!set || lookAheadMs <= 0.0) return set;
  return m.SetInState("LookAhead", lookAheadMs) &&
         m.Latency() == static_cast<int>(lookAheadMs / 1000.0 * kRate);
}

// LSP's names: al threshold, cr ratio, at attack, rt release, scm side-chain mode (Peak first
// of four).
bool SetLsp(Vst2Effect& m) {
  return m.SetPlain("al", -30.0) && m.SetPlain("cr", 4.0) && m.SetPlain("at", 5.0) && m.SetPlain("rt", 100.0) &&
         m.SetChoice("scm", 0, 4);
}

template <typename Sample>
void RunBlocks(benchmark::State& state, Vst2Effect& e, const Sample* l, const Sample* r, int block) {
  std::vector<Sample> outL(kLargestBlock), outR(kLargestBlock);
  for (auto _ : state) {
    for (int start = 0; start + block <= kFrames; start += block)
      e.Process(l + start, r + start, outL.data(), outR.data(), block);
    benchmark::DoNotOptimize(outL.data());
  }
}

std::unique_ptr<Vst2Effect> StartedEffect(benchmark::State& state, const char* path, bool doublePrecision) {
  auto e = Vst2Effect::Open(path);
  if (!e || !e->Start(doublePrecision)) {
    state.SkipWithError((std::string(path) + " not available").c_str());
    return nullptr;
  }
  return e;
}

// Arguments: block size; 1 for a float host.
void Morvane2(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  const bool floatHost = state.range(1) == 1;
  auto m = StartedEffect(state, MORVANE2_VST2_MODULE, !floatHost);
  if (!m) return;
  if (!SetMorvane(*m, 0.0)) state.SkipWithError("a Morvane2 parameter is missing");
  if (floatHost) RunBlocks(state, *m, Noise().lf.data(), Noise().rf.data(), block);
  else RunBlocks(state, *m, Noise().l.data(), Noise().r.data(), block);
  SetFrameCounter(state, std::string("Morvane2 1x Peak, ") + (floatHost ? "float" : "double") + " host, block " +
                             std::to_string(block));
}

// The same with Comp Type Clean. Arguments: block size; 1 for a float host.
void Morvane2Clean(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  const bool floatHost = state.range(1) == 1;
  auto m = StartedEffect(state, MORVANE2_VST2_MODULE, !floatHost);
  if (!m) return;
  if (!SetMorvane(*m, 0.0, 1)) state.SkipWithError("a Morvane2 parameter is missing");
  if (floatHost) RunBlocks(state, *m, Noise().lf.data(), Noise().rf.data(), block);
  else RunBlocks(state, *m, Noise().l.data(), Noise().r.data(), block);
  SetFrameCounter(state, std::string("Morvane2 1x Peak Clean, ") + (floatHost ? "float" : "double") +
                             " host, block " + std::to_string(block));
}

void LspCompressor(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  auto m = StartedEffect(state, kLspCompressor, false);
  if (!m) return;
  if (!SetLsp(*m)) state.SkipWithError("an LSP parameter is missing");
  RunBlocks(state, *m, Noise().lf.data(), Noise().rf.data(), block);
  SetFrameCounter(state, "LSP Compressor Stereo Peak, float, block " + std::to_string(block));
}

void Darc(benchmark::State& state) {
#if MORVANE2_BENCH_LILV
  const int block = static_cast<int>(state.range(0));
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* uri = lilv_new_uri(world, kDarcUri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  const LV2_Feature* features[] = {nullptr};
  LilvInstance* instance = plugin ? lilv_plugin_instantiate(plugin, kRate, features) : nullptr;
  if (!instance) {
    state.SkipWithError("x42-darc (x42-plugins) not available");
  } else {
    // Control ports by symbol; ratio is in dB/dB above the threshold (1 - 1/4), times in s.
    struct Control {
      const char* symbol;
      float value;
    };
    Control controls[] = {{"enable", 1.0f},     {"hold", 0.0f},       {"inputgain", 0.0f},
                          {"threshold", -30.0f}, {"Ratio", 0.75f},     {"attack", 0.005f},
                          {"release", 0.1f},     {"gain_min", 0.0f},   {"gain_max", 0.0f},
                          {"rms", 0.0f}};
    for (Control& c : controls) {
      LilvNode* symbol = lilv_new_string(world, c.symbol);
      const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
      lilv_node_free(symbol);
      if (port) lilv_instance_connect_port(instance, lilv_port_get_index(plugin, port), &c.value);
      else state.SkipWithError(c.symbol);
    }
    std::vector<float> outL(kLargestBlock), outR(kLargestBlock);
    auto audioPort = [&](const char* name) {
      LilvNode* symbol = lilv_new_string(world, name);
      const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
      lilv_node_free(symbol);
      return port ? static_cast<int>(lilv_port_get_index(plugin, port)) : -1;
    };
    const int inL = audioPort("inL"), inR = audioPort("inR"), oL = audioPort("outL"), oR = audioPort("outR");
    if (inL < 0 || inR < 0 || oL < 0 || oR < 0) state.SkipWithError("darc's audio ports");
    lilv_instance_connect_port(instance, static_cast<uint32_t>(oL), outL.data());
    lilv_instance_connect_port(instance, static_cast<uint32_t>(oR), outR.data());
    lilv_instance_activate(instance);
    // An LV2 host connects the audio ports for every run; so does this loop.
    float* l = const_cast<float*>(Noise().lf.data());
    float* r = const_cast<float*>(Noise().rf.data());
    for (auto _ : state) {
      for (int start = 0; start + block <= kFrames; start += block) {
        lilv_instance_connect_port(instance, static_cast<uint32_t>(inL), l + start);
        lilv_instance_connect_port(instance, static_cast<uint32_t>(inR), r + start);
        lilv_instance_run(instance, static_cast<uint32_t>(block));
      }
      benchmark::DoNotOptimize(outL.data());
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    SetFrameCounter(state, "x42-darc stereo (LV2), float, block " + std::to_string(block));
  }
  lilv_node_free(uri);
  lilv_world_free(world);
#else
  state.SkipWithError("built without lilv (liblilv-dev)");
#endif
}

// LookAhead in ms at 1x Peak, double host; argument: block size.
void Morvane2LookAhead(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  const double lookAheadMs = static_cast<double>(state.range(1));
  auto m = StartedEffect(state, MORVANE2_VST2_MODULE, true);
  if (!m) return;
  if (!SetMorvane(*m, lookAheadMs)) state.SkipWithError("a Morvane2 parameter is missing");
  // Two seconds first: the delay lines glide to the new look-ahead (time constant about
  // 32 ms, down to the last bit in about a second); what a user meets after that is timed.
  std::vector<double> outL(kLargestBlock), outR(kLargestBlock);
  for (int second = 0; second < 2; ++second)
    for (int start = 0; start + block <= kFrames; start += block)
      m->Process(Noise().l.data() + start, Noise().r.data() + start, outL.data(), outR.data(), block);
  RunBlocks(state, *m, Noise().l.data(), Noise().r.data(), block);
  SetFrameCounter(state, "Morvane2 1x Peak, LookAhead " + std::to_string(static_cast<int>(lookAheadMs)) +
                             " ms, block " + std::to_string(block));
}

// One parameter moved between two values before every block, as a host's automation does:
// 0 none, 1 Threshold (-30/-29 dB), 2 Ratio (4/5), 3 Attack (5/6 ms), 4 Release (100/110 ms).
struct Automation {
  const char* morvane;
  const char* lsp;
  double a, b;
};
const Automation kAutomations[] = {
    {nullptr, nullptr, 0, 0}, {"Threshold", "al", -30.0, -29.0}, {"Ratio", "cr", 4.0, 5.0},
    {"Attack", "at", 5.0, 6.0}, {"Release", "rt", 100.0, 110.0}};

void RunAutomated(benchmark::State& state, Vst2Effect& e, const char* name, double a, double b, bool floatHost,
                  int block) {
  float va = 0.0f, vb = 0.0f;
  int index = -1;
  if (name) {
    va = e.NormalizedFor(name, a);
    vb = e.NormalizedFor(name, b);
    index = e.FindParam(name);
    e.Set(index, va);
  }
  std::vector<double> outL(kLargestBlock), outR(kLargestBlock);
  std::vector<float> outLf(kLargestBlock), outRf(kLargestBlock);
  const PinkNoise& s = Noise();
  for (auto _ : state) {
    int k = 0;
    for (int start = 0; start + block <= kFrames; start += block, ++k) {
      if (index >= 0) e.Set(index, (k & 1) ? vb : va);
      if (floatHost) e.Process(s.lf.data() + start, s.rf.data() + start, outLf.data(), outRf.data(), block);
      else e.Process(s.l.data() + start, s.r.data() + start, outL.data(), outR.data(), block);
    }
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outLf.data());
  }
}

// Arguments: the automation (above), block size.
void Morvane2Automation(benchmark::State& state) {
  const Automation& a = kAutomations[state.range(0)];
  const int block = static_cast<int>(state.range(1));
  auto m = StartedEffect(state, MORVANE2_VST2_MODULE, true);
  if (!m) return;
  if (!SetMorvane(*m, 0.0)) state.SkipWithError("a Morvane2 parameter is missing");
  RunAutomated(state, *m, a.morvane, a.a, a.b, false, block);
  SetFrameCounter(state, std::string("Morvane2 1x Peak, ") + (a.morvane ? a.morvane : "nothing") +
                             " changed every block of " + std::to_string(block));
}

void LspAutomation(benchmark::State& state) {
  const Automation& a = kAutomations[state.range(0)];
  const int block = static_cast<int>(state.range(1));
  auto m = StartedEffect(state, kLspCompressor, false);
  if (!m) return;
  if (!SetLsp(*m)) state.SkipWithError("an LSP parameter is missing");
  RunAutomated(state, *m, a.lsp, a.a, a.b, true, block);
  SetFrameCounter(state, std::string("LSP Compressor Stereo, ") + (a.morvane ? a.morvane : "nothing") +
                             " changed every block of " + std::to_string(block));
}

} // namespace

BENCHMARK(Morvane2)->ArgsProduct({{32, 64, 512}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(Morvane2Clean)->ArgsProduct({{32, 64, 512}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(Darc)->Arg(32)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(LspCompressor)->Arg(32)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(Morvane2LookAhead)->ArgsProduct({{64, 512}, {0, 5}})->Unit(benchmark::kMillisecond);
BENCHMARK(Morvane2Automation)->ArgsProduct({{0, 1, 2, 3, 4}, {64}})->Unit(benchmark::kMillisecond);
BENCHMARK(LspAutomation)->ArgsProduct({{0, 1, 2, 3, 4}, {64}})->Unit(benchmark::kMillisecond);
