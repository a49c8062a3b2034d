// The plug-in's own editor in a real window under an X server of the test's own (Xvfb): X input
// sent through XTest opens the preset menu and the plugin menu, the screenshots show the open
// menus where they lie, and choosing an entry acts (the tooltip toggle, a factory preset).
#include "../plugin/data_folder.h"
#include "graphics/graphics_support.h"
#include "graphics/x_input.h"
#include "host/plugin_host.h"
#include "platform/graphics/igraphics_linux.h"
#include "platform/graphics/igraphics_widgets.h"
#include "plugin/param_index.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace iplug::igraphics;

namespace {

class MenusWindowTest : public graphics_test::WithXServer<testing::Test> {
protected:

  void SetUp() override {
    ASSERT_TRUE(sServer->Running()) << "Xvfb did not start";
    // Before the window connects, so that it knows these keys.
    ASSERT_TRUE(graphics_test::XInput::MapKeysyms({XK_adiaeresis})) << "no spare keycode for \"ä\"";
    host->Prepare(48000.0, 256);
    IGraphics* ui = plugin.OpenEditorFromFunctions([](IGraphics& graphics) {
      auto* window = dynamic_cast<IGraphicsLinux*>(&graphics);
      return window && window->OpenWindow(0, "Morvane2 menus");
    });
    g = dynamic_cast<IGraphicsLinux*>(ui);
    ASSERT_NE(g, nullptr) << "the editor's window did not open";
    ASSERT_EQ(g->GetDrawScale(), 1.0) << "layout points are pixels below";
    ASSERT_TRUE(input.Attach(*g)) << "no XTest input, or the first frame was not drawn";
  }

  void TearDown() override { plugin.CloseEditor(); }

  bool PumpUntil(const std::function<bool()>& done) { return input.PumpUntil(done); }
  void Settle() { input.Settle(); }
  void Click(float x, float y) { input.Click(x, y); }

  struct Picture {
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
  };
  Picture Shot() {
    Picture p;
    EXPECT_TRUE(g->ReadPixels(p.rgba, p.w, p.h));
    return p;
  }
  // The share of pixels in a rectangle that differ clearly between two pictures.
  static double Differing(const Picture& a, const Picture& b, const IRECT& r) {
    int n = 0, differ = 0;
    for (int y = static_cast<int>(r.T); y < static_cast<int>(r.B) && y < a.h; ++y)
      for (int x = static_cast<int>(r.L); x < static_cast<int>(r.R) && x < a.w; ++x) {
        ++n;
        const unsigned char* p = &a.rgba[(static_cast<size_t>(y) * static_cast<size_t>(a.w) + static_cast<size_t>(x)) * 4];
        const unsigned char* q = &b.rgba[(static_cast<size_t>(y) * static_cast<size_t>(b.w) + static_cast<size_t>(x)) * 4];
        if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24) ++differ;
      }
    return n ? static_cast<double>(differ) / n : 0.0;
  }

