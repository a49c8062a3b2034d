// The preset bar: name shortening, the menu's items for full and empty lists, the buttons,
// every menu entry through the popup menu and scripted file dialogs, and drawing.
#include "editor/preset_menu.h"
#include "editor_support.h"
#include "platform/core/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace editor_test;
namespace fs = std::filesystem;

namespace {

// The name's click area passed to the bar spans x 230 to 389 and y 58 to 80, so (300, 70) lies
// inside it; the previous and next buttons are drawn at 393..419 and 420..446 (see the drawing
// test), so x 400 and 430 hit one button each.
constexpr float kNameX = 300.f, kNameY = 70.f;   // inside the click area
constexpr float kPrevX = 400.f, kPrevY = 70.f;
constexpr float kNextX = 430.f, kNextY = 70.f;

// Menu indices count separators: 0 title, 1 "-", 2 "Load preset ...", 3 "Reset to default", 4 "-",
// 5 "Save preset ...", 6 "Save as default", 7 "-", 8 "Factory >".
constexpr int kSaveItem = 5; // "Save preset ..."

// The bar uses a name area of 230..446 by 57..83 and two-frame button bitmaps at x 393 and 420. It
// saves files with the extension "hws" and shortens names with a limit of 18. loadFromFiles
// chooses whether user presets are applied from stored records or from their files.
IBPresetMenuHM* AttachPresetBar(EditorHarness& h, bool loadFromFiles = false) {
  const IText style(16.f, IColor(255, 159, 160, 161), "Verdana Bold");
  auto bar = std::make_unique<IBPresetMenuHM>(
      h.plugin.get(), IRECT(230, 57, 446, 83), IRECT(230, 58, 389, 80), IRECT(230, 58, 389, 80), style, 393, 57,
      h.ui->LoadBitmap("button_previous.png", 2), 420, 57, h.ui->LoadBitmap("button_next.png", 2),
      kaction_load_preset, kaction_save_preset, kaction_save_default_preset, kaction_scan_user_presets, -1, -1,
      &h.plugin->Presets(), h.plugin->mDataFolder, "hws", 18, true, loadFromFiles);
  // Taken before the move, because the unique_ptr is empty afterwards; the editor owns the bar
  // from here on and the raw pointer is valid only while it keeps it.
  IBPresetMenuHM* raw = bar.get();
  h.ui->AttachControl(std::move(bar), 3);
  return raw;
}

std::string CurrentName(const Morvane2& p) { return p.GetPresetName(p.GetCurrentPresetIdx()); }
// Indexes the factory list unchecked; callers stay below its size, which the button test asserts
// is greater than 6.
std::string FactoryName(const Morvane2& p, size_t i) { return p.Presets().mFactoryPresets[i]->mName; }

} // namespace

// Worked case: "Drums: Bus Parallel" has 19 characters, so it becomes the first 7 ("Drums: "), "
// ... " and the last 6 ("rallel"), 7 + 5 + 6 = 18. An 18-character name is still shortened; only
// 17 or fewer pass unchanged.
TEST(PresetMenu, NamesAreShortenedToEighteenCharactersByWholeCharacters) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"Drums: Bus Parallel", "Drums:  ... rallel"},
      {"Seventeen chars!!", "Seventeen chars!!"},
      {"Eighteen chars!!!!", "Eightee ... rs!!!!"},
      {"", ""},
      // Two-byte characters at both cuts: a byte count would split them.
      {"ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ", "ÄÄÄÄÄÄÄ ... ÄÄÄÄÄÄ"},
      {"Gesangsspur für Übertragung", "Gesangs ... ragung"},
      {"Kompressor €€€€€€€ Ende", "Kompres ... € Ende"},
  };
  for (const Case& c : cases) {
    const std::string shown = ShortenWithEllipsis(c.name, 18);
    // The counts are in characters, not bytes, so every result must also remain valid UTF-8 at
    // both cuts.
    EXPECT_TRUE(iplug::IsValidUtf8(shown)) << c.name;
    EXPECT_EQ(shown, c.shown) << c.name;
  }
  EXPECT_EQ(ShortenWithEllipsis("Drums: Bus Parallel", 6), "Drums: Bus Parallel") << "limits of 6 or less keep the text";
}

