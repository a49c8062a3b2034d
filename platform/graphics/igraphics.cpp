/*
 * The graphics context of the editor: it owns the attached controls, the corner resizer and the
 * overlay widgets (popup menu, text entry, message box, tooltip), along with the editor's size and
 * scale, loaded fonts and cached bitmaps. Raw events (the Process methods) go first to the topmost
 * open overlay widget. Otherwise they become mouse down, drag, up and over calls, routed to the
 * captured control, the corner resizer or the topmost control hit. OnControlTriggered passes a
 * control's values to the delegate and keeps other controls bound to the same parameter in step.
 * DrawDirty draws the dirty controls' rectangles and then the overlays on top, and OnIdle steps
 * the file dialogs and desktop handlers started by PromptForFile and OpenURL.
 */
#include "platform/graphics/igraphics.h"

#include "platform/core/ieditor_delegate.h"
#include "platform/core/iparam.h"
#include "platform/graphics/igraphics_widgets.h"
#include "platform/graphics/image_codec.h"
#include "platform/os/open_url.h"
#include "platform/graphics/text_metrics.h"


#include <algorithm>
#include <cmath>

namespace iplug::igraphics {

// The tooltip widget is created here and never reset, so the rest of this file uses mTooltip
// without a null check.
IGraphics::IGraphics(int width, int height, int fps, double scale)
    : mTooltip(std::make_unique<ITooltipControl>()), mWidth(width), mHeight(height), mFPS(fps), mDrawScale(scale) {
  mTooltip->SetGraphics(this);
}

IGraphics::~IGraphics() = default;

// --- size and scale ---

void IGraphics::Resize(int width, int height, double scale) {
  // The scale is limited before it is compared, so a request outside the range can land on the
  // current scale and change nothing: with limits 1..2 and scale 2, a request for 3 gives 2.
  scale = std::clamp(scale, mMinScale, mMaxScale);
  const bool sizeChanged = width != mWidth || height != mHeight;
  const bool scaleChanged = scale != mDrawScale;
  // The pointer's layout position is rescaled: x 100 at scale 1 becomes 50 at scale 2. The scale >
  // 0 test keeps the division defined.
  if (scaleChanged && scale > 0.0) {
    // The pointer stays where it is on the screen: in layout points it moved.
    mLastX = static_cast<float>(mLastX * mDrawScale / scale);
    mLastY = static_cast<float>(mLastY * mDrawScale / scale);
  }
  mWidth = width;
  mHeight = height;
  mDrawScale = scale;
  // The size and scale are stored either way, but controls and the window callback hear of it only
  // when something changed.
  if (!sizeChanged && !scaleChanged) return;
  OnScaleOrSizeChanged();
  // Every control gets OnRescale on any change, but OnResize only when the size changed.
  if (mCornerResizer) {
    mCornerResizer->OnRescale();
    if (sizeChanged) mCornerResizer->OnResize();
  }
  for (auto& c : mControls) {
    c->OnRescale();
    if (sizeChanged) c->OnResize();
  }
  // Dirty without notification: controls redraw but nothing is sent to parameters.
  SetAllControlsDirty();
  // The callback receives window pixels: 300 x 200 at scale 1.5 gives 450 x 300.
  if (mWindowSizeCallback)
    mWindowSizeCallback(static_cast<int>(std::lround(width * scale)), static_cast<int>(std::lround(height * scale)));
  // Controls moved under the pointer; a drag in progress keeps its control until it ends.
  if (!mButtonDown) RebuildMouseOver();
}

// The argument order does not matter: (2, 0.5) gives 0.5..2. The current scale is not re-limited
// here; the new limits apply from the next Resize.
void IGraphics::SetScaleConstraints(double lo, double hi) {
  mMinScale = std::min(lo, hi);
  mMaxScale = std::max(lo, hi);
}

// Turning tooltips off also hides a tip that is already shown.
void IGraphics::EnableTooltips(bool enable) {
  mTooltips = enable;
  if (!enable && mTooltip->IsShown()) {
    mTooltip->HideTip();
    mShownTooltip.clear();
  }
}

// --- controls ---

IControl* IGraphics::GetControlWithTag(int tag) {
  // Controls are searched in attach order, so the first one with the tag wins when tags repeat;
  // null when none matches.
  for (auto& c : mControls)
    if (c->GetTag() == tag) return c.get();
  return nullptr;
}

// Returns -1 for a control that is not attached (or for null).
int IGraphics::GetControlIdx(const IControl* control) const {
  for (size_t i = 0; i < mControls.size(); ++i)
    if (mControls[i].get() == control) return static_cast<int>(i);
  return -1;
}

// The context takes ownership. Tag, group and context are set before the hooks run. The parameter
// values are copied in before OnResize, OnRescale and OnAttached, so those hooks see the bound
// values. SetDirty(false) schedules a draw without sending the initial value back to the host. The
// result is the new control's index.
int IGraphics::AttachControl(std::unique_ptr<IControl> control, int tag, const char* group) {
  IControl* c = control.get();
  c->SetTag(tag);
  c->SetGroup(group);
  c->SetGraphics(this);
  mControls.push_back(std::move(control));
  // A bound control starts with its parameter's value.
  if (mDelegate)
    for (int v = 0; v < c->NVals(); ++v)
      if (const iplug::IParam* p = mDelegate->GetParamFromUI(c->GetParamIdx(v))) c->SetValue(p->GetNormalized(), v);
  c->OnResize();
  c->OnRescale();
  c->OnAttached();
  c->SetDirty(false);
  return NControls() - 1;
}

// Ownership passes to the context, so the caller must not delete the control. The returned pointer
// stays valid until RemoveAllControls.
IControl* IGraphics::AttachControl(IControl* control, int tag, const char* group) {
  AttachControl(std::unique_ptr<IControl>(control), tag, group);
  return control;
}

// The context takes ownership, and any previous resizer is destroyed by the reset. mResizeMode
// chooses between scaling and resizing in OnMouseDrag.
void IGraphics::AttachCornerResizer(ICornerResizerControl* control, EResizeMode mode, bool layoutOnResize) {
  mCornerResizer.reset(control);
  mResizeMode = mode;
  mLayoutOnResize = layoutOnResize;
  control->SetGraphics(this);
  control->OnResize();
  control->OnRescale();
  control->OnAttached();
  control->SetDirty(false);
}

// Replaces any earlier text entry. CreateTextEntry calls this on first use.
void IGraphics::AttachTextEntryControl() {
  mTextEntry = std::make_unique<ITextEntryControl>();
  mTextEntry->SetGraphics(this);
}

// CreatePopupMenu calls this with its default arguments when no popup menu is attached yet.
void IGraphics::AttachPopupMenuControl(const IText& text, const IRECT& bounds) {
  mPopupMenu = std::make_unique<IPopupMenuControl>(text, bounds);
  mPopupMenu->SetGraphics(this);
}

// Updates every value of every control bound to paramIdx. SetValueFromDelegate does not notify, so
// the change does not travel back to the host.
void IGraphics::SetControlValueAfterParamChange(int paramIdx, double normalized) {
  for (auto& c : mControls)
    for (int v = 0; v < c->NVals(); ++v)
      if (c->GetParamIdx(v) == paramIdx) c->SetValueFromDelegate(normalized, v);
}

// The steps are ordered: the pending file callback is dropped and the dialog closed, and an open
// text entry or question is ended, all while the controls they answer still exist. Capture and
// mouse-over are then cleared so that no pointer to a destroyed control remains. A plain message
// box (not a question) stays open.
void IGraphics::RemoveAllControls() {
  // A file dialog answers a control: with the controls gone, nobody waits for it.
  if (mFileDone) {
    mFileDone = nullptr;
    if (mFileDialog) mFileDialog->Close();
  }
  // A prompt or a question open for a control is ended while the control still exists.
  if (mTextEntry) mTextEntry->Cancel();
  if (mMessageBox && mMessageBox->IsQuestion()) mMessageBox->Close();
  mCapturedControl = nullptr;
  mMouseOverIdx = -1;
  mControls.clear();
  mCornerResizer.reset();
}

// With kNoValIdx every value is handled: for a control with 3 values, v runs 0..2. Values without
// a parameter, or calls with no delegate, send nothing, but the action function still runs once at
// the end.
void IGraphics::OnControlTriggered(IControl& control, int valIdx) {
  IEditorDelegate* delegate = mDelegate;
  const int first = valIdx == kNoValIdx ? 0 : valIdx;
  const int last = valIdx == kNoValIdx ? control.NVals() - 1 : valIdx;
  for (int v = first; v <= last; ++v) {
    const int paramIdx = control.GetParamIdx(v);
    if (paramIdx < 0 || !delegate) continue;
    // The delegate keeps its value limited to 0..1.
    const double value = std::clamp(control.GetValue(v), 0.0, 1.0);
    // The limited value is written back, so the control shows what the delegate got: 1.2 becomes
    // 1.0.
    control.SetValue(value, v);
    delegate->SendParameterValueFromUI(paramIdx, value);
    // Other controls bound to the same parameter follow.
    for (auto& c : mControls)
      if (c.get() != &control)
        for (int w = 0; w < c->NVals(); ++w)
          if (c->GetParamIdx(w) == paramIdx) c->SetValueFromDelegate(value, w);
  }
  if (IActionFunction action = control.GetActionFunction()) action(&control);
}

// --- resources ---

std::span<const unsigned char> IGraphics::FindResource(std::string_view name) const {
  // With no lookup installed every resource is missing (an empty span).
  if (!mResourceLookup) return {};
  return mResourceLookup(name);
}

// Returns false for null arguments, a missing resource, or bytes TextMetrics rejects. A name
// already loaded returns true even when fileName names another file.
bool IGraphics::LoadFont(const char* fontID, const char* fileName) {
  if (!fontID || !fileName) return false;
  // A name keeps its first font: the drawing engine holds on to those bytes.
  if (mFonts.count(fontID)) return true;
  const std::span<const unsigned char> bytes = FindResource(fileName);
  if (bytes.empty() || !TextMetrics::IsUsableFont(bytes)) return false;
  auto& stored = mFonts[fontID];
  // The bytes are copied into mFonts, so the font outlives the resource span. OnFontLoaded gets
  // the stored copy.
  stored.assign(bytes.begin(), bytes.end());
  OnFontLoaded(fontID, stored);
  return true;
}

// The cache is keyed by name only. nStates and the frame layout apply to each returned IBitmap,
// not to the shared decoded data.
IBitmap IGraphics::LoadBitmap(const char* name, int nStates, bool framesAreHorizontal) {
  if (!name) return {};
  std::string key = name;
  auto it = mBitmapCache.find(key);
  if (it == mBitmapCache.end()) {
    std::span<const unsigned char> bytes;
    const std::string n = name;
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos) bytes = FindResource(n.substr(0, dot) + "@2x" + n.substr(dot));
    if (bytes.empty()) bytes = FindResource(n);
    auto data = std::make_shared<BitmapData>();
    // A decode failure caches nothing, so a later call tries again.
    if (!DecodeImage(bytes, data->rgba, data->pixelW, data->pixelH)) return {};
    data->name = n;
    it = mBitmapCache.emplace(key, std::move(data)).first;
  }
  return IBitmap(it->second, nStates, framesAreHorizontal, 2.f);
}

