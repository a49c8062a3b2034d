/*
 * Implements a bitmap button that rebuilds and opens a popup menu of plug-in commands, parameter
 * toggles and parameter submenus on each press. ShowPluginMenu records where each fixed item
 * landed (mPositions) and which submenus and text items it made. OnPluginMenuSelection matches the
 * chosen menu and index against that record, so it only fits the menu of the latest build. A
 * choice sends an editor action, opens a file or web address, or sets a parameter through
 * SetParamToIndex, SetParamToValue or IParam::Set.
 */
#include "editor/info_menu.h"

#include "platform/core/iparam.h"
#include "platform/core/plugin.h"
#include "platform/graphics/igraphics.h"
#include "platform/os/open_url.h"
#include "platform/os/paths.h"

#include <utility>

using namespace iplug::igraphics;

namespace {

// Appended to the plug-in's name to form the manual's file name in the data folder.
constexpr const char* kManualFileSuffix = " manual.pdf";

// Parameter values are compared as whole numbers: 1.0 and 1.9 both count as 1, and 0.99 counts as
// 0.
int Truncated(double value) { return static_cast<int>(value); }

// Uses one frame's size, not the whole bitmap's, so a multi-frame bitmap gives a button the size
// of a single state.
IRECT FrameRect(float x, float y, const IBitmap& bitmap) {
  return {x, y, x + static_cast<float>(bitmap.FW()), y + static_cast<float>(bitmap.FH())};
}

} // namespace

IBInfoMenuHM::IBInfoMenuHM(iplug::Plugin* plugin, float x, float y, const IBitmap& bitmap, InfoMenuConfig config)
    : IControl(FrameRect(x, y, bitmap)), IBitmapBase(bitmap), mConfig(std::move(config)), mPlugin(plugin) {
  AttachIControl(this);
  // With every position at -1, no valid (non-negative) choice can match an item that has not been
  // recorded.
  mPositions.fill(-1);
}

void IBInfoMenuHM::SendAction(int action) {
  // A negative action (-1 hides an item in the configuration) sends nothing, and neither does a
  // null plug-in.
  if (action >= 0 && mPlugin) mPlugin->OnEditorAction(action, iplug::EditorActionArgs{});
}

void IBInfoMenuHM::OnMouseDown(float x, float y, const IMouseMod& mod) {
  SetDirty(false);
  ShowPluginMenu();
}

void IBInfoMenuHM::OnMouseUp(float x, float y, const IMouseMod& mod) { SetDirty(false); }

void IBInfoMenuHM::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  mHover = true;
  SetDirty(false);
}

void IBInfoMenuHM::OnMouseOut() {
  IControl::OnMouseOut();
  mHover = false;
  SetDirty(false);
}

void IBInfoMenuHM::Draw(IGraphics& g) {
  if (!mBitmap.IsValid()) return;
  const IRECT r = mRECT.GetCentredInside(static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH()));
  // Shows frame 2 while the mouse is over the button and frame 1 otherwise, centred in the
  // control's rectangle.
  g.DrawBitmap(mBitmap, r, mHover ? 2 : 1, &mBlend);
}

// Each display text becomes one item in order, so item i stands for choice i, and a null text
// becomes an empty item. With checkCurrent, the item at the truncated current value is checked: a
// value of 2.0 checks the third item.
IPopupMenu* IBInfoMenuHM::MakeChoiceSubmenu(const iplug::IParam& param, bool checkCurrent) {
  auto* submenu = new IPopupMenu();
  for (int i = 0; i < param.NDisplayTexts(); ++i) {
    double value = param.GetMin() + i;
    const char* text = param.GetDisplayTextAtIdx(i, &value);
    submenu->AddItem(text ? text : "");
  }
  if (checkCurrent) submenu->CheckItem(Truncated(param.Value()), true);
  return submenu;
}

