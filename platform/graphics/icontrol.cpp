#include "platform/graphics/icontrol.h"

#include "platform/core/ieditor_delegate.h"
#include "platform/core/iparam.h"
#include "platform/graphics/igraphics.h"

#include <algorithm>
#include <cmath>

namespace iplug::igraphics {

// --- IControl ---

IControl::IControl(const IRECT& bounds, int paramIdx, IActionFunction action)
    : mRECT(bounds), mTargetRECT(bounds), mActionFunction(std::move(action)) {
  mVals.push_back({paramIdx, 0.0});
}

IControl::IControl(const IRECT& bounds, IActionFunction action) : IControl(bounds, kNoParameter, std::move(action)) {}

IControl::~IControl() = default;

IEditorDelegate* IControl::GetDelegate() const { return mGraphics ? mGraphics->GetDelegate() : nullptr; }

void IControl::OnMouseDown(float x, float y, const IMouseMod& mod) {
  if (mod.R && !mPromptDisabled) PromptUserInput(GetValIdxForPos(x, y));
}

void IControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
  if (!mMouseIsOver) {
    mMouseIsOver = true;
  }
}

void IControl::OnMouseOut() { mMouseIsOver = false; }

double IControl::GetValue(int valIdx) const {
  if (valIdx < 0 || valIdx >= NVals()) return 0.0;
  return mVals[static_cast<size_t>(valIdx)].value;
}

int IControl::GetParamIdx(int valIdx) const {
  if (valIdx < 0 || valIdx >= NVals()) return kNoParameter;
  return mVals[static_cast<size_t>(valIdx)].paramIdx;
}

void IControl::SetParamIdx(int paramIdx, int valIdx) {
  if (valIdx >= 0 && valIdx < NVals()) mVals[static_cast<size_t>(valIdx)].paramIdx = paramIdx;
}

const IParam* IControl::GetParam(int valIdx) const { return const_cast<IControl*>(this)->GetParam(valIdx); }

IParam* IControl::GetParam(int valIdx) {
  const int idx = GetParamIdx(valIdx);
  IEditorDelegate* delegate = GetDelegate();
  return (idx >= 0 && delegate) ? delegate->GetParamFromUI(idx) : nullptr;
}

void IControl::SetValue(double value, int valIdx) {
  if (valIdx == kNoValIdx) {
    for (ValInfo& v : mVals) v.value = value;
  } else if (valIdx >= 0 && valIdx < NVals()) {
    mVals[static_cast<size_t>(valIdx)].value = value;
  }
}

void IControl::SetValueToDefault(int valIdx) {
  const int first = valIdx == kNoValIdx ? 0 : valIdx;
  const int last = valIdx == kNoValIdx ? NVals() - 1 : valIdx;
  for (int i = first; i <= last; ++i) {
    if (const IParam* p = GetParam(i)) SetValue(p->GetDefault(true), i);
  }
  SetDirty(true, valIdx);
}

double IControl::CutToStepTowardZero(double normalized, int valIdx) const {
  const IParam* p = GetParam(valIdx);
  if (!p || !p->GetStepped()) return normalized;
  const double s = p->GetStep(), range = p->GetRange();
  if (!(s > 0.0) || !(range > 0.0)) return normalized;
  const double r = p->GetMin() + normalized * range;
  return (r - std::fmod(r, s) - p->GetMin()) / range;
}

void IControl::SetDirty(bool triggerAction, int valIdx) {
  mDirty = true;
  if (triggerAction && mGraphics) mGraphics->OnControlTriggered(*this, valIdx);
  else if (triggerAction && mActionFunction) mActionFunction(this);
}

void IControl::SetValueFromUserInput(double value, int valIdx) {
  if (GetValue(valIdx) != value) {
    SetValue(value, valIdx);
    SetDirty(true, valIdx);
  }
}

void IControl::SetValueFromDelegate(double value, int valIdx) {
  if (GetValue(valIdx) != value) {
    SetValue(value, valIdx);
    SetDirty(false);
  }
}