// --- text ---

float IGraphics::MeasureTextWidth(const IText& text, const char* str) const {
  // A font not loaded under text.mFont is measured with the fallback metrics for its size.
  auto it = mFonts.find(text.mFont);
  if (it == mFonts.end()) return TextMetrics::FallbackWidth(text.mSize, str);
  return TextMetrics::Width(it->second, text.mSize, str);
}

// bounds is replaced by a box of the text's width and height (text.mSize), placed by the
// alignments. For bounds 0..100 wide and text 40 wide, centred, the box spans 30..70. A null str
// measures as empty.
float IGraphics::MeasureText(const IText& text, const char* str, IRECT& bounds) const {
  const float w = MeasureTextWidth(text, str ? str : "");
  const float h = text.mSize;
  float l = bounds.L, t = bounds.T;
  switch (text.mAlign) {
    case EAlign::Near: l = bounds.L; break;
    case EAlign::Center: l = bounds.MW() - 0.5f * w; break;
    case EAlign::Far: l = bounds.R - w; break;
  }
  switch (text.mVAlign) {
    case EVAlign::Top: t = bounds.T; break;
    case EVAlign::Middle: t = bounds.MH() - 0.5f * h; break;
    case EVAlign::Bottom: t = bounds.B - h; break;
  }
  bounds = IRECT(l, t, l + w, t + h);
  return w;
}

