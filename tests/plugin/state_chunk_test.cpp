// The saved state's byte format: sizes and pad byte, positions returned, header checks.
#include "plugin/ixml_parameters.h"
#include "plugin/state_chunk.h"
#include "tests/plugin/data_folder.h"

#include <cstring>
#include <random>

using namespace testing_support;

namespace {

// Reads a little-endian 32-bit value at byte pos. The top byte is widened to uint32_t before the
// shift by 24, so a set high bit does not overflow int, and the final cast gives the signed value
// back: bytes F8 FF FF FF read as -8.
int32_t Int32At(const iplug::IByteChunk& c, int pos) {
  const uint8_t* p = c.GetData() + pos;
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Splits v into four little-endian bytes and puts them at pos, so Int32At at the same position
// reads v back; the fault cases use it to overwrite single header fields in place.
void SetInt32At(iplug::IByteChunk& c, int pos, int32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(static_cast<uint32_t>(v) >> 24)};
  c.SetBytes(pos, b, 4);
}

// The text of a chunk that begins at start: its length is the field at start+28, and its bytes
// follow the 32-byte header at start+32.
std::string TextOf(const iplug::IByteChunk& c, int start) {
  return std::string(reinterpret_cast<const char*>(c.GetData()) + start + 32, static_cast<size_t>(Int32At(c, start + 28)));
}

// The plug-in's state XML, padded with line breaks (which XML ignores) to exactly n bytes.
std::string StateTextOfLength(const Morvane2& p, size_t n) {
  // A fresh chunk holds only the writer's frame, so TextOf reads the state text at offset 0.
  iplug::IByteChunk c;
  p.WriteStateChunk(c);
  std::string text = TextOf(c, 0);
  // n must exceed the length of the state text, because only line breaks are added to reach it.
  EXPECT_LT(text.size(), n);
  text.append(n - text.size(), '\n');
  return text;
}

// Appends a chunk around the given text, framed as the state writer frames it.
void AppendChunk(iplug::IByteChunk& carrier, const std::string& text) {
  // Begin and End are the writer's own framing, so the header and pad byte come from the same code
  // the plug-in saves with; only the text is the test's.
  const StateChunkHead head = BeginStateChunk(carrier);
  carrier.PutStr(text);
  ASSERT_TRUE(EndStateChunk(carrier, head));
}

} // namespace

// One expected layout: textBytes of XML give the inner size, the outer size and the whole chunk's
// byte count, and pad says whether a zero byte follows an odd-length text.
struct LayoutCase {
  size_t textBytes;
  int32_t innerSize, outerSize;
  int chunkBytes;
  bool pad;
};

// Names each instantiated case in gtest's output by its text length and pad byte.
void PrintTo(const LayoutCase& k, std::ostream* os) {
  *os << k.textBytes << " text bytes, " << (k.pad ? "pad byte" : "no pad byte");
}

class StateChunkLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StateChunkLayout, SizesPadByteAndPositionAfterTheChunk) {
  const LayoutCase& k = GetParam();
  DataFolder folder;
  auto writer = MakePlugin();
  writer->GetParam(kThreshold_db)->Set(-17.5);

  // An odd prefix means every field is checked relative to s, not relative to 0 or to an even
  // offset.
  const int s = 13;   // the chunk need not start at the carrier's first byte
  iplug::IByteChunk carrier;
  carrier.PutBytes("0123456789abc", s);
  AppendChunk(carrier, StateTextOfLength(*writer, k.textBytes));

