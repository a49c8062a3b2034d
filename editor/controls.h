#pragma once
// The editor's own controls, on the platform's base controls.
//
// Bitmaps, buttons and hidden controls: a passive bitmap (background, meters, clip lights), a
// bitmap switch, a row of four radio buttons, a momentary action button, the update icon, the
// corner resizer, an invisible click area, an invisible parameter holder and a text read-out.
// Value controls: the value box (bitmap with the value text, dragged, wheeled, typed), the
// selector (bitmap by choice, a click opens the choice menu) and the slider (track, handle,
// value text).
//
// A control bound to a parameter changes it by setting its own normalised value and marking
// itself dirty with notification; action controls call the plug-in's parameter-change handler
// directly with their action index (source editor, sample offset -1).
#include "platform/core/ieditor_delegate.h"
#include "platform/graphics/icontrol.h"
#include "platform/graphics/igraphics_structs.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ig = iplug::igraphics;

// Sends an editor action index to the plug-in (nothing for -1 or without an editor delegate).
void SendEditorAction(ig::IControl& control, int actionIdx, iplug::EditorActionArgs args = {});

// Sets a control's hover flag and redraws the control (without notification) only when the
// flag changes: the pointer's every move over a control lands in its OnMouseOver.
void TrackHover(ig::IControl& control, bool& hover, bool over);

// A passive bitmap drawn by value; its value is set from outside (meters, clip lights).
class IBBitmapControlHM : public ig::IControl, public ig::IBitmapBase {
public:
  IBBitmapControlHM(float x, float y, const ig::IBitmap& bitmap);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override {}
  void OnMouseUp(float x, float y, const ig::IMouseMod& mod) override {}
  void OnMouseDrag(float x, float y, float dX, float dY, const ig::IMouseMod& mod) override {}
  void OnMouseDblClick(float x, float y, const ig::IMouseMod& mod) override {}
  void OnMouseWheel(float x, float y, const ig::IMouseMod& mod, float d) override {}
  void Draw(ig::IGraphics& g) override;
  void Hide(bool hide) override;
  // The meters move ten times a second, mostly within one frame of their bitmap.
  bool NeedsRedraw() const override;
  // A step of a meter lights or darkens a few of its LEDs: only where the frame shown and the
  // new one differ is redrawn.
  void GetDirtyAreas(std::vector<ig::IRECT>& areas) const override;

private:
  // Where frames a and b differ (layout points from the frame's top-left corner; empty: nowhere).
  ig::IRECT ChangedPart(int a, int b) const;

  // What the whole rectangle shows: frame (0: not known) and blend weight.
  int mShownFrame = 0;
  float mShownWeight = 1.f;
  ig::IRECT mShownRect;
  // Where two frames differ, by their pair (lower first), for the bitmap compared.
  mutable std::map<std::pair<int, int>, ig::IRECT> mChanged;
  mutable const ig::BitmapData* mChangedData = nullptr;
};

// A bitmap switch bound to a parameter: a click steps through the bitmap's frames.
class IBSwitchControlHM : public ig::IBSwitchControl {
public:
  IBSwitchControlHM(float x, float y, int paramIdx, const ig::IBitmap& bitmap, bool visible = true, bool hoverHighlight = false);
  void OnMouseOver(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseOut() override;
  void Draw(ig::IGraphics& g) override;

protected:
  bool mVisible;
  bool mHoverHighlight;
  bool mHover = false;
  ig::IColor mHighlightColor{16, 255, 255, 255};
};

// Four bitmap buttons selecting a value of one stepped parameter; in toggle mode button i
// selects i + 1 and a second click on the selected button selects 0 (none).
class IBRadioButtonsControl4 : public ig::IControl {
public:
  IBRadioButtonsControl4(const ig::IRECT& bounds, int paramIdx, const ig::IRECT& rect1, const ig::IBitmap& bitmap1,
                         const ig::IRECT& rect2, const ig::IBitmap& bitmap2, const ig::IRECT& rect3, const ig::IBitmap& bitmap3,
                         const ig::IRECT& rect4, const ig::IBitmap& bitmap4, bool toggleMode);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const ig::IMouseMod& mod) override {}
  void Draw(ig::IGraphics& g) override;

protected:
  std::array<ig::IRECT, 4> mButtonRects;
  std::array<ig::IBitmap, 4> mButtonBitmaps;
  int mButtonCount = 4;
  bool mToggleMode;
};

