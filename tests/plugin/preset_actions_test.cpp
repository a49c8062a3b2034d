// The preset menu's actions through OnParamChange: save, load, default, and the user-preset scan.
#include "data_folder.h"
#include "unprivileged.h"

#include "platform/graphics/igraphics_widgets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// Answers FilePath with whatever the test stores in path, so each test chooses the file that a
// preset action works on.
struct PresetBar : iplug::igraphics::IControl {
  std::string FilePath() const override { return path; }
  std::string path;
};

// Builds a 664x462 editor at scale 1 holding only the preset bar, attached with tag 3, and hands
// the editor to the plugin. The returned raw pointer stays usable only while the plugin keeps that
// editor, which owns the bar.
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
  // The file name has two dots, and the preset must come out named my.mix, so only the last
  // extension is cut off.
  const std::string path = p->mDataFolder + "/my.mix.hws";
  bar->path = path;
  p->ParamAt(kThreshold_db)->Set(-18.5);
  // The save action takes its target from the preset bar's FilePath; the call itself carries no
  // path.
  p->OnParamChange(kaction_save_preset, iplug::kUI, -1);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\"my.mix\""), std::string::npos) << text.substr(0, 300);

  p->ParamAt(kThreshold_db)->Set(0.0);
  // Notifying after Set moves the mirror to 0, so the later check of -18.5 shows that the load
  // itself restored it.
  p->OnParamChange(kThreshold_db, iplug::kUI, -1);
  p->OnParamChange(kaction_load_preset, iplug::kUI, -1);
  EXPECT_DOUBLE_EQ(p->ParamAt(kThreshold_db)->Value(), -18.5);
  EXPECT_DOUBLE_EQ(p->MirrorValue(kThreshold_db), -18.5) << "the restore notifies the handler";

  // With an empty path the load must leave alone the value set just before it.
  bar->path.clear();
  p->ParamAt(kThreshold_db)->Set(3.0);
  p->OnParamChange(kaction_load_preset, iplug::kUI, -1);
  EXPECT_DOUBLE_EQ(p->ParamAt(kThreshold_db)->Value(), 3.0) << "an empty path does nothing";
}

TEST(PresetActions, ActionsNeedTheEditor) {
  DataFolder folder;
  auto p = MakePlugin();
  // Without an open editor the action writes no default.hws. Once the editor is open, the same
  // call creates the file in the format folder.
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
  // c.hws.bak is saved as a real preset. Its name holds hws without ending in .hws.
  for (const char* name : {"c.hws.bak", "a.hws", "b.hws"}) {
    bar->path = p->mDataFolder + "/" + name;
    p->OnParamChange(kaction_save_preset, iplug::kUI, -1);
  }
  // b.hws now holds text that does not parse, d.txt is a valid preset without hws in its name, and
  // e.hws is a folder. The scan must skip all three.
  WriteFile(fs::path(p->mDataFolder) / "b.hws", "not a preset");
  WriteFile(fs::path(p->mDataFolder) / "d.txt", ReadFile(fs::path(p->mDataFolder) / "a.hws"));
  fs::create_directory(fs::path(p->mDataFolder) / "e.hws");
  p->OnParamChange(kaction_scan_user_presets, iplug::kUI, -1);
  // Only a.hws and c.hws.bak are taken, listed as a then c.hws. Just the final extension is
  // stripped from each name.
  ASSERT_EQ(p->Presets().mUserPresets.size(), 2u);
  EXPECT_STREQ(p->Presets().mUserPresets[0]->mName, "a");
  EXPECT_STREQ(p->Presets().mUserPresets[1]->mName, "c.hws");
  // Scanned presets are marked as used.
  EXPECT_TRUE(p->Presets().mUserPresets[0]->mUsed);
  // A second scan replaces the list.
  p->OnParamChange(kaction_scan_user_presets, iplug::kUI, -1);
  // The size is still 2 after a rescan, so entries are replaced rather than appended.
  EXPECT_EQ(p->Presets().mUserPresets.size(), 2u);
}

namespace {

// Every file below a folder with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  // Maps each path under root to its bytes, or to <folder> for anything that is not a regular
  // file. Comparing two such maps catches added, removed or changed entries, including a leftover
  // temporary file.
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
  // Folders get only read and search bits, and files only read bits. Only the DataFolder root
  // keeps owner write.
  const perms readOnlyFolder = perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                               perms::others_read | perms::others_exec;
  const perms readOnlyFile = perms::owner_read | perms::group_read | perms::others_read;
  fs::permissions(folder.Root(), readOnlyFolder | perms::owner_write);
  for (const fs::path& f : {data / "plugin.ini", format / "default.hws", data / "mine.hws"}) fs::permissions(f, readOnlyFile);
  fs::permissions(format, readOnlyFolder);
  fs::permissions(data, readOnlyFolder);
  // FilesBelow needs only read access, so this snapshot can be taken after the bits are cleared.
  const auto before = FilesBelow(data);

