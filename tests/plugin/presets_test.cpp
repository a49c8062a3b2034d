// The preset store: the Init record, the twenty factory presets, user presets made from
// files, copying a record into the platform's slot, and the name helpers.
#include "plugin/ixml_parameters.h"
#include "plugin/state_chunk.h"
#include "plugin/text_encoding.h"
#include "tests/plugin/data_folder.h"

#include <iconv.h>

using namespace testing_support;

namespace {

// Parses the record's chunk with CheckStateChunk, which must consume every byte of it, then
// returns the XML text that starts at byte 32 and runs for view.textLength bytes; the record's
// name labels any failure.
std::string XmlOf(const PresetSlot& record) {
  StateChunkView view;
  EXPECT_EQ(CheckStateChunk(record.mChunk, 0, &view), record.mChunk.Size()) << record.mName;
  return std::string(reinterpret_cast<const char*>(record.mChunk.GetData()) + 32, static_cast<size_t>(view.textLength));
}

// Copies a chunk's raw bytes into a string, so two chunks can be compared byte for byte and a
// mismatch is printed.
std::string Bytes(const iplug::IByteChunk& c) {
  return std::string(reinterpret_cast<const char*>(c.GetData()), static_cast<size_t>(c.Size()));
}

size_t CountParams(const std::string& xml) {
  size_t n = 0;
  // Each search restarts one byte past the previous hit, so "<Param a/><Param b/>" counts 2; the
  // trailing space keeps the "<Parameter>" wrapper from counting.
  for (size_t at = xml.find("<Param "); at != std::string::npos; at = xml.find("<Param ", at + 1)) ++n;
  return n;
}

// The values a record holds, as a fresh plug-in restoring it sees them.
std::vector<double> Apply(const PresetSlot& record) {
  // Uses a fresh plug-in, so nothing the caller set leaks into the values; LoadState must report
  // the whole chunk as read.
  auto p = MakePlugin();
  EXPECT_EQ(p->LoadState(record.mChunk, 0), record.mChunk.Size());
  std::vector<double> v;
  for (int i = 0; i < p->NParams(); ++i) v.push_back(p->GetParam(i)->Value());
  return v;
}

std::string PresetFile(const std::string& name, const std::string& params) {
  // The name and the parameter text go in unescaped, so a test can put raw bytes such as a
  // Windows-1252 "\xE9" straight into the file.
  return "<?xml version=\"1.0\" ?>\n<PresetXMLTree version=\"1\">\n<PluginVendor>Halvenmark</PluginVendor>\n"
         "<PluginName>Morvane2</PluginName>\n<PluginVersion>v2.0.0</PluginVersion>\n<Preset name=\"" +
         name + "\"><Parameter>" + params + "</Parameter></Preset>\n</PresetXMLTree>\n";
}

} // namespace

TEST(Presets, TwentyFactoryRecordsInOrderWithWellFormedChunks) {
  DataFolder folder;
  auto p = MakePlugin();
  const std::vector<std::string> names = {
      "Init", "Drums: Bus Parallel", "Drums: Kick Round Ambience", "Drums: HiHat Slight Control",
      "Drums: OH Focus Ride", "Drums: Snare Room Slight Parallel", "Drums: Toms Round",
      "E-Bass: Hard Slight Parallel", "A-Guitar: Strum Round Slight Parallel", "E-Guitar: Solo Round Slight Parallel",
      "E-Guitar: Shred Slight Parallel", "Vocals: Lead Male Modern Slight Parallel", "Vocals: Lead Female Modern Soft",
      "Piano: Modern Moderate Slight Parallel", "Strings: Smooth", "Bus: Vintage 1 2xOS", "Master: Glue Vintage 2xOS",
      "Master: Aggressive 2xOS", "Bus: Vintage Black 76", "Bus: Vintage Blue 76"};
  const auto& factory = p->Presets().mFactoryPresets;
  // ASSERT stops on a count mismatch, because the loop below indexes factory by the names list.
  ASSERT_EQ(factory.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const PresetSlot& r = *factory[i];
    EXPECT_EQ(r.mName, names[i]);
    EXPECT_TRUE(r.mUsed);
    // Every chunk has an even byte length.
    EXPECT_EQ(r.mChunk.Size() % 2, 0) << r.mName;
    const std::string xml = XmlOf(r);
    // Each factory record lists 32 Param elements, and its XML carries its own name in the Preset
    // element.
    EXPECT_EQ(CountParams(xml), 32u) << r.mName;
    EXPECT_NE(xml.find("<Preset name=\"" + names[i] + "\">"), std::string::npos);
  }
  // The Init record's XML text matches the first factory record's.
  EXPECT_EQ(XmlOf(p->Presets().mInitPreset), XmlOf(*factory[0]));
  EXPECT_STREQ(p->Presets().mInitPreset.mName, "Init");
  // The platform's slot holds a copy of the Init record.
  EXPECT_TRUE(p->GetPreset(0)->mUsed);
  EXPECT_STREQ(p->GetPresetName(0), "Init");
  // Slot 0 must hold the same bytes as the Init record, not just the same name.
  EXPECT_EQ(Bytes(p->GetPreset(0)->mChunk), Bytes(p->Presets().mInitPreset.mChunk));
}

