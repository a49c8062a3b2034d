// The parameters' XML document: its exact text, every reader check, what is applied and
// what is skipped, and numbers under a decimal-comma locale.
#include "plugin/ixml_parameters.h"
#include "plugin/state_chunk.h"
#include "tests/plugin/data_folder.h"

#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

using namespace testing_support;

namespace {

// Writes the plugin state and reads the text length stored as an int32 at byte 28 of the chunk,
// then returns that many bytes starting at byte 32, where the XML text begins.
std::string StateText(const Morvane2& p) {
  iplug::IByteChunk c;
  EXPECT_TRUE(p.WriteStateChunk(c));
  int32_t n;
  c.Get(&n, 28);
  return std::string(reinterpret_cast<const char*>(c.GetData()) + 32, static_cast<size_t>(n));
}

// Frames the text the way a saved state is framed: BeginStateChunk runs before PutStr so that
// EndStateChunk can complete the head once the text size is known, and a failed EndStateChunk
// fails the calling test.
iplug::IByteChunk ChunkAround(const std::string& text) {
  iplug::IByteChunk c;
  const StateChunkHead head = BeginStateChunk(c);
  c.PutStr(text);
  EXPECT_TRUE(EndStateChunk(c, head));
  return c;
}

// Replaces only the first occurrence. If the text is absent, it records a failure that names the
// missing piece and returns the input unchanged, so an edit that does not apply shows as an error
// instead of quietly testing the good document.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

} // namespace

TEST(XmlParameters, StateTextIsTinyXmlsPrintOfTheDocument) {
  DataFolder folder;
  auto p = MakePlugin();
  const std::string expected =
      "<?xml version=\"1.0\" ?>\n"
      "<PresetXMLTree version=\"1\">\n"
      "    <PluginVendor>Halvenmark</PluginVendor>\n"
      "    <PluginName>Morvane2</PluginName>\n"
      "    <PluginVersion>v2.1.0</PluginVersion>\n"
      "    <Preset name=\"Init\">\n"
      "        <Parameter>\n"
      "            <Param name=\"GUI Scale\" val=\"1.000000\" />\n"
      "            <Param name=\"Toggle Tooltips\" val=\"1.000000\" />\n"
      "            <Param name=\"OS Mode\" val=\"0.000000\" />\n"
      "            <Param name=\"Monitor\" val=\"5.000000\" />\n"
      "            <Param name=\"Channel Selector Input\" val=\"0.000000\" />\n"
      "            <Param name=\"Enable MBFilter Input\" val=\"0.000000\" />\n"
      "            <Param name=\"LowCut MBFilter Input\" val=\"300.000000\" />\n"
      "            <Param name=\"HiCut MBFilter Input\" val=\"3400.000000\" />\n"
      "            <Param name=\"Slope MBFilter Input\" val=\"0.000000\" />\n"
      "            <Param name=\"Detector Selector\" val=\"0.000000\" />\n"
      "            <Param name=\"Channel Selector Detector\" val=\"0.000000\" />\n"
      "            <Param name=\"Enable Filter Detector\" val=\"0.000000\" />\n"
      "            <Param name=\"LowCut Filter Input\" val=\"300.000000\" />\n"
      "            <Param name=\"HiCut Filter Input\" val=\"3400.000000\" />\n"
      "            <Param name=\"Slope Filter Detector\" val=\"0.000000\" />\n"
      "            <Param name=\"Comp Type\" val=\"1.000000\" />\n"
      "            <Param name=\"Detection Mode\" val=\"0.000000\" />\n"
      "            <Param name=\"RMS Window\" val=\"0.000000\" />\n"
      "            <Param name=\"Threshold\" val=\"0.000000\" />\n"
      "            <Param name=\"GainStage Mode\" val=\"0.000000\" />\n"
      "            <Param name=\"Ratio\" val=\"2.000000\" />\n"
      "            <Param name=\"Knee\" val=\"0.000000\" />\n"
      "            <Param name=\"Attack\" val=\"10.000000\" />\n"
      "            <Param name=\"Release\" val=\"50.000000\" />\n"
      "            <Param name=\"AutoRelease\" val=\"0.000000\" />\n"
      "            <Param name=\"MakeUpGain\" val=\"0.000000\" />\n"
      "            <Param name=\"AutoMakeUpGain\" val=\"0.000000\" />\n"
      "            <Param name=\"DryWet\" val=\"100.000000\" />\n"
      "            <Param name=\"LookAhead\" val=\"0.000000\" />\n"
      "            <Param name=\"MaxGr\" val=\"-96.000000\" />\n"
      "            <Param name=\"Hold\" val=\"0.000000\" />\n"
      "            <Param name=\"Online Update Check\" val=\"1.000000\" />\n"
      "        </Parameter>\n"
      "    </Preset>\n"
      "</PresetXMLTree>\n";
  // The whole document must match byte for byte: four spaces per nesting level, a space before
  // each "/>", and each value printed with six decimals.
  EXPECT_EQ(StateText(*p), expected);
}