void IControl::OnPopupMenuSelection(IPopupMenu* selectedMenu, int valIdx) {
  // The value prompt's choice menu lists the parameter's choices in order.
  if (!selectedMenu || valIdx < 0) return;
  const IParam* p = GetParam(valIdx);
  const int chosen = selectedMenu->GetChosenItemIdx();
  if (!p || chosen < 0) return;
  double value = p->GetMin() + chosen * (p->GetStep() > 0.0 ? p->GetStep() : 1.0);
  if (p->NDisplayTexts() > 0) p->GetDisplayTextAtIdx(chosen, &value);
  SetValueFromUserInput(p->ToNormalized(value), valIdx);
}

void IControl::OnTextEntryCompletion(const char* str, int valIdx) {
  const IParam* p = GetParam(valIdx);
  double value = 0.0;
  if (!str || !p || !p->StringToValue(str, &value)) return;
  SetValueFromUserInput(p->ToNormalized(p->Constrain(value)), valIdx);
}

bool IControl::AcceptsTextEntry(const char* str, int valIdx) const {
  const IParam* p = GetParam(valIdx);
  double value = 0.0;
  return !p || (str && p->StringToValue(str, &value));
}

void IControl::SnapToMouse(float x, float y, EDirection direction, const IRECT& bounds, int valIdx, double minClip,
                           double maxClip) {
  x = std::clamp(x, bounds.L, bounds.R);
  y = std::clamp(y, bounds.T, bounds.B);
  double v;
  if (direction == EDirection::Vertical) v = bounds.H() > 0.f ? 1.0 - (y - bounds.T) / bounds.H() : 0.0;
  else v = bounds.W() > 0.f ? (x - bounds.L) / bounds.W() : 0.0;
  v = std::clamp(v, minClip, maxClip);
  SetValue(v, valIdx);
  SetDirty(true, valIdx);
}

void IControl::SetDisabled(bool disable) {
  mDisabled = disable;
  mBlend.mWeight = disable ? 0.25f : 1.f;
  SetDirty(false);
}

void IControl::Hide(bool hide) {
  mHide = hide;
  SetDirty(false);
}

bool IControl::IsHit(float x, float y) const { return mTargetRECT.Contains(x, y); }

void IControl::SetRECT(const IRECT& r) {
  mRECT = r;
  OnResize();
  SetDirty(false);
}

void IControl::SetTargetAndDrawRECTs(const IRECT& r) {
  mTargetRECT = r;
  SetRECT(r);
}

void IControl::PromptUserInput(int valIdx) { PromptUserInput(mRECT, valIdx); }

void IControl::PromptUserInput(const IRECT& bounds, int valIdx) {
  if (mGraphics && valIdx >= 0) mGraphics->PromptUserInput(*this, bounds, valIdx);
}

// --- IBitmapBase ---

int IBitmapBase::FrameForValue(double value) const {
  const int n = mBitmap.N();
  if (n < 2) return 1;
  const double f = 1.0 + std::floor(value * (n - 1) + 0.5);
  if (!(f >= 1.0)) return 1;
  return f > n ? n : static_cast<int>(f);
}

void IBitmapBase::DrawBitmap(IGraphics& g) {
  if (!mControl || !mBitmap.IsValid()) return;
  const IRECT r = mControl->GetRECT().GetCentredInside(static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH()));
  g.DrawBitmap(mBitmap, r, FrameForValue(mControl->GetValue()), &mControl->GetBlend());
}

void IBitmapBase::OnRescale() {
  if (mControl && mControl->GetUI()) mBitmap = mControl->GetUI()->GetScaledBitmap(mBitmap);
}

namespace {
IRECT BitmapRect(float x, float y, const IBitmap& b) {
  return {x, y, x + static_cast<float>(b.FW()), y + static_cast<float>(b.FH())};
}
} // namespace

// --- IBitmapControl ---

IBitmapControl::IBitmapControl(float x, float y, const IBitmap& bitmap, int paramIdx)
    : IBitmapControl(BitmapRect(x, y, bitmap), bitmap, paramIdx) {}

IBitmapControl::IBitmapControl(const IRECT& bounds, const IBitmap& bitmap, int paramIdx)
    : IControl(bounds, paramIdx), IBitmapBase(bitmap) {
  AttachIControl(this);
}

// --- ITextControl ---