TEST(PresetMenu, MenuListsTheEntriesAndTheFactoryAndUserSubmenus) {
  EditorHarness h;
  IBPresetMenuHM* bar = AttachPresetBar(h);
  h.ui->SetAllControlsDirty();

  // No user preset files yet: no "User" submenu.
  h.Click(kNameX, kNameY);
  ASSERT_TRUE(h.MenuOpen());
  EXPECT_EQ(Describe(bar->Menu()),
            (std::vector<std::string>{">> Preset menu <<", "-", "Load preset ...", "Reset to default", "-",
                                      "Save preset ...", "Save as default", "-", "Factory >"}));
  // Item 8 is "Factory >"; its submenu lists the factory presets one for one, in list order.
  const IPopupMenu* factory = bar->Menu().GetItem(8)->GetSubmenu();
  ASSERT_EQ(factory->NItems(), static_cast<int>(h.plugin->Presets().mFactoryPresets.size()));
  for (int i = 0; i < factory->NItems(); ++i) EXPECT_EQ(factory->GetItemText(i), FactoryName(*h.plugin, static_cast<size_t>(i)));
  h.Dismiss();

  // A preset file in the data folder: the click on the name rescans before the menu is built.
  h.Click(kNameX, kNameY);
  // Saving writes "Mine.hws" into the data folder, and the next click on the name rescans before
  // the menu is built, so "Mine" appears without any other step.
  h.Choose(kSaveItem);
  h.TypeAndEnter("Mine");
  h.Click(kNameX, kNameY);
  EXPECT_EQ(Describe(bar->Menu()).back(), "User >");
  // With both lists filled, a separator at 9 comes before "User >" at 10; the other tests rely on
  // index 10 for user presets.
  EXPECT_EQ(Describe(bar->Menu())[9], "-");
  EXPECT_STREQ(bar->Menu().GetItem(10)->GetSubmenu()->GetItemText(0), "Mine");
  h.Dismiss();

  // An empty factory list leaves out its separator and submenu.
  h.plugin->Presets().mFactoryPresets.clear();
  h.Click(kNameX, kNameY);
  EXPECT_EQ(Describe(bar->Menu()),
            (std::vector<std::string>{">> Preset menu <<", "-", "Load preset ...", "Reset to default", "-",
                                      "Save preset ...", "Save as default", "-", "User >"}));
  // The title item can be chosen and does nothing.
  const std::string before = CurrentName(*h.plugin);
  // Choosing the title closes the menu without loading anything, so the current name stays as it
  // was.
  h.Choose(0);
  EXPECT_FALSE(h.MenuOpen());
  EXPECT_EQ(CurrentName(*h.plugin), before);
}

TEST(PresetMenu, ButtonsStepThroughTheFactoryListWithoutWrapping) {
  EditorHarness h;
  IBPresetMenuHM* bar = AttachPresetBar(h);
  const size_t n = h.plugin->Presets().mFactoryPresets.size();
  ASSERT_GT(n, 6u);

  // A new bar starts at factory position 0, so previous has nothing to step back to.
  h.Click(kPrevX, kPrevY);
  EXPECT_EQ(bar->FactoryPosition(), 0) << "previous at the first does nothing";
  h.Click(kNextX, kNextY);
  EXPECT_EQ(bar->FactoryPosition(), 1);
  EXPECT_EQ(CurrentName(*h.plugin), FactoryName(*h.plugin, 1));

  // Factory preset 5 from the menu, then next: factory preset 6.
  h.Click(kNameX, kNameY);
  // Submenu column 1, item 5, of menu item 8 applies factory preset 5 and moves the bar's position
  // there, so next continues from 5.
  h.Choose(8, 5);
  EXPECT_EQ(CurrentName(*h.plugin), FactoryName(*h.plugin, 5));
  h.Click(kNextX, kNextY);
  EXPECT_EQ(CurrentName(*h.plugin), FactoryName(*h.plugin, 6));

  // A double click on next steps twice.
  h.DoubleClick(kNextX, kNextY);
  EXPECT_EQ(bar->FactoryPosition(), 8);
  EXPECT_EQ(CurrentName(*h.plugin), FactoryName(*h.plugin, 8));

  // Next at the last: nothing applied, the position stays.
  for (size_t i = 0; i < n + 2; ++i) h.Click(kNextX, kNextY);
  EXPECT_EQ(bar->FactoryPosition(), static_cast<int>(n) - 1);
  // A value changed by hand survives next at the end, which shows that no preset is applied again.
  h.plugin->ParamAt(kThreshold_db)->Set(-33.0);
  h.Click(kNextX, kNextY);
  EXPECT_EQ(h.plugin->ParamAt(kThreshold_db)->Value(), -33.0);
}

