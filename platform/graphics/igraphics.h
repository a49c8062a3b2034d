#pragma once
// The editor's graphics context: its controls (with tags), its size and scale, resources
// (bitmaps and fonts), drawing, input with hit testing, tooltips, the popup menu, the value
// prompt, the text entry, the message box and the file dialogs. The drawing primitives are
// virtual: the recording back end keeps them as data, the window back end draws them with
// NanoVG on OpenGL. Drawing redraws only what is dirty.
#include "platform/core/ieditor_delegate.h"
#include "platform/graphics/icontrol.h"
#include "platform/graphics/ifile_dialog.h"
#include "platform/graphics/igraphics_structs.h"
#include "platform/graphics/ipopup_menu.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace iplug {
class IEditorDelegate;
}

namespace iplug::igraphics {

class IPopupMenuControl;
class ITextEntryControl;
class IMessageBoxControl;
class ITooltipControl;

// Looks an embedded file up by name (empty span when none).
using ResourceLookup = std::function<std::span<const unsigned char>(std::string_view)>;

class IGraphics : public IEditorView {
public:
  static constexpr double kDblClickTimeMs = 400.0;
  static constexpr float kDblClickDistance = 4.f;
  static constexpr double kTooltipDelayMs = 500.0;

  // Size in layout points, frames per second, initial scale.
  IGraphics(int width, int height, double scale) : IGraphics(width, height, 60, scale) {}
  IGraphics(int width, int height, int fps, double scale);
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;
  virtual ~IGraphics();

  // --- delegate and resources ---
  IGraphics* Graphics() override { return this; }
  void SetDelegate(IEditorDelegate* delegate) override { mDelegate = delegate; }
  IEditorDelegate* GetDelegate() const { return mDelegate; }
  void SetResourceLookup(ResourceLookup lookup) { mResourceLookup = std::move(lookup); }
  // True when the context can show anything (a window, or the recording back end).
  bool HasDrawingSurface() const override { return false; }

  // --- size, scale, resizing ---
  double GetDrawScale() const { return mDrawScale; }
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }
  IRECT GetBounds() const { return {0.f, 0.f, static_cast<float>(mWidth), static_cast<float>(mHeight)}; }
  // Size in layout points and scale; the scale is held within the scale limits. Every
  // control's rescale hook runs when the scale changed, the resize hooks when the size did.
  virtual void Resize(int width, int height, double scale);
  // Scale limits, whatever the order in which they are given.
  void SetScaleConstraints(double lo, double hi);
  double GetMinScale() const { return mMinScale; }
  double GetMaxScale() const { return mMaxScale; }
  EResizeMode GetResizeMode() const { return mResizeMode; }
  void SetResizeMode(EResizeMode mode) { mResizeMode = mode; }
  // The resizing flag: set by the corner resizer's mouse down, cleared when the drag ends.
  bool GetResizingInProcess() const { return mResizingInProcess; }
  void StartResizeGesture() { mResizingInProcess = true; }
  bool GetLayoutOnResize() const { return mLayoutOnResize; }
  // Told when the editor changes its own window size (pixels): the format asks the host.
  void SetWindowSizeCallback(std::function<void(int pixelW, int pixelH)> callback) { mWindowSizeCallback = std::move(callback); }

  // --- switches ---
  void EnableTooltips(bool enable);
  bool TooltipsEnabled() const { return mTooltips; }
  void EnableMouseOver(bool enable) { mMouseOverEnabled = enable; }
  bool MouseOverEnabled() const { return mMouseOverEnabled; }
  void EnableMultiTouch(bool enable) { mMultiTouch = enable; }
  bool MultiTouchEnabled() const { return mMultiTouch; }

