/*
 * The preset bar control turns clicks into editor actions and preset changes. A click on the name
 * sends the scan action, then builds a popup menu from the store's factory and user lists.
 * Choosing an item either applies a preset record through the model or sends an action whose
 * argument is mFilePath, the path the last dialog or name check produced. Saving runs in this
 * order: name prompt, text-entry completion, name check, existence check, an optional replace
 * question, then the save action. OnPopupMenuSelection compares the chosen index with the item
 * indices recorded by ShowPresetMenu, so the menu must have been built by this control first.
 */
#include "editor/preset_menu.h"

#include "editor/controls.h"
#include "platform/core/text_encoding.h"
#include "platform/graphics/igraphics.h"
#include "plugin/editor_model.h"
#include "plugin/preset_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

using namespace iplug::igraphics;

namespace {

// Draw cuts the current preset name to this many bytes before it shortens the name for display.
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxFileNameBytes = 255; // what Linux file systems take for one name

// Byte offsets at which the text's characters start.
std::vector<size_t> CharacterStarts(std::string_view text) {
  // Byte 0 always counts as a start, even if it is a stray continuation byte; the number of starts
  // is the character count used by ShortenWithEllipsis.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if (i == 0 || !iplug::IsUtf8Continuation(text[i])) starts.push_back(i);
  return starts;
}

} // namespace

// Example: limit 20 on a 30-character text gives half 10, head 8 and tail 7, so the result is 8
// characters, " ... ", then the last 7 characters. Since length >= limit > 6, both starts indexes
// are in range.
std::string ShortenWithEllipsis(std::string_view text, int limit) {
  const std::vector<size_t> starts = CharacterStarts(text);
  const int length = static_cast<int>(starts.size());
  if (limit <= 6 || length < limit) return std::string(text);
  const int half = limit / 2;
  const int head = half - 2;
  const int tail = limit - half - 3;
  std::string out(text.substr(0, starts[static_cast<size_t>(head)]));
  out += " ... ";
  out += text.substr(starts[static_cast<size_t>(length - tail)]);
  return out;
}

// The checks run in order and the first failure is reported. Bytes below 0x20, including NUL, are
// caught before the UTF-8 check.
std::string PresetNameProblem(std::string_view name, std::string_view extension) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "\".\" and \"..\" name folders";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/') return "a name cannot hold \"/\"";
    if (c < 0x20 || c == 0x7F) return "a name cannot hold control characters";
  }
  if (!iplug::IsValidUtf8(name)) return "the name is not UTF-8 text";
  // The file name is the name, '.', then the extension. With a 3-byte extension, names of up to
  // 251 bytes pass.
  if (name.size() + 1 + extension.size() > kMaxFileNameBytes) return "the name is too long";
  return {};
}

IBPresetMenuHM::IBPresetMenuHM(EditorModel* model, const IRECT& area, const IRECT& clickArea, const IRECT& textArea,
                               const IText& textStyle, int prevX, int prevY, const IBitmap& prevBitmap, int nextX,
                               int nextY, const IBitmap& nextBitmap, int loadAction, int saveAction,
                               int saveDefaultAction, int scanAction, int afterResetAction, int afterPresetAction,
                               PresetStore* store, const std::string& folder, const std::string& extension,
                               int nameLimit, bool buttonsShown, bool loadFromFiles)
    : IControl(area),
      mFolder(folder),
      mExtension(extension),
      mSaveAction(saveAction),
      mSaveDefaultAction(saveDefaultAction),
      mLoadAction(loadAction),
      mScanAction(scanAction),
      mAfterResetAction(afterResetAction),
      mAfterPresetAction(afterPresetAction),
      mModel(model),
      mStore(store),
      mNameLimit(nameLimit),
      mClickArea(clickArea),
      mTextArea(textArea),
      mPrevArea(static_cast<float>(prevX), static_cast<float>(prevY), static_cast<float>(prevX + prevBitmap.FW()),
                static_cast<float>(prevY + prevBitmap.FH())),
      mNextArea(static_cast<float>(nextX), static_cast<float>(nextY), static_cast<float>(nextX + nextBitmap.FW()),
                static_cast<float>(nextY + nextBitmap.FH())),
      mPrevBitmap(prevBitmap),
      mNextBitmap(nextBitmap),
      mButtonsShown(buttonsShown),
      mLoadFromFiles(loadFromFiles),
      mPresetFolder(folder) {
  // mText belongs to IControl, so it is set in the body rather than in the initialiser list.
  mText = textStyle;
  // Quick clicks on a button step twice.
  SetMouseDblAsSingleClick(true);
}

// The load and save actions take the file chosen last.
void IBPresetMenuHM::SendAction(int action) {
  // mFilePath is empty when a dialog was cancelled or no file has been chosen yet.
  iplug::EditorActionArgs args;
  args.filePath = mFilePath;
  SendEditorAction(*this, action, std::move(args));
}

