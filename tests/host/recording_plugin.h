#pragma once
// A small plug-in for the format bindings' tests: it records every parameter notification,
// saves its parameter values in a chunk of its own, reports a latency and a gain reduction
// that the test chooses, and passes audio through with a gain of 0.5.
#include "platform/core/plugin.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace test {

class RecordingPlugin final : public iplug::Plugin {
public:
  static constexpr int kGain = 0;     // automatable number
  static constexpr int kMode = 1;     // automatable choice
  static constexpr int kLocked = 2;   // not automatable
  static constexpr int kLatencyParam = 3; // its value in samples becomes the latency, at once

  struct Notification {
    int index;
    iplug::ParamSource source;
    int sampleOffset;
    int hostId; // HostId when the notification arrived
  };

  static iplug::Config MakeTestConfig(const char* channelIO) {
    iplug::Config c;
    c.nParams = 4;
    c.nPresets = 1;
    c.channelIOStr = channelIO;
    c.pluginName = c.productName = "Recorder";
    c.mfrName = "Tests";
    c.vendorVersion = 0x00010203;
    c.uniqueID = iplug::FourCC("Rcdr");
    c.mfrID = iplug::FourCC("Test");
    c.plugDoesChunks = true;
    return c;
  }

  RecordingPlugin(iplug::EAPI api, const char* channelIO) : iplug::Plugin(MakeTestConfig(channelIO), api) {
    GetParam(kGain)->InitDouble("Gain", 0.0, -24.0, 24.0, 0.1, "dB");
    GetParam(kMode)->InitEnum("Mode", 0, 3);
    GetParam(kMode)->SetDisplayText(0, "One");
    GetParam(kMode)->SetDisplayText(1, "Two");
    GetParam(kMode)->SetDisplayText(2, "Three");
    GetParam(kLocked)->InitDouble("Locked", 1.0, 0.5, 3.0, 0.01, "", iplug::IParam::kFlagCannotAutomate);
    GetParam(kLatencyParam)->InitInt("Delay", 0, 0, 1000, "smp");
  }

  void OnParamChange(int paramIdx, iplug::ParamSource source, int sampleOffset) override {
    notifications.push_back({paramIdx, source, sampleOffset, GetHost()});
    if (paramIdx == kLatencyParam && GetParam(kLatencyParam)->Int() != GetLatency()) SetLatency(GetParam(kLatencyParam)->Int());
  }

  // Chunk: "RCDR", the value count, then the plain values.
  bool SaveState(iplug::IByteChunk& chunk) const override {
    chunk.PutBytes("RCDR", 4);
    chunk.Put(static_cast<int32_t>(NParams()));
    for (int i = 0; i < NParams(); ++i) chunk.Put(GetParam(i)->Value());
    return true;
  }
  int CheckState(const iplug::IByteChunk& chunk, int pos) const override {
    char tag[4];
    if (chunk.GetBytes(tag, 4, pos) < 0 || std::memcmp(tag, "RCDR", 4) != 0) return pos;
    int32_t n = 0;
    const int p = chunk.Get(&n, pos + 4);
    if (p < 0 || n != NParams() || !chunk.Fits(p, static_cast<int64_t>(n) * 8)) return -1;
    return p + n * 8;
  }
  int LoadState(const iplug::IByteChunk& chunk, int pos) override {
    const int end = CheckState(chunk, pos);
    if (end <= pos) return end;
    int p = pos + 8;
    const int n = NParams();
    for (int i = 0; i < n; ++i) {
      double v;
      p = chunk.Get(&v, p);
      GetParam(i)->Set(v);
    }
    for (int i = 0; i < n; ++i) OnParamChange(i, iplug::kPresetRecall, -1);
    return p;
  }

  void ProcessAudioBlock(double** inputs, double** outputs, int nFrames) override {
    ++blocks;
    ReadSideChainInputs();
    connectedIn = NInChansConnected();
    connectedOut = NOutChansConnected();
    firstSamples.clear();
    for (int c = 0; c < MaxNInputs(); ++c) firstSamples.push_back(inputs[c][0]);
    for (int c = 0; c < MaxNOutputs(); ++c)
      for (int i = 0; i < nFrames; ++i) outputs[c][i] = 0.5 * inputs[std::min(c, MaxNMainInputs() - 1)][i];
  }
  void OnStreamReset() override { ++resets; }
  double GetGainReductionDb() override { return gainReductionDb; }
  void IdleTick() override { ++idleTicks; }

  // The notifications of one parameter, in order.
  std::vector<Notification> Of(int index) const {
    std::vector<Notification> out;
    for (const Notification& n : notifications)
      if (n.index == index) out.push_back(n);
    return out;
  }

  std::vector<Notification> notifications;
  double gainReductionDb = 0.0;
  int blocks = 0, resets = 0, idleTicks = 0, connectedIn = -1, connectedOut = -1;
  std::vector<double> firstSamples; // each input entry's first sample in the last block
};

} // namespace test
