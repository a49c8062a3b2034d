// Preset files: saving and loading, names on disk, what a rejected file leaves, the default
// preset, and files that are not plain small files.
#include "plugin/ixml_parameters.h"
#include "plugin/ixml_preset.h"
#include "tests/plugin/data_folder.h"

#include <tinyxml.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace testing_support;

namespace {

// Loads with the check-only, listed-keys and data options all off. The preset name comes back
// through name when one is given, and otherwise goes into a local that is discarded.
bool Load(Morvane2& p, const std::string& path, std::string* name = nullptr) {
  std::string ignored;
  return p._LoadPresetXML(&p, path, name ? name : &ignored, false, false, false, false, nullptr);
}

// Saves every parameter, with no Data element.
bool Save(const Morvane2& p, const std::string& path, const char* name) {
  return p.SavePresetXML(&p, path, name, false, false, nullptr);
}

// Wraps the Param lines in a complete preset file whose Preset element carries the given name
// attribute.
std::string FileWithParams(const std::string& params, const std::string& name = "File") {
  return PresetFileText(params, "name=\"" + name + "\"");
}

} // namespace

TEST(PresetFile, NonAsciiNameSurvivesSaveAndLoadAsUtf8OnDisk) {
  DataFolder folder;
  auto a = MakePlugin();
  a->GetParam(kThreshold_db)->Set(-23.4);
  a->GetParam(kRatio)->Set(3.7);
  a->GetParam(kgui_scale)->Set(1.75);
  // The file name and the preset name both hold multibyte UTF-8 sequences. The name also holds &,
  // < and >, which must be escaped in the file.
  const std::string path = a->mDataFolder + "/b\xC3\xA4sse.hws";
  const std::string name = "B\xC3\xA4sse \xE2\x82\xAC & <Co>";
  ASSERT_TRUE(Save(*a, path, name.c_str()));

  const std::string bytes = ReadFile(path);
  // The file starts directly with the XML declaration followed by the PresetXMLTree root.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" ?>\n<PresetXMLTree version=\"1\">\n", 0), 0u) << "no byte-order mark";
  EXPECT_NE(bytes.find("<Preset name=\"B\xC3\xA4sse \xE2\x82\xAC &amp; &lt;Co&gt;\">"), std::string::npos);

  // The same bytes as TinyXML's own document save.
  TiXmlDocument doc;
  // TinyXML loads the file with the legacy encoding and saves it again. Identical bytes show that
  // the plugin's writer produces TinyXML's own output.
  ASSERT_TRUE(doc.LoadFile(path.c_str(), TIXML_ENCODING_LEGACY));
  const std::string resaved = a->mDataFolder + "/resaved.xml";
  ASSERT_TRUE(doc.SaveFile(resaved.c_str()));
  EXPECT_EQ(ReadFile(resaved), bytes);

  host::PluginHost host;
  Morvane2& b = host.Plugin();
  Snapshot::Arm(b);
  std::string loadedName;
  ASSERT_TRUE(Load(b, path, &loadedName));
  EXPECT_EQ(loadedName, name);
  EXPECT_EQ(std::string(b.GetPresetName(0)), name);
  // Every parameter, GUI Scale included, arrives in b with a's value.
  for (int i = 0; i < b.NParams(); ++i) EXPECT_EQ(b.GetParam(i)->Value(), a->GetParam(i)->Value()) << i;
  EXPECT_EQ(b.MirrorValue(klisten_mode), b.GetParam(klisten_mode)->Int()) << "every parameter notified as a restore";
  EXPECT_EQ(b.MirrorValue(kThreshold_db), a->GetParam(kThreshold_db)->Value());
  // At least 32 changes reach the host's record, one for each parameter.
  EXPECT_GE(host.Record().paramChanges.size(), 32u) << "the host hears every value";
}

TEST(PresetFile, OldWindows1252NameIsDecoded) {
  DataFolder folder;
  auto p = MakePlugin();
  const std::string path = p->mDataFolder + "/old.hws";
  // The name is stored as single Windows-1252 bytes. The load must turn each one into its UTF-8
  // sequence, including bytes from 0x80 to 0x9F, which Windows-1252 maps to printable characters.
  WriteFile(path, FileWithParams("            <Param name=\"Knee\" val=\"4\" />\n", "Caf\xE9 \x80\x93 \x9F"));
  std::string name;
  ASSERT_TRUE(Load(*p, path, &name));
  EXPECT_EQ(name, "Caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C \xC5\xB8");
  // The converted name is also what preset 0 is renamed to.
  EXPECT_EQ(std::string(p->GetPresetName(0)), name);
  EXPECT_EQ(p->GetParam(kKnee_db)->Value(), 4.0);
}