  // Nothing follows the chunk in the carrier, so an odd text's pad byte is the carrier's last
  // byte.
  ASSERT_EQ(carrier.Size(), s + k.chunkBytes);
  EXPECT_EQ(std::memcmp(carrier.GetData() + s, "RIFF", 4), 0);
  // From s: "RIFF", outer size, version 1, "HWCMHWCS", inner size, inner version 1, text length,
  // then the text itself at s+32.
  EXPECT_EQ(Int32At(carrier, s + 4), k.outerSize);
  EXPECT_EQ(Int32At(carrier, s + 8), 1);
  EXPECT_EQ(std::memcmp(carrier.GetData() + s + 12, "HWCMHWCS", 8), 0);
  EXPECT_EQ(Int32At(carrier, s + 20), k.innerSize);
  EXPECT_EQ(Int32At(carrier, s + 24), 1);
  EXPECT_EQ(Int32At(carrier, s + 28), static_cast<int32_t>(k.textBytes));
  // The outer size counts everything after "RIFF" and its own field, pad byte included.
  EXPECT_EQ(k.chunkBytes, 8 + k.outerSize);
  if (k.pad) {
    EXPECT_EQ(carrier.GetData()[s + 32 + k.textBytes], 0);
  }

  auto reader = MakePlugin();
  // LoadState returns the position just past the chunk, pad byte included, and the threshold
  // written as -17.5 arrives exactly.
  EXPECT_EQ(reader->LoadState(carrier, s), s + k.chunkBytes);
  EXPECT_EQ(reader->GetParam(kThreshold_db)->Value(), -17.5);
}

// 5001 text bytes: inner 5001+8=5009, outer 5001+24+1=5026 with the pad, whole chunk 8+5026=5034.
// 5000 bytes: 5008, 5024, 5032, with no pad.
INSTANTIATE_TEST_SUITE_P(TextLengths, StateChunkLayout,
                         ::testing::Values(LayoutCase{5001, 5009, 5026, 5034, true},
                                           LayoutCase{5000, 5008, 5024, 5032, false}));

TEST(StateChunk, WriterFramesItsOwnTextTheSameWay) {
  DataFolder folder;
  auto p = MakePlugin();
  // The preset name is saved in the text, so one more letter changes its length by one, and the
  // two names cover an even and an odd length.
  for (const char* name : {"a", "ab"}) {   // one of the two makes the text odd
    p->GetPreset(0)->SetName(name);
    iplug::IByteChunk c;
    c.PutBytes("xyz", 3);
    ASSERT_TRUE(p->SaveState(c));
    const int n = Int32At(c, 3 + 28);
    EXPECT_EQ(Int32At(c, 3 + 20), n + 8);
    // An odd n adds the pad byte to the outer size, e.g. n=4001 gives 4001+24+1=4026.
    EXPECT_EQ(Int32At(c, 3 + 4), n + 24 + (n & 1));
    EXPECT_EQ(c.Size(), 3 + 32 + n + (n & 1));
    // The chunk, 32+n+pad bytes, always has even length, so the 3-byte prefix leaves the total
    // odd.
    EXPECT_EQ(c.Size() % 2, 1) << "chunk length is even; the carrier had 3 bytes before it";
  }
}

TEST(StateChunk, BackToBackChunksAndATrailingBypassFlag) {
  DataFolder folder;
  auto p = MakePlugin();
  iplug::IByteChunk carrier;
  p->GetPreset(0)->SetName("a");
  p->GetParam(kRatio)->Set(4.0);
  ASSERT_TRUE(p->SaveState(carrier));
  // second is where the first chunk ends and the second begins; end is where the second ends,
  // before the trailing int32.
  const int second = carrier.Size();
  p->GetPreset(0)->SetName("ab");
  p->GetParam(kRatio)->Set(8.0);
  ASSERT_TRUE(p->SaveState(carrier));
  const int end = carrier.Size();
  carrier.Put<int32_t>(1);   // what a VST3 state carries after the chunk

  auto q = MakePlugin();
  // Each load returns the end of just the chunk it read, so a caller can step from chunk to chunk
  // and then on to the flag.
  EXPECT_EQ(q->LoadState(carrier, 0), second);
  EXPECT_EQ(q->GetParam(kRatio)->Value(), 4.0);
  EXPECT_STREQ(q->GetPresetName(0), "a");
  EXPECT_EQ(q->LoadState(carrier, second), end);
  EXPECT_EQ(q->GetParam(kRatio)->Value(), 8.0);
  EXPECT_STREQ(q->GetPresetName(0), "ab");
}

