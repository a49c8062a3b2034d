// Sample rates and block sizes as hosts announce them, through each module's entry points:
// every rate audio hardware uses and long blocks are taken; an absurd set-up is refused (VST3
// answers kResultFalse) and the instance goes on exactly as before it, never aborting the host.
#include "tests/host/module_fixture.h"

#include <climits>
#include <limits>

using namespace moduletest;

namespace {

class SetupLimits : public EachModule {};

INSTANTIATE_TEST_SUITE_P(Morvane2, SetupLimits, ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX),
                         FormatName);

// Blocks of a sine through the instance, every output sample kept.
std::vector<double> Render(host::PluginInstance& p, int blocks, int n) {
  Signal in(n);
  std::vector<double> l(static_cast<size_t>(n)), r(static_cast<size_t>(n)), all;
  double* out[2] = {l.data(), r.data()};
  for (int b = 0; b < blocks; ++b) {
    EXPECT_TRUE(p.Process(in.In(), nullptr, out, n));
    all.insert(all.end(), l.begin(), l.end());
  }
  return all;
}

bool AllFinite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Every rate hardware uses, and the odd ones hosts' test suites send (a validator asks for
// 1234.568 Hz and 1234567.8 Hz).
TEST_P(SetupLimits, RatesAndBlocksHardwareUsesAreTaken) {
  struct Case {
    double rate;
    int block;
  };
  const Case cases[] = {{8000.0, 64},         {11025.0, 16},     {768000.0, 512}, {352800.0, 4096},
                        {44100.0, 65536},     {8000.0, 65536},   {1234.568, 64},  {1234567.8, 512},
                        {1536000.0, 512}};
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, blocks of " + std::to_string(c.block));
    auto p = Create(*m);
    ASSERT_TRUE(p->Prepare(c.rate, c.block));
    p->SetParam(kThreshold, 0.0);
    const std::vector<double> out = Render(*p, std::max(2, 256 / c.block), c.block);
    EXPECT_TRUE(AllFinite(out));
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01); // it plays
  }
}

TEST_P(SetupLimits, AbsurdSetUpIsRefusedAndTheInstancePlaysOnAsBefore) {
  struct Case {
    const char* what;
    double rate;
    int block;
  };
  const Case cases[] = {
      {"1 GHz", 1e9, 256},
      {"2 MHz", 2e6, 256},
      {"500 Hz", 500.0, 256},
      {"infinite rate", std::numeric_limits<double>::infinity(), 256},
      {"NaN rate", std::numeric_limits<double>::quiet_NaN(), 256},
      {"zero rate", 0.0, 256},
      {"negative rate", -48000.0, 256},
      {"INT_MAX block", 48000.0, INT_MAX},
      {"2^30 block", 48000.0, 1 << 30},
      {"zero block", 48000.0, 0},
      {"negative block", 48000.0, -256},
  };
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  // OS Mode 2x, so that the rate also decides the latency and the resamplers.
  auto reference = Create(*m);
  ASSERT_TRUE(reference->Prepare(48000.0, 256));
  ASSERT_TRUE(reference->SetParam(kOsMode, 1.0 / 3.0));
  reference->Idle();
  const std::vector<double> expected = Render(*reference, 20, 256);
  ASSERT_TRUE(AllFinite(expected));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = Create(*m);
    ASSERT_TRUE(p->Prepare(48000.0, 256));
    ASSERT_TRUE(p->SetParam(kOsMode, 1.0 / 3.0));
    p->Idle();
    const bool accepted = p->Prepare(c.rate, c.block);
    if (GetParam() == ModuleFormat::kVST3) {
      EXPECT_FALSE(accepted); // kResultFalse
    }
    p->Idle();
    EXPECT_EQ(Render(*p, 20, 256), expected);
    EXPECT_EQ(p->Latency(), reference->Latency());
  }
}

// A block longer than the host announced is processed in pieces of the prepared size, never
// past a buffer, and sounds as the same samples in announced blocks.
TEST_P(SetupLimits, BlocksLongerThanAnnouncedGoInPieces) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  auto announced = Create(*m), longer = Create(*m);
  ASSERT_TRUE(announced->Prepare(48000.0, 64));
  ASSERT_TRUE(longer->Prepare(48000.0, 64));
  const int n = 64 * 50;
  Signal in(n);
  std::vector<double> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
  double* out[2] = {l.data(), r.data()};
  ASSERT_TRUE(longer->Process(in.In(), nullptr, out, n));
  const std::vector<double> whole = l;
  std::vector<double> pieces;
  for (int start = 0; start < n; start += 64) {
    const double* pin[2] = {in.data[0].data() + start, in.data[1].data() + start};
    double* pout[2] = {l.data(), r.data()};
    ASSERT_TRUE(announced->Process(pin, nullptr, pout, 64));
    pieces.insert(pieces.end(), l.begin(), l.begin() + 64);
  }
  EXPECT_EQ(whole, pieces);
}

} // namespace