void IBInfoMenuHM::ShowPluginMenu() {
  // Every build starts afresh, so the bookkeeping describes only the menu shown.
  mMenu.Clear();
  mPositions.fill(-1);
  mSingleSubmenu = nullptr;
  mParamSubmenus.clear();
  mParamSubmenuIndices.clear();
  mTextItemPositions.clear();
  mExtraSubmenus.clear();
  mExtraSubmenuIndices.clear();

  // The header and separators come first. Each Record after an AddItem stores that item's index,
  // NItems() - 1, for the selection handler.
  mMenu.AddItem(">> Plugin menu <<");
  mMenu.AddSeparator();
  mMenu.AddItem("About ...");
  Record(kAbout);
  mMenu.AddSeparator();
  mMenu.AddItem("Open manual ...");
  Record(kManual);
  mMenu.AddItem("Changelog ...");
  Record(kChangeLog);
  // An optional item appears only when it is configured (not -1) and, for a parameter item, only
  // when the plug-in has that parameter.
  if (mConfig.updateCheckAction != -1) {
    mMenu.AddItem("Check for update ...");
    Record(kUpdateCheck);
  }
  iplug::IParam* autoUpdate = mPlugin ? mPlugin->GetParam(mConfig.autoUpdateParam) : nullptr;
  if (mConfig.autoUpdateParam != -1 && autoUpdate) {
    // Checked only for a truncated value of exactly 1.
    mMenu.AddItem("Check for updates automatically")->SetChecked(Truncated(autoUpdate->Value()) == 1);
    Record(kAutoUpdate);
  }
  mMenu.AddSeparator();
  mMenu.AddItem("Open data folder ...");
  Record(kDataFolder);
  iplug::IParam* tooltips = mPlugin ? mPlugin->GetParam(mConfig.tooltipParam) : nullptr;
  if (mConfig.tooltipParam != -1 && tooltips) {
    mMenu.AddSeparator();
    mMenu.AddItem("Tooltips")->SetChecked(Truncated(tooltips->Value()) == 1);
    Record(kTooltips);
  }
  iplug::IParam* single = mPlugin ? mPlugin->GetParam(mConfig.singleSubmenuParam) : nullptr;
  if (mConfig.singleSubmenuParam != -1 && single) {
    mMenu.AddSeparator();
    mSingleSubmenu = MakeChoiceSubmenu(*single, true);
    mMenu.AddItem(single->GetName(), mSingleSubmenu);
  }
  if (mConfig.resetSizeAction != -1) {
    mMenu.AddSeparator();
    mMenu.AddItem("Reset GUI size");
    Record(kResetSize);
  }
  if (mConfig.resetScaleAction != -1) {
    mMenu.AddSeparator();
    mMenu.AddItem("Reset GUI scale");
    Record(kResetScale);
  }
  if (mConfig.minScaleAction != -1) {
    mMenu.AddItem("Set min GUI scale");
    Record(kMinScale);
  }
  if (!mConfig.submenuParams.empty()) {
    mMenu.AddSeparator();
    // A parameter the plug-in lacks is skipped, so mParamSubmenus and mParamSubmenuIndices stay
    // parallel but may be shorter than submenuParams.
    for (const int index : mConfig.submenuParams) {
      iplug::IParam* p = mPlugin ? mPlugin->GetParam(index) : nullptr;
      if (!p) continue;
      IPopupMenu* submenu = MakeChoiceSubmenu(*p, true);
      mMenu.AddItem(p->GetName(), submenu);
      mParamSubmenus.push_back(submenu);
      mParamSubmenuIndices.push_back(index);
    }
  }
  if (!mConfig.extraParams.empty()) {
    mMenu.AddSeparator();
    // The action index is extraParamBase plus the entry's position in the list, even when earlier
    // entries were null and skipped: with base 50, the third entry sends action 52.
    for (size_t i = 0; i < mConfig.extraParams.size(); ++i) {
      const iplug::IParam* p = mConfig.extraParams[i];
      if (!p) continue;
      IPopupMenu* submenu = MakeChoiceSubmenu(*p, false);
      mMenu.AddItem(p->GetName(), submenu);
      mExtraSubmenus.push_back(submenu);
      mExtraSubmenuIndices.push_back(mConfig.extraParamBase + static_cast<int>(i));
    }
  }
  if (!mConfig.textItemTexts.empty()) {
    mMenu.AddSeparator();
    for (const std::string& text : mConfig.textItemTexts) {
      mMenu.AddItem(text.c_str());
      // Text-item positions are kept in the order of textItemTexts, so the selection handler pairs
      // them with textItemActions by the same index.
      mTextItemPositions.push_back(mMenu.NItems() - 1);
    }
  }
  // Without a graphics context, the menu is built but not shown.
  if (GetUI()) GetUI()->CreatePopupMenu(*this, mMenu, mRECT);
}

// The chosen index is read from the menu itself, so valIdx goes unused.
void IBInfoMenuHM::OnPopupMenuSelection(IPopupMenu* selectedMenu, int valIdx) { OnPluginMenuSelection(selectedMenu); }

void IBInfoMenuHM::OpenAddress(const std::string& address) {
  // Local files and web pages alike go to the desktop's handler; its result is not used.
  if (GetUI() && !address.empty()) GetUI()->OpenURL(address.c_str());
}

void IBInfoMenuHM::OpenManual() {
  IGraphics* ui = GetUI();
  if (!ui) return;
  // A missing manual is said in the editor: the desktop's handler would only tell stderr.
  if (mConfig.dataFolder.empty()) {
    ui->ShowMessageBox("There is no data folder, so no manual can be found.", "Open manual");
    return;
  }
  // Example: data folder /d and plug-in name X give /d/X manual.pdf, which is opened as a file URL
  // only when it exists as a regular file.
  const std::string path =
      mConfig.dataFolder + "/" + (mPlugin ? mPlugin->GetPluginName() : "") + kManualFileSuffix;
  if (!iplug::IsRegularFile(path)) {
    ui->ShowMessageBox("The manual was not found. It belongs here:\n" + path, "Open manual");
    return;
  }
  OpenAddress(iplug::FileUrlFromPath(path));
}

