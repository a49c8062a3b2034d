// The plugin menu: its items for the editor's configuration and for the smallest one, check
// marks, every entry's effect through the popup menu, the addresses handed to xdg-open, and
// the about box and version-check page that the idle tick runs.
#include "editor/info_menu.h"
#include "editor_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace editor_test;

namespace {

// The idle tick takes a pending resize (the editor is open and no menu is), so that the next
// action's request shows on its own.
void TakeResizeRequest(EditorHarness& h) {
  h.plugin->PumpIdleTimer(20.0);
  ASSERT_FALSE(h.plugin->ResizeRequested());
}

constexpr float kButtonX = 210.f, kButtonY = 70.f;
namespace fs = std::filesystem;

InfoMenuConfig EditorConfig(Morvane2& p) {
  InfoMenuConfig c;
  c.changeLogAddress = kChangeLogAddress;
  c.dataFolder = p.mDataFolder;
  c.extraParams = {p.ExtraParamAt(kfixed_gui_scale)};
  c.extraParamBase = p.ExtraParamBase();
  return c;
}

IBInfoMenuHM* AttachInfoMenu(EditorHarness& h, InfoMenuConfig config) {
  auto button = std::make_unique<IBInfoMenuHM>(h.plugin.get(), 200.f, 57.f, h.ui->LoadBitmap("pluginmenu.png", 2),
                                               std::move(config));
  IBInfoMenuHM* raw = button.get();
  h.ui->AttachControl(std::move(button), 1);
  return raw;
}

// Decodes %XX escapes (the inverse of the percent-encoding, for checking).
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

const std::vector<std::string> kEditorMenu{
    ">> Plugin menu <<", "-", "About ...", "-", "Open manual ...", "Changelog ...", "Check for update ...", "-",
    "Open data folder ...", "-", "Tooltips *", "-", "Reset GUI scale", "Set min GUI scale", "-", "Fixed GUI Scale >"};

} // namespace

TEST(InfoMenu, TheEditorsMenuInOrderWithTheTooltipCheckMark) {
  EditorHarness h;
  IBInfoMenuHM* button = AttachInfoMenu(h, EditorConfig(*h.plugin));
  EXPECT_EQ(button->GetRECT(), IRECT(200, 57, 200 + h.ui->LoadBitmap("pluginmenu.png", 2).FW(),
                                     57 + h.ui->LoadBitmap("pluginmenu.png", 2).FH()));
  h.Click(kButtonX, kButtonY);
  ASSERT_TRUE(h.MenuOpen());
  EXPECT_EQ(Describe(button->Menu()), kEditorMenu);
  const IPopupMenu* fixed = button->Menu().GetItem(15)->GetSubmenu();
  EXPECT_EQ(Describe(*fixed), (std::vector<std::string>{"50%", "75%", "100%", "125%", "150%", "175%", "200%",
                                                         "225%", "250%", "275%", "300%"}))
      << "no check mark";
  h.Dismiss();

  // With "Toggle Tooltips" at 0 the item has no check mark; choosing it turns it on.
  h.plugin->ParamAt(ktoggle_tooltips)->Set(0.0);
  h.Click(kButtonX, kButtonY);
  EXPECT_EQ(Describe(button->Menu())[10], "Tooltips");
  h.Choose(10);
  EXPECT_EQ(h.plugin->ParamAt(ktoggle_tooltips)->Value(), 1.0);
  EXPECT_EQ(h.plugin->MirrorValue(ktoggle_tooltips), 1) << "the change reaches the plug-in";
  EXPECT_TRUE(h.ui->TooltipsEnabled());
  h.Click(kButtonX, kButtonY);
  h.Choose(10);
  EXPECT_EQ(h.plugin->ParamAt(ktoggle_tooltips)->Value(), 0.0);
  EXPECT_EQ(h.plugin->MirrorValue(ktoggle_tooltips), 0);
  EXPECT_FALSE(h.ui->TooltipsEnabled());
}