TEST(Presets, FactoryValuesAndDefaultsElsewhere) {
  DataFolder folder;
  auto p = MakePlugin();
  const auto& factory = p->Presets().mFactoryPresets;

  std::vector<double> expected;
  // The plug-in's defaults: the values a record that names no parameter is expected to give.
  for (int i = 0; i < p->NParams(); ++i) expected.push_back(p->GetParam(i)->GetDefault());
  EXPECT_EQ(Apply(*factory[0]), expected) << "Init names nothing";

  std::vector<double> bus = expected;   // "Drums: Bus Parallel"
  // Commas chain the assignments; every other parameter of this record stays at its default.
  bus[kCL_type] = 0, bus[kThreshold_db] = -20.0, bus[kRatio] = 4.0, bus[kKnee_db] = 3.0;
  bus[kAttack_ms] = 30.0, bus[kRelease_ms] = 100.0, bus[kdry_wet] = 75.0;
  EXPECT_EQ(Apply(*factory[1]), bus);
  // Choice values are written as their index with six decimals: Comp Type 0 here, and 1 for
  // factory[2].
  EXPECT_NE(XmlOf(*factory[1]).find("<Param name=\"Comp Type\" val=\"0.000000\" />"), std::string::npos);
  EXPECT_NE(XmlOf(*factory[2]).find("<Param name=\"Comp Type\" val=\"1.000000\" />"), std::string::npos);

  const std::vector<double> ride = Apply(*factory[4]);   // "Drums: OH Focus Ride"
  EXPECT_EQ(ride[kin_enable_filter], 1.0);
  EXPECT_EQ(ride[kMB_HP], 1500.0);
  EXPECT_EQ(ride[kMB_LP], 10000.0);
  EXPECT_EQ(ride[kMB_SL], 1.0);
  EXPECT_EQ(ride[kRelease_ms], 500.0);

  const std::vector<double> blue = Apply(*factory[19]);   // "Bus: Vintage Blue 76"
  EXPECT_EQ(blue[kMB_HP], 1.0);
  EXPECT_EQ(blue[kDF_LP], 22049.0);
  EXPECT_NEAR(blue[kThreshold_db], -12.8, 1e-9);
  EXPECT_EQ(blue[kGainStage_mode], 1.0);
  EXPECT_EQ(blue[kRelease_ms], 20.0);
  EXPECT_EQ(blue[klisten_mode], 5.0);
  // Besides the restored values, the exact XML formatting of a few written values is checked.
  EXPECT_NE(XmlOf(*factory[15]).find("<Param name=\"OS Mode\" val=\"1.000000\" />"), std::string::npos);
  EXPECT_NE(XmlOf(*factory[13]).find("<Param name=\"DryWet\" val=\"75.800000\" />"), std::string::npos);
  EXPECT_NE(XmlOf(*factory[15]).find("<Param name=\"Attack\" val=\"0.050000\" />"), std::string::npos);
}