TEST(PresetMenu, AnEmptyFactoryListKeepsThePositionValidAndTheButtonsHarmless) {
  EditorHarness h;
  IBPresetMenuHM* bar = AttachPresetBar(h);
  h.plugin->Presets().mFactoryPresets.clear();
  h.plugin->ParamAt(kThreshold_db)->Set(-7.0);
  // Repeated rounds show that the position stays at 0 and the threshold stays at -7 however often
  // the buttons are clicked with no factory presets.
  for (int i = 0; i < 3; ++i) {
    h.Click(kNextX, kNextY);
    EXPECT_EQ(bar->FactoryPosition(), 0);
    h.Click(kPrevX, kPrevY);
    EXPECT_EQ(bar->FactoryPosition(), 0);
  }
  EXPECT_EQ(h.plugin->ParamAt(kThreshold_db)->Value(), -7.0);
}

TEST(PresetMenu, PresetsFromTheBarKeepTheEditorSettingsAndResetToDefaultDoesNot) {
  EditorHarness h;
  AttachPresetBar(h);
  // GUI scale and tooltips count as editor settings: a preset applied from the bar keeps them, and
  // the listed-only flag is cleared again afterwards.
  h.plugin->ParamAt(kgui_scale)->Set(2.0);
  h.plugin->ParamAt(ktoggle_tooltips)->Set(0.0);
  h.Click(kNextX, kNextY);
  EXPECT_EQ(h.plugin->ParamAt(kgui_scale)->Value(), 2.0);
  EXPECT_EQ(h.plugin->ParamAt(ktoggle_tooltips)->Value(), 0.0);
  EXPECT_FALSE(h.plugin->Presets().mRestoreListedOnly);

  h.Click(kNameX, kNameY);
  // Reset is the exception: it also returns both editor settings to their defaults of 1.0 and
  // names the state "Init".
  h.Choose(3); // "Reset to default"
  EXPECT_EQ(h.plugin->ParamAt(kgui_scale)->Value(), 1.0);
  EXPECT_EQ(h.plugin->ParamAt(ktoggle_tooltips)->Value(), 1.0);
  EXPECT_EQ(CurrentName(*h.plugin), "Init");
}

TEST(PresetMenu, APresetSavedFromTheEditorLoadsBackInAnotherInstance) {
  std::string path;
  {
    EditorHarness h;
    AttachPresetBar(h);
    path = h.plugin->mDataFolder + "/Vocal take.hws";
    h.plugin->ParamAt(kThreshold_db)->Set(-21.5);
    h.plugin->ParamAt(kRatio)->Set(7.0);
    h.Click(kNameX, kNameY);
    h.Choose(kSaveItem);
    h.TypeAndEnter("Vocal take");
    EXPECT_TRUE(h.dialog->calls.empty()) << "the name is typed in the editor, no file dialog";
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(CurrentName(*h.plugin), "Vocal take") << "the bar shows the saved preset";

    // Another instance (with a data folder of its own) opens that file through its menu.
    EditorHarness other;
    AttachPresetBar(other);
    other.dialog->answer = path;
    other.Click(kNameX, kNameY);
    other.Choose(2); // "Load preset ..."
    ASSERT_EQ(other.dialog->calls.size(), 1u);
    EXPECT_EQ(other.dialog->calls[0].action, EFileAction::Open);
    EXPECT_EQ(other.plugin->ParamAt(kThreshold_db)->Value(), -21.5);
    EXPECT_EQ(other.plugin->ParamAt(kRatio)->Value(), 7.0);
    EXPECT_DOUBLE_EQ(other.plugin->MirrorValue(kThreshold_db), -21.5) << "the restore reaches the signal path's mirrors";
    EXPECT_EQ(CurrentName(*other.plugin), "Vocal take");
  }
}