void IBInfoMenuHM::ToggleParam(int paramIdx) {
  const iplug::IParam* p = mPlugin ? mPlugin->GetParam(paramIdx) : nullptr;
  if (!p) return;
  // Any truncated value other than 1 becomes 1: 0 and 0.5 both switch on, and 1 switches off.
  SetParamToValue(paramIdx, Truncated(p->Value()) == 1 ? 0.0 : 1.0);
}

void IBInfoMenuHM::OnPluginMenuSelection(IPopupMenu* menu) {
  SetValue(0.0);
  SetDirty(false);
  if (!menu) return;
  const int chosen = menu->GetChosenItemIdx();
  // A header or separator index matches no recorded position and falls through to the text-item
  // search, where it matches nothing either.
  if (menu == &mMenu) {
    if (chosen < 0) return;
    if (chosen == mPositions[kAbout]) {
      SendAction(mConfig.aboutAction);
    } else if (chosen == mPositions[kUpdateCheck]) {
      SendAction(mConfig.updateCheckAction);
    } else if (chosen == mPositions[kManual]) {
      OpenManual();
    } else if (chosen == mPositions[kChangeLog]) {
      OpenAddress(mConfig.changeLogAddress);
    } else if (chosen == mPositions[kDataFolder]) {
      if (!mConfig.dataFolder.empty()) OpenAddress(iplug::FileUrlFromPath(mConfig.dataFolder));
    } else if (chosen == mPositions[kTooltips]) {
      ToggleParam(mConfig.tooltipParam);
      // The editor shows its tooltips from the menu's choice on, not one idle tick later.
      if (const iplug::IParam* p = mPlugin ? mPlugin->GetParam(mConfig.tooltipParam) : nullptr; p && GetUI())
        GetUI()->EnableTooltips(Truncated(p->Value()) > 0);
    } else if (chosen == mPositions[kAutoUpdate]) {
      ToggleParam(mConfig.autoUpdateParam);
    } else if (chosen == mPositions[kResetSize]) {
      SendAction(mConfig.resetSizeAction);
    } else if (chosen == mPositions[kResetScale]) {
      SendAction(mConfig.resetScaleAction);
    } else if (chosen == mPositions[kMinScale]) {
      SendAction(mConfig.minScaleAction);
    } else {
      for (size_t i = 0; i < mTextItemPositions.size(); ++i)
        if (mTextItemPositions[i] == chosen && i < mConfig.textItemActions.size())
          SendAction(mConfig.textItemActions[i]);
    }
    return;
  }
  // Submenus are told apart by pointer, so only those made in the latest build are recognised.
  if (menu == mSingleSubmenu) {
    SetParamToIndex(mConfig.singleSubmenuParam, chosen);
    return;
  }
  for (size_t i = 0; i < mParamSubmenus.size(); ++i) {
    if (menu == mParamSubmenus[i]) {
      if (mParamSubmenuIndices[i] >= 0) SetParamToIndex(mParamSubmenuIndices[i], chosen);
      return;
    }
  }
  for (size_t i = 0; i < mExtraSubmenus.size(); ++i) {
    if (menu != mExtraSubmenus[i]) continue;
    const int b = mExtraSubmenuIndices[i];
    if (b < 0) return;
    // The position in extraParams is recovered from the action index and bounds-checked; a null
    // entry is not set.
    const size_t position = static_cast<size_t>(b - mConfig.extraParamBase);
    if (position < mConfig.extraParams.size() && mConfig.extraParams[position])
      mConfig.extraParams[position]->Set(static_cast<double>(chosen));
    // Sent whether or not the value changed: choosing the same scale again applies it again.
    if (mPlugin) mPlugin->OnEditorAction(b, iplug::EditorActionArgs{});
    return;
  }
}

void IBInfoMenuHM::SetParamToIndex(int paramIdx, int choice) {
  iplug::IParam* p = mPlugin ? mPlugin->GetParam(paramIdx) : nullptr;
  // A choice equal to the truncated current value changes nothing. A non-null p came from mPlugin,
  // so mPlugin is non-null below.
  if (!p || choice == Truncated(p->Value())) return;
  p->Set(static_cast<double>(choice));
  const double normalized = p->GetNormalized();
  // Both sends carry the normalized value read back after Set, so they agree with whatever Set
  // stored.
  mPlugin->SendParameterValueFromDelegate(paramIdx, normalized, true);
  mPlugin->SendParameterValueFromUI(paramIdx, normalized);
}

void IBInfoMenuHM::SetParamToValue(int paramIdx, double value) {
  iplug::IParam* p = mPlugin ? mPlugin->GetParam(paramIdx) : nullptr;
  if (!p || value == p->Value()) return;
  p->Set(value);
  const double normalized = p->GetNormalized();
  mPlugin->SendParameterValueFromDelegate(paramIdx, normalized, true);
  mPlugin->SendParameterValueFromUI(paramIdx, normalized);
}