TEST(InfoMenu, WithEveryOptionalEntryOffOnlyTheFixedEntriesRemain) {
  EditorHarness h;
  InfoMenuConfig c;
  c.aboutAction = -1;
  c.updateCheckAction = -1;
  c.tooltipParam = -1;
  c.resetScaleAction = -1;
  c.minScaleAction = -1;
  IBInfoMenuHM* button = AttachInfoMenu(h, c);
  h.Click(kButtonX, kButtonY);
  EXPECT_EQ(Describe(button->Menu()), (std::vector<std::string>{">> Plugin menu <<", "-", "About ...", "-",
                                                                "Open manual ...", "Changelog ...", "-",
                                                                "Open data folder ..."}));
  h.Choose(2); // "About ..." with a negative action sends nothing
  EXPECT_FALSE(h.plugin->AboutBoxRequested());
}

TEST(InfoMenu, OptionalSubmenusTextItemsAndTheAutomaticUpdateToggle) {
  EditorHarness h;
  InfoMenuConfig c = EditorConfig(*h.plugin);
  c.autoUpdateParam = konline_update_check;
  c.singleSubmenuParam = kos_mode;
  c.resetSizeAction = kaction_reset_gui_scale;
  c.submenuParams = {kCL_type};
  c.textItemTexts = {"Reset meters"};
  c.textItemActions = {kaction_reset_meters_1};
  IBInfoMenuHM* button = AttachInfoMenu(h, c);
  h.plugin->ParamAt(kos_mode)->Set(2.0);
  h.Click(kButtonX, kButtonY);
  const std::vector<std::string> items = Describe(button->Menu());
  const std::vector<std::string> expected{
      ">> Plugin menu <<", "-", "About ...", "-", "Open manual ...", "Changelog ...", "Check for update ...",
      std::string("Check for updates automatically") + (h.plugin->ParamAt(konline_update_check)->Int() == 1 ? " *" : ""),
      "-", "Open data folder ...", "-", "Tooltips *", "-", std::string(h.plugin->ParamAt(kos_mode)->GetName()) + " >",
      "-", "Reset GUI size", "-", "Reset GUI scale", "Set min GUI scale", "-",
      std::string(h.plugin->ParamAt(kCL_type)->GetName()) + " >", "-", "Fixed GUI Scale >", "-", "Reset meters"};
  EXPECT_EQ(items, expected);
  EXPECT_TRUE(button->Menu().GetItem(13)->GetSubmenu()->GetItem(2)->GetChecked()) << "the current choice is checked";

  // A choice in the single-parameter submenu sets the parameter through the editor's path.
  h.Choose(13, 1);
  EXPECT_EQ(h.plugin->ParamAt(kos_mode)->Value(), 1.0);
  EXPECT_EQ(h.plugin->MirrorValue(kos_mode), 1);
  // The automatic-update toggle flips the parameter.
  const double before = h.plugin->ParamAt(konline_update_check)->Value();
  h.Click(kButtonX, kButtonY);
  h.Choose(7);
  EXPECT_NE(h.plugin->ParamAt(konline_update_check)->Value(), before);
  // A parameter submenu.
  h.Click(kButtonX, kButtonY);
  h.Choose(20, 1);
  EXPECT_EQ(h.plugin->ParamAt(kCL_type)->Value(), 1.0);
}

TEST(InfoMenu, FixedGuiScaleIsRecordedOnceAndSendsFiftyForEveryChoice) {
  EditorHarness h;
  IBInfoMenuHM* button = AttachInfoMenu(h, EditorConfig(*h.plugin));
  for (int round = 0; round < 5; ++round) {
    h.Click(kButtonX, kButtonY);
    ASSERT_EQ(button->ExtraSubmenus().size(), 1u);
    h.Dismiss();
  }
  struct Case {
    int choice;
    double scale;
  } cases[] = {{0, 0.5}, {4, 1.5}, {4, 1.5}, {10, 3.0}, {2, 1.0}};
  for (const Case& c : cases) {
    TakeResizeRequest(h);
    h.Click(kButtonX, kButtonY);
    h.Choose(15, c.choice);
    EXPECT_EQ(h.plugin->ExtraParamAt(kfixed_gui_scale)->Value(), c.choice);
    EXPECT_TRUE(h.plugin->ResizeRequested()) << "action 50 was sent for choice " << c.choice;
    EXPECT_EQ(h.plugin->GuiScale(), c.scale);
    EXPECT_EQ(h.plugin->ParamAt(kgui_scale)->Value(), c.scale);
  }
}

