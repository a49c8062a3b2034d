#include "editor/controls.h"

#include "platform/core/ieditor_delegate.h"
#include "platform/core/iparam.h"
#include "platform/graphics/igraphics.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace iplug::igraphics;

namespace {
IRECT BitmapRect(float x, float y, const IBitmap& b) {
  return {x, y, x + static_cast<float>(b.FW()), y + static_cast<float>(b.FH())};
}
} // namespace

void SendEditorAction(IControl& control, int actionIdx, iplug::EditorActionArgs args) {
  if (actionIdx < 0) return;
  if (const IGraphics* ui = control.GetUI()) args.drawScale = ui->GetDrawScale();
  if (iplug::IEditorDelegate* d = control.GetDelegate()) d->OnEditorAction(actionIdx, args);
}

void TrackHover(IControl& control, bool& hover, bool over) {
  if (hover == over) return;
  hover = over;
  control.SetDirty(false);
}

// --- IBBitmapControlHM ---

IBBitmapControlHM::IBBitmapControlHM(float x, float y, const IBitmap& bitmap)
    : IControl(BitmapRect(x, y, bitmap)), IBitmapBase(bitmap) {
  AttachIControl(this);
}

void IBBitmapControlHM::Draw(IGraphics& g) {
  const int frame = FrameForValue(GetValue());
  DrawBitmap(g);
  if (g.GetClip() == mRECT) {
    mShownFrame = frame;
    mShownWeight = mBlend.mWeight;
    mShownRect = mRECT;
  } else if (IsDirty() && mShownFrame != 0 && mBlend.mWeight == mShownWeight && mRECT == mShownRect) {
    // Dirty: this frame redraws every part where the two frames differ (GetDirtyAreas), so the
    // whole rectangle shows the new frame after it.
    mShownFrame = frame;
  } else if (frame != mShownFrame || mBlend.mWeight != mShownWeight) {
    mShownFrame = 0; // part of the rectangle shows another frame now
  }
}

void IBBitmapControlHM::GetDirtyAreas(std::vector<IRECT>& areas) const {
  const int frame = FrameForValue(GetValue());
  const IGraphics* ui = GetUI();
  // A bitmap shrunk to less than half its size is drawn from its coarser mipmap levels, which
  // mix texels from far apart (and, the frames' width not halving evenly, from the frames
  // beside): there the whole rectangle is redrawn.
  if (!ui || IsHidden() || mShownFrame == 0 || frame == mShownFrame || mBlend.mWeight != mShownWeight ||
      !(mRECT == mShownRect) || 2.0 * ui->GetDrawScale() < mBitmap.GetScale()) {
    areas.push_back(mRECT);
    return;
  }
  const IRECT changed = ChangedPart(mShownFrame, frame);
  if (changed.Empty()) return;
  const IRECT r = mRECT.GetCentredInside(static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH()));
  const float reach = BitmapFilterReach(mBitmap.GetScale(), ui->GetDrawScale());
  areas.push_back(IRECT(r.L + changed.L, r.T + changed.T, r.L + changed.R, r.T + changed.B).GetPadded(reach));
}