// --- frames ---

bool IGraphics::IsDirty(IRECT& region) const {
  // Includes the overlays and the tooltip, which GetDirtyRects leaves out. A dirty control with an
  // empty rectangle still makes the result true.
  IRECT r;
  bool dirty = false;
  auto add = [&](const IControl& c) {
    if (c.IsDirty()) {
      r = r.Union(c.GetRECT().Empty() ? IRECT() : c.GetRECT());
      dirty = true;
    }
  };
  for (const auto& c : mControls) add(*c);
  if (mCornerResizer) add(*mCornerResizer);
  if (mPopupMenu) add(*mPopupMenu);
  if (mTextEntry) add(*mTextEntry);
  if (mMessageBox) add(*mMessageBox);
  add(*mTooltip);
  region = r;
  return dirty;
}

// Only attached controls and the corner resizer are marked, and without notification. Overlays are
// left as they are.
void IGraphics::SetAllControlsDirty() {
  for (auto& c : mControls) c->SetDirty(false);
  if (mCornerResizer) mCornerResizer->SetDirty(false);
}

// segments holds groups of four (x1, y1, x2, y2). A trailing group of 1 to 3 values is ignored: 10
// floats draw two lines.
void IGraphics::DrawLines(const IColor& color, std::span<const float> segments, const IBlend* blend, float thickness) {
  for (size_t i = 0; i + 3 < segments.size(); i += 4)
    DrawLine(color, segments[i], segments[i + 1], segments[i + 2], segments[i + 3], blend, thickness);
}

// Cells are equal in size, running left to right or bottom to top. With 4 colours over a height of
// 100, vertical cell 0 spans B - 25..B. A fully transparent colour draws nothing but keeps its
// cell.
void IGraphics::FillCells(std::span<const IColor> colors, const IRECT& bounds, EDirection direction, const IBlend* blend) {
  const float n = static_cast<float>(colors.size());
  for (size_t i = 0; i < colors.size(); ++i) {
    if (colors[i].A <= 0) continue;
    const float k = static_cast<float>(i);
    const IRECT cell = direction == EDirection::Horizontal
                           ? IRECT(bounds.L + k * bounds.W() / n, bounds.T, bounds.L + (k + 1.f) * bounds.W() / n, bounds.B)
                           : IRECT(bounds.L, bounds.B - (k + 1.f) * bounds.H() / n, bounds.R, bounds.B - k * bounds.H() / n);
    FillRect(colors[i], cell, blend);
  }
}