  // The lambda reports through CheckLog and returns its text. An empty result means every Expect
  // inside it held.
  const std::string failures = RunUnprivileged([&] {
    CheckLog log;
    log.Expect(::access(data.c_str(), W_OK) != 0, "the data folder is writable: the check proves nothing");
    auto p = MakePlugin(iplug::kAPIVST3);
    log.Expect(p->mDataFolder == data.string(), "data folder \"" + p->mDataFolder + "\"");
    log.Expect(p->mFormatFolder == format.string(), "format folder \"" + p->mFormatFolder + "\"");
    log.Expect(!p->HasUI(), "plugin.ini was not read");
    // The default preset read from the locked format folder must reach both the parameter and its
    // mirror.
    log.Expect(p->ParamAt(kThreshold_db)->Value() == -30.0 && p->MirrorValue(kThreshold_db) == -30.0, "the default preset was not applied");
    PresetBar* bar = OpenEditorWithPresetBar(*p);
    // Scanning needs only read access, so the one user preset is found under its stored name.
    p->OnParamChange(kaction_scan_user_presets, iplug::kUI, -1);
    log.Expect(p->Presets().mUserPresets.size() == 1 && std::string(p->Presets().mUserPresets[0]->mName) == "Mine",
               "the user presets were not found");

    p->ParamAt(kThreshold_db)->Set(-12.0);
    // Both save actions run against the locked folders. The FilesBelow comparison after the run
    // checks that they left nothing behind.
    p->OnParamChange(kaction_save_default_preset, iplug::kUI, -1);
    bar->path = (data / "new.hws").string();
    p->OnParamChange(kaction_save_preset, iplug::kUI, -1);
    // The direct calls must also return false, so the failure is reported to the caller and not
    // only absorbed.
    log.Expect(!p->SaveDefaultPresetXML(p.get(), p->mFormatFolder, false, false, nullptr), "saving the default preset succeeded");
    log.Expect(!p->SavePresetXML(p.get(), bar->path, "New", false, false, nullptr), "saving a preset succeeded");
    return log.text;
  });
  EXPECT_EQ(failures, "");
  EXPECT_EQ(FilesBelow(data), before) << "nothing written, no temporary file left";

  // Without owner write on these folders, their entries could not be deleted afterwards.
  fs::permissions(data, perms::owner_write, fs::perm_options::add);
  fs::permissions(format, perms::owner_write, fs::perm_options::add);
}

namespace {

// A character device node in the folder, made like the system's (/dev/null is 1,3 and
// /dev/full 1,7); where this user may not make one, the system's own, which it cannot replace.
fs::path DeviceNode(const fs::path& folder, const char* name, unsigned minor) {
  const fs::path node = folder / name;
  // Major 1 with minor 3 or 7 as described above. Only a failed mknod, for a user without the
  // privilege, falls back to the path under /dev.
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return node;
  return fs::path("/dev") / name;
}

// Uses lstat, so a link reports l rather than its target's kind. The letters are: - missing, l
// link, p FIFO, c character device, f regular file, ? anything else.
char KindOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return '-';
  return S_ISLNK(st.st_mode) ? 'l' : S_ISFIFO(st.st_mode) ? 'p' : S_ISCHR(st.st_mode) ? 'c' : S_ISREG(st.st_mode) ? 'f' : '?';
}

} // namespace