  // The largest difference of any channel within a rectangle of one picture.
  static int Spread(const Picture& a, const IRECT& r) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int y = static_cast<int>(r.T); y < static_cast<int>(r.B); ++y)
      for (int x = static_cast<int>(r.L); x < static_cast<int>(r.R); ++x)
        for (int c = 0; c < 3; ++c) {
          const int v = a.rgba[(static_cast<size_t>(y) * static_cast<size_t>(a.w) + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)];
          lo[c] = std::min(lo[c], v);
          hi[c] = std::max(hi[c], v);
        }
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  }

  const IPopupMenuControl::Column& Column(size_t i) const { return g->GetPopupMenuControl()->Columns().at(i); }
  static IRECT Item(const IPopupMenuControl::Column& c, size_t i) { return c.itemRects.at(i); }

  // The screenshot of the open menu in the test's folder, and where a person can look at it
  // when MORVANE2_SCREENSHOT_DIR names a folder.
  void Save(const std::string& name) {
    const std::string path = testing::TempDir() + name;
    EXPECT_TRUE(g->WritePNG(path)) << path;
    if (const char* dir = std::getenv("MORVANE2_SCREENSHOT_DIR")) {
      EXPECT_TRUE(g->WritePNG(std::string(dir) + "/" + name));
    }
  }

  std::string CurrentName() const { return plugin.GetPresetName(plugin.GetCurrentPresetIdx()); }
  std::string EntryText() const { return g->GetTextEntryControl()->GetEditText(); }
  // The current preset takes the name, and the bar shows it.
  void NameCurrentPreset(const std::string& name) {
    plugin.ModifyCurrentPreset(name.c_str());
    ASSERT_EQ(CurrentName(), name);
    g->SetAllControlsDirty();
    Settle();
  }

  // Types text on the keyboard: letters (Shift for capitals), digits, blanks and "ä".
  void Type(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      bool shift = false;
      KeySym key = NoSymbol;
      if (text.compare(i, 2, "ä") == 0) {
        key = XK_adiaeresis;
        ++i;
      } else {
        shift = std::isupper(static_cast<unsigned char>(c)) != 0;
        const char lower[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(c))), 0};
        key = c == ' ' ? XK_space : XStringToKeysym(lower);
      }
      if (shift) input.Key(XK_Shift_L, true);
      input.Key(key, true);
      input.Key(key, false);
      if (shift) input.Key(XK_Shift_L, false);
      Settle();
    }
  }
  void Press(KeySym key) {
    input.Key(key, true);
    input.Key(key, false);
    Settle();
  }
  // Opens the preset menu and chooses "Save preset ...": the name field opens.
  void OpenSavePrompt() {
    Click(300.f, 69.f);
    ASSERT_TRUE(PumpUntil([&] { return g->IsPopupMenuOpen(); }));
    const IRECT save = Item(Column(0), 5);
    Click(save.MW(), save.MH());
    ASSERT_TRUE(PumpUntil([&] { return g->IsTextEntryOpen(); }));
  }
  // Opens the name field, empties it and types the name.
  void SaveAs(const std::string& name) {
    OpenSavePrompt();
    input.Key(XK_Control_L, true);
    Press(XK_a);
    input.Key(XK_Control_L, false);
    Press(XK_BackSpace);
    Type(name);
  }

  testing_support::DataFolder folder;
  std::unique_ptr<host::PluginHost> host = std::make_unique<host::PluginHost>();
  Morvane2& plugin = host->Plugin();
  IGraphicsLinux* g = nullptr;
  graphics_test::XInput input;
};


} // namespace

TEST_F(MenusWindowTest, PluginMenuShowsInTheScreenshotAndItsTooltipEntryToggles) {
  const Picture closed = Shot();
  const double tooltips = plugin.GetParam(ktoggle_tooltips)->Value();
  Click(213.f, 70.f); // the plugin menu button at (200, 57), 26 x 26
  ASSERT_TRUE(PumpUntil([&] { return g->IsPopupMenuOpen(); }));
  Settle();
  const Picture open = Shot();
  const IRECT menu = Column(0).rect;
  EXPECT_GT(menu.W(), 100.f);
  EXPECT_GT(Differing(closed, open, menu), 0.3) << "the open menu shows in the screenshot";
  Save("plugin_menu.png");
  // Right of "About ..." the item is empty, over the detector's heading: one flat colour, with
  // nothing of the controls under the menu showing through.
  const IRECT about = Item(Column(0), 2);
  EXPECT_LE(Spread(open, IRECT(about.L + 90.f, about.T + 2.f, about.R - 2.f, about.B - 2.f)), 3);
  // Item 10 is the tooltip toggle.
  const IRECT item = Item(Column(0), 10);
  Click(item.MW(), item.MH());
  ASSERT_TRUE(PumpUntil([&] { return plugin.GetParam(ktoggle_tooltips)->Value() != tooltips; }));
  EXPECT_EQ(plugin.GetParam(ktoggle_tooltips)->Value(), 1.0 - tooltips);
  EXPECT_FALSE(g->IsPopupMenuOpen());
  EXPECT_LT(Differing(closed, Shot(), menu), 0.05) << "the menu is gone from the picture";
}