void IGraphics::DrawControl(IControl& control, const IRECT& region) {
  // The clip is the control's rectangle within the region, so a control only paints the part being
  // redrawn.
  ClipRegion(control.GetRECT().Intersect(region));
  control.Draw(*this);
}

// Controls that are clean, have empty rectangles, or report NeedsRedraw false add nothing. Each
// area a control reports is cut to its rectangle, and areas left empty are dropped.
std::vector<IRECT> IGraphics::GetDirtyRects() const {
  std::vector<IRECT> rects;
  auto add = [&](const IControl& c) {
    if (!c.IsDirty() || c.GetRECT().Empty() || !c.NeedsRedraw()) return;
    const size_t before = rects.size();
    c.GetDirtyAreas(rects);
    for (size_t i = before; i < rects.size(); ++i) rects[i] = rects[i].Intersect(c.GetRECT());
    rects.erase(std::remove_if(rects.begin() + static_cast<std::ptrdiff_t>(before), rects.end(),
                               [](const IRECT& r) { return r.Empty(); }),
                rects.end());
  };
  for (const auto& c : mControls) add(*c);
  if (mCornerResizer) add(*mCornerResizer);
  // Overlapping rectangles are made disjoint: what lies in two is drawn once. Those apart stay
  // apart, so that two meters far from each other do not redraw everything between them.
  MakeDisjoint(rects);
  return rects;
}

// Redraws everything in region, dirty or not.
void IGraphics::Draw(const IRECT& region) { DrawRects({region}); }

// Controls are drawn in attach order, so later ones paint over earlier ones, and the resizer
// paints last. A control crossing several rectangles draws once per rectangle, each time clipped.
void IGraphics::DrawRects(const std::vector<IRECT>& rects) {
  for (const IRECT& region : rects) {
    for (auto& c : mControls) {
      IControl& control = *c;
      if (!control.IsHidden() && control.GetRECT().Intersects(region)) DrawControl(control, region);
    }
    if (mCornerResizer && !mCornerResizer->IsHidden() && mCornerResizer->GetRECT().Intersects(region))
      DrawControl(*mCornerResizer, region);
  }
  // Every control's dirty flag is cleared, including those that were not drawn because NeedsRedraw
  // was false.
  for (auto& c : mControls) c->ClearDirty();
  if (mCornerResizer) mCornerResizer->ClearDirty();
  ClipRegion(IRECT());
}

// The overlays are drawn after the controls so they cover them, in the order popup, text entry,
// message box, tooltip. Closed widgets are not drawn but their dirty flags are still cleared.
void IGraphics::DrawOverlays(const IRECT& clip) {
  ClipRegion(clip);
  auto draw = [this](IControl* c, bool open) {
    if (!c) return;
    if (open) c->Draw(*this);
    c->ClearDirty();
  };
  draw(mPopupMenu.get(), mPopupMenu && mPopupMenu->IsOpen());
  draw(mTextEntry.get(), mTextEntry && mTextEntry->IsOpen());
  draw(mMessageBox.get(), mMessageBox && mMessageBox->IsOpen());
  draw(mTooltip.get(), mTooltip->IsShown());
  ClipRegion(IRECT());
}

// The box covers each open overlay. An open message box takes the whole editor.
IRECT IGraphics::GetOverlayBounds() const {
  IRECT r;
  if (IsPopupMenuOpen()) r = r.Union(mPopupMenu->GetRECT());
  if (IsTextEntryOpen()) r = r.Union(mTextEntry->GetDrawnRECT());
  if (IsMessageBoxOpen()) r = r.Union(GetBounds());
  if (mTooltip->IsShown()) r = r.Union(mTooltip->GetRECT());
  // Outlines and anti-aliased edges reach a little past a widget's rectangle.
  return r.Empty() ? IRECT() : r.GetPadded(2.f).Intersect(GetBounds());
}

// Reports whether any overlay widget, including the tooltip, is marked dirty; the attached
// controls do not count.
bool IGraphics::OverlaysDirty() const {
  return (mPopupMenu && mPopupMenu->IsDirty()) || (mTextEntry && mTextEntry->IsDirty()) ||
         (mMessageBox && mMessageBox->IsDirty()) || mTooltip->IsDirty();
}

// Returns false, drawing nothing, when nothing is dirty. Otherwise the overlays are redrawn as
// well, because the controls just drawn may have painted over them.
bool IGraphics::DrawDirty() {
  IRECT region;
  if (!IsDirty(region)) return false;
  DrawRects(GetDirtyRects());
  DrawOverlays();
  return true;
}

// --- input: raw events ---

namespace {
// The widget that takes every event while it is open, topmost first.
IControl* ModalWidget(IMessageBoxControl* box, IPopupMenuControl* menu, ITextEntryControl* entry) {
  // The message box sits above the popup menu, which sits above the text entry.
  if (box && box->IsOpen()) return box;
  if (menu && menu->IsOpen()) return menu;
  if (entry && entry->IsOpen()) return entry;
  return nullptr;
}
} // namespace

