#pragma once
// Shared pieces of the menu tests: the plug-in with an editor on the recording back end, the
// embedded artwork, a scripted file dialog, a recorder of the desktop handler's argument
// vectors, and clicks on the items of the open popup menu.
#include "../plugin/data_folder.h"
#include "../plugin/spawn_recorder.h"
#include "platform/graphics/igraphics_recording.h"
#include "platform/graphics/igraphics_widgets.h"
#include "platform/os/open_url.h"
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace editor_test {

using namespace iplug::igraphics;

// Answers every file dialog with the path it is given, or cancels when the path is empty.
struct ScriptedDialog : IFileDialog {
  bool Run(EFileAction action, const std::string& startFolder, const std::string& extension,
           std::string& pathOut) override {
    calls.push_back({action, startFolder, extension});
    pathOut = answer;
    return !answer.empty();
  }
  struct Call {
    EFileAction action;
    std::string folder, extension;
  };
  std::string answer;
  std::vector<Call> calls;
};

// The rectangle of item `item` in the open menu's column `column` (0: the menu, 1: an open
// submenu); false when there is no such item.
inline bool FindMenuItem(IGraphics& ui, int column, int item, IRECT& rect) {
  IPopupMenuControl* popup = ui.GetPopupMenuControl();
  if (!popup || !popup->IsOpen() || static_cast<size_t>(column) >= popup->Columns().size()) return false;
  const auto& rects = popup->Columns()[static_cast<size_t>(column)].itemRects;
  if (item < 0 || static_cast<size_t>(item) >= rects.size()) return false;
  rect = rects[static_cast<size_t>(item)];
  return true;
}

// Every action and parameter change that reaches the plug-in's handler from the editor.
struct EditorHarness {
  testing_support::DataFolder folder;
  std::unique_ptr<Morvane2> plugin = testing_support::MakePlugin();
  IGraphicsRecording* ui = nullptr;
  ScriptedDialog* dialog = nullptr;
  double timeMs = 0.0;

  EditorHarness() {
    auto graphics = std::make_unique<IGraphicsRecording>(664, 462, 1.0);
    graphics->SetResourceLookup([](std::string_view name) -> std::span<const unsigned char> {
      const morvane2::resources::Resource* r = morvane2::resources::Find(name);
      return r ? r->bytes : std::span<const unsigned char>();
    });
    graphics->EnableMouseOver(true);
    auto scripted = std::make_unique<ScriptedDialog>();
    dialog = scripted.get();
    graphics->SetFileDialog(std::move(scripted));
    ui = graphics.get();
    plugin->OpenEditor(std::move(graphics));
  }

  // A left click at a point, far enough from the last one in time to stay a single click.
  void Click(float x, float y) {
    timeMs += 1000.0;
    ui->ProcessMouseDown(x, y, IMouseMod(true, false), timeMs);
    ui->ProcessMouseUp(x, y, IMouseMod(true, false));
  }
  void DoubleClick(float x, float y) {
    timeMs += 1000.0;
    ui->ProcessMouseDown(x, y, IMouseMod(true, false), timeMs);
    ui->ProcessMouseUp(x, y, IMouseMod(true, false));
    ui->ProcessMouseDown(x, y, IMouseMod(true, false), timeMs + 100.0);
    ui->ProcessMouseUp(x, y, IMouseMod(true, false));
  }

  // Clicks item `item` of the open menu's column `column` (0: the menu, 1: an open submenu).
  void ChooseItem(int column, int item) {
    IRECT r;
    ASSERT_TRUE(FindMenuItem(*ui, column, item, r));
    Click(r.MW(), r.MH());
  }
  // Chooses a main-menu item, or an item of the submenu under a main-menu item.
  void Choose(int item) { ChooseItem(0, item); }
  void Choose(int item, int subItem) {
    ChooseItem(0, item);
    ChooseItem(1, subItem);
  }
  void Dismiss() {
    timeMs += 1000.0;
    ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_ESCAPE));
  }
  bool MenuOpen() const { return ui->IsPopupMenuOpen(); }

  // Types into the open text entry (every character a key) and presses Enter.
  void TypeAndEnter(const std::string& text) {
    ASSERT_TRUE(ui->IsTextEntryOpen());
    ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_NONE, "a", false, true)); // Ctrl+A: the whole text
    ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_BACK));                    // and away with it
    for (const char c : text) {
      const char key[2] = {c, 0};
      ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_NONE, key));
    }
    ui->ProcessKeyDown(0.f, 0.f, IKeyPress(kVK_RETURN));
  }
};

// The items of a menu as "text" lines, separators as "-", submenus as "text >", checked "text *".
inline std::vector<std::string> Describe(const IPopupMenu& menu) {
  std::vector<std::string> out;
  for (int i = 0; i < menu.NItems(); ++i) {
    const IPopupMenu::Item* item = menu.GetItem(i);
    std::string s = item->GetIsSeparator() ? "-" : item->GetText();
    if (item->GetSubmenu()) s += " >";
    if (item->GetChecked()) s += " *";
    out.push_back(s);
  }
  return out;
}

} // namespace editor_test