TEST_F(MenusWindowTest, PresetMenuAndFactorySubmenuShowAndAFactoryPresetLoads) {
  ASSERT_GE(plugin.Presets().mFactoryPresets.size(), 3u);
  const Picture closed = Shot();
  Click(300.f, 69.f); // the preset name area (230, 58, 389, 80)
  ASSERT_TRUE(PumpUntil([&] { return g->IsPopupMenuOpen(); }));
  Settle();
  const Picture open = Shot();
  EXPECT_GT(Differing(closed, open, Column(0).rect), 0.3) << "the open menu shows in the screenshot";
  Save("preset_menu.png");
  // The last item opens the factory submenu.
  const size_t last = Column(0).itemRects.size() - 1;
  const IRECT factory = Item(Column(0), last);
  Click(factory.MW(), factory.MH());
  ASSERT_TRUE(PumpUntil([&] { return g->GetPopupMenuControl()->Columns().size() == 2; }));
  Settle();
  EXPECT_GT(Differing(closed, Shot(), Column(1).rect), 0.3) << "the submenu shows in the screenshot";
  Save("preset_menu_factory.png");
  const std::string wanted = plugin.Presets().mFactoryPresets[2]->mName;
  const IRECT item = Item(Column(1), 2);
  Click(item.MW(), item.MH());
  ASSERT_TRUE(PumpUntil([&] { return CurrentName() == wanted; })) << CurrentName();
  EXPECT_FALSE(g->IsPopupMenuOpen());
}

TEST_F(MenusWindowTest, AboutBoxShowsInTheScreenshotAndAClickClosesIt) {
  const Picture closed = Shot();
  Click(213.f, 70.f);
  ASSERT_TRUE(PumpUntil([&] { return g->IsPopupMenuOpen(); }));
  const IRECT about = Item(Column(0), 2); // "About ..."
  Click(about.MW(), about.MH());
  // The box is shown by the plug-in's idle tick.
  ASSERT_TRUE(PumpUntil([&] {
    host->PumpIdle(20.0);
    return g->IsMessageBoxOpen();
  }));
  Settle();
  const Picture open = Shot();
  // The whole editor is dimmed under the box, and the box's middle differs too.
  EXPECT_GT(Differing(closed, open, IRECT(282.f, 181.f, 382.f, 281.f)), 0.3);
  EXPECT_GT(Differing(closed, open, IRECT(0.f, 0.f, 100.f, 40.f)), 0.3);
  Save("about_box.png");
  Click(332.f, 231.f);
  ASSERT_TRUE(PumpUntil([&] { return !g->IsMessageBoxOpen(); }));
}

TEST_F(MenusWindowTest, SavePresetTakesATypedNameAndAsksBeforeReplacing) {
  namespace fs = std::filesystem;
  const Picture closed = Shot();
  SaveAs("Bus Glue 2");
  ASSERT_TRUE(PumpUntil([&] { return g->GetTextEntryControl()->GetEditText() == "Bus Glue 2"; }))
      << g->GetTextEntryControl()->GetEditText();
  Settle();
  EXPECT_GT(Differing(closed, Shot(), IRECT(232.f, 60.f, 387.f, 78.f)), 0.2) << "the prompt shows over the name";
  Save("save_preset_prompt.png");
  Press(XK_Return);
  const fs::path path = fs::path(plugin.mDataFolder) / "Bus Glue 2.hws";
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(path); }));
  EXPECT_EQ(CurrentName(), "Bus Glue 2");

  // The same name again: a question, and nothing written until Yes.
  const auto written = fs::last_write_time(path);
  plugin.GetParam(kThreshold_db)->Set(-27.0);
  SaveAs("Bus Glue 2");
  Press(XK_Return);
  ASSERT_TRUE(PumpUntil([&] { return g->IsMessageBoxOpen(); }));
  Settle();
  Save("save_preset_replace_question.png");
  EXPECT_EQ(fs::last_write_time(path), written);
  const IRECT yes = g->GetMessageBoxControl()->YesRect();
  Click(yes.MW(), yes.MH());
  ASSERT_TRUE(PumpUntil([&] { return !g->IsMessageBoxOpen(); }));
  EXPECT_NE(fs::last_write_time(path), written);
}

