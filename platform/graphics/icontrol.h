#pragma once
// The editor's controls: the base control and the base classes that the plug-in's controls
// derive from. A control has a rectangle (where it draws), a target rectangle (where it takes
// the mouse), one or more normalised values, each optionally bound to a host parameter, and
// a dirty flag. A control changes its parameter by setting its value and marking itself dirty
// with notification (SetDirty(true)); the graphics context then hands the value to the editor
// delegate, which informs the host and calls the plug-in's parameter-change hook.
#include "platform/graphics/igraphics_structs.h"
#include "platform/graphics/ipopup_menu.h"

#include <functional>
#include <string>
#include <vector>

namespace iplug {
class IParam;
class IEditorDelegate;
} // namespace iplug

namespace iplug::igraphics {

class IGraphics;
class IControl;

using IActionFunction = std::function<void(IControl*)>;

class IControl {
public:
  IControl() : IControl(IRECT()) {}
  explicit IControl(const IRECT& bounds, int paramIdx = kNoParameter, IActionFunction action = nullptr);
  IControl(const IRECT& bounds, IActionFunction action);
  IControl(const IControl&) = delete;
  IControl& operator=(const IControl&) = delete;
  virtual ~IControl();

  // --- overridable operations (the order in which the controls' tables list them) ---
  // Mouse down; the default opens the value prompt on a right click unless the prompt is disabled.
  virtual void OnMouseDown(float x, float y, const IMouseMod& mod);
  virtual void OnMouseUp(float x, float y, const IMouseMod& mod) {}
  virtual void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {}
  // Double click; a control with the double-click-as-single-click flag gets OnMouseDown instead.
  virtual void OnMouseDblClick(float x, float y, const IMouseMod& mod) {}
  virtual void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {}
  virtual bool OnKeyDown(float x, float y, const IKeyPress& key) { return false; }
  // The pointer entered or moves over the control (mouse-over tracking on).
  virtual void OnMouseOver(float x, float y, const IMouseMod& mod);
  virtual void OnMouseOut();
  // Runs after the editor's scale changed (and once when attached).
  virtual void OnRescale() {}
  // Runs whenever the control's rectangle is set or changes (and once when attached).
  virtual void OnResize() {}
  // Runs once after the control was attached to a graphics context.
  virtual void OnAttached() {}
  virtual void Draw(IGraphics& g) {}
  // A value from the value prompt (normalised): set when it differs, mark dirty with notification.
  virtual void SetValueFromUserInput(double value, int valIdx = 0);
  // A value pushed by the delegate (the plug-in or the host): set and redraw, no notification.
  virtual void SetValueFromDelegate(double value, int valIdx = 0);
  // Result of a popup menu opened for this control: the menu in which an item was chosen
  // (its chosen index set), or null when dismissed.
  virtual void OnPopupMenuSelection(IPopupMenu* selectedMenu, int valIdx);
  // Result of a text entry opened for this control (null text when cancelled). The default
  // reads the text as the bound parameter's value (a number or a display text) and sets it
  // through SetValueFromUserInput; text that is neither changes nothing.
  virtual void OnTextEntryCompletion(const char* str, int valIdx);
  // Whether text typed into a text entry of this control can be taken: for a bound
  // parameter, a number or display text it reads; anything for a control without one.
  virtual bool AcceptsTextEntry(const char* str, int valIdx) const;
  // Sets the value(s) from the mouse position over the bounds (0 at the bottom or left).
  virtual void SnapToMouse(float x, float y, EDirection direction, const IRECT& bounds, int valIdx = kNoValIdx,
                           double minClip = 0.0, double maxClip = 1.0);
  // Disabled flag, blend weight 0.25 while disabled and 1 otherwise, redraw.
  virtual void SetDisabled(bool disable);
  virtual void Hide(bool hide);
  // Sets a normalised value (valIdx -1: every value); no redraw, no notification.
  virtual void SetValue(double value, int valIdx = 0);
  virtual bool IsHit(float x, float y) const;
  // The modifiers of the last mouse down, for controls that remember them.
  virtual const IMouseMod* LastMouseMod() const { return nullptr; }
  // The file a control holds after its file dialog (the preset bar), or empty.
  virtual std::string FilePath() const { return {}; }

