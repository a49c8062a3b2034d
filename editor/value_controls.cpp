/*
 * Implements three bitmap controls bound to parameters: a draggable value box, a popup-menu button
 * and a slider that can show its value as text. Helpers in the anonymous namespace format the
 * value text, dim text while disabled, step values in display units or by wheel delta, and restore
 * the mouse-over index around a typed entry. The value box and the slider share one pattern.
 * Mouse-down begins the host gesture, handles Alt as a reset to default and notes the value to
 * drag from. A drag goes through DragAlong with a modifier-dependent gearing. A double click
 * records the mouse-over index before opening the prompt, and SetValueFromUserInput puts it back
 * when the value arrives. The slider places its handle within mTrackBounds, which OnResize sets.
 */
#include "editor/controls.h"

#include "platform/core/ieditor_delegate.h"
#include "platform/core/iparam.h"
#include "platform/graphics/igraphics.h"

#include <algorithm>
#include <cmath>

using namespace iplug::igraphics;

namespace {

IRECT BitmapRect(float x, float y, const IBitmap& b) {
  // Uses the size of one frame, FW and FH, so a bitmap holding several frames still gives a
  // one-frame rectangle.
  return {x, y, x + static_cast<float>(b.FW()), y + static_cast<float>(b.FH())};
}

// The value text of a bound parameter, with its unit label when asked for.
std::string ValueText(const iplug::IParam& p, bool showUnit) {
  std::string text = p.GetDisplay();
  // The unit is added only when its label is not empty, after a space; e.g. "3.0" and "dB" give
  // "3.0 dB".
  if (showUnit && *p.GetLabel()) text += std::string(" ") + p.GetLabel();
  return text;
}

// The control's text style, at half alpha while it is disabled.
IText TextStyle(const IControl& c) {
  IText style = c.GetText();
  // Only the returned copy is dimmed; the control's own text style is unchanged.
  if (c.IsDisabled()) style.mFGColor.A /= 2;
  return style;
}

// Steps a parameter in its own units: Ctrl by 3, Shift by 0.1, else by 1 (from the value
// rounded to that grid); the result as the parameter's normalised value.
double StepInDisplayUnits(const iplug::IParam& p, const IMouseMod& mod, int direction) {
  const double v = p.Value();
  double q;
  // e.g. v = 4.2: Ctrl upward gives round(1.4) * 3 + 3 = 6, Shift downward gives 4.2 - 0.1 = 4.1,
  // and no modifier upward gives 5. Constrain then keeps the result inside the parameter's range.
  if (mod.C) q = std::round(v / 3.0) * 3.0 + 3.0 * direction;
  else if (mod.S) q = std::round(v * 10.0) / 10.0 + 0.1 * direction;
  else q = std::round(v) + direction;
  return p.ToNormalized(p.Constrain(q));
}

// The wheel on a value box or slider: 0.01 of the range per unit of delta (0.1 with Ctrl);
// a stepped parameter moves exactly one step per event. Held within 0..1.
double WheelValue(const IControl& c, const IMouseMod& mod, float d) {
  const double current = c.GetValue();
  double v = current + d * (mod.C ? 0.1 : 0.01);
  const iplug::IParam* p = c.GetParam();
  // The stepped path needs a positive step and range and a nonzero delta; otherwise the continuous
  // value from the line above is used.
  if (p && p->GetStepped() && p->GetStep() > 0.0 && p->GetRange() > 0.0 && d != 0.f) {
    const double s = p->GetStep(), range = p->GetRange();
    // The real value comes linearly from min + current * range; e.g. min 0, range 10, step 1 and
    // current 0.35 give 3.5, then 4.5 upward, then 0.45.
    double t = p->GetMin() + current * range;
    t = d > 0.f ? t + s : t - s;
    t = std::clamp(t, p->GetMin(), p->GetMax());
    // Rounded to thousandths to drop float noise before turning it back into a normalised value.
    t = std::round(t * 1000.0) / 1000.0;
    v = (t - p->GetMin()) / range;
  }
  return std::clamp(v, 0.0, 1.0);
}

// A value typed into the entry box, set as if the mouse were still over the control the box
// was opened over: the prompt took the mouse-over state, and the editor gets it back after.
void SetValueFromEntry(IControl& c, int entryMouseOverIdx, double value, int valIdx) {
  IGraphics* ui = c.GetUI();
  // With no UI there is no mouse-over state to swap, so the value is set directly.
  if (!ui) return c.IControl::SetValueFromUserInput(value, valIdx);
  const int saved = ui->GetMouseOver();
  // The order matters: set the index, apply the value, restore the index. The value is applied
  // while the index points at the control the prompt was opened over.
  ui->SetMouseOver(entryMouseOverIdx);
  c.IControl::SetValueFromUserInput(value, valIdx);
  ui->SetMouseOver(saved);
}

// The wheel on a value box or slider: one step in display units when asked for, else WheelValue.
template <class Control>
void TurnWheel(Control& c, bool displayUnitWheel, const IMouseMod& mod, float d) {
  // In display-unit mode only the sign of d counts, so one event is one step whatever the delta.
  if (displayUnitWheel) c.StepDisplayValue(mod, d > 0.f ? 1 : -1);
  else c.SetValue(WheelValue(c, mod, d));
  c.SetDirty(true);
}

} // namespace