TEST(XmlParameters, ValuesAreRoundedToSixDecimalsAsPrintfDoes) {
  // These cases cover a negative zero, a value too small to survive six decimals, values close to
  // a sixth-decimal rounding boundary, and repeating fractions.
  for (double v : {0.0, -0.0, 1.0, -96.0, 0.1, 2.5e-7, 3.4999995, 22049.0, -17.7, 1.0 / 3.0, 1234.0000005}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", v);   // the test process runs in the C locale
    EXPECT_EQ(FormatXMLValue(v), expected) << v;
  }
  double v = 0.0;
  // Parsing skips leading spaces, accepts an exponent and stops at trailing junk: "  -12.5e1xyz"
  // yields -12.5 times 10, which is -125.
  EXPECT_TRUE(ParseXMLValue("  -12.5e1xyz", &v));
  EXPECT_EQ(v, -125.0);
  // Text with no number, and empty text, are reported as failures.
  EXPECT_FALSE(ParseXMLValue("abc", &v));
  EXPECT_FALSE(ParseXMLValue("", &v));
}

// A document that fails any check is rejected whole: the restore reports the failure, and no
// value, no slot name and no notification changes.
struct RejectedDocument {
  // Label printed for the case and turned into its test name by CaseName.
  const char* what;
  // Builds the bad text from the good document, so each case differs from an accepted document by
  // one edit.
  std::string (*make)(const std::string& good);
};

// Lets gtest show the label rather than the raw bytes of the struct.
void PrintTo(const RejectedDocument& d, std::ostream* os) { *os << d.what; }

class XmlParametersRejected : public ::testing::TestWithParam<RejectedDocument> {};

const std::string& GoodText() {
  // Built once on first use. The non-default threshold, ratio and preset name "Doc" mean that a
  // restore which wrongly went through would change something the snapshot can see, and the
  // Replace edits below look for "Doc".
  static const std::string text = [] {
    DataFolder folder;
    auto writer = MakePlugin();
    writer->GetParam(kThreshold_db)->Set(-20.0);
    writer->GetParam(kRatio)->Set(6.0);
    writer->GetPreset(0)->SetName("Doc");
    return StateText(*writer);
  }();
  return text;
}

TEST_P(XmlParametersRejected, NothingChanges) {
  DataFolder folder;
  const iplug::IByteChunk chunk = ChunkAround(GetParam().make(GoodText()));

  auto reader = MakePlugin();
  Snapshot::Arm(*reader);
  const Snapshot before = Snapshot::Take(*reader);
  // A rejected document makes LoadState return -1 and leaves the snapshot equal to the one taken
  // before the call.
  EXPECT_EQ(reader->LoadState(chunk, 0), -1);
  EXPECT_EQ(Snapshot::Take(*reader), before);

  // The same text through the XML reader directly reports the failure.
  EXPECT_EQ(IXMLParameters::UnSerializeXMLString2Params(reader.get(), chunk, 28, false, nullptr), 0);
  EXPECT_EQ(Snapshot::Take(*reader), before);
}

// The opening line of the Parameter element exactly as the writer prints it, with eight spaces of
// indent.
const std::string kParamsOpen = "        <Parameter>\n";