TEST(PresetFile, CrLfLineEndsAndAByteOrderMarkAreRead) {
  DataFolder folder;
  auto p = MakePlugin();
  std::string text = FileWithParams("            <Param name=\"Knee\" val=\"6\" />\n");
  // A UTF-8 byte-order mark comes first, and then every LF of the text is turned into CR LF.
  std::string crlf = "\xEF\xBB\xBF";
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string path = p->mDataFolder + "/dos.hws";
  WriteFile(path, crlf);
  ASSERT_TRUE(Load(*p, path));
  EXPECT_EQ(p->GetParam(kKnee_db)->Value(), 6.0);
}

TEST(PresetFile, RejectedOrMissingFileChangesNothing) {
  DataFolder folder;
  auto p = MakePlugin();
  // Parameters are moved off their defaults and preset 0 is renamed, so any partial apply would
  // show in the snapshot.
  SetAwayFromDefaults(*p);
  p->GetPreset(0)->SetName("Mine");
  const std::string dir = p->mDataFolder;
  WriteFile(dir + "/other.hws", [] {
    std::string t = FileWithParams("            <Param name=\"Knee\" val=\"4\" />\n");
    // other.hws carries Morvane1 where the file names Morvane2.
    return t.replace(t.find(">Morvane2<"), 10, ">Morvane1<");
  }());
  // broken.hws is cut at 200 bytes. late.hws parses but has an element that is not a Param after
  // the Knee line, so even that Knee value must not be applied. empty.hws has no bytes.
  WriteFile(dir + "/broken.hws", FileWithParams("            <Param name=\"Knee\" val=\"4\" />\n").substr(0, 200));
  WriteFile(dir + "/late.hws", FileWithParams("            <Param name=\"Knee\" val=\"4\" />\n            <Knee />\n"));
  WriteFile(dir + "/empty.hws", "");

  for (const char* file : {"/missing.hws", "/other.hws", "/broken.hws", "/late.hws", "/empty.hws"}) {
    Snapshot::Arm(*p);
    const Snapshot before = Snapshot::Take(*p);
    // Each file must fail both as a preset and as a default preset, and neither failure may change
    // what Snapshot captures.
    EXPECT_FALSE(Load(*p, dir + file)) << file;
    EXPECT_EQ(Snapshot::Take(*p), before) << file;
    EXPECT_FALSE(p->LoadDefaultPresetXML(p.get(), dir + file, false, false, nullptr));
    EXPECT_EQ(Snapshot::Take(*p), before) << file;
  }
}

TEST(PresetFile, FileNamingOnlyThresholdResetsTheOtherListedParameters) {
  DataFolder folder;
  auto p = MakePlugin();
  SetAwayFromDefaults(*p);
  const std::string path = p->mDataFolder + "/only.hws";
  WriteFile(path, FileWithParams("            <Param name=\"Threshold\" val=\"-31.5\" />\n"));
  const Snapshot before = Snapshot::Take(*p);
  ASSERT_TRUE(Load(*p, path));
  for (int i = 0; i < p->NParams(); ++i) {
    const iplug::IParam* param = p->GetParam(i);
    // A file that lists only Threshold resets every other parameter to its default. The exceptions
    // are GUI Scale, tooltips and update check, which keep their current values.
    if (i == kThreshold_db) EXPECT_EQ(param->Value(), -31.5);
    else if (i == kgui_scale || i == ktoggle_tooltips || i == konline_update_check)
      EXPECT_EQ(param->Value(), before.values[static_cast<size_t>(i)]) << param->GetName() << " keeps its value";
    else EXPECT_EQ(param->Value(), param->GetDefault()) << param->GetName();
  }
}