// --- IBParameterControlHM ---

IBParameterControlHM::IBParameterControlHM(int x, int y, int paramIdx, const IBitmap& bitmap, const IText& text,
                                           EDirection direction, double gearing, bool promptDisabled, bool showUnit)
    : IKnobControlBase(BitmapRect(static_cast<float>(x), static_cast<float>(y), bitmap), paramIdx, direction, gearing),
      IBitmapBase(bitmap), mShowUnit(showUnit) {
  AttachIControl(this);
  mText = text;
  mPromptDisabled = promptDisabled;
  mHideCursorOnDrag = true;
  mMouseDown = false;
}

void IBParameterControlHM::OnMouseDown(float x, float y, const IMouseMod& mod) {
  mMouseDown = true;
  // The host gesture begins only for a bound parameter; a negative index means the control has
  // none.
  if (iplug::IEditorDelegate* d = GetDelegate(); d && GetParamIdx() >= 0) d->BeginInformHostOfParamChangeFromUI(GetParamIdx());
  if (mHideCursorOnDrag && mGraphics) mGraphics->HideMouseCursor(true, true);
  // Alt resets to the default instead of starting a drag, and OnMouseDrag ignores Alt, so the
  // reset holds.
  if (mod.A) SetValueToDefault(GetValIdxForPos(x, y));
  // Taken after the reset: a drag that follows starts from the default.
  mMouseDragValue = GetValue();
}

void IBParameterControlHM::OnMouseUp(float x, float y, const IMouseMod& mod) { IKnobControlBase::OnMouseUp(x, y, mod); }

void IBParameterControlHM::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  if (mod.A) return;
  // Only Ctrl makes the value box finer (the platform's knob takes Shift as well).
  DragAlong(GetKnobDragBounds(), dX, dY, mod.C ? mGearing * 10.0 : mGearing);
}

void IBParameterControlHM::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  if (mPromptDisabled) return;
  // Recorded here because the prompt changes the mouse-over state before the typed value comes
  // back.
  if (mGraphics) mEntryMouseOverIdx = mGraphics->GetMouseOver();
  PromptUserInput(mRECT, GetValIdxForPos(x, y));
}

void IBParameterControlHM::SetValueFromUserInput(double value, int valIdx) {
  SetValueFromEntry(*this, mEntryMouseOverIdx, value, valIdx);
}

void IBParameterControlHM::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  TurnWheel(*this, mDisplayUnitWheel, mod, d);
}

void IBParameterControlHM::StepDisplayValue(const IMouseMod& mod, int direction) {
  // A control with no parameter ignores the step.
  if (const iplug::IParam* p = GetParam()) SetValue(StepInDisplayUnits(*p, mod, direction));
}

void IBParameterControlHM::Draw(IGraphics& g) {
  DrawBitmap(g);
  const iplug::IParam* p = GetParam();
  if (!p) return;
  const std::string text = ValueText(*p, mShowUnit);
  // The text is drawn over the whole control, on top of the bitmap.
  g.DrawText(TextStyle(*this), text.c_str(), mRECT, &mBlend);
}

// --- IBPopupMenuHM ---

IBPopupMenuHM::IBPopupMenuHM(int x, int y, int paramIdx, const IBitmap& bitmap, bool wheelEnabled,
                             IActionFunction action, bool noDraw, bool hoverFrames)
    : IControl(BitmapRect(static_cast<float>(x), static_cast<float>(y), bitmap), paramIdx, std::move(action)),
      IBitmapBase(bitmap), mWheelEnabled(wheelEnabled), mNoDraw(noDraw), mHoverFrames(hoverFrames) {
  AttachIControl(this);
  mPromptDisabled = false;
  // A quick second click is treated as a click, so it opens the menu again.
  mDblAsSingleClick = true;
}