TEST(PresetMenu, ACancelledDialogChangesNothing) {
  EditorHarness h;
  IBPresetMenuHM* bar = AttachPresetBar(h);
  h.plugin->ParamAt(kThreshold_db)->Set(-12.0);
  // An empty answer makes the scripted file dialog behave as if cancelled.
  h.dialog->answer.clear(); // cancel

  h.Click(kNameX, kNameY);
  h.Choose(kSaveItem);
  ASSERT_TRUE(h.ui->IsTextEntryOpen());
  h.ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_ESCAPE)); // the name prompt cancelled
  EXPECT_FALSE(h.ui->IsTextEntryOpen());
  EXPECT_TRUE(bar->mFilePath.empty());
  h.Click(kNameX, kNameY);
  h.Choose(2); // "Load preset ..."
  EXPECT_TRUE(bar->mFilePath.empty());
  // Only the load asked the file dialog; the save prompt is a text entry, so it adds no call.
  EXPECT_EQ(h.dialog->calls.size(), 1u);
  EXPECT_EQ(h.dialog->calls[0].action, EFileAction::Open);
  EXPECT_EQ(h.plugin->ParamAt(kThreshold_db)->Value(), -12.0);
  size_t files = 0;
  // Counts only regular files, so neither cancelled path left a preset behind.
  for (const auto& e : fs::directory_iterator(h.plugin->mDataFolder)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0u) << "nothing was written";
}

TEST(PresetMenu, UserPresetsApplyListedOnlyFromRecordsOrFromFiles) {
  // The same steps run once with user presets applied from records and once from files.
  for (const bool fromFiles : {false, true}) {
    EditorHarness h;
    IBPresetMenuHM* bar = AttachPresetBar(h, fromFiles);
    h.plugin->ParamAt(kThreshold_db)->Set(-30.0);
    h.Click(kNameX, kNameY);
    h.Choose(kSaveItem);
    h.TypeAndEnter("Deep");
    h.plugin->ParamAt(kThreshold_db)->Set(0.0);
    h.plugin->ParamAt(kgui_scale)->Set(1.5);

    // Two next clicks move the factory position to 2; applying the user preset must put it back to
    // 0.
    h.Click(kNextX, kNextY);
    h.Click(kNextX, kNextY);
    h.Click(kNameX, kNameY);
    h.Choose(10, 0); // User > Deep
    EXPECT_EQ(h.plugin->ParamAt(kThreshold_db)->Value(), -30.0) << fromFiles;
    // A record keeps the editor's settings; a file goes through the preset-file loader.
    if (!fromFiles) {
      // Only the record path is checked for the kept GUI scale; on the file path the value depends
      // on the preset-file loader.
      EXPECT_EQ(h.plugin->ParamAt(kgui_scale)->Value(), 1.5);
    }
    EXPECT_FALSE(h.plugin->Presets().mRestoreListedOnly);
    EXPECT_EQ(bar->FactoryPosition(), 0);
    // After a user preset, next applies factory preset 1.
    h.Click(kNextX, kNextY);
    // From position 0 after the user preset, next gives factory preset 1, not 3.
    EXPECT_EQ(CurrentName(*h.plugin), FactoryName(*h.plugin, 1));
  }
}

TEST(PresetMenu, SaveAsDefaultWritesTheFormatsDefaultPreset) {
  EditorHarness h;
  AttachPresetBar(h);
  h.Click(kNameX, kNameY);
  h.Choose(6);
  // Item 6 writes default.hws into the format folder, not the user data folder.
  EXPECT_TRUE(fs::exists(fs::path(h.plugin->mFormatFolder) / "default.hws"));
}