// A press always hides the tooltip and restarts the hover timer. While an overlay widget is open,
// the press goes only to it and never reaches a control.
void IGraphics::ProcessMouseDown(float x, float y, const IMouseMod& mod, double timeMs) {
  mNowMs = timeMs;
  mPointerInside = true;
  if (mTooltip->IsShown()) {
    mTooltip->HideTip();
    mShownTooltip.clear();
  }
  mHoverSinceMs = timeMs;
  if (IControl* w = ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get())) {
    mLastX = x;
    mLastY = y;
    w->OnMouseDown(x, y, mod);
    // A widget still open after the press follows the drag (text selection).
    IControl* still = ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get());
    // The widget keeps the capture only if the press left it open and topmost.
    mWidgetCapture = still == w ? w : nullptr;
    mLastDownTimeMs = -1.0e9; // no double click across a widget
    if (!still) RebuildMouseOver();
    return;
  }
  // Only the left-button state is compared. A second press counts as a double click within
  // kDblClickTimeMs of the first and within kDblClickDistance on each axis.
  const bool sameButton = mod.L == mLastDownLeft;
  const bool dbl = sameButton && timeMs - mLastDownTimeMs <= kDblClickTimeMs &&
                   std::fabs(x - mLastDownX) <= kDblClickDistance && std::fabs(y - mLastDownY) <= kDblClickDistance;
  mButtonDown = true;
  mDownMod = mod;
  mLastX = x;
  mLastY = y;
  if (dbl) {
    mLastDownTimeMs = -1.0e9; // a third press starts again
    OnMouseDblClick(x, y, mod);
  } else {
    mLastDownTimeMs = timeMs;
    mLastDownX = x;
    mLastDownY = y;
    mLastDownLeft = mod.L;
    OnMouseDown(x, y, mod);
  }
}

// A captured widget gets the release only if it is still the topmost open one. A widget opened by
// a control's press has released the capture (mButtonDown false), so that press's release goes to
// the widget through the second branch.
void IGraphics::ProcessMouseUp(float x, float y, const IMouseMod& mod) {
  if (mWidgetCapture) {
    IControl* w = mWidgetCapture;
    mWidgetCapture = nullptr;
    if (ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get()) == w) w->OnMouseUp(x, y, mod);
    return;
  }
  if (IControl* w = ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get()); w && !mButtonDown) {
    w->OnMouseUp(x, y, mod);
    if (!ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get())) RebuildMouseOver();
    return;
  }
  mButtonDown = false;
  OnMouseUp(x, y, mod);
}

// There are three cases: a captured widget drags, a held button drags the captured control, and
// otherwise hover is tracked. Moves with zero delta produce no drag. The last position is updated
// at the end, so the next delta is measured from here.
void IGraphics::ProcessMouseMove(float x, float y, const IMouseMod& mod, double timeMs) {
  mNowMs = timeMs;
  mPointerInside = true;
  const float dX = x - mLastX, dY = y - mLastY;
  if (mWidgetCapture) {
    if (ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get()) == mWidgetCapture) {
      if (dX != 0.f || dY != 0.f) mWidgetCapture->OnMouseDrag(x, y, dX, dY, mod);
    } else {
      // Another widget became topmost or the widget closed, so the capture is dropped.
      mWidgetCapture = nullptr;
    }
  } else if (mButtonDown) {
    if (dX != 0.f || dY != 0.f) OnMouseDrag(x, y, dX, dY, mod);
  } else {
    if (IControl* w = ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get())) {
      w->OnMouseOver(x, y, mod);
    } else {
      const int before = mMouseOverIdx;
      OnMouseOver(x, y, mod);
      // The tooltip delay restarts whenever the hovered control changes or the pointer moves.
      if (mMouseOverIdx != before || dX != 0.f || dY != 0.f) {
        mHoverSinceMs = timeMs;
        if (mTooltip->IsShown()) {
          mTooltip->HideTip();
          mShownTooltip.clear();
        }
      }
    }
  }
  mLastX = x;
  mLastY = y;
}

void IGraphics::ProcessMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  // Wheel input is ignored while an overlay widget is open.
  if (ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get())) return;
  OnMouseWheel(x, y, mod, d);
}

// Leaving the window during a drag keeps the mouse-over state, so the drag continues.
void IGraphics::ProcessMouseLeave() {
  mPointerInside = false;
  if (!mButtonDown) OnMouseOut();
  if (mTooltip->IsShown()) {
    mTooltip->HideTip();
    mShownTooltip.clear();
  }
}

// Keys go to the open overlay widget, else the captured control, else the control under (x, y).
// The result is false when none takes the key.
bool IGraphics::ProcessKeyDown(float x, float y, const IKeyPress& key) {
  if (IControl* w = ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get())) {
    const bool taken = w->OnKeyDown(x, y, key);
    if (!ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get())) RebuildMouseOver();
    return taken;
  }
  if (mCapturedControl) return mCapturedControl->OnKeyDown(x, y, key);
  const int idx = GetMouseControlIdx(x, y);
  if (IControl* c = GetControl(idx)) return c->OnKeyDown(x, y, key);
  return false;
}