INSTANTIATE_TEST_SUITE_P(
    Checks, XmlParametersRejected,
    ::testing::Values(
        RejectedDocument{"not well formed", [](const std::string& g) { return Replace(g, "</PresetXMLTree>", "</PresetXML>"); }},
        RejectedDocument{"empty", [](const std::string&) { return std::string(" "); }},
        RejectedDocument{"no root", [](const std::string& g) {
                           // Both root tags are renamed so the text stays well formed and only the
                           // root-name check can reject it.
                           return Replace(Replace(g, "<PresetXMLTree version", "<PresetTree version"), "</PresetXMLTree>", "</PresetTree>");
                         }},
        RejectedDocument{"vendor in other letter case", [](const std::string& g) { return Replace(g, ">Halvenmark<", ">HalvenMark<"); }},
        RejectedDocument{"vendor without text", [](const std::string& g) {
                           return Replace(g, "<PluginVendor>Halvenmark</PluginVendor>", "<PluginVendor />");
                         }},
        RejectedDocument{"vendor missing", [](const std::string& g) { return Replace(g, "<PluginVendor>Halvenmark</PluginVendor>", ""); }},
        RejectedDocument{"another plug-in", [](const std::string& g) { return Replace(g, ">Morvane2<", ">Morvane3<"); }},
        RejectedDocument{"plug-in name in other letter case", [](const std::string& g) { return Replace(g, ">Morvane2<", ">morvane2<"); }},
        RejectedDocument{"version missing", [](const std::string& g) { return Replace(g, "<PluginVersion>v2.1.0</PluginVersion>", ""); }},
        RejectedDocument{"preset missing", [](const std::string& g) {
                           // Renaming both tags keeps the XML balanced, so the rejection comes
                           // from the missing Preset element and not from a parse error.
                           std::string edited = Replace(g, "<Preset name=\"Doc\">", "<Other name=\"Doc\">");
                           return Replace(edited, "</Preset>", "</Other>");
                         }},
        RejectedDocument{"attribute before name", [](const std::string& g) {
                           // The name attribute has to be the first attribute of Preset. With
                           // another attribute ahead of it the document is rejected even though
                           // name is present.
                           return Replace(g, "<Preset name=\"Doc\">", "<Preset id=\"1\" name=\"Doc\">");
                         }},
        RejectedDocument{"preset without attributes", [](const std::string& g) { return Replace(g, "<Preset name=\"Doc\">", "<Preset>"); }},
        RejectedDocument{"parameter missing", [](const std::string& g) {
                           std::string edited = Replace(g, "<Parameter>", "<Parameters>");
                           return Replace(edited, "</Parameter>", "</Parameters>");
                         }},
        RejectedDocument{"comment before the first param", [](const std::string& g) {
                           // Any node that comes before the first Param, including an XML comment,
                           // causes rejection.
                           return Replace(g, "<Parameter>\n", "<Parameter>\n<!-- note -->\n");
                         }},
        RejectedDocument{"no param at all", [](const std::string&) { return PresetFileText(""); }},
        RejectedDocument{"other element after some params", [](const std::string& g) {
                           // A child element other than Param rejects the document wherever it
                           // appears, here in the middle of the list and in the next case after
                           // the last Param.
                           return Replace(g, "<Param name=\"Knee\"", "<Extra />\n<Param name=\"Knee\"");
                         }},
        RejectedDocument{"other element last", [](const std::string& g) {
                           return Replace(g, "        </Parameter>", "<Extra />\n        </Parameter>");
                         }},
        RejectedDocument{"deeply nested", [](const std::string& g) {
                           // Five thousand nested elements, opened and closed in order so the text
                           // stays well formed, must still be rejected without any change to the
                           // plugin.
                           std::string deep;
                           for (int i = 0; i < 5000; ++i) deep += "<a>";
                           for (int i = 0; i < 5000; ++i) deep += "</a>";
                           return Replace(g, "<PluginVersion>v2.1.0</PluginVersion>", "<PluginVersion>" + deep + "</PluginVersion>");
                         }}),
    [](const ::testing::TestParamInfo<RejectedDocument>& i) { return CaseName(i.param.what); });