TEST(StateChunk, SaveAndRestoreEveryParameterToSixDecimals) {
  DataFolder folder;
  auto a = MakePlugin();
  // A fixed seed draws the same values on every run.
  std::mt19937 rng(20240611);
  for (int i = 0; i < a->NParams(); ++i) {
    iplug::IParam* param = a->GetParam(i);
    // Values are drawn anywhere in each range, so the 5e-7 tolerance below is the rounding to six
    // decimals that the test's name allows.
    param->Set(std::uniform_real_distribution<double>(param->GetMin(), param->GetMax())(rng));
  }
  a->GetPreset(0)->SetName("Mix \xC3\x84rger \xE2\x82\xAC");   // UTF-8 in the chunk
  iplug::IByteChunk c;
  ASSERT_TRUE(a->SaveState(c));

  auto b = MakePlugin();
  Snapshot::Arm(*b);
  // Nothing follows the chunk here, so the returned position is the carrier's size.
  ASSERT_EQ(b->LoadState(c, 0), c.Size());
  for (int i = 0; i < a->NParams(); ++i)
    EXPECT_NEAR(b->GetParam(i)->Value(), a->GetParam(i)->Value(), 5e-7) << a->GetParam(i)->GetName();
  EXPECT_STREQ(b->GetPresetName(0), a->GetPresetName(0));
  // Every parameter was notified as a restore, so the mirrors follow.
  EXPECT_EQ(b->MirrorValue(klisten_mode), b->GetParam(klisten_mode)->Int());
  EXPECT_EQ(b->MirrorValue(kThreshold_db), b->GetParam(kThreshold_db)->Value());
  EXPECT_EQ(b->MirrorValue(kCL_type), b->GetParam(kCL_type)->Int());
}

// A header that fails a check, or sizes that disagree with each other or with the carrier:
// -1, and nothing changes.
constexpr int kOwnStart = -1000;

// One broken carrier: mutate edits the good carrier, given the chunk's start s and its text length
// n; start is the position handed to LoadState, or kOwnStart for s.
struct HeaderFault {
  const char* what;
  void (*mutate)(iplug::IByteChunk& carrier, int s, int n);
  int start; // kOwnStart: where the chunk begins
};

// Prints each case by its description.
void PrintTo(const HeaderFault& f, std::ostream* os) { *os << f.what; }

class StateChunkHeaderFault : public ::testing::TestWithParam<HeaderFault> {};

// A good state of a plug-in whose every parameter is away from its default, after 6 bytes.
const iplug::IByteChunk& GoodState() {
  // Built once, on first use, and shared by every case; each case copies the bytes into a carrier
  // of its own before mutating them.
  static const iplug::IByteChunk chunk = [] {
    DataFolder folder;
    auto writer = MakePlugin();
    SetAwayFromDefaults(*writer);
    writer->GetPreset(0)->SetName("from the chunk");
    iplug::IByteChunk c;
    // Six bytes before the chunk, which is why s is 6 in the fault cases.
    c.PutBytes("prefix", 6);
    EXPECT_TRUE(writer->SaveState(c));
    return c;
  }();
  return chunk;
}

TEST_P(StateChunkHeaderFault, ReturnsMinusOneAndChangesNothing) {
  DataFolder folder;
  const int s = 6;
  iplug::IByteChunk carrier;
  carrier.PutBytes(GoodState().GetData(), GoodState().Size());
  // Read before the mutation, so the cases that set sizes relative to n use the good text's
  // length.
  const int n = Int32At(carrier, s + 28);
  // With four bytes after the chunk, a size that claims a few bytes more still ends inside the
  // carrier, so such a case fails only on sizes that disagree.
  carrier.Put<int32_t>(0);   // bypass flag
  GetParam().mutate(carrier, s, n);

  auto reader = MakePlugin();
  Snapshot::Arm(*reader);
  const Snapshot before = Snapshot::Take(*reader);
  // The sentinel stands for s; the last two cases pass their own start instead.
  const int start = GetParam().start == kOwnStart ? s : GetParam().start;
  EXPECT_EQ(reader->LoadState(carrier, start), -1);
  EXPECT_EQ(Snapshot::Take(*reader), before);
}