TEST(InfoMenu, ScaleCommandsTitleAndDismissal) {
  EditorHarness h;
  IBInfoMenuHM* button = AttachInfoMenu(h, EditorConfig(*h.plugin));
  h.plugin->ParamAt(kgui_scale)->Set(2.0);
  h.Click(kButtonX, kButtonY);
  h.Choose(13); // "Set min GUI scale"
  EXPECT_EQ(h.plugin->ParamAt(kgui_scale)->Value(), 0.5);
  EXPECT_TRUE(h.plugin->ResizeRequested());
  TakeResizeRequest(h);
  h.Click(kButtonX, kButtonY);
  h.Choose(12); // "Reset GUI scale"
  EXPECT_EQ(h.plugin->ParamAt(kgui_scale)->Value(), 1.0);
  EXPECT_TRUE(h.plugin->ResizeRequested());

  SpawnRecorder spawns;
  TakeResizeRequest(h);
  button->SetValue(1.0);
  h.Click(kButtonX, kButtonY);
  h.Choose(0); // the title
  EXPECT_EQ(button->GetValue(), 0.0);
  h.Click(kButtonX, kButtonY);
  h.Dismiss();
  EXPECT_FALSE(h.MenuOpen());
  EXPECT_TRUE(spawns.calls.empty());
  EXPECT_FALSE(h.plugin->ResizeRequested());
  EXPECT_FALSE(h.plugin->AboutBoxRequested());
  EXPECT_FALSE(h.plugin->UpdateCheckRequested());
}

TEST(InfoMenu, LocalFilesOpenAsFileAddressesOfExactlyThatFolder) {
  EditorHarness h;
  const std::string folder = "/tmp/data folder/it's \"quoted\"; $(touch pwned) `id`/Überprüfung & ü";
  InfoMenuConfig c = EditorConfig(*h.plugin);
  c.dataFolder = folder;
  AttachInfoMenu(h, c);
  // The manual is there: a missing one is said in the editor instead.
  fs::create_directories(folder);
  { std::ofstream(folder + "/Morvane2 manual.pdf") << "%PDF"; }
  SpawnRecorder spawns;
  h.Click(kButtonX, kButtonY);
  h.Choose(8); // "Open data folder ..."
  h.Click(kButtonX, kButtonY);
  h.Choose(4); // "Open manual ..."
  fs::remove_all("/tmp/data folder");
  EXPECT_FALSE(h.ui->IsMessageBoxOpen());
  ASSERT_EQ(spawns.calls.size(), 2u);
  for (const auto& argv : spawns.calls) {
    ASSERT_EQ(argv.size(), 2u) << "one argument, no shell";
    EXPECT_EQ(argv[0], "xdg-open");
    EXPECT_EQ(argv[1].rfind("file:///tmp/", 0), 0u) << argv[1];
    EXPECT_EQ(argv[1].find_first_of(" \"'$;`()&\\"), std::string::npos) << argv[1];
    for (unsigned char ch : argv[1]) EXPECT_LT(ch, 0x80) << argv[1];
  }
  EXPECT_EQ(spawns.calls[0][1],
            "file:///tmp/data%20folder/it%27s%20%22quoted%22%3B%20%24%28touch%20pwned%29%20%60id%60/"
            "%C3%9Cberpr%C3%BCfung%20%26%20%C3%BC");
  EXPECT_EQ(PercentDecode(spawns.calls[0][1]), "file://" + folder);
  EXPECT_EQ(PercentDecode(spawns.calls[1][1]), "file://" + folder + "/Morvane2 manual.pdf");
}