  // --- controls ---
  int NControls() const { return static_cast<int>(mControls.size()); }
  IControl* GetControl(int idx) {
    return idx >= 0 && idx < NControls() ? mControls[static_cast<size_t>(idx)].get() : nullptr;
  }
  IControl* GetControlWithTag(int tag);
  int GetControlIdx(const IControl* control) const;
  // Appends a control (the context owns it); returns its index.
  int AttachControl(std::unique_ptr<IControl> control, int tag = kNoTag, const char* group = "");
  // Appends a control (the context takes ownership); returns it.
  IControl* AttachControl(IControl* control, int tag = kNoTag, const char* group = "");
  // The corner resizer, attached outside the list and hit first.
  void AttachCornerResizer(ICornerResizerControl* control, EResizeMode mode = EResizeMode::Scale,
                           bool layoutOnResize = false);
  ICornerResizerControl* GetCornerResizer() const { return mCornerResizer.get(); }
  // The platform's text-entry and popup-menu controls, attached outside the list.
  void AttachTextEntryControl();
  void AttachPopupMenuControl(const IText& text = IText(14.f, COLOR_BLACK), const IRECT& bounds = IRECT());
  ITextEntryControl* GetTextEntryControl() const { return mTextEntry.get(); }
  IPopupMenuControl* GetPopupMenuControl() const { return mPopupMenu.get(); }
  // Pushes a value from the delegate to every control bound to the parameter.
  void SetControlValueAfterParamChange(int paramIdx, double normalized) override;
  // Removes every control.
  void RemoveAllControls();

  // --- resources ---
  // A font from an embedded TTF under a name; false when the file is missing or unusable.
  bool LoadFont(const char* fontID, const char* fileName);
  bool HasFont(const std::string& fontID) const { return mFonts.count(fontID) != 0; }
  // A bitmap by file name, looked for at 2x ("name@2x.png", then "name.png" drawn at 2x);
  // an invalid bitmap when it is missing or not a PNG.
  IBitmap LoadBitmap(const char* name, int nStates = 1, bool framesAreHorizontal = false);
  // The copy of the bitmap for the current scale.
  IBitmap GetScaledBitmap(const IBitmap& bitmap) const { return bitmap; }