TEST(XmlParameters, UnknownAndNamelessParamsAreSkippedAMissingValueIsZero) {
  DataFolder folder;
  auto p = MakePlugin();
  // Moving values away from their defaults lets the test tell a skipped Param, which keeps the
  // current value, apart from one that resets it.
  SetAwayFromDefaults(*p);
  const std::string doc = PresetFileText(
      "            <Param name=\"Nonsense\" val=\"5\" />\n"
      "            <Param val=\"-30\" />\n"
      "            <Param name=\"\" val=\"-30\" />\n"
      "            <Param name=\"threshold\" val=\"-30\" />\n"
      "            <Param name=\"Ratio\" />\n"
      "            <Param name=\"Knee\" val=\"abc\" />\n"
      "            <Param name=\"Attack\" val=\"5.5\" />\n"
      "            <Param name=\"Attack\" val=\"7.25\" />\n"
      "            <Param name=\"DryWet\" val=\"150\" />\n");
  const Snapshot before = Snapshot::Take(*p);
  const iplug::IByteChunk c = ChunkAround(doc);
  // Skipped entries do not fail the restore: the unknown name, the missing name, the empty name
  // and "threshold" in lower case are all ignored because names match exactly.
  ASSERT_EQ(p->LoadState(c, 0), c.Size());
  // A Param without val is applied as 0.0, and the Ratio range raises that to 0.1.
  EXPECT_EQ(p->GetParam(kRatio)->Value(), 0.1) << "0.0, clamped into the range";
  // An unparsable val such as "abc" is likewise applied as 0.
  EXPECT_EQ(p->GetParam(kKnee_db)->Value(), 0.0);
  EXPECT_EQ(p->GetParam(kAttack_ms)->Value(), 7.25) << "a later Param of the same name wins";
  // 150 is above the DryWet range and ends up at 100.
  EXPECT_EQ(p->GetParam(kdry_wet)->Value(), 100.0);
  for (int i : {kThreshold_db, kgui_scale, kos_mode, kHold_ms})
    EXPECT_EQ(p->GetParam(i)->Value(), before.values[static_cast<size_t>(i)]) << p->GetParam(i)->GetName();
  // The preset name is taken from the Preset element's name attribute, which PresetFileText writes
  // by default.
  EXPECT_STREQ(p->GetPresetName(0), "Doc");
}

TEST(XmlParameters, RestrictedRestoreSetsOnlyTheListedParameters) {
  DataFolder folder;
  const std::string doc = PresetFileText(
      "            <Param name=\"GUI Scale\" val=\"2.000000\" />\n"
      "            <Param name=\"Toggle Tooltips\" val=\"0.000000\" />\n"
      "            <Param name=\"Threshold\" val=\"-10.000000\" />\n"
      "            <Param name=\"Online Update Check\" val=\"0.000000\" />\n");
  const iplug::IByteChunk c = ChunkAround(doc);
  for (bool listedOnly : {false, true}) {
    auto p = MakePlugin();
    // With mRestoreListedOnly set, GUI Scale, Toggle Tooltips and Online Update Check keep their
    // defaults while Threshold is still applied. Without it, all four are applied.
    p->Presets().mRestoreListedOnly = listedOnly;
    ASSERT_EQ(p->LoadState(c, 0), c.Size());
    EXPECT_EQ(p->GetParam(kThreshold_db)->Value(), -10.0);
    EXPECT_EQ(p->GetParam(kgui_scale)->Value(), listedOnly ? 1.0 : 2.0);
    EXPECT_EQ(p->GetParam(ktoggle_tooltips)->Value(), listedOnly ? 1.0 : 0.0);
    EXPECT_EQ(p->GetParam(konline_update_check)->Value(), listedOnly ? 1.0 : 0.0);
  }
}

TEST(XmlParameters, PresetNameIsCutToWholeCharacters) {
  DataFolder folder;
  std::string name;
  // Each "é" is two UTF-8 bytes, so the name is 400 bytes in total.
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";   // 400 bytes of two-byte characters
  // The second argument replaces the Preset element's attribute text, here with the long name.
  const iplug::IByteChunk c = ChunkAround(PresetFileText("            <Param name=\"Knee\" val=\"1\" />\n",
                                                       ("name=\"" + name + "\"").c_str()));
  auto p = MakePlugin();
  ASSERT_EQ(p->LoadState(c, 0), c.Size());
  // 254 bytes holds 127 whole two-byte characters, so the cut does not split a character.
  EXPECT_EQ(std::string(p->GetPresetName(0)), name.substr(0, 254));
}