TEST(InfoMenu, AnEmptyDataFolderMakesTheLocalItemsDoNothingAndTheChangeLogOpens) {
  EditorHarness h;
  InfoMenuConfig c = EditorConfig(*h.plugin);
  c.dataFolder.clear();
  IBInfoMenuHM* button = AttachInfoMenu(h, c);
  SpawnRecorder spawns;
  h.Click(kButtonX, kButtonY);
  EXPECT_EQ(Describe(button->Menu()), kEditorMenu) << "the items are still shown";
  h.Choose(8);
  EXPECT_FALSE(h.ui->IsMessageBoxOpen());
  h.Click(kButtonX, kButtonY);
  h.Choose(4);
  EXPECT_TRUE(spawns.calls.empty());
  // No data folder, so no manual: said in the editor's message box.
  EXPECT_TRUE(h.ui->IsMessageBoxOpen());
  EXPECT_NE(h.ui->LastMessage().find("no manual"), std::string::npos) << h.ui->LastMessage();
  h.ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_ESCAPE));
  h.Click(kButtonX, kButtonY);
  h.Choose(5); // "Changelog ..."
  ASSERT_EQ(spawns.calls.size(), 1u);
  EXPECT_EQ(spawns.calls[0], (std::vector<std::string>{"xdg-open", kChangeLogAddress}));
}

TEST(InfoMenu, AboutOpensTheBoxInTheEditorAndUpdateCheckOpensThePage) {
  EditorHarness h;
  AttachInfoMenu(h, EditorConfig(*h.plugin));
  SpawnRecorder spawns;
  h.Click(kButtonX, kButtonY);
  h.Choose(2); // "About ..."
  EXPECT_TRUE(h.plugin->AboutBoxRequested());
  EXPECT_FALSE(h.ui->IsMessageBoxOpen()) << "the idle tick shows it";
  h.plugin->IdleTick();
  EXPECT_FALSE(h.plugin->AboutBoxRequested());
  ASSERT_TRUE(h.ui->IsMessageBoxOpen()) << "IdleTick returned with the box open: nothing waits for it";
  EXPECT_EQ(h.ui->LastMessage().rfind("About: Manufacturer: Halvenmark\nPlugin name: Morvane2\nVersion: 2.1.0\n", 0), 0u)
      << h.ui->LastMessage();
  // A click anywhere closes it, and reaches no control.
  h.Click(kButtonX, kButtonY);
  EXPECT_FALSE(h.ui->IsMessageBoxOpen());
  EXPECT_FALSE(h.MenuOpen());
  // A key closes it too.
  h.plugin->OnParamChange(kaction_about_box, iplug::kUI, -1);
  h.plugin->IdleTick();
  ASSERT_TRUE(h.ui->IsMessageBoxOpen());
  h.ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_RETURN));
  EXPECT_FALSE(h.ui->IsMessageBoxOpen());

  h.Click(kButtonX, kButtonY);
  h.Choose(6); // "Check for update ..."
  EXPECT_TRUE(h.plugin->UpdateCheckRequested());
  h.plugin->IdleTick();
  ASSERT_EQ(spawns.calls.size(), 1u);
  EXPECT_EQ(spawns.calls[0], (std::vector<std::string>{
                                 "xdg-open", "https://www.halvenmark.com/productversioncheck?product=Morvane2&version=2.1.0"}));
  EXPECT_FALSE(Morvane2::UpdateAvailable());
}

TEST(InfoMenu, AMissingManualIsSaidInTheMessageBox) {
  EditorHarness h;
  AttachInfoMenu(h, EditorConfig(*h.plugin));
  SpawnRecorder spawns;
  h.Click(kButtonX, kButtonY);
  h.Choose(4); // "Open manual ..."
  EXPECT_TRUE(spawns.calls.empty()) << "nothing to hand to the desktop";
  ASSERT_TRUE(h.ui->IsMessageBoxOpen());
  IMessageBoxControl* box = h.ui->GetMessageBoxControl();
  EXPECT_EQ(box->GetTitle(), "Open manual");
  EXPECT_NE(box->GetMessage().find(h.plugin->mDataFolder + "/Morvane2 manual.pdf"), std::string::npos)
      << box->GetMessage();
}