TEST(PresetFile, PresetBarLoadAppliesGuiScaleTheRestrictedLoadDoesNot) {
  DataFolder folder;
  const std::string params = "            <Param name=\"GUI Scale\" val=\"2.5\" />\n"
                             "            <Param name=\"Threshold\" val=\"-8\" />\n";
  for (bool restrictToKeys : {false, true}) {
    auto p = MakePlugin();
    const std::string path = p->mDataFolder + "/scale.hws";
    WriteFile(path, FileWithParams(params));
    std::string name;
    // The sixth argument restricts the load to the listed keys. GUI Scale is then skipped and
    // stays at 1.0, while Threshold applies either way.
    ASSERT_TRUE(p->_LoadPresetXML(p.get(), path, &name, false, false, restrictToKeys, false, nullptr));
    EXPECT_EQ(p->GetParam(kgui_scale)->Value(), restrictToKeys ? 1.0 : 2.5);
    EXPECT_EQ(p->GetParam(kThreshold_db)->Value(), -8.0);
  }
}

TEST(PresetFile, CheckOnlyChangesNothing) {
  DataFolder folder;
  auto p = MakePlugin();
  SetAwayFromDefaults(*p);
  const std::string path = p->mDataFolder + "/check.hws";
  WriteFile(path, FileWithParams("            <Param name=\"Threshold\" val=\"-31.5\" />\n", "Checked"));
  Snapshot::Arm(*p);
  const Snapshot before = Snapshot::Take(*p);
  std::string name;
  // The fifth argument only checks the file: it is parsed and its name handed back, but nothing in
  // the plugin moves.
  ASSERT_TRUE(p->_LoadPresetXML(p.get(), path, &name, false, true, false, false, nullptr));
  EXPECT_EQ(name, "Checked");
  EXPECT_EQ(Snapshot::Take(*p), before);
}

TEST(PresetFile, DataElementTravelsWhenAskedFor) {
  DataFolder folder;
  auto p = MakePlugin();
  const std::string path = p->mDataFolder + "/data.hws";
  // Passing true with a text adds a Data element right after PluginVersion.
  ASSERT_TRUE(p->SavePresetXML(p.get(), path, "D", false, true, "extra text"));
  EXPECT_NE(ReadFile(path).find("    <PluginVersion>v2.1.0</PluginVersion>\n    <Data>extra text</Data>\n"),
            std::string::npos);
  std::string data, name;
  // The seventh argument asks for the Data text back, here with check-only also on.
  ASSERT_TRUE(p->_LoadPresetXML(p.get(), path, &name, false, true, false, true, &data));
  EXPECT_EQ(data, "extra text");
}

TEST(PresetFile, RestrictedSaveWritesOnlyTheListedParameters) {
  DataFolder folder;
  auto p = MakePlugin();
  const std::string path = p->mDataFolder + "/listed.hws";
  ASSERT_TRUE(p->SavePresetXML(p.get(), path, "L", true, false, nullptr));
  const std::string text = ReadFile(path);
  size_t count = 0;
  for (size_t at = text.find("<Param "); at != std::string::npos; at = text.find("<Param ", at + 1)) ++count;
  // 29 of the 32 parameters are listed. GUI Scale is among the three left out, while OS Mode and
  // Hold stay in.
  EXPECT_EQ(count, 29u);
  EXPECT_EQ(text.find("GUI Scale"), std::string::npos);
  EXPECT_NE(text.find("<Param name=\"OS Mode\""), std::string::npos);
  EXPECT_NE(text.find("<Param name=\"Hold\""), std::string::npos);
}

TEST(PresetFile, DefaultPresetIsLoadedByTheNextInstanceUnderTheNameInit) {
  DataFolder folder;
  {
    auto a = MakePlugin(iplug::kAPIVST2);
    a->GetParam(kgui_scale)->Set(1.5);
    a->GetParam(kAttack_ms)->Set(33.3);
    a->GetPreset(0)->SetName("Something else");
    // The default preset goes to default.hws inside the VST2 format folder.
    ASSERT_TRUE(a->SaveDefaultPresetXML(a.get(), a->mFormatFolder, false, false, nullptr));
    EXPECT_TRUE(fs::is_regular_file(folder.Plugin() / "VST2" / "default.hws"));
  }
  auto b = MakePlugin(iplug::kAPIVST2);
  // A new VST2 instance applies the file at construction, GUI scale included, and names preset 0
  // Init whatever name was saved.
  EXPECT_EQ(b->GetParam(kgui_scale)->Value(), 1.5);
  EXPECT_EQ(b->GuiScale(), 1.5);
  EXPECT_EQ(b->GetParam(kAttack_ms)->Value(), 33.3);
  EXPECT_STREQ(b->GetPresetName(0), "Init");
  auto other = MakePlugin(iplug::kAPIVST3);
  EXPECT_EQ(other->GetParam(kAttack_ms)->Value(), 10.0) << "each format keeps its own default preset";
}

