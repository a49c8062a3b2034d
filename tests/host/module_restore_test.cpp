// Restores through each built module's carrier, cut, padded and mutated: a restore the
// module refuses changes nothing at all (values, preset names, bypass, nothing told to the
// host); one it accepts is applied whole and shown whole (the host's view of every value
// agrees with the plug-in's state, and the host is told).
#include "tests/host/module_fixture.h"

#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace moduletest;

namespace {

constexpr int kLookAhead = 28; // "LookAhead"

// The carriers a host of each format hands back.
enum class Carrier { kVst3State, kVst2Program, kVst2Bank, kAaxChunk };

struct CarrierCase {
  Carrier carrier;
  ModuleFormat format;
  const char* name;
};

const CarrierCase kCarriers[] = {
    {Carrier::kVst3State, ModuleFormat::kVST3, "VST3State"},
    {Carrier::kVst2Program, ModuleFormat::kVST2, "VST2Program"},
    {Carrier::kVst2Bank, ModuleFormat::kVST2, "VST2Bank"},
    {Carrier::kAaxChunk, ModuleFormat::kAAX, "AAXChunk"},
};

bool Save(host::PluginInstance& p, Carrier c, std::vector<uint8_t>& out) {
  return c == Carrier::kVst2Bank ? p.SaveBank(out) : p.SaveState(out);
}

bool Load(host::PluginInstance& p, Carrier c, const std::vector<uint8_t>& in) {
  return c == Carrier::kVst2Bank ? p.LoadBank(in) : p.LoadState(in);
}

// Everything a host can see of an instance: the carrier it saves (with the preset names and
// the bypass flag) and every value its host shows.
struct Seen {
  std::vector<uint8_t> saved;
  std::vector<double> shown;
};

Seen Look(host::PluginInstance& p, Carrier c) {
  Seen s;
  EXPECT_TRUE(Save(p, c, s.saved));
  for (int i = 0; i < p.NumParams(); ++i) s.shown.push_back(p.GetParam(i));
  return s;
}

class Restore : public ::testing::TestWithParam<CarrierCase> {
protected:
  void SetUp() override {
    const CarrierCase& c = GetParam();
    Module* m = OpenModule(c.format);
    ASSERT_TRUE(m);
    mPlugin = Create(*m);
    mOracle = Create(*m);
    auto source = Create(*m);
    ASSERT_TRUE(mPlugin && mOracle && source);
    ASSERT_TRUE(mPlugin->Prepare(48000.0, 256));
    ASSERT_TRUE(mOracle->Prepare(48000.0, 256));
    ASSERT_TRUE(source->Prepare(48000.0, 256));
    // What the instance holds before every restore, and what the restored carrier holds:
    // different in every value the cases touch.
    ASSERT_TRUE(mPlugin->SetParam(kThreshold, 0.9));
    ASSERT_TRUE(mPlugin->SetParam(kRatio, 0.05));
    ASSERT_TRUE(mPlugin->SetParam(kLookAhead, 0.0));
    ASSERT_TRUE(Save(*mPlugin, c.carrier, mBefore));
    ASSERT_TRUE(source->SetParam(kThreshold, 0.2));
    ASSERT_TRUE(source->SetParam(kRatio, 0.7));
    ASSERT_TRUE(source->SetParam(kLookAhead, 0.01));
    if (c.format == ModuleFormat::kVST3) {
      ASSERT_TRUE(source->SetBypass(true));
    }
    ASSERT_TRUE(Save(*source, c.carrier, mGood));
    ASSERT_NE(mGood, mBefore);
    // A third state, far from both, for the oracle to start from.
    for (int i = 0; i < source->NumParams(); ++i) source->SetParam(i, 0.37);
    ASSERT_TRUE(Save(*source, c.carrier, mFar));
  }