namespace {
// A stand-in xdg-open first on PATH for the test's lifetime: it notes its process id, then runs
// the given shell lines with its output sent nowhere.
struct FakeXdgOpen {
  explicit FakeXdgOpen(const std::string& body) {
    dir = fs::temp_directory_path() / ("morvane2-fake-xdg-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    fs::create_directories(dir);
    {
      std::ofstream script(dir / "xdg-open");
      script << "#!/bin/sh\nexec >/dev/null 2>&1\necho $$ > '" << (dir / "pid").string() << "'\n" << body << "\n";
    }
    ::chmod((dir / "xdg-open").c_str(), 0755);
    const char* old = std::getenv("PATH");
    savedPath = old ? old : "";
    ::setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);
  }
  ~FakeXdgOpen() {
    ::setenv("PATH", savedPath.c_str(), 1);
    // The stand-in this test started, by its own process id.
    std::ifstream in(dir / "pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    for (int i = 0; i < 50; ++i) {
      iplug::ReapDesktopHandlers();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string savedPath;
  static inline int count = 0;
};
} // namespace

// xdg-open on a desktop it does not know runs the browser in the foreground: here a stand-in
// that takes 10 s. The menu choice returns at once; the editor goes on.
TEST(InfoMenu, ASlowDesktopHandlerNeverHoldsTheUIThread) {
  EditorHarness h;
  AttachInfoMenu(h, EditorConfig(*h.plugin));
  FakeXdgOpen fake("sleep 10");
  h.Click(kButtonX, kButtonY);
  const auto t0 = std::chrono::steady_clock::now();
  h.Choose(5); // "Changelog ..."
  h.ui->OnIdle();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the choice returned at once";
  // The stand-in really runs meanwhile.
  bool started = false;
  for (int i = 0; i < 500 && !started; ++i) {
    started = fs::exists(fake.dir / "pid");
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started);
  h.ui->OnIdle();
  EXPECT_FALSE(h.ui->IsMessageBoxOpen()) << "still running is no failure";
}

// A handler that fails (no program for the address, a missing file) is said in the message box
// at a later idle tick; one that cannot start at all is said at once.
TEST(InfoMenu, ADesktopHandlerFailureIsSaidInTheMessageBox) {
  struct Case {
    const char* body;
    const char* says;
  } cases[] = {
      {"exit 3", "no program was found"},
      {"exit 4", "failed"},
      {"exit 2", "does not exist"},
      {"kill -9 $$", "failed"},
  };
  for (const Case& c : cases) {
    EditorHarness h;
    AttachInfoMenu(h, EditorConfig(*h.plugin));
    FakeXdgOpen fake(c.body);
    h.Click(kButtonX, kButtonY);
    h.Choose(5); // "Changelog ..."
    for (int i = 0; i < 500 && !h.ui->IsMessageBoxOpen(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      h.ui->OnIdle();
    }
    ASSERT_TRUE(h.ui->IsMessageBoxOpen()) << c.body;
    EXPECT_NE(h.ui->LastMessage().find(kChangeLogAddress), std::string::npos) << h.ui->LastMessage();
    EXPECT_NE(h.ui->LastMessage().find(c.says), std::string::npos) << h.ui->LastMessage();
  }
  {
    // No xdg-open on PATH at all.
    EditorHarness h;
    AttachInfoMenu(h, EditorConfig(*h.plugin));
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent-morvane2", 1);
    h.Click(kButtonX, kButtonY);
    h.Choose(5);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(h.ui->IsMessageBoxOpen());
    EXPECT_NE(h.ui->LastMessage().find("could not be started"), std::string::npos) << h.ui->LastMessage();
  }
  {
    // A handler that succeeds says nothing.
    EditorHarness h;
    AttachInfoMenu(h, EditorConfig(*h.plugin));
    FakeXdgOpen fake("exit 0");
    h.Click(kButtonX, kButtonY);
    h.Choose(5);
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      h.ui->OnIdle();
    }
    EXPECT_FALSE(h.ui->IsMessageBoxOpen()) << h.ui->LastMessage();
  }
}