  // --- drawing primitives (layout points; the back end scales) ---
  // Frame (1-based) of the bitmap with its top-left corner at the bounds' top-left, clipped to the bounds.
  virtual void DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame, const IBlend* blend = nullptr) {}
  virtual void FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr) {}
  virtual void FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend = nullptr) {}
  virtual void DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr, float thickness = 1.f) {}
  virtual void DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend = nullptr,
                        float thickness = 1.f) {}
  virtual void FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                            const IBlend* blend = nullptr) {}
  // Line segments of one colour and thickness, four floats each (x1, y1, x2, y2): a curve in
  // one go. A back end may join the segments that meet end to start; the default draws each.
  virtual void DrawLines(const IColor& color, std::span<const float> segments, const IBlend* blend = nullptr,
                         float thickness = 1.f);
  // A strip of equal cells across the bounds, one colour each: from the left edge to the right
  // (Horizontal) or from the bottom edge up (Vertical). Cells of alpha 0 draw nothing. A back
  // end may draw the strip in one go; the default fills each cell.
  virtual void FillCells(std::span<const IColor> colors, const IRECT& bounds, EDirection direction,
                         const IBlend* blend = nullptr);
  // Text in the bounds, placed by the style's alignments.
  virtual void DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend = nullptr) {}
  // Width of the text; bounds become the text's rectangle placed in bounds by the style's
  // alignments (height = the style's size).
  float MeasureText(const IText& text, const char* str, IRECT& bounds) const;
  // Clips the following drawing to the rectangle (an empty rectangle: no clipping).
  virtual void ClipRegion(const IRECT& bounds) { mClip = bounds; }
  const IRECT& GetClip() const { return mClip; }

  // --- frames ---
  // The union of the dirty controls' rectangles (and of the editor's own widgets); false when nothing is dirty.
  bool IsDirty(IRECT& region) const;
  // The rectangles to redraw: the dirty controls' rectangles, those that overlap merged into
  // one. Empty when no dirty control takes space. The widgets are not in it (GetOverlayBounds).
  std::vector<IRECT> GetDirtyRects() const;
  // Marks the whole editor for redraw.
  void SetAllControlsDirty();
  // Draws every visible control that meets the region, in list order, each clipped to its
  // rectangle within the region; clears the controls' dirty flags.
  void Draw(const IRECT& region);
  // The same for each rectangle in turn (each gets what lies under and over it); the dirty
  // flags are cleared once all are drawn.
  void DrawRects(const std::vector<IRECT>& rects);
  // The editor's widgets over the controls (menu, text entry, message box, tooltip), clipped to
  // the rectangle when it is not empty.
  void DrawOverlays(const IRECT& clip = IRECT());
  // Where the open widgets draw (the message box shades the whole editor); empty when none is open.
  IRECT GetOverlayBounds() const;
  // A widget changed since it was last drawn (opened, closed, moved or redrawn).
  bool OverlaysDirty() const;
  // Draws what is dirty; false when nothing was.
  bool DrawDirty();

  // --- input: raw events (layout points, times in ms); double clicks are synthesised here ---
  void ProcessMouseDown(float x, float y, const IMouseMod& mod, double timeMs);
  void ProcessMouseUp(float x, float y, const IMouseMod& mod);
  // Pointer motion: a drag while a button is held, mouse over otherwise.
  void ProcessMouseMove(float x, float y, const IMouseMod& mod, double timeMs);
  void ProcessMouseWheel(float x, float y, const IMouseMod& mod, float d);
  void ProcessMouseLeave();
  // A key; true when something in the editor took it.
  bool ProcessKeyDown(float x, float y, const IKeyPress& key);
  // Time passes (ms since any fixed origin): shows a tooltip after a short hover.
  void ProcessTime(double timeMs);

  // --- input: dispatch to controls ---
  void OnMouseDown(float x, float y, const IMouseMod& mod);
  void OnMouseUp(float x, float y, const IMouseMod& mod);
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod);
  void OnMouseDblClick(float x, float y, const IMouseMod& mod);
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float d);
  void OnMouseOver(float x, float y, const IMouseMod& mod);
  void OnMouseOut();
  // The control under the point, from the last control to the first (the corner resizer
  // first); hidden, disabled-for-mouse and ignoring controls are passed over. -1 when none.
  int GetMouseControlIdx(float x, float y) const;
  IControl* GetMouseCapture() const { return mCapturedControl; }
  void ReleaseMouseCapture();
  // The control the mouse is over (index), -1 when none.
  int GetMouseOver() const { return mMouseOverIdx; }
  void SetMouseOver(int idx) { mMouseOverIdx = idx; }
  // Hover and tooltip taken afresh from where the pointer really is (after a menu, the value
  // prompt or a message box had the mouse, or the scale changed under the pointer).
  void RebuildMouseOver();

  // --- cursor ---
  // Hides the cursor (and holds the pointer in place with lock) or shows it again.
  void HideMouseCursor(bool hide = true, bool lock = true);
  bool IsCursorHidden() const { return mCursorHidden; }
  void SetMouseCursor(ECursor cursor);
  ECursor GetMouseCursor() const { return mCursor; }

  // --- tooltips ---
  // The tooltip shown now, or empty.
  const std::string& GetShownTooltip() const { return mShownTooltip; }

  // --- popup menus, value prompt, text entry ---
  // Opens the menu for the control at the bounds; the result comes through the control's
  // OnPopupMenuSelection. The caller keeps the menu alive until then.
  void CreatePopupMenu(IControl& caller, IPopupMenu& menu, const IRECT& bounds, int valIdx = 0);
  bool IsPopupMenuOpen() const;
  // The value prompt of a control's value index over the bounds.
  void PromptUserInput(IControl& control, const IRECT& bounds, int valIdx = 0);
  // A text field over the bounds; the result comes through OnTextEntryCompletion. The text is
  // held to maxBytes bytes of UTF-8.
  void CreateTextEntry(IControl& control, const IText& text, const IRECT& bounds, const char* str, int valIdx = 0,
                       size_t maxBytes = 255);
  bool IsTextEntryOpen() const;
  // State of the in-editor popup menu: 0 closed, above 0 open (a test may force it).
  int PopupMenuState() const { return (mPopupMenuState > 0 || IsPopupMenuOpen()) ? 1 : 0; }
  void SetPopupMenuState(int state) { mPopupMenuState = state; }

  // --- message box ---
  // Shows a box drawn in the editor; a click or a key closes it.
  virtual void ShowMessageBox(const std::string& text, const std::string& title);
  // A question with a Yes and a No button, drawn in the editor; the answer comes later
  // through `answer` (Enter is Yes; Escape, a click outside or a newer box is No). Nothing waits.
  void AskYesNo(const std::string& text, const std::string& title, std::function<void(bool yes)> answer);
  bool IsMessageBoxOpen() const;
  IMessageBoxControl* GetMessageBoxControl() const { return mMessageBox.get(); }
  const std::string& LastMessage() const { return mLastMessage; }

  // --- files and addresses ---
  void SetFileDialog(std::unique_ptr<IFileDialog> dialog) { mFileDialog = std::move(dialog); }
  IFileDialog* GetFileDialog() const { return mFileDialog.get(); }
  // Starts the file dialog and returns at once; `done` gets the chosen path (empty when
  // cancelled or when no dialog could open) from a later idle tick, or at once when the
  // dialog answers at once. A dialog already open refuses a second one.
  void PromptForFile(EFileAction action, const std::string& folder, const std::string& extension,
                     std::function<void(const std::string& path)> done);
  bool IsFileDialogOpen() const { return static_cast<bool>(mFileDone); }
  // Opens an address or file with the desktop's handler (argument vector, no shell), never
  // waiting for it; a handler that fails later is shown in the message box by the idle tick.
  virtual bool OpenURL(const char* url);

  // --- idle ---
  // One step of the editor's own work that must not wait: the file dialog, the handlers of
  // opened addresses. The back end's idle tick runs it.
  void OnIdle();

