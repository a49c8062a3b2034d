#pragma once
// The plugin menu button: about box, manual, change log, update check, data folder, tooltips,
// GUI scale commands and the submenus of chosen parameters and of the extra parameters.
#include "platform/graphics/icontrol.h"
#include "platform/graphics/ipopup_menu.h"

#include <array>
#include <string>
#include <vector>

namespace iplug {
class IParam;
class Plugin;
} // namespace iplug

// The menu's configuration; the defaults are the editor's own. -1 hides an item.
struct InfoMenuConfig {
  std::string changeLogAddress;     // opened by "Changelog ..."
  std::string dataFolder;           // empty: the manual and data-folder items do nothing
  int aboutAction = 33;             // kaction_about_box
  int updateCheckAction = 34;       // kaction_check_update
  int tooltipParam = 1;             // ktoggle_tooltips
  int autoUpdateParam = -1;
  int singleSubmenuParam = -1;
  int resetSizeAction = -1;
  int resetScaleAction = 43;        // kaction_reset_gui_scale
  int minScaleAction = 44;          // kaction_min_gui_scale
  std::vector<int> submenuParams;
  std::vector<int> textItemActions;
  std::vector<std::string> textItemTexts;
  std::vector<iplug::IParam*> extraParams; // not owned
  int extraParamBase = 50;
};

class IBInfoMenuHM : public iplug::igraphics::IControl, public iplug::igraphics::IBitmapBase {
public:
  // The button is one frame of the bitmap with its top-left corner at (x, y).
  IBInfoMenuHM(iplug::Plugin* plugin, float x, float y, const iplug::igraphics::IBitmap& bitmap, InfoMenuConfig config);

  void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnPopupMenuSelection(iplug::igraphics::IPopupMenu* selectedMenu, int valIdx) override;
  void Draw(iplug::igraphics::IGraphics& g) override;
  void OnRescale() override { IBitmapBase::OnRescale(); }

  // Builds the menu and opens it at the button.
  void ShowPluginMenu();
  void OnPluginMenuSelection(iplug::igraphics::IPopupMenu* selectedMenu);
  // Sets a parameter to a choice (or a plain value) when it differs, pushes it to the
  // editor's controls and sends it through the editor's change path (host, plug-in).
  void SetParamToIndex(int paramIdx, int choice);
  void SetParamToValue(int paramIdx, double value);

  iplug::igraphics::IPopupMenu& Menu() { return mMenu; }
  // The extra-parameter submenus of the last build, with their indices.
  const std::vector<iplug::igraphics::IPopupMenu*>& ExtraSubmenus() const { return mExtraSubmenus; }

private:
  enum Item { kAbout, kUpdateCheck, kManual, kChangeLog, kDataFolder, kTooltips, kAutoUpdate, kResetSize,
              kResetScale, kMinScale, kItemCount };
  void SendAction(int action);
  void Record(Item item) { mPositions[item] = mMenu.NItems() - 1; }
  iplug::igraphics::IPopupMenu* MakeChoiceSubmenu(const iplug::IParam& param, bool checkCurrent);
  void OpenAddress(const std::string& address);
  // "Open manual ...": the manual in the data folder, or a message that it is missing.
  void OpenManual();
  void ToggleParam(int paramIdx);

  InfoMenuConfig mConfig;
  iplug::Plugin* mPlugin;
  iplug::igraphics::IPopupMenu mMenu;
  iplug::igraphics::IPopupMenu* mSingleSubmenu = nullptr;
  std::array<int, kItemCount> mPositions{};
  std::vector<iplug::igraphics::IPopupMenu*> mParamSubmenus;
  std::vector<int> mParamSubmenuIndices;
  std::vector<int> mTextItemPositions;
  std::vector<iplug::igraphics::IPopupMenu*> mExtraSubmenus;
  std::vector<int> mExtraSubmenuIndices;
  bool mHover = false;
};