ITextControl::ITextControl(const IRECT& bounds, const char* str, const IText& text, const IColor& bgColor,
                           bool setBoundsBasedOnStr)
    : IControl(bounds), mStr(str ? str : ""), mBGColor(bgColor), mSetBoundsBasedOnStr(setBoundsBasedOnStr) {
  mText = text;
}

void ITextControl::SetStr(const char* str) {
  const std::string s = str ? str : "";
  if (s == mStr) return;
  mStr = s;
  if (mSetBoundsBasedOnStr) SetBoundsBasedOnStr();
  SetDirty(false);
}

void ITextControl::SetBoundsBasedOnStr() {
  if (!mGraphics) return;
  IRECT r = mRECT;
  mGraphics->MeasureText(mText, mStr.c_str(), r);
  SetTargetAndDrawRECTs(r);
}

void ITextControl::OnAttached() {
  if (mSetBoundsBasedOnStr) SetBoundsBasedOnStr();
}

void ITextControl::Draw(IGraphics& g) {
  if (mBGColor.A > 0) g.FillRect(mBGColor, mRECT, &mBlend);
  if (!mStr.empty()) g.DrawText(mText, mStr.c_str(), mRECT, &mBlend);
}

// --- ISwitchControlBase ---

ISwitchControlBase::ISwitchControlBase(const IRECT& bounds, int paramIdx, IActionFunction action, int numStates)
    : IControl(bounds, paramIdx, std::move(action)), mNumStates(numStates < 1 ? 1 : numStates) {
  mDblAsSingleClick = true;
}

void ISwitchControlBase::OnMouseDown(float x, float y, const IMouseMod& mod) {
  mMouseDown = true;
  const double step = mNumStates < 2 ? 1.0 : 1.0 / (mNumStates - 1);
  double v = GetValue() + step;
  if (v > 1.001) v = 0.0;
  SetValue(std::min(v, 1.0));
  SetDirty(true);
}

void ISwitchControlBase::OnMouseUp(float x, float y, const IMouseMod& mod) {
  mMouseDown = false;
  SetDirty(false);
}

IBSwitchControl::IBSwitchControl(float x, float y, const IBitmap& bitmap, int paramIdx)
    : IBSwitchControl(BitmapRect(x, y, bitmap), bitmap, paramIdx) {}

IBSwitchControl::IBSwitchControl(const IRECT& bounds, const IBitmap& bitmap, int paramIdx)
    : ISwitchControlBase(bounds, paramIdx, nullptr, bitmap.N()), IBitmapBase(bitmap) {
  AttachIControl(this);
}

// --- IButtonControlBase ---

IButtonControlBase::IButtonControlBase(const IRECT& bounds, IActionFunction action) : IControl(bounds, std::move(action)) {}

void IButtonControlBase::OnMouseDown(float x, float y, const IMouseMod& mod) {
  SetValue(1.0);
  SetDirty(true);
}

void IButtonControlBase::OnMouseUp(float x, float y, const IMouseMod& mod) {
  SetValue(0.0);
  SetDirty(false);
}

IBButtonControl::IBButtonControl(float x, float y, const IBitmap& bitmap, IActionFunction action)
    : IBButtonControl(BitmapRect(x, y, bitmap), bitmap, std::move(action)) {}

IBButtonControl::IBButtonControl(const IRECT& bounds, const IBitmap& bitmap, IActionFunction action)
    : IButtonControlBase(bounds, std::move(action)), IBitmapBase(bitmap) {
  AttachIControl(this);
}

// --- IDragControlBase ---

IDragControlBase::IDragControlBase(const IRECT& bounds, int paramIdx, EDirection direction, double gearing)
    : IControl(bounds, paramIdx), mDirection(direction), mGearing(gearing) {}

void IDragControlBase::OnMouseDown(float x, float y, const IMouseMod& mod) {
  mMouseDown = true;
  mMouseDragValue = GetValue();
  if (mHideCursorOnDrag && mGraphics) mGraphics->HideMouseCursor(true, true);
  if (IEditorDelegate* d = GetDelegate(); d && GetParamIdx() >= 0) d->BeginInformHostOfParamChangeFromUI(GetParamIdx());
  IControl::OnMouseDown(x, y, mod);
}