// A tooltip appears once the pointer has rested over a control with a tooltip for kTooltipDelayMs.
// The < 0 test also excludes the corner resizer (index -2).
void IGraphics::ProcessTime(double timeMs) {
  mNowMs = timeMs;
  if (!mTooltips || mButtonDown || mTooltip->IsShown() || mMouseOverIdx < 0) return;
  if (ModalWidget(mMessageBox.get(), mPopupMenu.get(), mTextEntry.get())) return;
  if (timeMs - mHoverSinceMs < kTooltipDelayMs) return;
  IControl* c = GetControl(mMouseOverIdx);
  if (!c || c->IsHidden() || !*c->GetTooltip()) return;
  mShownTooltip = c->GetTooltip();
  mTooltip->Show(mShownTooltip, mLastX, mLastY);
}

// --- input: dispatch ---

int IGraphics::GetMouseControlIdx(float x, float y) const {
  // The search runs from the last attached control down, so the topmost control hit wins. Hidden,
  // mouse-ignoring and disabled controls are passed over.
  for (int i = NControls() - 1; i >= 0; --i) {
    const IControl& c = *mControls[static_cast<size_t>(i)];
    if (c.IsHidden() || c.GetIgnoreMouse() || c.IsDisabled()) continue;
    if (c.IsHit(x, y)) return i;
  }
  return -1;
}

namespace {
constexpr int kResizerIdx = -2; // the corner resizer, outside the list
}

// The capture is cleared first, so a press on empty space leaves nothing captured. The resizer is
// tested before the controls, so it wins where they overlap.
void IGraphics::OnMouseDown(float x, float y, const IMouseMod& mod) {
  mCapturedControl = nullptr;
  if (mCornerResizer && !mCornerResizer->IsHidden() && mCornerResizer->IsHit(x, y)) {
    mCapturedControl = mCornerResizer.get();
    mResizeStartX = x;
    mResizeStartY = y;
    mCornerResizer->OnMouseDown(x, y, mod);
    return;
  }
  const int idx = GetMouseControlIdx(x, y);
  if (IControl* c = GetControl(idx)) {
    mCapturedControl = c;
    c->OnMouseDown(x, y, mod);
  }
}

// The capture is cleared before the control's OnMouseUp runs. After a resize, mouse-over is
// rebuilt here because Resize skipped it while the button was down.
void IGraphics::OnMouseUp(float x, float y, const IMouseMod& mod) {
  IControl* c = mCapturedControl;
  mCapturedControl = nullptr;
  const bool resized = mResizingInProcess;
  if (mResizingInProcess) {
    mResizingInProcess = false;
    if (mCornerResizer) mCornerResizer->SetDirty(false);
  }
  if (c) c->OnMouseUp(x, y, mod);
  // Restores a cursor that a drag hid.
  if (mCursorHidden) HideMouseCursor(false);
  if (resized) RebuildMouseOver();
}

// Scale mode example: at 400 x 300 and scale 1, a pointer at (600, 300) gives sx 1.5 and sy 1.0,
// so s is 1.5. With a screen of 1000 x 600 pixels, min(1.5, 2.5, 2.0) keeps 1.5.
void IGraphics::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  if (mResizingInProcess) {
    // The pointer's position in window pixels over the window's size in layout points.
    const float px = x * static_cast<float>(mDrawScale), py = y * static_cast<float>(mDrawScale);
    // The window never grows past the screen: its corner must stay within reach.
    int maxW = 0, maxH = 0;
    const bool limited = GetMaxWindowPixels(maxW, maxH) && maxW > 0 && maxH > 0;
    if (mResizeMode == EResizeMode::Scale) {
      const double sx = px / mWidth, sy = py / mHeight;
      double s = std::max(sx, sy);
      if (limited) s = std::min({s, static_cast<double>(maxW) / mWidth, static_cast<double>(maxH) / mHeight});
      s = std::clamp(s, mMinScale, mMaxScale);
      // Changes below 1e-3 are ignored, so tiny pointer moves do not resize again.
      if (std::fabs(s - mDrawScale) > 1e-3) Resize(mWidth, mHeight, s);
    } else {
      // Size mode: the new size in layout points is the pointer position, rounded and at least 1.
      // At scale 2, x 250 gives width 250; a screen 1000 pixels wide limits it to 500.
      int w = std::max(1, static_cast<int>(std::lround(px / mDrawScale)));
      int h = std::max(1, static_cast<int>(std::lround(py / mDrawScale)));
      if (limited) {
        w = std::min(w, std::max(1, static_cast<int>(maxW / mDrawScale)));
        h = std::min(h, std::max(1, static_cast<int>(maxH / mDrawScale)));
      }
      if (w != mWidth || h != mHeight) Resize(w, h, mDrawScale);
    }
    return;
  }
  // A disabled captured control receives no drag.
  if (mCapturedControl && !mCapturedControl->IsDisabled()) mCapturedControl->OnMouseDrag(x, y, dX, dY, mod);
}