void IBPopupMenuHM::OnMouseDown(float x, float y, const IMouseMod& mod) {
  // The menu opens only for a bound parameter, always for value index 0.
  if (GetParam()) PromptUserInput(mRECT, 0);
}

void IBPopupMenuHM::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  const iplug::IParam* p = GetParam();
  if (!mWheelEnabled || !p) return;
  const double range = p->GetMax() - p->GetMin();
  if (!(range > 0.0)) return;
  // A positive delta lowers the value, and both parts are truncated. e.g. min 0, max 4, value 3
  // and d = 1 give 2, set as 0.5. A delta between -1 and 1 changes nothing.
  const double n = std::trunc(p->Value()) - std::trunc(static_cast<double>(d));
  SetValue(std::clamp(n / range, 0.0, 1.0));
  SetDirty(true);
}

void IBPopupMenuHM::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  TrackHover(*this, mHover, true);
}

void IBPopupMenuHM::OnMouseOut() {
  IControl::OnMouseOut();
  TrackHover(*this, mHover, false);
}

void IBPopupMenuHM::Draw(IGraphics& g) {
  if (mNoDraw || !mBitmap.IsValid()) return;
  // Without hover frames the base draws the bitmap. With them, one frame is centred in the
  // control: frame 2 while hovered and frame 1 otherwise.
  if (!mHoverFrames) return DrawBitmap(g);
  const IRECT r = mRECT.GetCentredInside(static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH()));
  g.DrawBitmap(mBitmap, r, mHover ? 2 : 1, &mBlend);
}

// --- IBSliderControlHM ---

IBSliderControlHM::IBSliderControlHM(float x, float y, int paramIdx, const IBitmap& handleBitmap,
                                     const IBitmap& trackBitmap, const IText& text, const IColor& valueBackColor,
                                     int sampleTextLength, EDirection direction, double gearing, bool hoverShowsValue,
                                     bool showUnit, int valuePlacement, bool valueAtHandle, int entryPlacement,
                                     bool entryAtHandle, bool alwaysShowValue, bool fillValueBack, bool displayRange,
                                     double displayLow, double displayHigh)
    : ISliderControlBase(BitmapRect(x, y, trackBitmap), paramIdx, direction, gearing,
                         static_cast<float>(direction == EDirection::Vertical ? handleBitmap.H() : handleBitmap.W())),
      IBitmapBase(handleBitmap), mTrackBitmap(trackBitmap), mBaseGearing(gearing), mShowUnit(showUnit),
      mHoverShowsValue(hoverShowsValue), mAlwaysShowValue(alwaysShowValue), mFillValueBack(fillValueBack),
      mValueBackColor(valueBackColor), mSampleText(static_cast<size_t>(std::max(sampleTextLength, 0)), '0'),
      mValuePlacement(valuePlacement), mEntryPlacement(entryPlacement), mValueAtHandle(valueAtHandle),
      mEntryAtHandle(entryAtHandle), mDisplayRange(displayRange), mDisplayLow(displayLow), mDisplayHigh(displayHigh) {
  AttachIControl(this);
  mText = text;
  // Sets mTrackBounds, which HandleRect and TravelRect need before any drawing or mouse event.
  OnResize();
}

IRECT IBSliderControlHM::HandleRect(double value) const {
  double v = value;
  // A negative value means the handle follows the parameter. With a display range, the real value
  // is clamped to that range and mapped linearly; e.g. low 0, high 20 and value 5 give 0.25.
  if (v < 0.0) {
    const iplug::IParam* p = GetParam();
    if (mDisplayRange && p && mDisplayHigh != mDisplayLow) {
      const double real = std::clamp(p->Value(), std::min(mDisplayLow, mDisplayHigh), std::max(mDisplayLow, mDisplayHigh));
      v = (real - mDisplayLow) / (mDisplayHigh - mDisplayLow);
    } else {
      v = GetValue();
    }
  }
  const float fw = static_cast<float>(mBitmap.FW()), fh = static_cast<float>(mBitmap.FH());
  const IRECT& t = mTrackBounds;
  float left, top;
  if (mDirection == EDirection::Vertical) {
    left = t.L;
    // Vertical: v = 1 puts the handle at the top of the track and v = 0 at the bottom. It travels
    // the track height less the handle height.
    top = t.T + (t.H() - static_cast<float>(mBitmap.H())) * static_cast<float>(1.0 - v);
  } else {
    top = t.T;
    // e.g. a track 100 wide and a handle 20 wide give left = L + 0.25 * 80 = L + 20 at v = 0.25.
    left = t.L + (t.W() - static_cast<float>(mBitmap.W())) * static_cast<float>(v);
  }
  return {left, top, left + fw, top + fh};
}