// A momentary button sending an action on mouse down ("Set makeup gain"). The second press
// of a double click shows the press but sends nothing: the action reads a meter that the
// first press has just reset.
class IBClickButtonControlHM : public ig::IBButtonControl {
public:
  IBClickButtonControlHM(float x, float y, const ig::IBitmap& bitmap, int actionIdx, bool momentary = true,
                         bool hoverHighlight = false);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const ig::IMouseMod& mod) override {}
  void OnMouseDblClick(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const ig::IMouseMod& mod, float d) override {}
  void OnMouseOver(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseOut() override;
  void Draw(ig::IGraphics& g) override;
  const ig::IMouseMod* LastMouseMod() const override { return &mLastMouseMod; }

protected:
  int mActionIdx;
  ig::IMouseMod mLastMouseMod;
  bool mMomentary;
  bool mHoverHighlight;
  bool mHover = false;
  ig::IColor mHighlightColor{16, 255, 255, 255};
};

// The update icon: frame 2 when an update is available (value 1, set by the idle tick) or
// while the mouse is over it; a click sends the update-check action.
class IBUpdateControlHM : public ig::IControl, public ig::IBitmapBase {
public:
  IBUpdateControlHM(float x, float y, const ig::IBitmap& bitmap, int actionIdx);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const ig::IMouseMod& mod) override {}
  void OnMouseDrag(float x, float y, float dX, float dY, const ig::IMouseMod& mod) override {}
  void OnMouseDblClick(float x, float y, const ig::IMouseMod& mod) override {}
  void OnMouseWheel(float x, float y, const ig::IMouseMod& mod, float d) override {}
  void OnMouseOver(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseOut() override;
  void SetValueFromDelegate(double value, int valIdx = 0) override;
  void Draw(ig::IGraphics& g) override;
  // The frame shown now (1 or 2).
  int ShownFrame() const;

protected:
  // Applies a change of value or hover; redraws only when the shown frame changes.
  void Update(double value, bool hover);
  int mActionIdx;
  bool mHover = false;
};

// The corner resizer with a two-frame bitmap (normal; hovered or resizing). Its grab sets the
// editor's resize mode (0: size, scale with Ctrl; 1: size; 2: scale); its double click and
// every rescale send the actions of the current mode (-1: none; a negative setting sends none).
class IBCornerResizerControlHM : public ig::ICornerResizerControl, public ig::IBitmapBase {
public:
  IBCornerResizerControlHM(const ig::IRECT& rect, const ig::IBitmap& bitmap, int sizeRescaleAction, int sizeDblClickAction,
                           int scaleRescaleAction, int scaleDblClickAction, int resizeModeSetting, float drawOffsetX,
                           float drawOffsetY);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseDblClick(float x, float y, const ig::IMouseMod& mod) override;
  void OnRescale() override;
  void OnResize() override;
  void Draw(ig::IGraphics& g) override;

protected:
  void ApplyResizeMode(const ig::IMouseMod& mod);
  bool ScaleMode() const;
  int mSizeRescaleAction, mSizeDblClickAction, mScaleRescaleAction, mScaleDblClickAction;
  int mResizeModeSetting;
  float mDrawOffsetX, mDrawOffsetY;
};

// An invisible area that sends an action when clicked (placed over a meter).
class IVClickControlHiddenHM : public ig::IControl {
public:
  IVClickControlHiddenHM(const ig::IRECT& rect, int actionIdx);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const ig::IMouseMod& mod) override {}
  void Draw(ig::IGraphics& g) override {}

protected:
  int mActionIdx;
};

// An invisible control without area that gives a parameter without a visible control a place
// in the editor, so that the platform's value updates for it find one.
class IVParameterControlHiddenHM : public ig::IControl {
public:
  explicit IVParameterControlHiddenHM(int paramIdx);
  void Draw(ig::IGraphics& g) override {}
};

// A text read-out (the meters' values): redrawn only when its text changes.
class IVTextControlHM : public ig::ITextControl {
public:
  IVTextControlHM(const ig::IRECT& rect, const char* str, const ig::IText& text, const ig::IColor& bgColor);
  void SetStr(const char* str) override;
};