// Saving a preset to a symbolic link writes the file it points to and keeps the link; a
// device or FIFO is written to, never replaced by a regular file; a save that fails leaves
// what was there as it was, and never waits for a FIFO's reader.
TEST(PresetActions, SavingWritesThroughLinksAndNeverReplacesADeviceOrFifo) {
  struct Case {
    const char* what;
    const char* saveTo;     // name in the data folder the preset bar hands over
    const char* written;    // the file that then holds the preset (empty: none)
    bool saved;
  };
  // The full device reports no space on every write, and a FIFO with no reader cannot take one. A
  // save to either must fail without blocking.
  const Case cases[] = {
      {"link to a preset", "link.hws", "real.hws", true},
      {"link to a link", "link2.hws", "real.hws", true},
      {"dangling link", "dangling.hws", "made.hws", true},
      {"link into another folder", "far.hws", "other/far-real.hws", true},
      {"null device", "null", "", true},
      {"FIFO with a reader", "fifo", "", true},
      {"FIFO without a reader", "lonely-fifo", "", false},
      {"full device", "full", "", false},
      {"link to the full device", "full-link.hws", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataFolder folder;
    auto p = MakePlugin();
    const fs::path data = p->mDataFolder;
    fs::create_directories(data / "other");
    WriteFile(data / "real.hws", "an older preset");
    WriteFile(data / "other/far-real.hws", "an older preset");
    // Relative link targets resolve against the link's own folder: link2.hws reaches real.hws
    // through link.hws, and dangling.hws names made.hws, which does not exist yet. far.hws uses an
    // absolute target inside other.
    fs::create_symlink("real.hws", data / "link.hws");
    fs::create_symlink("link.hws", data / "link2.hws");
    fs::create_symlink("made.hws", data / "dangling.hws");
    fs::create_symlink(data / "other/far-real.hws", data / "far.hws");
    const fs::path null = DeviceNode(data, "null", 3), full = DeviceNode(data, "full", 7);
    // full-link.hws points at whichever full device DeviceNode returned, in the data folder or
    // under /dev.
    fs::create_symlink(full, data / "full-link.hws");
    ASSERT_EQ(::mkfifo((data / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((data / "lonely-fifo").c_str(), 0666), 0);
    // This non-blocking read end is what gives fifo a reader; lonely-fifo never gets one.
    const int reader = ::open((data / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::map<std::string, char> kinds;
    // Records each entry's kind before the save, for the comparison after it.
    for (const auto& e : fs::directory_iterator(data)) kinds[e.path().filename().string()] = KindOf(e.path());

    PresetBar* bar = OpenEditorWithPresetBar(*p);
    const std::string name = c.saveTo;
    // null and full may live under /dev, so their paths come from DeviceNode rather than from the
    // data folder.
    bar->path = (name == "null" ? null : name == "full" ? full : data / name).string();
    p->ParamAt(kThreshold_db)->Set(-18.5);
    p->OnParamChange(kaction_save_preset, iplug::kUI, -1);
    // A failed save says why in the editor's message box.
    EXPECT_EQ(p->GetUI()->IsMessageBoxOpen(), !c.saved);
    if (!c.saved && p->GetUI()->IsMessageBoxOpen()) {
      const std::string message = p->GetUI()->GetMessageBoxControl()->GetMessage();
      // The message starts with the target path exactly as the preset bar handed it over, then
      // gives the cause.
      EXPECT_EQ(message.rfind("Could not write " + bar->path + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(name == "lonely-fifo" ? "nothing reads from this FIFO" : "No space left on device"),
                std::string::npos) << message;
    }
    // Saving again through SavePresetXML directly must give the same outcome as the menu action.
    EXPECT_EQ(p->SavePresetXML(p.get(), bar->path, "again", false, false, nullptr), c.saved);

    // Nothing in the folder changed its kind, and no temporary file is left.
    std::map<std::string, char> after;
    for (const auto& e : fs::directory_iterator(data)) after[e.path().filename().string()] = KindOf(e.path());
    // Saving through the dangling link creates made.hws as a regular file, the one change of kind
    // that is expected.
    if (std::string(c.written) == "made.hws") kinds["made.hws"] = 'f';
    EXPECT_EQ(after, kinds);
    EXPECT_EQ(KindOf(null), 'c');
    EXPECT_EQ(KindOf(full), 'c');
    if (*c.written) {
      EXPECT_NE(ReadFile(data / c.written).find("val=\"-18.500000\""), std::string::npos) << ReadFile(data / c.written);
    }
    // Preset files other than the target must keep their old text.
    for (const char* old : {"real.hws", "other/far-real.hws"}) {
      if (std::string(c.written) != old) {
        EXPECT_EQ(ReadFile(data / old), "an older preset");
      }
    }
    if (name == "fifo") {
      char buf[65536];
      // At least one byte and the PresetXMLTree tag must have reached the reader end, which shows
      // the save wrote into the FIFO itself.
      const ssize_t got = ::read(reader, buf, sizeof buf);
      EXPECT_GT(got, 0);
      EXPECT_NE(std::string(buf, static_cast<size_t>(std::max<ssize_t>(got, 0))).find("PresetXMLTree"), std::string::npos);
    }
    ::close(reader);
  }
}