TEST_F(MenusWindowTest, AMissingManualIsSaidInTheEditor) {
  const Picture closed = Shot();
  Click(213.f, 70.f);
  ASSERT_TRUE(PumpUntil([&] { return g->IsPopupMenuOpen(); }));
  const IRECT manual = Item(Column(0), 4); // "Open manual ..."
  Click(manual.MW(), manual.MH());
  ASSERT_TRUE(PumpUntil([&] { return g->IsMessageBoxOpen(); }));
  Settle();
  EXPECT_GT(Differing(closed, Shot(), IRECT(282.f, 211.f, 382.f, 251.f)), 0.3) << "the box shows";
  EXPECT_EQ(g->GetMessageBoxControl()->GetTitle(), "Open manual");
  Save("missing_manual.png");
  Click(332.f, 231.f);
  ASSERT_TRUE(PumpUntil([&] { return !g->IsMessageBoxOpen(); }));
}

namespace {
// The X windows whose name is `name`, anywhere under the root.
int CountWindowsNamed(Display* d, Window w, const char* name) {
  int n = 0;
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    n += std::string(title) == name ? 1 : 0;
    XFree(title);
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) n += CountWindowsNamed(d, children[i], name);
    if (children) XFree(children);
  }
  return n;
}
} // namespace

// The real X11 file dialog opens without a loop of its own: the menu choice returns while the
// dialog is up, the editor keeps taking input, and the dialog goes with the editor.
TEST_F(MenusWindowTest, TheFileDialogRunsBesideTheEditor) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Click(300.f, 69.f);
  ASSERT_TRUE(PumpUntil([&] { return g->IsPopupMenuOpen(); }));
  const IRECT load = Item(Column(0), 2); // "Load preset ..."
  const auto t0 = std::chrono::steady_clock::now();
  Click(load.MW(), load.MH()); // returns once the editor has taken the click
  ASSERT_TRUE(PumpUntil([&] { return g->IsFileDialogOpen(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_TRUE(PumpUntil([&] { return CountWindowsNamed(d, DefaultRootWindow(d), "Open preset") == 1; }))
      << "the dialog's window is up";
  // The editor still answers: the next button applies factory preset 1.
  const std::string wanted = plugin.Presets().mFactoryPresets[1]->mName;
  Click(433.f, 70.f);
  ASSERT_TRUE(PumpUntil([&] { return CurrentName() == wanted; })) << CurrentName();
  EXPECT_TRUE(g->IsFileDialogOpen());
  plugin.CloseEditor();
  XSync(d, False);
  EXPECT_EQ(CountWindowsNamed(d, DefaultRootWindow(d), "Open preset"), 0) << "closed with the editor";
  XCloseDisplay(d);
}

// --- names in UTF-8, long names ---

TEST_F(MenusWindowTest, APresetNameWithAnUmlautIsSavedListedAndShownAsTyped) {
  namespace fs = std::filesystem;
  SaveAs("Bässe");
  ASSERT_TRUE(PumpUntil([&] { return EntryText() == "Bässe"; })) << EntryText();
  Settle();
  Save("utf8_name_prompt.png");
  Press(XK_Return);
  const fs::path path = fs::path(plugin.mDataFolder) / "Bässe.hws";
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(path); })) << "saved under the name as typed";
  EXPECT_EQ(CurrentName(), "Bässe");
  Settle();
  const Picture accented = Shot();
  Save("utf8_name_bar.png");
  // The bar draws the umlaut's dots: the same name without them looks different.
  NameCurrentPreset("Basse");
  EXPECT_GT(Differing(accented, Shot(), IRECT(230.f, 58.f, 389.f, 80.f)), 0.0);
  NameCurrentPreset("Init");

  // The user list read from the data folder has it, and choosing it applies it.
  Click(300.f, 69.f);
  ASSERT_TRUE(PumpUntil([&] { return g->IsPopupMenuOpen(); }));
  const IRECT user = Item(Column(0), Column(0).itemRects.size() - 1);
  Click(user.MW(), user.MH());
  ASSERT_TRUE(PumpUntil([&] { return g->GetPopupMenuControl()->Columns().size() == 2; }));
  ASSERT_EQ(Column(1).menu->NItems(), 1);
  EXPECT_EQ(Column(1).menu->GetItem(0)->GetText(), "Bässe");
  const IRECT item = Item(Column(1), 0);
  input.MoveTo(static_cast<int>(item.MW()), static_cast<int>(item.MH()));
  Settle();
  Save("utf8_name_user_menu.png");
  Click(item.MW(), item.MH());
  ASSERT_TRUE(PumpUntil([&] { return CurrentName() == "Bässe"; })) << CurrentName();
}

