#pragma once
// The preset bar: the current preset's name between a previous and a next button that step
// through the factory presets; a click on the name rescans the user presets and opens the
// preset menu (load, Init, save, save as default, the factory and user presets).
#include "platform/graphics/icontrol.h"
#include "platform/graphics/ipopup_menu.h"

#include <string>
#include <string_view>

class EditorModel;
struct PresetStore;
namespace iplug {
struct PresetSlot;
}

// The text shortened to `limit` characters with " ... " in its middle: the first limit/2 - 2
// characters, " ... ", the last limit - limit/2 - 3. Unchanged when limit <= 6 or the text has
// fewer than limit characters. Characters are UTF-8 sequences, never cut apart.
std::string ShortenWithEllipsis(std::string_view text, int limit);

// Why a typed name cannot name a preset file "<name>.<extension>", or empty when it can: empty,
// "." or "..", a '/', a NUL or another control character, not UTF-8, or a file name longer
// than a file system takes (255 bytes).
std::string PresetNameProblem(std::string_view name, std::string_view extension);

class IBPresetMenuHM : public iplug::igraphics::IControl {
public:
  using IRECT = iplug::igraphics::IRECT;
  using IText = iplug::igraphics::IText;
  using IBitmap = iplug::igraphics::IBitmap;

  IBPresetMenuHM(EditorModel* model, const IRECT& area, const IRECT& clickArea, const IRECT& textArea,
                 const IText& textStyle, int prevX, int prevY, const IBitmap& prevBitmap, int nextX, int nextY,
                 const IBitmap& nextBitmap, int loadAction, int saveAction, int saveDefaultAction, int scanAction,
                 int afterResetAction, int afterPresetAction, PresetStore* store, const std::string& folder,
                 const std::string& extension, int nameLimit, bool buttonsShown, bool loadFromFiles);

  void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnResize() override;
  void OnPopupMenuSelection(iplug::igraphics::IPopupMenu* selectedMenu, int valIdx) override;
  // The typed name of "Save preset ...".
  void OnTextEntryCompletion(const char* str, int valIdx) override;
  void Draw(iplug::igraphics::IGraphics& g) override;
  std::string FilePath() const override { return mFilePath; }

  // Builds the menu and opens it for this control at its area.
  void ShowPresetMenu();
  // "Save preset ...": a name prompt over the name, filled with the current preset's name.
  void PromptForPresetName();

  int FactoryPosition() const { return mFactoryPosition; }
  iplug::igraphics::IPopupMenu& Menu() { return mMenu; }

  // The path chosen in the last open or save dialog (empty when cancelled).
  std::string mFilePath;

private:
  void SendAction(int action);
  // Applies the record through the plug-in; listed-only keeps the editor's settings.
  void ApplyRecord(const iplug::PresetSlot& record, bool listedOnly);
  void StepFactory(int step);
  // Saves under a checked name, asking first when a file of that name exists.
  void SaveUnderName(const std::string& name);

  std::string mFolder;
  std::string mExtension;
  iplug::igraphics::IPopupMenu mMenu;
  iplug::igraphics::IPopupMenu* mFactoryMenu = nullptr;
  iplug::igraphics::IPopupMenu* mUserMenu = nullptr;
  int mSaveAction, mSaveDefaultAction, mLoadAction, mScanAction, mAfterResetAction, mAfterPresetAction;
  int mSaveItem = -1, mLoadItem = -1, mResetItem = -1, mSaveDefaultItem = -1;
  EditorModel* mModel;
  PresetStore* mStore;
  int mNameLimit;
  int mFactoryPosition = 0;
  IRECT mClickArea, mTextArea, mPrevArea, mNextArea;
  IBitmap mPrevBitmap, mNextBitmap;
  bool mButtonsShown;
  bool mLoadFromFiles;
  std::string mPresetFolder;
  bool mOverClick = false, mOverPrev = false, mOverNext = false;
};