TEST(PresetMenu, DrawsTheButtonsTheNameAndTheHoverStates) {
  EditorHarness h;
  IBPresetMenuHM* bar = AttachPresetBar(h);
  // Two next clicks leave the position at 2, so neither button sits at the end of the list.
  h.Click(kNextX, kNextY);
  h.Click(kNextX, kNextY);
  auto draw = [&] {
    h.ui->ClearRecords();
    h.ui->SetAllControlsDirty();
    h.ui->DrawDirty();
    return h.ui->RecordsOf(bar);
  };
  auto records = draw();
  // The records come in drawing order: previous button, next button, then the name text.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].bitmap, "button_previous.png");
  EXPECT_EQ(records[0].frame, 1);
  EXPECT_EQ(records[0].rect, IRECT(393, 57, 419, 83));
  EXPECT_EQ(records[1].bitmap, "button_next.png");
  EXPECT_EQ(records[1].rect, IRECT(420, 57, 446, 83));
  const std::string name = CurrentName(*h.plugin);
  EXPECT_EQ(records[2].text, ShortenWithEllipsis(name, 18));
  EXPECT_EQ(records[2].color, IColor(255, 159, 160, 161));
  EXPECT_EQ(records[2].rect, IRECT(230, 58, 389, 80));
  EXPECT_EQ(std::string(bar->GetTooltip()), "Preset menu: " + name);

  // timeMs grows with every event so each move carries a later time than the one before.
  h.ui->ProcessMouseMove(kNameX, kNameY, IMouseMod(), h.timeMs += 10);
  records = draw();
  // Over the name's click area the text turns white while the buttons keep frame 1.
  EXPECT_EQ(records[2].color, IColor(255, 255, 255, 255)) << "white over the click area";
  EXPECT_EQ(records[0].frame, 1);
  h.ui->ProcessMouseMove(kNextX, kNextY, IMouseMod(), h.timeMs += 10);
  records = draw();
  EXPECT_EQ(records[2].color, IColor(255, 159, 160, 161)) << "not over a button";
  EXPECT_EQ(records[0].frame, 1);
  EXPECT_EQ(records[1].frame, 2);
}

TEST(PresetSave, NamesAFileSystemWouldRefuseAreRefused) {
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"Vocal take", true},
      {"Drums: Bus Parallel (mine)", true},
      {"Gesangsspur für Übertragung", true},
      {".hidden", true},
      {std::string(251, 'x'), true}, // with ".hws": 255 bytes, the longest file name
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"line\nbreak", false},
      {"del\x7f", false},
      {"bad \xC3(", false},
      {std::string(252, 'x'), false},
  };
  testing_support::DataFolder folder;
  const fs::path root = fs::path(std::getenv("XDG_DATA_HOME"));
  for (const Case& c : cases) {
    // An empty result means the name is accepted; any other text is the reason it is refused.
    const std::string problem = PresetNameProblem(c.name, "hws");
    EXPECT_EQ(problem.empty(), c.accepted) << '"' << c.name << "\": " << problem;
    if (!c.accepted) continue;
    // What is accepted really is a file name here: it can be made.
    const fs::path path = root / (c.name + ".hws");
    { std::ofstream(path) << "x"; }
    EXPECT_TRUE(fs::is_regular_file(path)) << c.name;
  }
}

TEST(PresetSave, ATypedNameSavesIntoTheUserListAndTheBarShowsIt) {
  EditorHarness h;
  IBPresetMenuHM* bar = AttachPresetBar(h);
  h.plugin->ParamAt(kThreshold_db)->Set(-19.0);
  h.Click(kNameX, kNameY);
  h.Choose(kSaveItem);
  ASSERT_TRUE(h.ui->IsTextEntryOpen()) << "a name prompt over the preset name";
  // The prompt opens over the name's text area and starts out holding the current preset name.
  EXPECT_EQ(h.ui->GetTextEntryControl()->GetEditText(), CurrentName(*h.plugin)) << "filled with the current name";
  EXPECT_EQ(h.ui->GetTextEntryControl()->GetRECT(), IRECT(230, 58, 389, 80));
  h.TypeAndEnter("Bass DI");
  EXPECT_TRUE(fs::is_regular_file(fs::path(h.plugin->mDataFolder) / "Bass DI.hws"));
  EXPECT_EQ(CurrentName(*h.plugin), "Bass DI");
  h.ui->ClearRecords();
  h.ui->SetAllControlsDirty();
  h.ui->DrawDirty();
  EXPECT_EQ(h.ui->RecordsOf(bar).back().text, "Bass DI");
  // The next opening of the menu lists it under User, and choosing it applies it.
  h.plugin->ParamAt(kThreshold_db)->Set(0.0);
  h.Click(kNameX, kNameY);
  ASSERT_EQ(Describe(bar->Menu()).back(), "User >");
  EXPECT_STREQ(bar->Menu().GetItem(10)->GetSubmenu()->GetItemText(0), "Bass DI");
  // Threshold was set to 0 before choosing, so reading -19 shows that the saved preset was
  // applied.
  h.Choose(10, 0);
  EXPECT_EQ(h.plugin->ParamAt(kThreshold_db)->Value(), -19.0);
  // "Save as default" stays where it was, right under "Save preset ...".
  h.Click(kNameX, kNameY);
  // Index 6 is checked after a user list exists, so the User entries do not shift the fixed items.
  EXPECT_STREQ(bar->Menu().GetItemText(kSaveItem + 1), "Save as default");
  h.Dismiss();
}

