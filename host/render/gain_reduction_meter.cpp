#include "host/render/gain_reduction_meter.h"

#include <algorithm>
#include <cmath>

namespace host {

bool GainReductionMeter::Start(std::unique_ptr<PluginInstance> plugin, int sampleRate, const std::vector<uint8_t>& state,
                               int64_t idleEveryFrames, std::string* error) {
  mPlugin = std::move(plugin);
  mStep = std::max(1, static_cast<int>(std::lround(kReadEverySeconds * sampleRate)));
  mIdleEvery = std::max<int64_t>(1, idleEveryFrames);
  const InstanceOptions& o = mPlugin->Options();
  const size_t n = static_cast<size_t>(mStep);
  mIn.assign(static_cast<size_t>(o.mainInputs), std::vector<double>(n, 0.0));
  mSc.assign(static_cast<size_t>(o.sideChainInputs), std::vector<double>(n, 0.0));
  mOut.assign(static_cast<size_t>(o.outputs), std::vector<double>(n, 0.0));
  for (const auto& c : mIn) mInPtr.push_back(c.data());
  for (const auto& c : mSc) mScPtr.push_back(c.data());
  for (auto& c : mOut) mOutPtr.push_back(c.data());
  if (!mPlugin->Prepare(static_cast<double>(sampleRate), mStep) || !mPlugin->LoadState(state)) {
    *error = "the module refused a second instance that measures the gain reduction";
    return false;
  }
  mPlugin->Idle();
  mStats = GainReductionStats{};
  return true;
}

bool GainReductionMeter::ProcessStep(int n) {
  if (!mPlugin->Process(mInPtr.data(), mScPtr.empty() ? nullptr : mScPtr.data(), mOutPtr.data(), n)) return false;
  mSinceIdle += n;
  if (mSinceIdle >= mIdleEvery) {
    mPlugin->Idle();
    mSinceIdle = 0;
  }
  return true;
}

bool GainReductionMeter::Feed(const std::vector<std::vector<double>>& in, const std::vector<std::vector<double>>& sc, int n) {
  for (int done = 0; done < n;) {
    const int take = std::min(n - done, mStep - mFill);
    for (size_t c = 0; c < mIn.size(); ++c)
      std::copy(in[c].begin() + done, in[c].begin() + done + take, mIn[c].begin() + mFill);
    for (size_t c = 0; c < mSc.size(); ++c)
      std::copy(sc[c].begin() + done, sc[c].begin() + done + take, mSc[c].begin() + mFill);
    mFill += take;
    done += take;
    if (mFill < mStep) break;
    mFill = 0;
    if (!ProcessStep(mStep)) return false;
    const auto db = mPlugin->GainReductionDb();
    if (!db) return false;
    mStats.Add(*db);
  }
  return true;
}

bool GainReductionMeter::Finish() {
  // Silence for the latency, up to the end of a piece: every reading is on the same grid.
  const int64_t toEnd = mFill + static_cast<int64_t>(std::max(0, mPlugin->Latency()));
  const int64_t tail = (toEnd + mStep - 1) / mStep * mStep - mFill;
  std::vector<std::vector<double>> silence(mIn.size(), std::vector<double>(static_cast<size_t>(mStep), 0.0));
  std::vector<std::vector<double>> scSilence(mSc.size(), std::vector<double>(static_cast<size_t>(mStep), 0.0));
  for (int64_t done = 0; done < tail;) {
    const int n = static_cast<int>(std::min<int64_t>(mStep - mFill, tail - done));
    if (!Feed(silence, scSilence, n)) return false;
    done += n;
  }
  return true;
}

} // namespace host