  // Restores `data` into an instance holding the state before, and checks both halves.
  // Returns whether the module took it.
  bool Check(const std::vector<uint8_t>& data, const std::string& what) {
    const Carrier c = GetParam().carrier;
    EXPECT_TRUE(Load(*mPlugin, c, mBefore)) << what;
    const Seen before = Look(*mPlugin, c);
    mPlugin->ClearLog();
    const bool took = Load(*mPlugin, c, data);
    const host::HostLog told = mPlugin->Log();
    const Seen after = Look(*mPlugin, c);
    if (!took) {
      // Refused: nothing changed and the host was told nothing.
      EXPECT_EQ(after.saved, before.saved) << what;
      EXPECT_EQ(after.shown, before.shown) << what;
      EXPECT_EQ(told.paramValuesChanged, 0) << what;
      EXPECT_TRUE(told.paramEdits.empty()) << what;
      return false;
    }
    // Taken: an instance that starts from a third state and restores what this one now saves
    // shows the same values; the host was told to read them.
    EXPECT_TRUE(Load(*mOracle, c, mFar)) << what;
    EXPECT_TRUE(Load(*mOracle, c, after.saved)) << what;
    const Seen oracle = Look(*mOracle, c);
    EXPECT_EQ(oracle.saved, after.saved) << what;
    EXPECT_EQ(oracle.shown.size(), after.shown.size()) << what;
    for (size_t i = 0; i < std::min(oracle.shown.size(), after.shown.size()); ++i)
      EXPECT_NEAR(after.shown[i], oracle.shown[i], 1e-9) << what << ", parameter " << i;
    if (GetParam().format == ModuleFormat::kAAX) {
      // Every value is posted to the host as the plug-in now holds it.
      std::vector<bool> posted(after.shown.size(), false);
      for (const host::ParamEdit& e : told.paramEdits) {
        if (e.index < 0 || static_cast<size_t>(e.index) >= after.shown.size()) {
          ADD_FAILURE() << what << ": a value posted for parameter " << e.index;
          continue;
        }
        EXPECT_DOUBLE_EQ(e.normalized, after.shown[static_cast<size_t>(e.index)]) << what;
        posted[static_cast<size_t>(e.index)] = true;
      }
      for (size_t i = 0; i < posted.size(); ++i) EXPECT_TRUE(posted[i]) << what << ", parameter " << i;
    } else {
      EXPECT_GE(told.paramValuesChanged, 1) << what;
    }
    return true;
  }

  std::unique_ptr<host::PluginInstance> mPlugin, mOracle;
  std::vector<uint8_t> mBefore, mGood, mFar;
};

std::string CarrierName(const ::testing::TestParamInfo<CarrierCase>& c) { return c.param.name; }

// Test listings name the carrier rather than showing the record's bytes.
void PrintTo(const CarrierCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Morvane2, Restore, ::testing::ValuesIn(kCarriers), CarrierName);

} // namespace

TEST_P(Restore, TheSavedCarrierIsTakenWholeAndShown) {
  EXPECT_TRUE(Check(mGood, "the saved carrier"));
  // Taken: the values are those of the carrier, not of the state before.
  EXPECT_NEAR(mPlugin->GetParam(kThreshold), 0.2, 1e-2);
  EXPECT_NEAR(mPlugin->GetParam(kRatio), 0.7, 1e-2);
}

TEST_P(Restore, CutCarriersAreRefusedWithNothingChanged) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n < 48 && n < mGood.size(); ++n) lengths.push_back(n);
  for (size_t n = 48; n < mGood.size(); n += 61) lengths.push_back(n);
  for (size_t k = 1; k <= 8 && k <= mGood.size(); ++k) lengths.push_back(mGood.size() - k);
  for (size_t n : lengths) {
    const std::vector<uint8_t> cut(mGood.begin(), mGood.begin() + static_cast<long>(n));
    EXPECT_FALSE(Check(cut, "cut to " + std::to_string(n) + " of " + std::to_string(mGood.size()) + " bytes"));
  }
}

TEST_P(Restore, PaddedCarriersAreRefusedWithNothingChanged) {
  for (size_t extra : {1u, 2u, 3u, 4u, 8u, 100u}) {
    for (uint8_t fill : {uint8_t{0}, uint8_t{1}, uint8_t{0xFF}}) {
      std::vector<uint8_t> padded = mGood;
      padded.insert(padded.end(), extra, fill);
      EXPECT_FALSE(Check(padded, "padded by " + std::to_string(extra) + " bytes of " + std::to_string(fill)));
    }
  }
}

TEST_P(Restore, MutatedCarriersAreTakenWholeOrNotAtAll) {
  std::mt19937 random(20261214u);
  int taken = 0, refused = 0;
  for (int round = 0; round < 160; ++round) {
    std::vector<uint8_t> data = mGood;
    const int flips = 1 + static_cast<int>(random() % 3);
    std::string what = "mutation " + std::to_string(round) + ":";
    for (int f = 0; f < flips; ++f) {
      const size_t at = random() % data.size();
      const uint8_t to = static_cast<uint8_t>(random());
      what += " [" + std::to_string(at) + "]=" + std::to_string(to);
      data[at] = to;
    }
    (Check(data, what) ? taken : refused)++;
  }
  // The mutations reach both halves.
  EXPECT_GT(taken, 0);
  EXPECT_GT(refused, 0);
}

// The carriers' own fields beyond the plug-in's state.
namespace {

// A prepared instance of the module of a format; with threshold given, that value set.
std::unique_ptr<host::PluginInstance> Prepared(ModuleFormat format, double threshold = -1.0) {
  Module* m = OpenModule(format);
  if (!m) return nullptr;
  auto p = Create(*m);
  if (!p || !p->Prepare(48000.0, 256) || (threshold >= 0.0 && !p->SetParam(kThreshold, threshold))) return nullptr;
  return p;
}

} // namespace