void IBPresetMenuHM::ApplyRecord(const iplug::PresetSlot& record, bool listedOnly) {
  if (mModel) mModel->ApplyPresetRecord(record, listedOnly);
}

void IBPresetMenuHM::StepFactory(int step) {
  // With no store, count is 0 and both buttons take the early-return path.
  const int count = mStore ? static_cast<int>(mStore->mFactoryPresets.size()) : 0;
  const int next = mFactoryPosition + step;
  // No wrap, and with an empty list the position stays 0: the buttons then do nothing.
  if (next < 0 || next >= count) {
    // Example: with 5 presets at position 4, a step of +1 gives next = 5, so the position stays 4.
    // With 0 presets, min(pos, -1) = -1 is clamped back to 0.
    mFactoryPosition = std::max(0, std::min(mFactoryPosition, count - 1));
    return;
  }
  mFactoryPosition = next;
  ApplyRecord(*mStore->mFactoryPresets[static_cast<size_t>(next)], true);
  SendAction(mAfterPresetAction);
}

void IBPresetMenuHM::OnMouseDown(float x, float y, const IMouseMod& mod) {
  // The name's area is tested first, so it wins over a button area it overlaps. The scan action is
  // sent before ShowPresetMenu reads the store's lists.
  if (mClickArea.Contains(x, y)) {
    SendAction(mScanAction);
    SetDirty(false);
    ShowPresetMenu();
    SetDirty(false);
  } else if (mButtonsShown && mPrevArea.Contains(x, y)) {
    StepFactory(-1);
    SetDirty(false);
  } else if (mButtonsShown && mNextArea.Contains(x, y)) {
    StepFactory(+1);
    SetDirty(false);
  }
}

void IBPresetMenuHM::OnMouseUp(float x, float y, const IMouseMod& mod) { SetDirty(false); }

void IBPresetMenuHM::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  // These flags only select the hover look in Draw: the button frame and the white name.
  mOverClick = mClickArea.Contains(x, y);
  mOverPrev = mButtonsShown && mPrevArea.Contains(x, y);
  mOverNext = mButtonsShown && mNextArea.Contains(x, y);
  SetDirty(false);
}

void IBPresetMenuHM::OnMouseOut() {
  IControl::OnMouseOut();
  mOverClick = mOverPrev = mOverNext = false;
  SetDirty(false);
}

void IBPresetMenuHM::OnResize() { SetDirty(false); }

void IBPresetMenuHM::ShowPresetMenu() {
  // The submenu pointers are reset so that a selection from a menu built earlier cannot match
  // them.
  mMenu.Clear();
  mFactoryMenu = nullptr;
  mUserMenu = nullptr;
  mMenu.AddItem(">> Preset menu <<");
  mMenu.AddSeparator();
  // The item count taken just before AddItem is the index the new item gets, and
  // OnPopupMenuSelection compares against it.
  mLoadItem = mMenu.NItems();
  mMenu.AddItem("Load preset ...");
  mResetItem = mMenu.NItems();
  mMenu.AddItem("Reset to default");
  mMenu.AddSeparator();
  mSaveItem = mMenu.NItems();
  mMenu.AddItem("Save preset ...");
  mSaveDefaultItem = mMenu.NItems();
  mMenu.AddItem("Save as default");
  if (mStore && !mStore->mFactoryPresets.empty()) {
    mMenu.AddSeparator();
    mFactoryMenu = new IPopupMenu();
    for (const auto& record : mStore->mFactoryPresets) mFactoryMenu->AddItem(record->mName);
    mMenu.AddItem("Factory", mFactoryMenu);
  }
  if (mStore && !mStore->mUserPresets.empty()) {
    mMenu.AddSeparator();
    mUserMenu = new IPopupMenu();
    for (const auto& record : mStore->mUserPresets) mUserMenu->AddItem(record->mName);
    mMenu.AddItem("User", mUserMenu);
  }
  if (GetUI()) GetUI()->CreatePopupMenu(*this, mMenu, mRECT);
}