// Routed like a press. A control that treats double clicks as single clicks gets OnMouseDown.
void IGraphics::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  mCapturedControl = nullptr;
  if (mCornerResizer && !mCornerResizer->IsHidden() && mCornerResizer->IsHit(x, y)) {
    mCapturedControl = mCornerResizer.get();
    if (mCornerResizer->GetMouseDblAsSingleClick()) mCornerResizer->OnMouseDown(x, y, mod);
    else mCornerResizer->OnMouseDblClick(x, y, mod);
    return;
  }
  const int idx = GetMouseControlIdx(x, y);
  if (IControl* c = GetControl(idx)) {
    mCapturedControl = c;
    if (c->GetMouseDblAsSingleClick()) c->OnMouseDown(x, y, mod);
    else c->OnMouseDblClick(x, y, mod);
  }
}

// The wheel goes to the control under the pointer, not to a captured one, and never to the
// resizer.
void IGraphics::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  const int idx = GetMouseControlIdx(x, y);
  if (IControl* c = GetControl(idx)) c->OnMouseWheel(x, y, mod, d);
}

// The old control gets OnMouseOut only when the index changes. The control under the pointer gets
// OnMouseOver on every move only when mouse-over tracking is on; the resizer gets it always.
void IGraphics::OnMouseOver(float x, float y, const IMouseMod& mod) {
  mLastX = x;
  mLastY = y;
  int idx = -1;
  IControl* over = nullptr;
  if (mCornerResizer && !mCornerResizer->IsHidden() && mCornerResizer->IsHit(x, y)) {
    idx = kResizerIdx;
    over = mCornerResizer.get();
  } else {
    idx = GetMouseControlIdx(x, y);
    over = GetControl(idx);
  }
  if (idx != mMouseOverIdx) {
    IControl* old = mMouseOverIdx == kResizerIdx ? mCornerResizer.get() : GetControl(mMouseOverIdx);
    if (old) old->OnMouseOut();
    mMouseOverIdx = idx;
  }
  if (over && (mMouseOverEnabled || over == mCornerResizer.get())) over->OnMouseOver(x, y, mod);
}

// The position is the last one seen, even after the pointer has left. The result tells whether the
// pointer is inside.
bool IGraphics::GetPointerPosition(float& x, float& y) const {
  x = mLastX;
  y = mLastY;
  return mPointerInside;
}

// Sends a mouse-over at the last position, with no modifiers, when the pointer is inside the
// editor and no button is held. Otherwise it clears mouse-over. In a 400 x 300 editor, a pointer
// last seen at (410, 50) gets OnMouseOut.
void IGraphics::RebuildMouseOver() {
  if (mTooltip->IsShown()) {
    mTooltip->HideTip();
    mShownTooltip.clear();
  }
  mHoverSinceMs = mNowMs;
  float x = 0.f, y = 0.f;
  if (!mButtonDown && GetPointerPosition(x, y) && x >= 0.f && y >= 0.f && x < mWidth && y < mHeight) {
    OnMouseOver(x, y, IMouseMod());
  } else {
    OnMouseOut();
  }
}

// Index -2 stands for the resizer, which lives outside the control list.
void IGraphics::OnMouseOut() {
  IControl* old = mMouseOverIdx == kResizerIdx ? mCornerResizer.get() : GetControl(mMouseOverIdx);
  if (old) old->OnMouseOut();
  mMouseOverIdx = -1;
}

// Called before a popup, text entry, message box or file dialog opens, so the control that opened
// it gets no further drag or release.
void IGraphics::ReleaseMouseCapture() {
  mCapturedControl = nullptr;
  mWidgetCapture = nullptr;
  mButtonDown = false;
  if (mCursorHidden) HideMouseCursor(false);
}

// --- cursor ---

void IGraphics::HideMouseCursor(bool hide, bool lock) {
  // Does nothing when the state is unchanged. Locking applies only while hiding.
  if (hide == mCursorHidden) return;
  mCursorHidden = hide;
  mCursorLocked = hide && lock;
  OnCursorHidden(hide, mCursorLocked);
}

// Setting the same cursor again does not call OnCursorChanged.
void IGraphics::SetMouseCursor(ECursor cursor) {
  if (cursor == mCursor) return;
  mCursor = cursor;
  OnCursorChanged();
}

// --- popup menus, value prompt, text entry ---

void IGraphics::CreatePopupMenu(IControl& caller, IPopupMenu& menu, const IRECT& bounds, int valIdx) {
  // A popup menu with default text and bounds is attached on first use.
  if (!mPopupMenu) AttachPopupMenuControl();
  ReleaseMouseCapture();
  mPopupMenu->Open(caller, menu, bounds, valIdx);
  RequestKeyboardFocus();
}

bool IGraphics::IsPopupMenuOpen() const { return mPopupMenu && mPopupMenu->IsOpen(); }