TEST(Presets, ApplyingARecordFromTheListsKeepsTheEditorsSettingsAndTheRecord) {
  DataFolder folder;
  auto p = MakePlugin();
  // Editor settings are moved off their defaults before the record is applied.
  p->GetParam(kgui_scale)->Set(2.0);
  p->GetParam(ktoggle_tooltips)->Set(0.0);
  const PresetSlot& record = *p->Presets().mFactoryPresets[6];
  const std::string before = Bytes(record.mChunk);
  // Two rounds show that applying the same record a second time gives the same result.
  for (int round = 0; round < 2; ++round) {
    // With mRestoreListedOnly set, the restore touches only the parameters the record names, so
    // GUI scale 2.0 and tooltips off survive; the flag is cleared afterwards so later restores
    // load everything.
    p->Presets().mRestoreListedOnly = true;
    p->CopyPresetToSlot(&record, 0);
    EXPECT_TRUE(p->RestorePreset(0));
    p->Presets().mRestoreListedOnly = false;
    EXPECT_EQ(p->GetParam(kgui_scale)->Value(), 2.0);
    EXPECT_EQ(p->GetParam(ktoggle_tooltips)->Value(), 0.0);
    EXPECT_EQ(p->GetParam(kThreshold_db)->Value(), -10.0);
    EXPECT_EQ(p->GetParam(kMakeupgain_db)->Value(), 6.0);
    EXPECT_STREQ(p->GetPresetName(0), "Drums: Toms Round");
  }
  // Copying into the slot and restoring from it leaves the factory record's bytes unchanged.
  EXPECT_EQ(Bytes(record.mChunk), before);
}

TEST(Presets, ChoiceValuesAreWholeIndicesAndWithoutOwnListsTheFreeSlotIsFilled) {
  DataFolder folder;
  auto p = MakePlugin();
  PresetSlot record;
  // 1.7 for a choice becomes index 1 (Comp Type 1.000000), index 99 lies outside the parameters,
  // and kRatio appears twice, with the later 3.5 ending up in the XML.
  const NamedParam named[] = {{kCL_type, 1.7}, {kRatio, 2.5}, {99, 1.0}, {kRatio, 3.5}};
  p->FillPresetFromNamedParams(record, "Typed", named);
  const std::string xml = XmlOf(record);
  EXPECT_NE(xml.find("<Param name=\"Comp Type\" val=\"1.000000\" />"), std::string::npos);
  EXPECT_NE(xml.find("<Param name=\"Ratio\" val=\"3.500000\" />"), std::string::npos);

  // Without own lists, the record goes to the platform's slot, and only when that slot is free.
  p->Presets().mUseOwnLists = false;
  const std::string slotBefore = Bytes(p->GetPreset(0)->mChunk);
  p->MakePresetFromNamedParams("Nowhere", named);   // the only slot is in use
  // Slot 0 already holds Init, so the call leaves its bytes alone and adds no factory record.
  EXPECT_EQ(Bytes(p->GetPreset(0)->mChunk), slotBefore);
  EXPECT_EQ(p->Presets().mFactoryPresets.size(), 20u);
  // Marking the slot unused lets the next call fill it with the named values.
  p->GetPreset(0)->mUsed = false;
  p->MakePresetFromNamedParams("Into the slot", named);
  EXPECT_STREQ(p->GetPresetName(0), "Into the slot");
  EXPECT_TRUE(p->RestorePreset(0));
  EXPECT_EQ(p->GetParam(kRatio)->Value(), 3.5);
}

TEST(Presets, UserPresetFromAFileNamingOnlyThreshold) {
  DataFolder folder;
  auto p = MakePlugin();
  // The plug-in's current values are moved off their defaults, to show that a record made from a
  // file starts from the defaults and not from them.
  SetAwayFromDefaults(*p);
  const std::string path = p->mDataFolder + "/thr.hws";
  // The name is "Café" in Windows-1252, and the file names only Threshold and GUI Scale.
  WriteFile(path, PresetFile("Caf\xE9", "<Param name=\"Threshold\" val=\"-14.2\" />"
                                         "<Param name=\"GUI Scale\" val=\"2.0\" />"));
  for (bool listedOnly : {false, true}) {
    PresetSlot record;
    // Runs once without and once with listed-only; only GUI Scale differs between the two runs.
    p->MakePresetFromFile(&record, path, listedOnly);
    EXPECT_TRUE(record.mUsed);
    // The Windows-1252 name comes back as UTF-8.
    EXPECT_STREQ(record.mName, "Caf\xC3\xA9");
    EXPECT_EQ(record.mChunk.Size() % 2, 0);
    const std::vector<double> v = Apply(record);
    for (int i = 0; i < p->NParams(); ++i) {
      const iplug::IParam* param = p->GetParam(i);
      // Threshold takes the file's -14.2; GUI Scale takes 2.0 only without listed-only and
      // otherwise keeps its default 1.0; every other parameter has its default.
      if (i == kThreshold_db) EXPECT_NEAR(v[static_cast<size_t>(i)], -14.2, 1e-9);
      else if (i == kgui_scale) EXPECT_EQ(v[static_cast<size_t>(i)], listedOnly ? 1.0 : 2.0);
      else EXPECT_EQ(v[static_cast<size_t>(i)], param->GetDefault()) << param->GetName();
    }
  }
  // A null record must not crash and must write nothing.
  p->MakePresetFromFile(nullptr, path, false);   // nothing to fill: nothing happens
}

