#include "host/plugin_host.h"

#include "editor/editor_controller.h"

#include <algorithm>

namespace host {

PluginHost::PluginHost(iplug::EAPI api) {
  iplug::InstanceInfo info;
  info.api = api;
  mPlugin.reset(CreatePluginInstance(info));
  // As the modules do: the plug-in gets its editor where it is assembled.
  InstallEditor(*mPlugin);
  mPlugin->SetHostBinding(&mRecord);
}

PluginHost::~PluginHost() = default;

bool PluginHost::Prepare(double sampleRate, int blockSize) {
  const bool ok = mPlugin->SetSampleRate(sampleRate) && mPlugin->SetBlockSize(blockSize);
  mPlugin->OnStreamReset();
  return ok;
}

void PluginHost::Process(const std::vector<const double*>& mainIn, const std::vector<const double*>& sideChainIn,
                         const std::vector<double*>& out, int nFrames) {
  // The plug-in reads inputs only; the platform's channel arrays are not const.
  std::vector<double*> m, s;
  for (const double* ch : mainIn) m.push_back(const_cast<double*>(ch));
  for (const double* ch : sideChainIn) s.push_back(const_cast<double*>(ch));
  mPlugin->ProcessBuffers(m.data(), static_cast<int>(m.size()), s.data(), static_cast<int>(s.size()), out.data(),
                          static_cast<int>(out.size()), nFrames);
}

std::vector<std::vector<double>> PluginHost::ProcessBuffers(const std::vector<std::vector<double>>& mainIn,
                                                            const std::vector<std::vector<double>>& sideChainIn,
                                                            int nOutputs) {
  const size_t length = mainIn.empty() ? 0 : mainIn[0].size();
  std::vector<std::vector<double>> out(static_cast<size_t>(nOutputs), std::vector<double>(length, 0.0));
  const int block = std::max(1, mPlugin->GetBlockSize());
  for (size_t start = 0; start < length; start += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), length - start));
    std::vector<const double*> m, s;
    std::vector<double*> o;
    for (const auto& ch : mainIn) m.push_back(ch.data() + start);
    for (const auto& ch : sideChainIn) s.push_back(ch.data() + start);
    for (auto& ch : out) o.push_back(ch.data() + start);
    Process(m, s, o, n);
  }
  return out;
}

void PluginHost::SetParamPlain(int index, double value, iplug::ParamSource source) {
  if (iplug::IParam* p = mPlugin->GetParam(index)) p->Set(value);
  mPlugin->OnParamChange(index, source, -1);
}

} // namespace host