  // --- values and parameters ---
  int NVals() const { return static_cast<int>(mVals.size()); }
  double GetValue(int valIdx = 0) const;
  int GetParamIdx(int valIdx = 0) const;
  void SetParamIdx(int paramIdx, int valIdx = 0);
  // The bound parameter (through the editor delegate), or null.
  const IParam* GetParam(int valIdx = 0) const;
  IParam* GetParam(int valIdx = 0);
  // The value index at a position (controls with one value: 0).
  virtual int GetValIdxForPos(float x, float y) const { return NVals() > 1 ? kNoValIdx : 0; }
  // Sets the bound parameter's default (through the delegate, with notification).
  void SetValueToDefault(int valIdx = 0);
  // Real value v of the bound parameter cut toward zero to a multiple of its step, as a
  // normalised value; other values pass unchanged.
  double CutToStepTowardZero(double normalized, int valIdx = 0) const;

  // --- redraw ---
  // Marks the control for redraw; with triggerAction its values go to their parameters
  // (delegate, host, plug-in with source editor) and the action function runs.
  void SetDirty(bool triggerAction = true, int valIdx = kNoValIdx);
  bool IsDirty() const { return mDirty; }
  // False when a dirty control would draw exactly what its rectangle shows already (a meter
  // whose value moved within one frame of its bitmap): its rectangle is not redrawn.
  virtual bool NeedsRedraw() const { return true; }
  // The parts of a dirty control to redraw (layout points): its rectangle, unless the control
  // knows which parts changed since its whole rectangle was last drawn.
  virtual void GetDirtyAreas(std::vector<IRECT>& areas) const { areas.push_back(mRECT); }
  void ClearDirty() { mDirty = false; }

  // --- identity ---
  int GetTag() const { return mTag; }
  void SetTag(int tag) { mTag = tag; }
  const std::string& GetGroup() const { return mGroup; }
  void SetGroup(const char* group) { mGroup = group ? group : ""; }

  // --- geometry ---
  const IRECT& GetRECT() const { return mRECT; }
  void SetRECT(const IRECT& r);
  const IRECT& GetTargetRECT() const { return mTargetRECT; }
  void SetTargetRECT(const IRECT& r) { mTargetRECT = r; }
  void SetTargetAndDrawRECTs(const IRECT& r);

  // --- flags ---
  bool IsDisabled() const { return mDisabled; }
  bool IsHidden() const { return mHide; }
  const IBlend& GetBlend() const { return mBlend; }
  bool GetIgnoreMouse() const { return mIgnoreMouse; }
  void SetIgnoreMouse(bool ignore) { mIgnoreMouse = ignore; }
  bool GetMouseIsOver() const { return mMouseIsOver; }
  bool GetPromptDisabled() const { return mPromptDisabled; }
  void SetPromptDisabled(bool disabled) { mPromptDisabled = disabled; }
  bool GetMouseDblAsSingleClick() const { return mDblAsSingleClick; }
  void SetMouseDblAsSingleClick(bool on) { mDblAsSingleClick = on; }
  const char* GetTooltip() const { return mTooltip.c_str(); }
  void SetTooltip(const char* tooltip) { mTooltip = tooltip ? tooltip : ""; }
  const IText& GetText() const { return mText; }
  void SetText(const IText& text) { mText = text; }

  // --- action ---
  IActionFunction GetActionFunction() const { return mActionFunction; }
  void SetActionFunction(IActionFunction action) { mActionFunction = std::move(action); }

  // --- context ---
  IGraphics* GetUI() const { return mGraphics; }
  IEditorDelegate* GetDelegate() const;
  void SetGraphics(IGraphics* graphics) { mGraphics = graphics; }