TEST(Presets, LongNamesAreCutTo255BytesOfWholeCharacters) {
  DataFolder folder;
  auto p = MakePlugin();
  const std::string ascii(300, 'n');
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";
  // Each case is cut at 255 bytes: 300 ASCII bytes keep 255; 150 two-byte characters (300 bytes)
  // keep 127 characters, 254 bytes, since a 255th byte would split one; 300 Windows-1252 "\xE9"
  // bytes become 300 two-byte characters and are cut to the same 254.
  const struct {
    std::string inFile, expected;
  } cases[] = {{ascii, ascii.substr(0, 255)},
               {accented, accented.substr(0, 254)},
               {std::string(300, '\xE9'), [] {
                  std::string s;
                  for (int i = 0; i < 127; ++i) s += "\xC3\xA9";
                  return s;
                }()}};
  for (const auto& c : cases) {
    const std::string path = p->mDataFolder + "/long.hws";
    WriteFile(path, PresetFile(c.inFile, "<Param name=\"Knee\" val=\"1\" />"));
    PresetSlot record;
    p->MakePresetFromFile(&record, path, false);
    EXPECT_EQ(std::string(record.mName), c.expected);
    // After the copy, the platform slot's name is the same cut name.
    p->CopyPresetToSlot(&record, 0);
    EXPECT_EQ(std::string(p->GetPresetName(0)), c.expected);
  }
}

TEST(TextEncoding, Utf8Validity) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {{"plain", true},
               {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true},
               {"\xC0\x80", false},          // overlong NUL
               {"\xE0\x80\xAF", false},      // overlong '/'
               {"\xED\xA0\x80", false},      // a surrogate
               {"\xF4\x90\x80\x80", false},  // above U+10FFFF
               {"\xC3", false},              // cut short
               {"\x80", false},              // continuation without a lead
               {"\xE9t\xE9", false}};        // Windows-1252 text
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextEncoding, Windows1252AgreesWithIconv) {
  // The system's CP1252 table, converting one byte at a time to UTF-8, serves as the reference.
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP1252";
  for (int b = 0x20; b < 0x100; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
      // Resets iconv's conversion state after a refused byte, so the next byte converts from a
      // clean state.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;   // a byte iconv leaves undefined
    }
    // The range from out up to op is the converted text for byte b.
    EXPECT_EQ(Windows1252ToUtf8(std::string(1, static_cast<char>(b))), std::string(out, op)) << b;
  }
  iconv_close(cd);
  // The five bytes CP1252 leaves unassigned map to the code points of the same value (U+0081 and
  // so on), each written as two UTF-8 bytes.
  EXPECT_EQ(Windows1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
  EXPECT_EQ(ToValidUtf8("Caf\xC3\xA9"), "Caf\xC3\xA9");
  // Valid UTF-8 passes through unchanged; invalid bytes are read as Windows-1252.
  EXPECT_EQ(ToValidUtf8("Caf\xE9"), "Caf\xC3\xA9");
}

TEST(TextEncoding, CutsNeverSplitACharacter) {
  // 13 bytes: characters of two, three and four bytes separated by single letters.
  const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x8E\xB5" "d";
  // Tries every limit from 0 up to 14, one past the text's length.
  for (size_t max = 0; max <= text.size() + 1; ++max) {
    const std::string cut = Utf8Cut(text, max);
    EXPECT_LE(cut.size(), max);
    EXPECT_TRUE(IsValidUtf8(cut)) << max;
    EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
    // The longest character is four bytes, so a cut drops at most three bytes below the limit; for
    // example max 11 splits the four-byte character after "c" and keeps 8 bytes.
    EXPECT_GE(cut.size() + 3, std::min(max, text.size())) << "cuts back at most one character";
  }
  // The 18-byte prefix ends with the space after "Round".
  EXPECT_EQ(Utf8Cut("Drums: Kick Round Ambience", 18), "Drums: Kick Round ");
}