void IDragControlBase::OnMouseUp(float x, float y, const IMouseMod& mod) {
  if (mHideCursorOnDrag && mGraphics) mGraphics->HideMouseCursor(false);
  if (mMouseDown && GetParamIdx() >= 0)
    if (IEditorDelegate* d = GetDelegate()) d->EndInformHostOfParamChangeFromUI(GetParamIdx());
  mMouseDown = false;
  SetDirty(false);
}

void IDragControlBase::DragAlong(const IRECT& span, float dX, float dY, double gearing) {
  if (mDirection == EDirection::Vertical) {
    if (span.H() > 0.f) mMouseDragValue += dY / static_cast<double>(span.T - span.B) / gearing;
  } else {
    if (span.W() > 0.f) mMouseDragValue += dX / static_cast<double>(span.R - span.L) / gearing;
  }
  mMouseDragValue = std::clamp(mMouseDragValue, 0.0, 1.0);
  SetValue(CutToStepTowardZero(mMouseDragValue));
  SetDirty(true);
}

// --- IKnobControlBase ---

IKnobControlBase::IKnobControlBase(const IRECT& bounds, int paramIdx, EDirection direction, double gearing)
    : IDragControlBase(bounds, paramIdx, direction, gearing) {}

void IKnobControlBase::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  DragAlong(GetKnobDragBounds(), dX, dY, mod.C || mod.S ? mGearing * 10.0 : mGearing);
}

void IKnobControlBase::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  const double k = mod.C ? 0.1 : 0.01;
  SetValue(std::clamp(GetValue() + d * k, 0.0, 1.0));
  SetDirty(true);
}

// --- ISliderControlBase ---

ISliderControlBase::ISliderControlBase(const IRECT& bounds, int paramIdx, EDirection direction, double gearing,
                                       float handleSize)
    : IDragControlBase(bounds, paramIdx, direction, gearing), mTrackBounds(bounds), mHandleSize(handleSize) {}

void ISliderControlBase::OnResize() {
  mTrackBounds = mRECT;
  SetDirty(false);
}

void ISliderControlBase::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  DragAlong(mTrackBounds, dX, dY, mod.C || mod.S ? mGearing * 10.0 : mGearing);
}

// --- ICornerResizerControl ---

ICornerResizerControl::ICornerResizerControl(const IRECT& graphicsBounds, float size, const IColor& color,
                                             const IColor& mouseOverColor, const IColor& dragColor)
    : IControl(IRECT(graphicsBounds.R - size, graphicsBounds.B - size, graphicsBounds.R, graphicsBounds.B)),
      mSize(size), mColor(color), mMouseOverColor(mouseOverColor), mDragColor(dragColor) {}

void ICornerResizerControl::OnMouseDown(float x, float y, const IMouseMod& mod) {
  if (mGraphics) mGraphics->StartResizeGesture();
}

void ICornerResizerControl::OnMouseDblClick(float x, float y, const IMouseMod& mod) {}

void ICornerResizerControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  if (mGraphics) mGraphics->SetMouseCursor(ECursor::SizeNWSE);
  SetDirty(false);
}

void ICornerResizerControl::OnMouseOut() {
  IControl::OnMouseOut();
  if (mGraphics && !mGraphics->GetResizingInProcess()) mGraphics->SetMouseCursor(ECursor::Arrow);
  SetDirty(false);
}

void ICornerResizerControl::OnRescale() { FollowCorner(); }

void ICornerResizerControl::OnResize() { FollowCorner(); }

void ICornerResizerControl::FollowCorner() {
  if (!mGraphics) return;
  const float w = static_cast<float>(mGraphics->Width()), h = static_cast<float>(mGraphics->Height());
  const IRECT r(w - mSize, h - mSize, w, h);
  if (mRECT == r && mTargetRECT == r) return;
  mRECT = r;
  mTargetRECT = r;
  SetDirty(false);
}

void ICornerResizerControl::Draw(IGraphics& g) {
  const IColor& c = (mGraphics && mGraphics->GetResizingInProcess()) ? mDragColor : (mMouseIsOver ? mMouseOverColor : mColor);
  g.FillTriangle(c, mRECT.L, mRECT.B, mRECT.R, mRECT.T, mRECT.R, mRECT.B, &mBlend);
}

} // namespace iplug::igraphics