TEST_F(MenusWindowTest, EditingKeysTakeWholeCharactersOfANameWithAnUmlaut) {
  SaveAs("Bässe");
  ASSERT_TRUE(PumpUntil([&] { return EntryText() == "Bässe"; })) << EntryText();
  for (const std::string left : {"Bäss", "Bäs", "Bä", "B"}) {
    Press(XK_BackSpace);
    ASSERT_TRUE(PumpUntil([&] { return EntryText() == left; })) << EntryText() << " instead of " << left;
  }
  Type("äx");
  ASSERT_TRUE(PumpUntil([&] { return EntryText() == "Bäx"; })) << EntryText();
  // The cursor steps over the "ä" in one go; Delete takes it whole.
  Press(XK_Home);
  Press(XK_Right);
  Press(XK_Delete);
  ASSERT_TRUE(PumpUntil([&] { return EntryText() == "Bx"; })) << EntryText();
  // A selection of one character holds the whole "ä".
  Type("ä");
  Press(XK_Left);
  input.Key(XK_Shift_L, true);
  Press(XK_Right);
  input.Key(XK_Shift_L, false);
  Type("y");
  ASSERT_TRUE(PumpUntil([&] { return EntryText() == "Byx"; })) << EntryText();
  Press(XK_Escape);
}

TEST_F(MenusWindowTest, ANameTypedPastTheLimitIsRefusedWhereTheUserSeesIt) {
  namespace fs = std::filesystem;
  const Picture closed = Shot();
  SaveAs("");
  // 300 bytes: "äx" (three bytes) a hundred times. The name may take 251 bytes, so that
  // "NAME.hws" is one file name (255 bytes): 83 pairs and one more "ä".
  std::vector<KeySym> keys;
  for (int i = 0; i < 100; ++i) keys.insert(keys.end(), {XK_adiaeresis, XK_x});
  input.Keys(keys);
  std::string taken;
  for (int i = 0; i < 83; ++i) taken += "äx";
  taken += "ä";
  ASSERT_EQ(taken.size(), 251u);
  ASSERT_TRUE(input.PumpUntil([&] { return EntryText() == taken; }, 3000)) << EntryText().size() << " bytes";
  Settle();
  const Picture refused = Shot();
  Save("name_too_long.png");
  // Said under the field, and the field's frame turns red.
  const IRECT note(232.f, 83.f, 380.f, 95.f);
  EXPECT_GT(Differing(closed, refused, note), 0.3) << "a note under the field";
  const unsigned char* frame = &refused.rgba[(69u * static_cast<unsigned>(refused.w) + 230u) * 4u];
  EXPECT_GT(frame[0], 150);
  EXPECT_LT(frame[1], 90);
  // Once the text is shorter the mark goes, and the name saves.
  Press(XK_BackSpace);
  ASSERT_TRUE(PumpUntil([&] { return EntryText().size() == 249u; })) << EntryText().size();
  ASSERT_TRUE(PumpUntil([&] { return Differing(closed, Shot(), note) < 0.02; })) << "the note is gone";
  Press(XK_Return);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(fs::path(plugin.mDataFolder) / (taken.substr(0, 249) + ".hws")); }));
}