// Each case breaks one rule: tags, versions, sizes off by a few bytes, negative or wrapping sizes,
// a carrier too short, or a start outside it. "ends after RIFF and 7 bytes" keeps 11 bytes from s,
// one short of the 12 that hold the tag, the outer size and the version.
INSTANTIATE_TEST_SUITE_P(
    Faults, StateChunkHeaderFault,
    ::testing::Values(
        HeaderFault{"empty carrier", [](iplug::IByteChunk& c, int, int) { c.Clear(); }, 0},
        HeaderFault{"not RIFF", [](iplug::IByteChunk& c, int s, int) { c.GetData()[s + 3] = 'X'; }, kOwnStart},
        HeaderFault{"ends after RIFF and 7 bytes", [](iplug::IByteChunk& c, int s, int) { c.Resize(s + 11); }, kOwnStart},
        HeaderFault{"outer version 2", [](iplug::IByteChunk& c, int s, int) { SetInt32At(c, s + 8, 2); }, kOwnStart},
        HeaderFault{"HWCM replaced", [](iplug::IByteChunk& c, int s, int) { c.GetData()[s + 12] = 'h'; }, kOwnStart},
        HeaderFault{"HWCS replaced", [](iplug::IByteChunk& c, int s, int) { c.GetData()[s + 19] = 's'; }, kOwnStart},
        HeaderFault{"inner size 0", [](iplug::IByteChunk& c, int s, int) { SetInt32At(c, s + 20, 0); }, kOwnStart},
        HeaderFault{"inner version 2", [](iplug::IByteChunk& c, int s, int) { SetInt32At(c, s + 24, 2); }, kOwnStart},
        HeaderFault{"outer size 2 too large", [](iplug::IByteChunk& c, int s, int) { SetInt32At(c, s + 4, Int32At(c, s + 4) + 2); }, kOwnStart},
        HeaderFault{"outer size 2 too small", [](iplug::IByteChunk& c, int s, int) { SetInt32At(c, s + 4, Int32At(c, s + 4) - 2); }, kOwnStart},
        HeaderFault{"outer size negative", [](iplug::IByteChunk& c, int s, int) { SetInt32At(c, s + 4, -8); }, kOwnStart},
        HeaderFault{"inner size one more", [](iplug::IByteChunk& c, int s, int n) { SetInt32At(c, s + 20, n + 9); }, kOwnStart},
        HeaderFault{"text length one less", [](iplug::IByteChunk& c, int s, int n) { SetInt32At(c, s + 28, n - 1); }, kOwnStart},
        HeaderFault{"text length negative", [](iplug::IByteChunk& c, int s, int) { SetInt32At(c, s + 28, -4); }, kOwnStart},
        HeaderFault{"sizes that wrap in 32 bits",
                    [](iplug::IByteChunk& c, int s, int) {
                      // The fields keep their offsets of 8 and 24 from the text length, but
                      // 0x7FFFFFF0+24 passes INT32_MAX, so the outer size is stored as a negative
                      // value.
                      SetInt32At(c, s + 28, 0x7FFFFFF0);
                      SetInt32At(c, s + 20, static_cast<int32_t>(0x7FFFFFF8));
                      SetInt32At(c, s + 4, static_cast<int32_t>(0x80000008u));
                    },
                    kOwnStart},
        HeaderFault{"sizes larger than the carrier",
                    [](iplug::IByteChunk& c, int s, int n) {
                      // These sizes agree with each other as an even text's would, yet claim about
                      // 1000 bytes that the carrier does not have.
                      SetInt32At(c, s + 28, n + 1000);
                      SetInt32At(c, s + 20, n + 1008);
                      SetInt32At(c, s + 4, n + 1024);
                    },
                    kOwnStart},
        HeaderFault{"carrier cut inside the text", [](iplug::IByteChunk& c, int s, int n) { c.Resize(s + 32 + n / 2); }, kOwnStart},
        HeaderFault{"negative start", [](iplug::IByteChunk&, int, int) {}, -5},
        HeaderFault{"start past the carrier", [](iplug::IByteChunk&, int, int) {}, 1 << 20}),
    [](const ::testing::TestParamInfo<HeaderFault>& i) { return CaseName(i.param.what); });