void IBPresetMenuHM::OnPopupMenuSelection(IPopupMenu* menu, int valIdx) {
  if (!menu) return;
  const int i = menu->GetChosenItemIdx();
  // Submenus are told apart by pointer, and their indices are checked against the store's current
  // list sizes.
  if (menu == &mMenu) {
    if (i == mLoadItem) {
      // The path is cleared so that a cancelled dialog leaves it empty.
      mFilePath.clear();
      // The dialog answers from a later idle tick: the host's UI thread never waits for it.
      auto loadChosen = [this](const std::string& path) {
        mFilePath = path;
        SendAction(mLoadAction);
        SendAction(mAfterPresetAction);
        SetDirty(false);
      };
      if (GetUI()) GetUI()->PromptForFile(EFileAction::Open, mFolder, mExtension, loadChosen);
      else loadChosen(std::string());
    } else if (i == mResetItem) {
      // Reset applies the init record with listedOnly false, so the editor's settings are replaced
      // as well.
      if (mStore) ApplyRecord(mStore->mInitPreset, false);
      SendAction(mAfterResetAction);
      SendAction(mAfterPresetAction);
    } else if (i == mSaveItem) {
      mFilePath.clear();
      PromptForPresetName();
    } else if (i == mSaveDefaultItem) {
      SendAction(mSaveDefaultAction);
    }
  } else if (menu == mFactoryMenu && i >= 0 && mStore && i < static_cast<int>(mStore->mFactoryPresets.size())) {
    mFactoryPosition = i;
    ApplyRecord(*mStore->mFactoryPresets[static_cast<size_t>(i)], true);
    SendAction(mAfterPresetAction);
  } else if (menu == mUserMenu && i >= 0 && mStore && i < static_cast<int>(mStore->mUserPresets.size())) {
    // Picking a user preset moves the factory stepping back to the first factory preset.
    mFactoryPosition = 0;
    const iplug::PresetSlot& record = *mStore->mUserPresets[static_cast<size_t>(i)];
    if (!mLoadFromFiles) {
      ApplyRecord(record, true);
    } else {
      // The path has the same folder/name.extension form that SaveUnderName writes.
      mFilePath = mPresetFolder + "/" + record.mName + "." + mExtension;
      // The flag is raised only for the duration of the load action, so that this one load
      // restores listed settings only.
      mStore->mRestoreListedOnly = true;
      SendAction(mLoadAction);
      mStore->mRestoreListedOnly = false;
    }
    SendAction(mAfterPresetAction);
  }
  SetDirty(false);
}

void IBPresetMenuHM::Draw(IGraphics& g) {
  if (mButtonsShown) {
    // Frame 2 is the hovered look and frame 1 the normal one.
    g.DrawBitmap(mPrevBitmap, mPrevArea, mOverPrev ? 2 : 1, &mBlend);
    g.DrawBitmap(mNextBitmap, mNextArea, mOverNext ? 2 : 1, &mBlend);
  }
  const std::string name = iplug::Utf8Cut(mModel ? mModel->CurrentPresetName() : std::string(), kMaxNameBytes);
  IText style = mText;
  // Hovering the name draws it in white while keeping the style's alpha.
  if (mOverClick) style.mFGColor = IColor(style.mFGColor.A, 255, 255, 255);
  g.DrawText(style, ShortenWithEllipsis(name, mNameLimit).c_str(), mTextArea);
  // The tooltip shows the byte-cut name without the " ... " shortening.
  SetTooltip(("Preset menu: " + name).c_str());
}

void IBPresetMenuHM::PromptForPresetName() {
  IGraphics* ui = GetUI();
  if (!ui) return;
  const std::string name = mModel ? mModel->CurrentPresetName() : "";
  IText style = mText;
  style.mTextEntryBGColor = IColor(255, 235, 235, 235);
  style.mTextEntryFGColor = IColor(255, 20, 20, 20);
  // The field holds what the name check below takes: the file name "NAME.EXT" in one name's bytes.
  const size_t suffix = 1 + mExtension.size();
  // Example: a 3-byte extension gives a suffix of 4 and a 251-byte field, the same limit
  // PresetNameProblem applies.
  const size_t maxBytes = kMaxFileNameBytes > suffix ? kMaxFileNameBytes - suffix : 0;
  ui->CreateTextEntry(*this, style, mTextArea, name.c_str(), 0, maxBytes);
}

void IBPresetMenuHM::OnTextEntryCompletion(const char* str, int valIdx) {
  SetDirty(false);
  // The dirty mark is set before any early return, so the control redraws even after a cancel or a
  // rejected name.
  if (!str) return; // cancelled
  const std::string name = str;
  IGraphics* ui = GetUI();
  if (!ui) return;
  // Without a folder there is no path to build, so nothing is saved.
  if (mPresetFolder.empty()) {
    ui->ShowMessageBox("There is no data folder to save presets in.", "Save preset");
    return;
  }
  const std::string problem = PresetNameProblem(name, mExtension);
  if (!problem.empty()) {
    ui->ShowMessageBox("\"" + name + "\" cannot name a preset:\n" + problem + ".", "Save preset");
    return;
  }
  SaveUnderName(name);
}

void IBPresetMenuHM::SaveUnderName(const std::string& name) {
  const std::string path = mPresetFolder + "/" + name + "." + mExtension;
  auto save = [this, path] {
    mFilePath = path;
    SendAction(mSaveAction);
    SetDirty(false);
  };
  struct stat st;
  // lstat also finds a symbolic link whose target is missing. Any lstat failure, not only a
  // missing file, leads straight to saving.
  if (::lstat(path.c_str(), &st) != 0) {
    save();
    return;
  }
  // When a file exists and there is no UI to ask, nothing is saved.
  if (IGraphics* ui = GetUI())
    ui->AskYesNo("A preset named \"" + name + "\" exists.\nReplace it?", "Save preset", [save](bool yes) {
      if (yes) save();
    });
}