IRECT IBSliderControlHM::TravelRect() const {
  // The handle's centre runs from half a handle inside one end of the track to half a
  // handle inside the other: map the mouse over that, so the handle stays under it.
  const IRECT& t = mTrackBounds;
  if (mDirection == EDirection::Vertical) {
    // Capped at the track's size, so a handle larger than the track gives an empty travel
    // rectangle rather than an inverted one.
    const float h = std::min(static_cast<float>(mBitmap.H()), t.H());
    return {t.L, t.T + 0.5f * h, t.R, t.B - 0.5f * h};
  }
  const float w = std::min(static_cast<float>(mBitmap.W()), t.W());
  return {t.L + 0.5f * w, t.T, t.R - 0.5f * w, t.B};
}

IRECT IBSliderControlHM::ValueTextRect(const IRECT& reference, int placement) const {
  IRECT measured = reference;
  // Without graphics the width is estimated at 0.6 of the font size per sample character; e.g. 4
  // characters at size 10 give 24.
  float w = static_cast<float>(mSampleText.size()) * 0.6f * mText.mSize, h = mText.mSize;
  if (mGraphics) {
    // The box is sized from the sample text, not the current value, so its width stays the same as
    // the value changes.
    w = mGraphics->MeasureText(mText, mSampleText.c_str(), measured);
    h = measured.H();
  }
  const float left = reference.MW() - 0.5f * w;
  float top;
  // Placement 0 puts the text at the top, 1 centres it, and any other value puts it at the bottom.
  switch (placement) {
    case 0: top = reference.T; break;
    case 1: top = reference.MH() - 0.5f * h; break;
    default: top = reference.B - h; break;
  }
  return {left, top, left + w, top + h};
}

void IBSliderControlHM::OnResize() {
  // With a track bitmap the track is one of its frames, centred. Otherwise it is a strip one
  // handle thick through the middle of the control.
  if (mTrackBitmap.IsValid()) {
    mTrackBounds = mRECT.GetCentredInside(static_cast<float>(mTrackBitmap.FW()), static_cast<float>(mTrackBitmap.FH()));
  } else if (mDirection == EDirection::Vertical) {
    const float w = static_cast<float>(mBitmap.W());
    mTrackBounds = {mRECT.MW() - 0.5f * w, mRECT.T, mRECT.MW() + 0.5f * w, mRECT.B};
  } else {
    const float h = static_cast<float>(mBitmap.H());
    mTrackBounds = {mRECT.L, mRECT.MH() - 0.5f * h, mRECT.R, mRECT.MH() + 0.5f * h};
  }
  SetDirty(false);
}

void IBSliderControlHM::OnMouseDown(float x, float y, const IMouseMod& mod) {
  mMouseDown = true;
  if (iplug::IEditorDelegate* d = GetDelegate(); d && GetParamIdx() >= 0) d->BeginInformHostOfParamChangeFromUI(GetParamIdx());
  const IRECT h = HandleRect();
  // An all-zero handle rectangle never counts as hit; the bounds are half-open.
  const bool onHandle = !h.AllZero() && h.L <= x && x < h.R && h.T <= y && y < h.B;
  if (onHandle) {
    // Alt on the handle resets to the default. A plain click on the handle keeps the value, so a
    // drag starts from where the handle is.
    if (mod.A) SetValueToDefault(GetValIdxForPos(x, y));
  } else {
    const iplug::IParam* p = GetParam();
    // A click off the handle jumps a continuous parameter to the mouse; a stepped parameter keeps
    // its value and moves only by dragging.
    if (!p || !p->GetStepped()) SnapToMouse(x, y, mDirection, TravelRect(), kNoValIdx, 0.0, 1.0);
  }
  // Taken after any reset or jump, so a drag starts from the new value.
  mMouseDragValue = GetValue();
  if (mHideCursorOnDrag && mGraphics) mGraphics->HideMouseCursor(true, true);
  // The platform's default would open the value prompt on a right click; it stays disabled.
  IControl::OnMouseDown(x, y, mod);
}