protected:
  // Back-end hooks.
  // Where the pointer is now (layout points); false when it is outside the editor. The
  // default knows only the last event's position.
  virtual bool GetPointerPosition(float& x, float& y) const;
  // The largest window (pixels) that still fits on the screen from where the editor lies;
  // false when there is no such limit.
  virtual bool GetMaxWindowPixels(int& pixelW, int& pixelH) const { return false; }
  virtual void OnCursorChanged() {}
  virtual void OnCursorHidden(bool hide, bool lock) {}
  virtual void OnScaleOrSizeChanged() {}
  // A widget that takes the keyboard opened (menu, text entry, message box).
  virtual void RequestKeyboardFocus() {}
  virtual float MeasureTextWidth(const IText& text, const char* str) const;
  // A font's bytes were registered under its name (back ends load it into their engine).
  virtual void OnFontLoaded(const std::string& fontID, const std::vector<unsigned char>& ttf) {}
  // Draws one control (clip set); the recording back end notes which one.
  virtual void DrawControl(IControl& control, const IRECT& region);
  // Notifies the delegate of a control's changed values (SetDirty with trigger).
  friend class IControl;
  void OnControlTriggered(IControl& control, int valIdx);
  std::span<const unsigned char> FindResource(std::string_view name) const;

  IEditorDelegate* mDelegate = nullptr;
  ResourceLookup mResourceLookup;
  std::map<std::string, std::vector<unsigned char>> mFonts;
  std::map<std::string, std::shared_ptr<const BitmapData>> mBitmapCache;
  std::vector<std::unique_ptr<IControl>> mControls;
  std::unique_ptr<ICornerResizerControl> mCornerResizer;
  std::unique_ptr<ITextEntryControl> mTextEntry;
  std::unique_ptr<IPopupMenuControl> mPopupMenu;
  std::unique_ptr<IMessageBoxControl> mMessageBox;
  std::unique_ptr<ITooltipControl> mTooltip;
  std::unique_ptr<IFileDialog> mFileDialog;
  std::function<void(const std::string&)> mFileDone; // set while the file dialog is open
  struct OpenedAddress {
    int handlerId;
    std::string url;
  };
  std::vector<OpenedAddress> mOpenedAddresses; // handlers not yet ended
  IPopupMenu mPromptMenu; // the value prompt's choice menu
  std::function<void(int, int)> mWindowSizeCallback;

  int mWidth, mHeight, mFPS;
  double mDrawScale;
  double mMinScale = 0.1, mMaxScale = 10.0;
  EResizeMode mResizeMode = EResizeMode::Scale;
  bool mResizingInProcess = false;
  bool mLayoutOnResize = false;
  bool mTooltips = true;
  bool mMouseOverEnabled = false;
  bool mMultiTouch = false;
  int mPopupMenuState = 0;
  std::string mLastMessage;
  IRECT mClip;

  // Mouse state.
  IControl* mCapturedControl = nullptr;
  IControl* mWidgetCapture = nullptr; // a widget pressed and not yet released
  int mMouseOverIdx = -1;
  bool mButtonDown = false;
  bool mPointerInside = false;
  IMouseMod mDownMod;
  float mLastX = 0.f, mLastY = 0.f;
  float mLastDownX = -1000.f, mLastDownY = -1000.f;
  double mLastDownTimeMs = -1.0e9;
  bool mLastDownLeft = false;
  bool mCursorHidden = false;
  bool mCursorLocked = false;
  float mResizeStartX = 0.f, mResizeStartY = 0.f;
  ECursor mCursor = ECursor::Arrow;
  double mHoverSinceMs = 0.0;
  double mNowMs = 0.0;
  std::string mShownTooltip;
};

} // namespace iplug::igraphics