TEST(PresetFile, FailedSaveKeepsThePreviousFile) {
  DataFolder folder;
  auto p = MakePlugin();
  const std::string path = p->mDataFolder + "/keep.hws";
  ASSERT_TRUE(Save(*p, path, "First"));
  const std::string first = ReadFile(path);

  // A file size limit makes the write fail part-way, as a full disk would.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored, so going past the limit makes the write fail with an error instead of
  // ending the process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 100 bytes is below the size of a full preset file, so the write stops part-way.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  p->GetParam(kKnee_db)->Set(12.0);
  const bool saved = Save(*p, path, "Second");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  // The file still holds the first save, byte for byte.
  EXPECT_EQ(ReadFile(path), first);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(p->mDataFolder)) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1) << "no temporary file left behind";

  // A missing parent folder, a folder standing at the target path and an empty default-preset
  // folder all make the save fail. The existing folder is left in place.
  EXPECT_FALSE(Save(*p, p->mDataFolder + "/no such folder/x.hws", "X"));
  fs::create_directory(p->mDataFolder + "/dir.hws");
  EXPECT_FALSE(Save(*p, p->mDataFolder + "/dir.hws", "X"));
  EXPECT_TRUE(fs::is_directory(p->mDataFolder + "/dir.hws"));
  EXPECT_FALSE(p->SaveDefaultPresetXML(p.get(), "", false, false, nullptr));
}

TEST(PresetFile, OnlyRegularFilesOfSaneSizeAreRead) {
  DataFolder folder;
  auto p = MakePlugin();
  const std::string dir = p->mDataFolder;
  ASSERT_EQ(::mkfifo((dir + "/fifo.hws").c_str(), 0600), 0);
  fs::create_directory(dir + "/folder.hws");
  const std::string good = FileWithParams("            <Param name=\"Knee\" val=\"4\" />\n");
  std::string fits = good;
  // fits is padded with spaces to exactly kMaxPresetFileBytes and must load. huge is one byte
  // longer and must be refused, so the limit itself is allowed.
  fits.resize(static_cast<size_t>(kMaxPresetFileBytes), ' ');
  WriteFile(dir + "/fits.hws", fits);
  std::string huge = good;
  huge.resize(static_cast<size_t>(kMaxPresetFileBytes) + 1, ' ');
  WriteFile(dir + "/huge.hws", huge);

  std::string name;
  for (const char* file : {"/fifo.hws", "/folder.hws", "/huge.hws"})
    EXPECT_FALSE(p->_LoadPresetXML(p.get(), dir + file, &name, false, true, false, false, nullptr)) << file;
  EXPECT_TRUE(p->_LoadPresetXML(p.get(), dir + "/fits.hws", &name, false, true, false, false, nullptr));
}

TEST(PresetFile, ParamArrayReaderFillsListedDefaultsAndTheFilesValues) {
  DataFolder folder;
  auto p = MakePlugin();
  SetAwayFromDefaults(*p);
  const std::string path = p->mDataFolder + "/array.hws";
  WriteFile(path, FileWithParams("            <Param name=\"Threshold\" val=\"-5\" />\n"
                                 "            <Param name=\"GUI Scale\" val=\"2\" />\n",
                                 "Caf\xE9"));
  for (bool listedOnly : {false, true}) {
    // -1 marks the slots that the reader did not write.
    std::vector<double> values(32, -1.0);
    std::string name;
    ASSERT_TRUE(p->LoadPresetXML2ParamArray(p.get(), path, values.data(), &name, listedOnly));
    EXPECT_EQ(name, "Caf\xE9") << "handed back as stored";
    EXPECT_EQ(values[kThreshold_db], -5.0);
    // With listedOnly the reader fills only the listed parameters, so GUI Scale keeps -1. Tooltips
    // is filled in neither mode.
    EXPECT_EQ(values[kgui_scale], listedOnly ? -1.0 : 2.0);
    EXPECT_EQ(values[ktoggle_tooltips], -1.0);
    EXPECT_EQ(values[kRatio], 2.0) << "listed, not named: its default, not the current value";
  }
  std::vector<double> untouched(32, -1.0);
  std::string name;
  // A missing file returns false and writes none of the slots.
  EXPECT_FALSE(p->LoadPresetXML2ParamArray(p.get(), path + ".missing", untouched.data(), &name, false));
  EXPECT_EQ(untouched, std::vector<double>(32, -1.0));
}