TEST(StateChunk, OddOuterSizeOfAnotherWriterIsRoundedUpToThePadByte) {
  DataFolder folder;
  auto p = MakePlugin();
  iplug::IByteChunk c;
  // A 3001-byte text is odd, so the writer adds a pad byte: 32+3001+1 = 3034 bytes.
  AppendChunk(c, StateTextOfLength(*p, 3001));
  ASSERT_EQ(c.Size(), 32 + 3001 + 1);
  // 3025 leaves the pad byte out of the outer size, while the pad byte stays in the carrier.
  SetInt32At(c, 4, 3001 + 24);   // outer size without the pad byte
  c.Put<int32_t>(0);
  // The reader rounds the odd outer size up and returns 3034, just past the pad byte.
  EXPECT_EQ(p->LoadState(c, 0), 32 + 3001 + 1);

  // The same chunk with the pad byte missing at the carrier's end runs past the carrier.
  c.Resize(32 + 3001);
  // Resize also drops the flag, so the rounded-up chunk needs one byte more than the carrier
  // holds.
  EXPECT_EQ(p->LoadState(c, 0), -1);
}

TEST(StateChunk, GoodHeaderAroundAnotherPluginsTextIsRefusedAndChangesNothing) {
  DataFolder folder;
  auto p = MakePlugin();
  SetAwayFromDefaults(*p);
  iplug::IByteChunk c;
  std::string text = StateTextOfLength(*p, 3000);
  // The plug-in name is the only edit. AppendChunk then frames the edited text anew, so every
  // header field agrees with it and only the XML reader can refuse it.
  const size_t at = text.find("<PluginName>Morvane2<");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 20, "<PluginName>Morvane3<");
  AppendChunk(c, text);

  auto q = MakePlugin();
  Snapshot::Arm(*q);
  const Snapshot before = Snapshot::Take(*q);
  EXPECT_EQ(q->LoadState(c, 0), -1);
  EXPECT_EQ(Snapshot::Take(*q), before);
}

TEST(StateChunk, PresetRestoreFailsOnABrokenSlot) {
  DataFolder folder;
  auto p = MakePlugin();
  iplug::PresetSlot* slot = p->GetPreset(0);
  ASSERT_TRUE(slot->mUsed);
  const iplug::IByteChunk good = slot->mChunk;
  // The slot's chunk starts at 0, so byte 8 is the outer version.
  SetInt32At(slot->mChunk, 8, 2);   // outer version
  EXPECT_FALSE(p->RestorePreset(0));

  // A whole header around XML text the reader refuses fails as well, with nothing changed.
  slot->mChunk = good;
  const std::string text = TextOf(good, 0);
  const size_t at = text.find(">Halvenmark<");
  ASSERT_NE(at, std::string::npos);
  // 32+at is the text's offset inside the chunk, and +1 skips the '>', so the first letter of that
  // element's content is replaced and every size stays valid.
  slot->mChunk.GetData()[32 + at + 1] = 'h';
  // The threshold is set before the snapshot so that the state differs from the preset, and any
  // partly applied restore would show.
  p->GetParam(kThreshold_db)->Set(-12.0);
  Snapshot::Arm(*p);
  const Snapshot before = Snapshot::Take(*p);
  EXPECT_FALSE(p->RestorePreset(0));
  EXPECT_EQ(Snapshot::Take(*p), before);
}
