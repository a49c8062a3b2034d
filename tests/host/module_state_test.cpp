// The plug-in's state through each built module's carrier: saved by one instance, restored
// by another bit-exactly; damaged state refused with nothing changed.
#include "tests/host/module_fixture.h"

#include <algorithm>
#include <string>

using namespace moduletest;

INSTANTIATE_TEST_SUITE_P(Morvane2, EachModule, ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX),
                         FormatName);

TEST_P(EachModule, StateSavedByOneInstanceRestoresAnotherBitExactlyAndCorruptStateIsRefused) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  auto a = Create(*m);
  ASSERT_TRUE(a->Prepare(48000.0, 256));
  ASSERT_TRUE(a->SetParam(kThreshold, 0.3));
  ASSERT_TRUE(a->SetParam(kRatio, 0.6));
  std::vector<uint8_t> saved;
  ASSERT_TRUE(a->SaveState(saved));

  auto b = Create(*m);
  ASSERT_TRUE(b->Prepare(48000.0, 256));
  ASSERT_TRUE(b->LoadState(saved));
  EXPECT_DOUBLE_EQ(b->GetParam(kThreshold), a->GetParam(kThreshold));
  EXPECT_EQ(b->ParamDisplay(kRatio), a->ParamDisplay(kRatio));
  std::vector<uint8_t> again;
  ASSERT_TRUE(b->SaveState(again));
  EXPECT_EQ(again, saved);

  // A damaged state is refused and leaves the restored one as it is.
  const size_t start = GetParam() == ModuleFormat::kVST2 ? 8 : 0; // after the program chunk's header
  std::vector<std::vector<uint8_t>> corrupt = {std::vector<uint8_t>(64, 0x33), saved, saved, saved, saved};
  corrupt[1][start] = 'X';      // "RIFF" damaged
  corrupt[2][start + 12] = 'X'; // "HWCM" damaged
  corrupt[3].resize(start + 6); // cut inside the header
  // A whole header around the XML of another plug-in: the reader refuses the text.
  const std::string ownName = "<PluginName>Morvane2<";
  const auto at = std::search(corrupt[4].begin(), corrupt[4].end(), ownName.begin(), ownName.end());
  ASSERT_NE(at, corrupt[4].end());
  at[ownName.size() - 2] = '3';
  for (size_t i = 0; i < corrupt.size(); ++i) {
    EXPECT_FALSE(b->LoadState(corrupt[i])) << "case " << i;
    std::vector<uint8_t> now;
    ASSERT_TRUE(b->SaveState(now));
    EXPECT_EQ(now, saved) << "case " << i;
  }
}