// The value box: a bitmap with the bound parameter's value text; vertical (or horizontal)
// drag with a gearing (ten times finer with Ctrl), wheel steps (ten times coarser with Ctrl),
// Alt-click resets to the default, Alt during a drag freezes it, double click types a value.
class IBParameterControlHM : public ig::IKnobControlBase, public ig::IBitmapBase {
public:
  IBParameterControlHM(int x, int y, int paramIdx, const ig::IBitmap& bitmap, const ig::IText& text,
                       ig::EDirection direction = ig::EDirection::Vertical, double gearing = 4.0, bool promptDisabled = false,
                       bool showUnit = false);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const ig::IMouseMod& mod) override;
  void OnMouseDblClick(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const ig::IMouseMod& mod, float d) override;
  void OnRescale() override { ig::IBitmapBase::OnRescale(); }
  void Draw(ig::IGraphics& g) override;
  void SetValueFromUserInput(double value, int valIdx = 0) override;
  void SetDisabled(bool disable) override { ig::IControl::SetDisabled(disable); }

  // Steps the bound parameter in its own units (Ctrl: 3, Shift: 0.1, else 1) by direction ±1.
  void StepDisplayValue(const ig::IMouseMod& mod, int direction);
  void SetDisplayUnitWheel(bool on) { mDisplayUnitWheel = on; }
  double GetDragValue() const { return mMouseDragValue; }

protected:
  bool mShowUnit;
  bool mDisplayUnitWheel = false;
  int mEntryMouseOverIdx = -1;
};

// The selector: a bitmap whose frame shows the current choice of an enumerated parameter;
// any click opens the choice menu, the wheel (when enabled) steps the choice.
class IBPopupMenuHM : public ig::IControl, public ig::IBitmapBase {
public:
  IBPopupMenuHM(int x, int y, int paramIdx, const ig::IBitmap& bitmap, bool wheelEnabled = false,
                ig::IActionFunction action = nullptr, bool noDraw = false, bool hoverFrames = false);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const ig::IMouseMod& mod, float d) override;
  void OnMouseOver(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnRescale() override { ig::IBitmapBase::OnRescale(); }
  void Draw(ig::IGraphics& g) override;
  void SetDisabled(bool disable) override { ig::IControl::SetDisabled(disable); }

protected:
  bool mWheelEnabled;
  bool mNoDraw;
  bool mHoverFrames;
  bool mHover = false;
};

// The slider: a handle bitmap travelling along a track bitmap, with a value text. A click on
// the track puts the handle's centre under the mouse; a drag moves it with the mouse.
class IBSliderControlHM : public ig::ISliderControlBase, public ig::IBitmapBase {
public:
  // Placements: 0 top-aligned, 1 centred, 2 bottom-aligned.
  IBSliderControlHM(float x, float y, int paramIdx, const ig::IBitmap& handleBitmap, const ig::IBitmap& trackBitmap,
                    const ig::IText& text, const ig::IColor& valueBackColor, int sampleTextLength,
                    ig::EDirection direction = ig::EDirection::Vertical, double gearing = 1.0, bool hoverShowsValue = false,
                    bool showUnit = false, int valuePlacement = 2, bool valueAtHandle = false, int entryPlacement = 1,
                    bool entryAtHandle = true, bool alwaysShowValue = false, bool fillValueBack = true,
                    bool displayRange = false, double displayLow = 0.0, double displayHigh = 1.0);
  void OnMouseDown(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const ig::IMouseMod& mod) override;
  void OnMouseDblClick(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const ig::IMouseMod& mod, float d) override;
  void OnMouseOver(float x, float y, const ig::IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnResize() override;
  void Draw(ig::IGraphics& g) override;
  void SetValueFromUserInput(double value, int valIdx = 0) override;
  void SnapToMouse(float x, float y, ig::EDirection direction, const ig::IRECT& bounds, int valIdx = ig::kNoValIdx,
                   double minClip = 0.0, double maxClip = 1.0) override;

  void StepDisplayValue(const ig::IMouseMod& mod, int direction);
  // The handle's rectangle for a normalised value (negative: the current value).
  ig::IRECT HandleRect(double value = -1.0) const;
  // The value text's rectangle: the sample text's size, centred horizontally on the
  // reference and placed vertically by the placement.
  ig::IRECT ValueTextRect(const ig::IRECT& reference, int placement) const;
  // The rectangle over which clicks and drags map to values: the handle centre's travel.
  ig::IRECT TravelRect() const;
  void SetSnappedValue(int valIdx, double value);
  double GetDragValue() const { return mMouseDragValue; }

protected:
  ig::IBitmap mTrackBitmap;
  double mBaseGearing;
  bool mHover = false;
  bool mShowUnit;
  bool mHoverShowsValue;
  bool mAlwaysShowValue;
  bool mFillValueBack;
  ig::IColor mValueBackColor;
  std::string mSampleText;
  int mValuePlacement, mEntryPlacement;
  bool mValueAtHandle, mEntryAtHandle;
  bool mDisplayUnitWheel = false;
  bool mDisplayRange;
  double mDisplayLow, mDisplayHigh;
  int mEntryMouseOverIdx = -1;
};