namespace {

// A locale whose decimal point is a comma: an installed one, or one built here with
// localedef from a few lines of source into a private folder. Null when neither works.
locale_t DecimalCommaLocale(const fs::path& scratch) {
  // Installed locales are tried first. newlocale returns null for one that is not installed, and
  // the loop moves on to the next name.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8"})
    if (locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr))) return l;

  fs::create_directories(scratch);
  // The source defines only LC_NUMERIC, with a comma as the decimal point and a period for
  // thousands.
  WriteFile(scratch / "comma.src", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
  std::string charmap = "<code_set_name> ANSI_X3.4-1968\nCHARMAP\n";
  for (int c = 0; c < 128; ++c) {
    char line[32];
    // One line per ASCII code; for example, c = 65 gives "<U0041> /x41".
    std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", c, c);
    charmap += line;
  }
  WriteFile(scratch / "ascii.cm", charmap + "END CHARMAP\n");
  const std::string src = (scratch / "comma.src").string(), cm = (scratch / "ascii.cm").string(),
                    out = (scratch / "xx_XX").string();
  // posix_spawnp takes non-const char pointers, hence the casts. -c makes localedef write its
  // output despite warnings, -i names the source, -f the charmap, and the last argument is the
  // output folder.
  std::vector<char*> argv = {const_cast<char*>("localedef"), const_cast<char*>("-c"), const_cast<char*>("-i"),
                             const_cast<char*>(src.c_str()), const_cast<char*>("-f"), const_cast<char*>(cm.c_str()),
                             const_cast<char*>(out.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and error streams go to /dev/null so that localedef's messages do not mix with test
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, "localedef", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // If localedef cannot be started, no locale is available and the caller skips the test.
  if (spawned != 0) return nullptr;
  // The exit status is not used. Whether the build worked is decided by the newlocale call below,
  // which resolves "xx_XX" under LOCPATH.
  int status;
  ::waitpid(pid, &status, 0);   // localedef -c reports the categories it was not given
  ::setenv("LOCPATH", scratch.c_str(), 1);
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();   // glibc keeps its copy of the locale path for good
#endif
  locale_t l = newlocale(LC_NUMERIC_MASK, "xx_XX", static_cast<locale_t>(nullptr));
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  ::unsetenv("LOCPATH");
  // Null when localedef produced nothing usable.
  return l;
}

} // namespace

TEST(XmlParameters, NumbersUseTheCLocaleWhateverTheHostsLocale) {
  DataFolder folder;
  locale_t comma = DecimalCommaLocale(folder.Root() / "locale");
  // Without such a locale, the test is skipped instead of failing.
  if (!comma) GTEST_SKIP() << "no decimal-comma locale available or buildable";
  // uselocale affects only this thread, and snprintf follows it. The probe confirms that "%.1f"
  // really prints "0,5" under this locale.
  const locale_t old = uselocale(comma);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  const bool isComma = std::string(probe) == "0,5";

  auto a = MakePlugin();
  a->GetParam(kgui_scale)->Set(0.75);
  a->GetParam(kThreshold_db)->Set(-12.5);
  iplug::IByteChunk c;
  // Saving and loading both happen while the comma locale is active, so both the writer and the
  // parser are exercised under it.
  a->SaveState(c);
  auto b = MakePlugin();
  const int read = b->LoadState(c, 0);

  // The thread's locale is restored before any assertion, so an early return from a failed ASSERT
  // cannot leave the thread in the comma locale.
  uselocale(old);
  freelocale(comma);
  ASSERT_TRUE(isComma) << "the locale under test does not use a decimal comma";

  // The text runs from byte 32 to the end of the chunk. It must show periods despite the locale,
  // and the values must read back exactly.
  const std::string text(reinterpret_cast<const char*>(c.GetData()) + 32, static_cast<size_t>(c.Size() - 32));
  EXPECT_NE(text.find("<Param name=\"GUI Scale\" val=\"0.750000\" />"), std::string::npos);
  EXPECT_NE(text.find("<Param name=\"Threshold\" val=\"-12.500000\" />"), std::string::npos);
  EXPECT_EQ(read, c.Size());
  EXPECT_EQ(b->GetParam(kgui_scale)->Value(), 0.75);
  EXPECT_EQ(b->GetParam(kThreshold_db)->Value(), -12.5);
}