IRECT IBBitmapControlHM::ChangedPart(int a, int b) const {
  const BitmapData* data = mBitmap.GetData();
  if (!data || data->rgba.empty()) return IRECT(0.f, 0.f, static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH()));
  if (mChangedData != data) {
    mChanged.clear();
    mChangedData = data;
  }
  const auto key = std::make_pair(std::min(a, b), std::max(a, b));
  if (const auto it = mChanged.find(key); it != mChanged.end()) return it->second;
  // The texels of the two frames compared one by one, within the bitmap.
  const float bs = mBitmap.GetScale();
  const int fw = static_cast<int>(std::lround(static_cast<float>(mBitmap.FW()) * bs));
  const int fh = static_cast<int>(std::lround(static_cast<float>(mBitmap.FH()) * bs));
  const bool across = mBitmap.GetFramesAreHorizontal();
  auto texel = [&](int frame, int x, int y) {
    const int tx = across ? (frame - 1) * fw + x : x, ty = across ? y : (frame - 1) * fh + y;
    if (tx >= data->pixelW || ty >= data->pixelH) return 0u;
    const unsigned char* p = &data->rgba[(static_cast<size_t>(ty) * static_cast<size_t>(data->pixelW) + static_cast<size_t>(tx)) * 4u];
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 | static_cast<unsigned>(p[2]) << 16 |
           static_cast<unsigned>(p[3]) << 24;
  };
  int l = fw, t = fh, r = 0, bottom = 0;
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x)
      if (texel(a, x, y) != texel(b, x, y)) {
        l = std::min(l, x);
        r = std::max(r, x + 1);
        t = std::min(t, y);
        bottom = std::max(bottom, y + 1);
      }
  const IRECT changed = l < r ? IRECT(static_cast<float>(l) / bs, static_cast<float>(t) / bs, static_cast<float>(r) / bs,
                                      static_cast<float>(bottom) / bs)
                              : IRECT();
  mChanged.emplace(key, changed);
  return changed;
}

void IBBitmapControlHM::Hide(bool hide) {
  mShownFrame = 0; // redrawn without it, or shown again
  IControl::Hide(hide);
}

bool IBBitmapControlHM::NeedsRedraw() const {
  return IsHidden() || mShownFrame == 0 || FrameForValue(GetValue()) != mShownFrame || mBlend.mWeight != mShownWeight ||
         !(mRECT == mShownRect);
}

// --- IBSwitchControlHM ---

IBSwitchControlHM::IBSwitchControlHM(float x, float y, int paramIdx, const IBitmap& bitmap, bool visible,
                                     bool hoverHighlight)
    : IBSwitchControl(x, y, bitmap, paramIdx), mVisible(visible), mHoverHighlight(hoverHighlight) {}

void IBSwitchControlHM::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  TrackHover(*this, mHover, true);
}

void IBSwitchControlHM::OnMouseOut() {
  IControl::OnMouseOut();
  TrackHover(*this, mHover, false);
}

void IBSwitchControlHM::Draw(IGraphics& g) {
  if (!mVisible) return;
  if (mHoverHighlight && mHover)
    g.FillRoundRect(mHighlightColor, mRECT.GetCentredInside(static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH())),
                    2.f, &mBlend);
  DrawBitmap(g);
}

// --- IBRadioButtonsControl4 ---

IBRadioButtonsControl4::IBRadioButtonsControl4(const IRECT& bounds, int paramIdx, const IRECT& rect1,
                                               const IBitmap& bitmap1, const IRECT& rect2, const IBitmap& bitmap2,
                                               const IRECT& rect3, const IBitmap& bitmap3, const IRECT& rect4,
                                               const IBitmap& bitmap4, bool toggleMode)
    : IControl(bounds, paramIdx), mButtonRects{rect1, rect2, rect3, rect4},
      mButtonBitmaps{bitmap1, bitmap2, bitmap3, bitmap4}, mToggleMode(toggleMode) {
  mDblAsSingleClick = true;
}

void IBRadioButtonsControl4::OnMouseDown(float x, float y, const IMouseMod& mod) {
  const iplug::IParam* p = GetParam();
  if (!p) return;
  for (int i = 0; i < mButtonCount; ++i) {
    const IRECT& r = mButtonRects[static_cast<size_t>(i)];
    if (!r.Contains(x, y)) continue;
    int h = i;
    if (mToggleMode) h = static_cast<int>(p->Value()) == i + 1 ? 0 : i + 1;
    SetValue(std::clamp(p->ToNormalized(p->Constrain(h)), 0.0, 1.0));
    SetDirty(true);
    return;
  }
}