void IGraphics::PromptUserInput(IControl& control, const IRECT& bounds, int valIdx) {
  const IParam* p = control.GetParam(valIdx);
  if (!p) return;
  // Enumerated, boolean, and any parameter with display texts get a menu. Without display texts
  // there are round(range) + 1 items: min 0 and max 3 give 4 items with values 0..3.
  if (p->Type() == IParam::kTypeEnum || p->Type() == IParam::kTypeBool || p->NDisplayTexts() > 0) {
    // mPromptMenu is a member, so the menu outlives this call while the popup stays open. It is
    // cleared first so earlier items do not remain.
    IPopupMenu& menu = mPromptMenu;
    menu.Clear();
    const int n = p->NDisplayTexts() > 0 ? p->NDisplayTexts() : static_cast<int>(std::lround(p->GetRange())) + 1;
    const double current = p->Value();
    for (int i = 0; i < n; ++i) {
      double value = p->GetMin() + i;
      const char* text = p->GetDisplayTextAtIdx(i, &value);
      const std::string label = text ? std::string(text) : p->GetDisplay(value);
      IPopupMenu::Item* item = menu.AddItem(label.c_str());
      // The item whose value equals the parameter's current value is checked.
      item->SetChecked(value == current);
    }
    CreatePopupMenu(control, menu, bounds, valIdx);
    return;
  }
  // Other parameters get a text field filled with the current display text, in the control's text
  // style.
  std::string str = p->GetDisplay();
  CreateTextEntry(control, control.GetText(), bounds, str.c_str(), valIdx);
}

void IGraphics::CreateTextEntry(IControl& control, const IText& text, const IRECT& bounds, const char* str, int valIdx,
                                size_t maxBytes) {
  // A text entry is attached on first use.
  if (!mTextEntry) AttachTextEntryControl();
  ReleaseMouseCapture();
  mTextEntry->Open(control, text, bounds, str, valIdx, maxBytes);
  RequestKeyboardFocus();
}

bool IGraphics::IsTextEntryOpen() const { return mTextEntry && mTextEntry->IsOpen(); }

// --- message box ---

void IGraphics::ShowMessageBox(const std::string& text, const std::string& title) {
  AskYesNo(text, title, nullptr);
}

void IGraphics::AskYesNo(const std::string& text, const std::string& title, std::function<void(bool yes)> answer) {
  // The last message is kept as "title: text".
  mLastMessage = title + ": " + text;
  if (!mMessageBox) {
    mMessageBox = std::make_unique<IMessageBoxControl>();
    mMessageBox->SetGraphics(this);
  }
  ReleaseMouseCapture();
  // ShowMessageBox calls this with no answer function.
  mMessageBox->Open(text, title, std::move(answer));
  RequestKeyboardFocus();
}

bool IGraphics::IsMessageBoxOpen() const { return mMessageBox && mMessageBox->IsOpen(); }

// --- files and addresses ---

void IGraphics::PromptForFile(EFileAction action, const std::string& folder, const std::string& extension,
                              std::function<void(const std::string& path)> done) {
  ReleaseMouseCapture();
  // done is called at once with an empty path when there is no dialog back end, a dialog is
  // already pending, or the dialog fails to start.
  if (!mFileDialog || mFileDone || !mFileDialog->Start(action, folder, extension)) {
    if (done) done(std::string());
    return;
  }
  // A null done becomes an empty function, so OnIdle can always call it.
  mFileDone = done ? std::move(done) : [](const std::string&) {};
  // A dialog that answers at once completes before this returns.
  OnIdle(); // a dialog that answers at once is done here
}

void IGraphics::OnIdle() {
  if (mFileDone && mFileDialog) {
    std::string path;
    if (mFileDialog->Poll(path) != EFileDialogState::Running) {
      // The callback is moved out and cleared before it runs, so it can start another file prompt.
      auto done = std::move(mFileDone);
      mFileDone = nullptr;
      SetAllControlsDirty();
      done(path);
    }
  }
  // i advances only past handlers still running, because erasing shifts the next entry into place.
  for (size_t i = 0; i < mOpenedAddresses.size();) {
    const HandlerResult r = PollDesktopHandler(mOpenedAddresses[i].handlerId);
    if (r.state == EHandlerState::Running) {
      ++i;
      continue;
    }
    // The address is copied before the entry is erased, because the message below still needs it.
    const std::string url = mOpenedAddresses[i].url;
    mOpenedAddresses.erase(mOpenedAddresses.begin() + static_cast<std::ptrdiff_t>(i));
    if (r.state == EHandlerState::Failed)
      ShowMessageBox("Could not open " + url + ":\n" + DesktopHandlerFailureText(r.exitStatus) + ".", "Open");
  }
}

bool IGraphics::OpenURL(const char* url) {
  // A null or empty address returns false without a message.
  if (!url || !*url) return false;
  int handlerId = 0;
  if (!OpenWithDesktop(url, &handlerId)) {
    ShowMessageBox(std::string("Could not open ") + url + ":\nthe desktop's handler (xdg-open) could not be started.",
                   "Open");
    return false;
  }
  // Only handlers with a positive id are kept and polled in OnIdle.
  if (handlerId > 0) mOpenedAddresses.push_back({handlerId, url});
  return true;
}

} // namespace iplug::igraphics
