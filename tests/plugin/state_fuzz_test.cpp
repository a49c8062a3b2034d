// LoadState on random and mutated chunks: never a crash or a read outside the carrier; a
// refused chunk changes nothing, and a chunk whose text is refused changes nothing either.
#include "plugin/state_chunk.h"
#include "tests/plugin/data_folder.h"

#include <random>

using namespace testing_support;

namespace {

void Reset(Morvane2& p) {
  for (int i = 0; i < p.NParams(); ++i) p.GetParam(i)->SetToDefault();
  p.GetParam(kThreshold_db)->Set(-3.0);
  p.GetPreset(0)->SetName("before");
  Snapshot::Arm(p);
}

iplug::IByteChunk FromBytes(const std::vector<uint8_t>& bytes) {
  iplug::IByteChunk c;
  c.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
  return c;
}

// Checks one load: the result is -1 or a position after the start inside the carrier, and
// unless every parameter was notified nothing has changed.
void CheckLoad(Morvane2& p, const iplug::IByteChunk& c, int start, uint32_t iteration) {
  Reset(p);
  const Snapshot before = Snapshot::Take(p);
  const int r = p.LoadState(c, start);
  const Snapshot after = Snapshot::Take(p);
  if (r == -1) {
    ASSERT_EQ(after, before) << "iteration " << iteration;
    return;
  }
  ASSERT_GT(r, start) << "iteration " << iteration;
  ASSERT_LE(r, c.Size()) << "iteration " << iteration;
  ASSERT_EQ((r - start) % 2, 0) << "iteration " << iteration;
  if (after.Marked()) {
    ASSERT_EQ(after, before) << "applied without notification, iteration " << iteration;
  }
}

} // namespace

TEST(StateFuzz, RandomAndMutatedChunks) {
  DataFolder folder;
  auto writer = MakePlugin();
  SetAwayFromDefaults(*writer);
  writer->GetParam(kos_mode)->SetToDefault();   // an OS Mode change rebuilds the signal path: slow
  writer->GetPreset(0)->SetName("fuzz \xC3\xA9");
  iplug::IByteChunk good;
  good.PutBytes("ab", 2);
  ASSERT_TRUE(writer->SaveState(good));
  good.Put<int32_t>(1);
  const std::vector<uint8_t> base(good.GetData(), good.GetData() + good.Size());
  const int n = static_cast<int>(base[2 + 28] | base[2 + 29] << 8);

  auto p = MakePlugin();
  std::mt19937 rng(0x5eed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int32_t boundaries[] = {0, 1, -1, 7, 8, 9, 16, 24, n, n + 8, n + 24, n + 25, INT32_MAX, INT32_MIN, INT32_MAX - 7};
  const char xmlBytes[] = "<>/\"'=&;! ?x\0\xC3\xE9";

  for (uint32_t it = 0; it < 1500; ++it) {
    std::vector<uint8_t> bytes = base;
    const int kind = pick(0, 4);
    const int edits = pick(1, 6);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const int size = static_cast<int>(bytes.size());
      switch (kind) {
        case 0: // any byte anywhere
          bytes[static_cast<size_t>(pick(0, size - 1))] = static_cast<uint8_t>(pick(0, 255));
          break;
        case 1: { // a header field set to a boundary value
          const int field = 2 + 4 * pick(0, 7);
          const int32_t v = boundaries[pick(0, static_cast<int>(std::size(boundaries)) - 1)];
          for (int b = 0; b < 4; ++b) bytes[static_cast<size_t>(field + b)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
          break;
        }
        case 2: // XML syntax inside the text, header left whole
          bytes[static_cast<size_t>(2 + 32 + pick(0, n - 1))] = static_cast<uint8_t>(xmlBytes[pick(0, sizeof xmlBytes - 2)]);
          break;
        case 3: // the carrier cut short
          bytes.resize(static_cast<size_t>(pick(0, size - 1)));
          break;
        default: // bytes inserted or removed inside the text
          if (pick(0, 1)) bytes.insert(bytes.begin() + 34 + pick(0, n - 1), static_cast<uint8_t>(pick(0, 255)));
          else bytes.erase(bytes.begin() + 34 + pick(0, n - 1));
          break;
      }
    }
    CheckLoad(*p, FromBytes(bytes), pick(0, 9) == 0 ? pick(-4, 40) : 2, it);
    if (HasFatalFailure()) return;
  }

  for (uint32_t it = 0; it < 300; ++it) {
    std::vector<uint8_t> bytes(static_cast<size_t>(pick(0, 96)));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(pick(0, 255));
    if (bytes.size() >= 32 && pick(0, 1)) std::copy(base.begin() + 2, base.begin() + 2 + 28, bytes.begin());
    CheckLoad(*p, FromBytes(bytes), 0, 10000 + it);
    if (HasFatalFailure()) return;
  }
}