  // Opens the value prompt for the value index over the control's rectangle (or bounds):
  // the choice menu for an enumerated parameter, a text field otherwise.
  void PromptUserInput(int valIdx = 0);
  void PromptUserInput(const IRECT& bounds, int valIdx = 0);

protected:
  struct ValInfo {
    int paramIdx = kNoParameter;
    double value = 0.0;
  };

  IGraphics* mGraphics = nullptr;
  IRECT mRECT;
  IRECT mTargetRECT;
  IText mText;
  IBlend mBlend;
  std::vector<ValInfo> mVals;
  IActionFunction mActionFunction;
  std::string mTooltip;
  std::string mGroup;
  int mTag = kNoTag;
  bool mDirty = true;
  bool mDisabled = false;
  bool mHide = false;
  bool mIgnoreMouse = false;
  bool mMouseIsOver = false;
  bool mPromptDisabled = true;
  bool mDblAsSingleClick = false;
};

// Holds a bitmap for a control and draws it by value.
class IBitmapBase {
public:
  explicit IBitmapBase(const IBitmap& bitmap) : mBitmap(bitmap) {}
  virtual ~IBitmapBase() = default;

  // Points the base back to its control (the control's constructor does it).
  void AttachIControl(IControl* control) { mControl = control; }
  // Frame 1 + floor(v (N - 1) + 0.5) limited to 1..N (1 when N < 2), centred on the
  // control's rectangle, with the control's blend.
  void DrawBitmap(IGraphics& g);
  // Frame for a normalised value (1-based).
  int FrameForValue(double value) const;
  // The editor's copy of the same bitmap at the current scale.
  void OnRescale();

  const IBitmap& GetBitmap() const { return mBitmap; }
  void SetBitmap(const IBitmap& bitmap) { mBitmap = bitmap; }

protected:
  IBitmap mBitmap;
  IControl* mControl = nullptr;
};

// A bitmap at a position, drawn by value.
class IBitmapControl : public IControl, public IBitmapBase {
public:
  IBitmapControl(float x, float y, const IBitmap& bitmap, int paramIdx = kNoParameter);
  IBitmapControl(const IRECT& bounds, const IBitmap& bitmap, int paramIdx = kNoParameter);
  void Draw(IGraphics& g) override { DrawBitmap(g); }
  void OnRescale() override { IBitmapBase::OnRescale(); }
};

// A text in a rectangle over a background colour.
class ITextControl : public IControl {
public:
  ITextControl(const IRECT& bounds, const char* str = "", const IText& text = IText(),
               const IColor& bgColor = COLOR_TRANSPARENT, bool setBoundsBasedOnStr = false);
  // Replaces the text; fits the rectangle to it when the size-to-text flag is set; redraws.
  virtual void SetStr(const char* str);
  const char* GetStr() const { return mStr.c_str(); }
  void SetBoundsBasedOnStr();
  bool GetSizeToText() const { return mSetBoundsBasedOnStr; }
  void Draw(IGraphics& g) override;
  void OnAttached() override;

protected:
  std::string mStr;
  IColor mBGColor;
  bool mSetBoundsBasedOnStr = false;
};

// A switch of N states: a click steps the value by 1 / (N - 1) (by 1 when N < 2) and wraps
// to 0 above 1.001, then notifies.
class ISwitchControlBase : public IControl {
public:
  ISwitchControlBase(const IRECT& bounds, int paramIdx = kNoParameter, IActionFunction action = nullptr, int numStates = 2);
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  int GetNumStates() const { return mNumStates; }

protected:
  int mNumStates;
  bool mMouseDown = false;
};

class IBSwitchControl : public ISwitchControlBase, public IBitmapBase {
public:
  IBSwitchControl(float x, float y, const IBitmap& bitmap, int paramIdx = kNoParameter);
  IBSwitchControl(const IRECT& bounds, const IBitmap& bitmap, int paramIdx = kNoParameter);
  void Draw(IGraphics& g) override { DrawBitmap(g); }
  void OnRescale() override { IBitmapBase::OnRescale(); }
};

// A momentary button: value 1 and the action on mouse down, 0 on mouse up.
class IButtonControlBase : public IControl {
public:
  explicit IButtonControlBase(const IRECT& bounds, IActionFunction action = nullptr);
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
};

class IBButtonControl : public IButtonControlBase, public IBitmapBase {
public:
  IBButtonControl(float x, float y, const IBitmap& bitmap, IActionFunction action = nullptr);
  IBButtonControl(const IRECT& bounds, const IBitmap& bitmap, IActionFunction action = nullptr);
  void Draw(IGraphics& g) override { DrawBitmap(g); }
  void OnRescale() override { IBitmapBase::OnRescale(); }
};

// What knobs and sliders share: a drag value that follows the mouse in one direction, the
// cursor hidden and held during the drag, and the host told where the gesture begins (mouse
// down) and ends (mouse up).
class IDragControlBase : public IControl {
public:
  IDragControlBase(const IRECT& bounds, int paramIdx, EDirection direction, double gearing);
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void SetGearing(double gearing) { mGearing = gearing; }
  double GetGearing() const { return mGearing; }
  EDirection GetDirection() const { return mDirection; }

protected:
  // One drag step: dY / (span top - span bottom) / gearing (horizontal: dX / (span right -
  // span left) / gearing) added to the drag value, nothing along an empty span; the drag
  // value held within 0..1, set cut to the step toward zero; notifies.
  void DragAlong(const IRECT& span, float dX, float dY, double gearing);