TEST(RestoreCarrier, Vst3BypassFlagMustBeOneWordOfZeroOrOne) {
  auto a = Prepared(ModuleFormat::kVST3, 0.2);
  ASSERT_TRUE(a);
  std::vector<uint8_t> good;
  ASSERT_TRUE(a->SaveState(good));
  const int bypass = a->NumParams() - 1;

  auto b = Prepared(ModuleFormat::kVST3);
  ASSERT_TRUE(b);
  std::vector<uint8_t> before;
  ASSERT_TRUE(b->SaveState(before));
  const double threshold = b->GetParam(kThreshold);
  for (int32_t flag : {2, -1, 256, 0x01000000}) {
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + bad.size() - 4, &flag, 4);
    EXPECT_FALSE(b->LoadState(bad)) << flag;
    std::vector<uint8_t> now;
    ASSERT_TRUE(b->SaveState(now));
    EXPECT_EQ(now, before) << flag;
    EXPECT_EQ(b->GetParam(kThreshold), threshold) << flag;
    EXPECT_EQ(b->GetParam(bypass), 0.0) << flag;
  }
  // Taken whole: the controller shows the restored values and the bypass.
  int32_t on = 1;
  std::memcpy(good.data() + good.size() - 4, &on, 4);
  ASSERT_TRUE(b->LoadState(good));
  EXPECT_NEAR(b->GetParam(kThreshold), 0.2, 1e-2);
  EXPECT_EQ(b->GetParam(bypass), 1.0);
}

TEST(RestoreCarrier, Vst2BankFailingInItsSecondSlotChangesNeitherValuesNorNames) {
  auto a = Prepared(ModuleFormat::kVST2, 0.2);
  ASSERT_TRUE(a);
  std::vector<uint8_t> bank;
  ASSERT_TRUE(a->SaveBank(bank));
  // The bank: header (8), slot count, then per slot a name (length, bytes), the used flag and
  // the state; the current slot last. Rename slot 0, then make it a bank of two slots whose
  // second one holds a damaged state.
  int32_t count = 0, nameLength = 0;
  std::memcpy(&count, bank.data() + 8, 4);
  ASSERT_EQ(count, 1);
  std::memcpy(&nameLength, bank.data() + 12, 4);
  ASSERT_GT(nameLength, 0);
  bank[16] = 'Z';
  std::vector<uint8_t> twoSlots(bank.begin(), bank.end() - 4);
  const std::vector<uint8_t> slot0(bank.begin() + 12, bank.end() - 4);
  twoSlots.insert(twoSlots.end(), slot0.begin(), slot0.end());
  twoSlots[twoSlots.size() - slot0.size() + 8 + static_cast<size_t>(nameLength)] = 'X'; // "RIFF" of the second state
  const int32_t two = 2, current = 0;
  std::memcpy(twoSlots.data() + 8, &two, 4);
  twoSlots.insert(twoSlots.end(), reinterpret_cast<const uint8_t*>(&current), reinterpret_cast<const uint8_t*>(&current) + 4);

  auto b = Prepared(ModuleFormat::kVST2);
  ASSERT_TRUE(b);
  std::vector<uint8_t> beforeBank, beforeProgram;
  ASSERT_TRUE(b->SaveBank(beforeBank));
  ASSERT_TRUE(b->SaveState(beforeProgram));
  const double threshold = b->GetParam(kThreshold);
  b->ClearLog();
  EXPECT_FALSE(b->LoadBank(twoSlots));
  EXPECT_EQ(b->GetParam(kThreshold), threshold);
  std::vector<uint8_t> nowBank, nowProgram;
  ASSERT_TRUE(b->SaveBank(nowBank));
  ASSERT_TRUE(b->SaveState(nowProgram));
  EXPECT_EQ(nowBank, beforeBank);
  EXPECT_EQ(nowProgram, beforeProgram);
  EXPECT_EQ(b->Log().paramValuesChanged, 0);

  // The same bank with a whole second state is taken.
  std::memcpy(twoSlots.data() + twoSlots.size() - 4 - slot0.size() + 8 + static_cast<size_t>(nameLength), "RIFF", 4);
  EXPECT_TRUE(b->LoadBank(twoSlots));
  EXPECT_NEAR(b->GetParam(kThreshold), 0.2, 1e-2);
  EXPECT_GE(b->Log().paramValuesChanged, 1);
  // A bank of one slot gives that slot its name.
  EXPECT_TRUE(b->LoadBank(bank));
  ASSERT_TRUE(b->SaveBank(nowBank));
  EXPECT_EQ(nowBank[16], 'Z');
}
