// The preset menu's actions through OnParamChange: save, load, default, and the user-preset scan.
#include "data_folder.h"
#include "unprivileged.h"

#include <gtest/gtest.h>

#include <map>

using namespace testing_support;

namespace {

struct PresetBar : iplug::igraphics::IControl {
  std::string FilePath() const override { return path; }
  std::string path;
};

PresetBar* OpenEditorWithPresetBar(Morvane2& p) {
  auto ui = std::make_unique<iplug::igraphics::IGraphics>(664, 462, 1.0);
  auto bar = std::make_unique<PresetBar>();
  PresetBar* raw = bar.get();
  ui->AttachControl(std::move(bar), 3);
  p.OpenEditor(std::move(ui));
  return raw;
}

} // namespace

TEST(PresetActions, SaveNamesThePresetAfterTheFileAndLoadAppliesIt) {
  DataFolder folder;
  auto p = MakePlugin();
  PresetBar* bar = OpenEditorWithPresetBar(*p);
  const std::string path = p->mDataFolder + "/my.mix.hws";
  bar->path = path;
  p->ParamAt(kThreshold_db)->Set(-18.5);
  p->OnParamChange(kaction_save_preset, iplug::kUI, -1);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\"my.mix\""), std::string::npos) << text.substr(0, 300);

  p->ParamAt(kThreshold_db)->Set(0.0);
  p->OnParamChange(kThreshold_db, iplug::kUI, -1);
  p->OnParamChange(kaction_load_preset, iplug::kUI, -1);
  EXPECT_DOUBLE_EQ(p->ParamAt(kThreshold_db)->Value(), -18.5);
  EXPECT_DOUBLE_EQ(p->mThreshold, -18.5) << "the restore notifies the handler";

  bar->path.clear();
  p->ParamAt(kThreshold_db)->Set(3.0);
  p->OnParamChange(kaction_load_preset, iplug::kUI, -1);
  EXPECT_DOUBLE_EQ(p->ParamAt(kThreshold_db)->Value(), 3.0) << "an empty path does nothing";
}

TEST(PresetActions, ActionsNeedTheEditor) {
  DataFolder folder;
  auto p = MakePlugin();
  p->OnParamChange(kaction_save_default_preset, iplug::kUI, -1);
  EXPECT_FALSE(fs::exists(fs::path(p->mFormatFolder) / "default.hws"));
  OpenEditorWithPresetBar(*p);
  p->OnParamChange(kaction_save_default_preset, iplug::kUI, -1);
  EXPECT_TRUE(fs::exists(fs::path(p->mFormatFolder) / "default.hws"));
}

TEST(PresetActions, ScanTakesEveryParsableFileWhoseNameHoldsHws) {
  DataFolder folder;
  auto p = MakePlugin();
  PresetBar* bar = OpenEditorWithPresetBar(*p);
  for (const char* name : {"c.hws.bak", "a.hws", "b.hws"}) {
    bar->path = p->mDataFolder + "/" + name;
    p->OnParamChange(kaction_save_preset, iplug::kUI, -1);
  }
  WriteFile(fs::path(p->mDataFolder) / "b.hws", "not a preset");
  WriteFile(fs::path(p->mDataFolder) / "d.txt", ReadFile(fs::path(p->mDataFolder) / "a.hws"));
  fs::create_directory(fs::path(p->mDataFolder) / "e.hws");
  p->OnParamChange(kaction_scan_user_presets, iplug::kUI, -1);
  ASSERT_EQ(p->mPresets.mUserPresets.size(), 2u);
  EXPECT_STREQ(p->mPresets.mUserPresets[0]->mName, "a");
  EXPECT_STREQ(p->mPresets.mUserPresets[1]->mName, "c.hws");
  EXPECT_TRUE(p->mPresets.mUserPresets[0]->mUsed);
  // A second scan replaces the list.
  p->OnParamChange(kaction_scan_user_presets, iplug::kUI, -1);
  EXPECT_EQ(p->mPresets.mUserPresets.size(), 2u);
}

namespace {

// Every file below a folder with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    files[e.path().string()] = e.is_regular_file() ? ReadFile(e.path()) : std::string("<folder>");
  return files;
}

} // namespace

// A data folder the user may read but not write still gives the settings file, the default
// preset and the user presets; saving fails cleanly and leaves the folder as it was. Run as a
// user whom permissions bind (the super-user drops to "nobody" for it).
TEST(ReadOnlyDataFolder, ServesForReadingAndWritesFailCleanly) {
  DataFolder folder;
  const fs::path data = folder.Plugin(), format = data / "VST3";
  fs::create_directories(format);
  WriteFile(data / "plugin.ini", "[GUI]\nHasUI=0\n");
  WriteFile(format / "default.hws", PresetFileText("            <Param name=\"Threshold\" val=\"-30.000000\" />\n"));
  WriteFile(data / "mine.hws", PresetFileText("            <Param name=\"Ratio\" val=\"4.000000\" />\n", "name=\"Mine\""));
  using fs::perms;
  const perms readOnlyFolder = perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                               perms::others_read | perms::others_exec;
  const perms readOnlyFile = perms::owner_read | perms::group_read | perms::others_read;
  fs::permissions(folder.Root(), readOnlyFolder | perms::owner_write);
  for (const fs::path& f : {data / "plugin.ini", format / "default.hws", data / "mine.hws"}) fs::permissions(f, readOnlyFile);
  fs::permissions(format, readOnlyFolder);
  fs::permissions(data, readOnlyFolder);
  const auto before = FilesBelow(data);

  const std::string failures = RunUnprivileged([&] {
    CheckLog log;
    log.Expect(::access(data.c_str(), W_OK) != 0, "the data folder is writable: the check proves nothing");
    auto p = MakePlugin(iplug::kAPIVST3);
    log.Expect(p->mDataFolder == data.string(), "data folder \"" + p->mDataFolder + "\"");
    log.Expect(p->mFormatFolder == format.string(), "format folder \"" + p->mFormatFolder + "\"");
    log.Expect(!p->HasUI(), "plugin.ini was not read");
    log.Expect(p->ParamAt(kThreshold_db)->Value() == -30.0 && p->mThreshold == -30.0, "the default preset was not applied");
    PresetBar* bar = OpenEditorWithPresetBar(*p);
    p->OnParamChange(kaction_scan_user_presets, iplug::kUI, -1);
    log.Expect(p->mPresets.mUserPresets.size() == 1 && std::string(p->mPresets.mUserPresets[0]->mName) == "Mine",
               "the user presets were not found");

    p->ParamAt(kThreshold_db)->Set(-12.0);
    p->OnParamChange(kaction_save_default_preset, iplug::kUI, -1);
    bar->path = (data / "new.hws").string();
    p->OnParamChange(kaction_save_preset, iplug::kUI, -1);
    log.Expect(!p->SaveDefaultPresetXML(p.get(), p->mFormatFolder, false, false, nullptr), "saving the default preset succeeded");
    log.Expect(!p->SavePresetXML(p.get(), bar->path, "New", false, false, nullptr), "saving a preset succeeded");
    return log.text;
  });
  EXPECT_EQ(failures, "");
  EXPECT_EQ(FilesBelow(data), before) << "nothing written, no temporary file left";

  fs::permissions(data, perms::owner_write, fs::perm_options::add);
  fs::permissions(format, perms::owner_write, fs::perm_options::add);
}