  EDirection mDirection;
  double mGearing;
  bool mHideCursorOnDrag = true;
  bool mMouseDown = false;
  double mMouseDragValue = 0.0;
};

// A control changed by dragging: one control height (or width) of travel changes the value
// by 1 / gearing.
class IKnobControlBase : public IDragControlBase {
public:
  IKnobControlBase(const IRECT& bounds, int paramIdx = kNoParameter, EDirection direction = EDirection::Vertical,
                   double gearing = 4.0);
  // Gearing times 10 with Ctrl or Shift, over the knob's drag bounds.
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) override;
  // The rectangle whose height (or width) one drag step is measured against: the target rectangle.
  virtual IRECT GetKnobDragBounds() const { return mTargetRECT; }
};

// A slider: a handle of size mHandleSize travelling along the track bounds.
class ISliderControlBase : public IDragControlBase {
public:
  ISliderControlBase(const IRECT& bounds, int paramIdx = kNoParameter, EDirection direction = EDirection::Vertical,
                     double gearing = 1.0, float handleSize = 0.f);
  void OnResize() override;
  // Gearing times 10 with Ctrl or Shift, over the track bounds.
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  const IRECT& GetTrackBounds() const { return mTrackBounds; }
  float GetHandleSize() const { return mHandleSize; }

protected:
  IRECT mTrackBounds;
  float mHandleSize;
};

// The handle in the editor's bottom-right corner: a mouse down starts a resize gesture
// (scale or size, the editor's resize mode), the following drag resizes the editor.
class ICornerResizerControl : public IControl {
public:
  ICornerResizerControl(const IRECT& graphicsBounds, float size, const IColor& color = COLOR_TRANSLUCENT_GRAY,
                        const IColor& mouseOverColor = COLOR_BLACK_ISH, const IColor& dragColor = COLOR_BLACK_ISH);
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseDblClick(float x, float y, const IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const IMouseMod& mod) override;
  void OnMouseOut() override;
  // Follows the editor's size: the square (W - s, H - s, W, H).
  void OnRescale() override;
  void OnResize() override;
  void Draw(IGraphics& g) override;
  float GetSize() const { return mSize; }

  static constexpr IColor COLOR_TRANSLUCENT_GRAY{64, 128, 128, 128};
  static constexpr IColor COLOR_BLACK_ISH{128, 0, 0, 0};

protected:
  // Moves the control to the editor's corner.
  void FollowCorner();
  float mSize;
  IColor mColor, mMouseOverColor, mDragColor;
};

} // namespace iplug::igraphics