void IBRadioButtonsControl4::Draw(IGraphics& g) {
  const iplug::IParam* p = GetParam();
  if (!p) return;
  const int k = static_cast<int>(p->Value());
  const int selected = mToggleMode ? k - 1 : k;
  if (k < 0 || (mToggleMode ? k > mButtonCount : k >= mButtonCount)) return;
  for (int i = 0; i < mButtonCount; ++i) {
    const IBitmap& b = mButtonBitmaps[static_cast<size_t>(i)];
    if (b.IsValid()) g.DrawBitmap(b, mButtonRects[static_cast<size_t>(i)], i == selected ? 2 : 1, &mBlend);
  }
}

// --- IBClickButtonControlHM ---

IBClickButtonControlHM::IBClickButtonControlHM(float x, float y, const IBitmap& bitmap, int actionIdx, bool momentary,
                                               bool hoverHighlight)
    : IBButtonControl(x, y, bitmap, nullptr), mActionIdx(actionIdx), mMomentary(momentary),
      mHoverHighlight(hoverHighlight) {
  // A double click comes as a click and a double click; the double click only shows the press.
  mDblAsSingleClick = false;
}

void IBClickButtonControlHM::OnMouseDown(float x, float y, const IMouseMod& mod) {
  mLastMouseMod = mod;
  // The action takes Shift from its own click.
  iplug::EditorActionArgs args;
  args.shift = mod.S;
  SendEditorAction(*this, mActionIdx, std::move(args));
  if (mMomentary) SetValue(1.0);
  SetDirty(true);
}

void IBClickButtonControlHM::OnMouseUp(float x, float y, const IMouseMod& mod) {
  if (mMomentary) SetValue(0.0);
  SetDirty(true);
}

void IBClickButtonControlHM::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  mLastMouseMod = mod;
  if (mMomentary) SetValue(1.0);
  SetDirty(false);
}

void IBClickButtonControlHM::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  TrackHover(*this, mHover, true);
}

void IBClickButtonControlHM::OnMouseOut() {
  IControl::OnMouseOut();
  TrackHover(*this, mHover, false);
}

void IBClickButtonControlHM::Draw(IGraphics& g) {
  if (mHoverHighlight && mHover)
    g.FillRoundRect(mHighlightColor, mRECT.GetCentredInside(static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH())),
                    2.f, &mBlend);
  DrawBitmap(g);
}

// --- IBUpdateControlHM ---

IBUpdateControlHM::IBUpdateControlHM(float x, float y, const IBitmap& bitmap, int actionIdx)
    : IControl(BitmapRect(x, y, bitmap)), IBitmapBase(bitmap), mActionIdx(actionIdx) {
  AttachIControl(this);
  SetTooltip("Click to check for updates");
}

void IBUpdateControlHM::OnMouseDown(float x, float y, const IMouseMod& mod) { SendEditorAction(*this, mActionIdx); }

int IBUpdateControlHM::ShownFrame() const { return (GetValue() >= 0.5 || mHover) ? 2 : 1; }

void IBUpdateControlHM::Update(double value, bool hover) {
  const int before = ShownFrame();
  SetValue(value);
  mHover = hover;
  if (ShownFrame() != before) SetDirty(false);
}

void IBUpdateControlHM::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  Update(GetValue(), true);
}

void IBUpdateControlHM::OnMouseOut() {
  IControl::OnMouseOut();
  Update(GetValue(), false);
}

void IBUpdateControlHM::SetValueFromDelegate(double value, int valIdx) {
  if (valIdx == 0) Update(value, mHover);
}

void IBUpdateControlHM::Draw(IGraphics& g) {
  if (!mBitmap.IsValid()) return;
  const IRECT r = mRECT.GetCentredInside(static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH()));
  g.DrawBitmap(mBitmap, r, ShownFrame(), &mBlend);
}

// --- IBCornerResizerControlHM ---