void IBSliderControlHM::SnapToMouse(float x, float y, EDirection direction, const IRECT& bounds, int valIdx,
                                    double minClip, double maxClip) {
  // The mouse is clamped to the bounds, so a point past either end of the travel gives 0 or 1.
  x = std::clamp(x, bounds.L, bounds.R);
  y = std::clamp(y, bounds.T, bounds.B);
  float v;
  // Bounds of zero size give 0 instead of dividing by zero.
  if (direction == EDirection::Vertical) v = bounds.H() > 0.f ? 1.f - (y - bounds.T) / bounds.H() : 0.f;
  else v = bounds.W() > 0.f ? (x - bounds.L) / bounds.W() : 0.f;
  double u = v;
  if (mDisplayRange) {
    // With a display range, the travel spans displayLow to displayHigh in real units; e.g. low 0,
    // high 20 and v 0.5 give 10, which is then normalised.
    if (const iplug::IParam* p = GetParam()) u = p->ToNormalized(mDisplayLow + (mDisplayHigh - mDisplayLow) * v);
  }
  u = std::round(u / 0.001) * 0.001;
  u = std::min(maxClip, std::max(minClip, u));
  // A negative valIdx sets every value of the control to the same u.
  if (valIdx < 0) {
    for (int i = 0; i < NVals(); ++i) SetSnappedValue(i, u);
  } else {
    SetSnappedValue(valIdx, u);
  }
  SetDirty(true);
}

void IBSliderControlHM::SetSnappedValue(int valIdx, double value) { SetValue(value, valIdx); }

void IBSliderControlHM::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  if (mod.A) return;
  // Without modifiers one handle travel moves the value from end to end; Shift makes it 10
  // times finer and Ctrl 20 times.
  mGearing = mod.C ? mBaseGearing * 2.0 : mBaseGearing;
  DragAlong(TravelRect(), dX, dY, (mod.C || mod.S) ? mGearing * 10.0 : mGearing);
}

void IBSliderControlHM::OnMouseUp(float x, float y, const IMouseMod& mod) { ISliderControlBase::OnMouseUp(x, y, mod); }

void IBSliderControlHM::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  // The entry box sits at the handle or over the whole control, at the entry placement, and is
  // sized from the sample text.
  const IRECT f = mEntryAtHandle ? HandleRect() : mRECT;
  const IRECT entry = ValueTextRect(f, mEntryPlacement);
  if (mGraphics) mEntryMouseOverIdx = mGraphics->GetMouseOver();
  PromptUserInput(entry, GetValIdxForPos(x, y));
}

void IBSliderControlHM::SetValueFromUserInput(double value, int valIdx) {
  SetValueFromEntry(*this, mEntryMouseOverIdx, value, valIdx);
}

void IBSliderControlHM::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  TurnWheel(*this, mDisplayUnitWheel, mod, d);
}

void IBSliderControlHM::StepDisplayValue(const IMouseMod& mod, int direction) {
  if (const iplug::IParam* p = GetParam()) SetValue(StepInDisplayUnits(*p, mod, direction));
}

void IBSliderControlHM::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  if (mHoverShowsValue) TrackHover(*this, mHover, true);
}

void IBSliderControlHM::OnMouseOut() {
  IControl::OnMouseOut();
  if (mHoverShowsValue) TrackHover(*this, mHover, false);
}

void IBSliderControlHM::Draw(IGraphics& g) {
  // The track and handle are drawn only when there is a valid track bitmap.
  if (mTrackBitmap.IsValid()) {
    g.DrawBitmap(mTrackBitmap, mRECT, 1, &mBlend);
    if (mBitmap.IsValid()) g.DrawBitmap(mBitmap, HandleRect(), 1, &mBlend);
  }
  const iplug::IParam* p = GetParam();
  // The value shows only while hovered with mHoverShowsValue set, or always with mAlwaysShowValue;
  // never without a parameter.
  if (!p || !((mHover && mHoverShowsValue) || mAlwaysShowValue)) return;
  const std::string text = ValueText(*p, mShowUnit);
  // When placed at the handle, the text moves with the handle.
  const IRECT r = ValueTextRect(mValueAtHandle ? HandleRect() : mRECT, mValuePlacement);
  if (mFillValueBack) g.FillRect(mValueBackColor, r, &mBlend);
  g.DrawText(TextStyle(*this), text.c_str(), r, &mBlend);
}