TEST_F(MenusWindowTest, ALongPresetNameStaysInsideTheNameField) {
  const std::string name = "Drum bus parallel crush with slow release for big room toms, "
                           "überhang and a little air on top of the kit (take 12)";
  NameCurrentPreset(name);
  const Picture closed = Shot();
  OpenSavePrompt();
  ASSERT_EQ(EntryText(), name) << "filled with the whole name";
  Settle();
  const Picture open = Shot();
  Save("long_name_prompt.png");
  const IRECT field(232.f, 60.f, 387.f, 78.f), buttons(390.f, 55.f, 450.f, 86.f), left(150.f, 55.f, 229.f, 86.f);
  EXPECT_GT(Differing(closed, open, field), 0.2) << "the field shows";
  EXPECT_LT(Differing(closed, open, buttons), 0.01) << "nothing of the name over the buttons";
  EXPECT_LT(Differing(closed, open, left), 0.01) << "nor left of the field";
  // The cursor was at the end; at the start the text has scrolled, still within the field.
  Press(XK_Home);
  Settle();
  const Picture home = Shot();
  EXPECT_GT(Differing(open, home, field), 0.05) << "the start of the name comes into view";
  EXPECT_LT(Differing(closed, home, buttons), 0.01);
  EXPECT_LT(Differing(closed, home, left), 0.01);
  Press(XK_Escape);
}

TEST_F(MenusWindowTest, TheMessageThatRefusesALongNameWrapsInsideTheWindow) {
  // 255 bytes: as long as a preset name can be, and too long for a file name with ".hws".
  std::string name;
  for (int i = 0; name.size() < 240; ++i) name += i % 3 == 2 ? "Überhangbässe " : "Bässe ";
  while (name.size() < 255) name += "x";
  ASSERT_EQ(name.size(), 255u);
  NameCurrentPreset(name);
  OpenSavePrompt();
  ASSERT_EQ(EntryText(), name);
  Press(XK_Return);
  ASSERT_TRUE(PumpUntil([&] { return g->IsMessageBoxOpen(); }));
  EXPECT_NE(g->GetMessageBoxControl()->GetMessage().find(name), std::string::npos) << "the whole name is said";
  Settle();
  const Picture shot = Shot();
  Save("long_name_message.png");
  const IRECT box = g->GetMessageBoxControl()->GetRECT();
  EXPECT_GE(box.L, 0.f);
  EXPECT_GE(box.T, 0.f);
  EXPECT_LE(box.R, 664.f);
  EXPECT_LE(box.B, 462.f);
  // Along the box's right edge, inside its margin, no text: every line ends within the box.
  EXPECT_LE(Spread(shot, IRECT(box.R - 14.f, box.T + 28.f, box.R - 3.f, box.B - 28.f)), 8);
  // The message stands on several lines (rows of bright text pixels, counted as runs).
  int lines = 0;
  bool inLine = false;
  for (int y = static_cast<int>(box.T + 28.f); y < static_cast<int>(box.B - 26.f); ++y) {
    bool text = false;
    for (int x = static_cast<int>(box.L + 16.f); x < static_cast<int>(box.R - 16.f) && !text; ++x)
      text = shot.rgba[(static_cast<size_t>(y) * static_cast<size_t>(shot.w) + static_cast<size_t>(x)) * 4] > 150;
    if (text && !inLine) ++lines;
    inLine = text;
  }
  EXPECT_GE(lines, 4) << "the name wraps onto lines of its own";
  Click(box.MW(), box.MH());
  ASSERT_TRUE(PumpUntil([&] { return !g->IsMessageBoxOpen(); }));
}