IBCornerResizerControlHM::IBCornerResizerControlHM(const IRECT& rect, const IBitmap& bitmap, int sizeRescaleAction,
                                                   int sizeDblClickAction, int scaleRescaleAction,
                                                   int scaleDblClickAction, int resizeModeSetting, float drawOffsetX,
                                                   float drawOffsetY)
    : ICornerResizerControl(IRECT(0.f, 0.f, rect.R + 1.f, rect.B + 1.f), static_cast<float>(bitmap.W())),
      IBitmapBase(bitmap), mSizeRescaleAction(sizeRescaleAction), mSizeDblClickAction(sizeDblClickAction),
      mScaleRescaleAction(scaleRescaleAction), mScaleDblClickAction(scaleDblClickAction),
      mResizeModeSetting(resizeModeSetting), mDrawOffsetX(drawOffsetX), mDrawOffsetY(drawOffsetY) {
  AttachIControl(this);
  mRECT = rect;
  mTargetRECT = rect;
}

void IBCornerResizerControlHM::ApplyResizeMode(const IMouseMod& mod) {
  if (!mGraphics) return;
  switch (mResizeModeSetting) {
    case 0: mGraphics->SetResizeMode(mod.C ? EResizeMode::Scale : EResizeMode::Size); break;
    case 1: mGraphics->SetResizeMode(EResizeMode::Size); break;
    case 2: mGraphics->SetResizeMode(EResizeMode::Scale); break;
    default: break;
  }
}

bool IBCornerResizerControlHM::ScaleMode() const {
  return mGraphics && mGraphics->GetResizeMode() == EResizeMode::Scale;
}

void IBCornerResizerControlHM::OnMouseDown(float x, float y, const IMouseMod& mod) {
  ApplyResizeMode(mod);
  if (mGraphics) mGraphics->StartResizeGesture();
  SetDirty(false);
}

void IBCornerResizerControlHM::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  ApplyResizeMode(mod);
  if (mResizeModeSetting >= 0) SendEditorAction(*this, ScaleMode() ? mScaleDblClickAction : mSizeDblClickAction);
}

void IBCornerResizerControlHM::OnResize() {
  if (!mGraphics) return;
  const float w = static_cast<float>(mGraphics->Width()), h = static_cast<float>(mGraphics->Height());
  const float s = static_cast<float>(mBitmap.W());
  const IRECT r(w - s, h - s, w, h);
  mRECT = r;
  mTargetRECT = r;
  SetDirty(false);
}

void IBCornerResizerControlHM::OnRescale() {
  if (mResizeModeSetting >= 0) SendEditorAction(*this, ScaleMode() ? mScaleRescaleAction : mSizeRescaleAction);
}

void IBCornerResizerControlHM::Draw(IGraphics& g) {
  if (!mBitmap.IsValid()) return;
  const bool active = mMouseIsOver || (mGraphics && mGraphics->GetResizingInProcess());
  g.DrawBitmap(mBitmap, mRECT.GetTranslated(mDrawOffsetX, mDrawOffsetY), active ? 2 : 1, &mBlend);
}

// --- IVClickControlHiddenHM ---

IVClickControlHiddenHM::IVClickControlHiddenHM(const IRECT& rect, int actionIdx) : IControl(rect), mActionIdx(actionIdx) {}

void IVClickControlHiddenHM::OnMouseDown(float x, float y, const IMouseMod& mod) { SendEditorAction(*this, mActionIdx); }

// --- IVParameterControlHiddenHM ---

IVParameterControlHiddenHM::IVParameterControlHiddenHM(int paramIdx) : IControl(IRECT(), paramIdx) {}

// --- IVTextControlHM ---

IVTextControlHM::IVTextControlHM(const IRECT& rect, const char* str, const IText& text, const IColor& bgColor)
    : ITextControl(rect, str, text, bgColor) {}

void IVTextControlHM::SetStr(const char* str) {
  const char* s = str ? str : "";
  if (mStr == s) return;
  mStr = s;
  if (mSetBoundsBasedOnStr) SetBoundsBasedOnStr();
  SetDirty(true);
}