TEST(PresetSave, AnUnusableNameIsSaidInTheMessageBoxAndNothingIsWritten) {
  for (const std::string name : {"", "..", "a/b"}) {
    // Each name gets a fresh harness, so every file count starts from an empty data folder.
    EditorHarness h;
    AttachPresetBar(h);
    const std::string before = CurrentName(*h.plugin);
    h.Click(kNameX, kNameY);
    h.Choose(kSaveItem);
    h.TypeAndEnter(name);
    EXPECT_TRUE(h.ui->IsMessageBoxOpen()) << name;
    EXPECT_NE(h.ui->LastMessage().find("cannot name a preset"), std::string::npos) << h.ui->LastMessage();
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(h.plugin->mDataFolder)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u) << name;
    EXPECT_EQ(CurrentName(*h.plugin), before);
  }
}

TEST(PresetSave, AnExistingPresetIsReplacedOnlyAfterYes) {
  EditorHarness h;
  AttachPresetBar(h);
  const fs::path path = fs::path(h.plugin->mDataFolder) / "Kick.hws";
  h.plugin->ParamAt(kThreshold_db)->Set(-10.0);
  h.Click(kNameX, kNameY);
  h.Choose(kSaveItem);
  h.TypeAndEnter("Kick");
  ASSERT_TRUE(fs::exists(path));
  // A name not yet in use is written at once; only an existing file raises the question.
  EXPECT_FALSE(h.ui->IsMessageBoxOpen()) << "a new name is saved without a question";
  auto fileText = [&] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string first = fileText();

  struct Answer {
    const char* how;
    bool replaced;
  } answers[] = {{"no", false}, {"escape", false}, {"outside", false}, {"yes", true}};
  // The threshold falls by 1 each round: -20, -21, -22, then -23 for the yes round.
  double threshold = -20.0;
  for (const Answer& a : answers) {
    h.plugin->ParamAt(kThreshold_db)->Set(threshold);
    h.Click(kNameX, kNameY);
    h.Choose(kSaveItem);
    h.TypeAndEnter("Kick");
    IMessageBoxControl* box = h.ui->GetMessageBoxControl();
    ASSERT_TRUE(box && box->IsOpen() && box->IsQuestion()) << a.how;
    EXPECT_NE(box->GetMessage().find("\"Kick\" exists"), std::string::npos);
    // The file is still the first save while the question is open, so writing waits for the
    // answer.
    EXPECT_EQ(fileText(), first) << "nothing written before the answer";
    const std::string how = a.how;
    if (how == "no") h.Click(box->NoRect().MW(), box->NoRect().MH());
    else if (how == "yes") h.Click(box->YesRect().MW(), box->YesRect().MH());
    else if (how == "escape") h.ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_ESCAPE));
    else h.Click(2.f, 2.f);
    EXPECT_FALSE(h.ui->IsMessageBoxOpen()) << a.how;
    EXPECT_EQ(fileText() != first, a.replaced) << a.how;
    threshold -= 1.0;
  }
  // Only the yes round wrote a file, so the threshold it holds is that round's -23.
  EXPECT_NE(fileText().find("-23"), std::string::npos) << "the values at the Yes";
}
