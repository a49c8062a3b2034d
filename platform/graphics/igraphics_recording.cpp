/*
 * Keeps each drawing call as a DrawRecord instead of drawing it. DrawControl sets the index of the
 * control being drawn around the base class's drawing and appends that index to the drawn list, so
 * every record made meanwhile is tagged with it. Each drawing override goes through Add for the
 * shared fields and then sets its own. RecordsOf and DrawCount scan these two lists after drawing.
 */
#include "platform/graphics/igraphics_recording.h"

namespace iplug::igraphics {

// Returns the new element by reference so that callers can set their kind's fields. The reference
// is used before any later emplace_back could reallocate the vector. The clip stored is the one in
// force at the call, and a null blend records weight 1.
DrawRecord& IGraphicsRecording::Add(DrawRecord::Kind kind, const IColor& color, const IRECT& rect, const IBlend* blend) {
  DrawRecord& r = mRecords.emplace_back();
  r.kind = kind;
  r.controlIdx = mCurrent;
  r.color = color;
  r.rect = rect;
  r.blend = BlendWeight(blend);
  r.clip = GetClip();
  return r;
}

void IGraphicsRecording::DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame, const IBlend* blend) {
  DrawRecord& r = Add(DrawRecord::Kind::Bitmap, IColor(), bounds, blend);
  r.bitmap = bitmap.GetResourceName();
  r.frame = frame;
}

void IGraphicsRecording::FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend) {
  Add(DrawRecord::Kind::FillRect, color, bounds, blend);
}

void IGraphicsRecording::FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend) {
  Add(DrawRecord::Kind::FillRoundRect, color, bounds, blend).radius = cornerRadius;
}

void IGraphicsRecording::DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend, float thickness) {
  Add(DrawRecord::Kind::DrawRect, color, bounds, blend).thickness = thickness;
}

void IGraphicsRecording::DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend,
                                  float thickness) {
  // The end points are stored as they come (x1, y1, x2, y2 as L, T, R, B), so R may be below L;
  // the rectangle is not normalised.
  Add(DrawRecord::Kind::Line, color, IRECT(x1, y1, x2, y2), blend).thickness = thickness;
}

void IGraphicsRecording::FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                                      const IBlend* blend) {
  Add(DrawRecord::Kind::Triangle, color, IRECT(x1, y1, x2, y2), blend);
}

void IGraphicsRecording::DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend) {
  DrawRecord& r = Add(DrawRecord::Kind::Text, text.mFGColor, bounds, blend);
  // A null string is recorded as an empty text.
  r.text = str ? str : "";
  r.style = text;
}

void IGraphicsRecording::DrawControl(IControl& control, const IRECT& region) {
  // Set before the base class draws, so every record made meanwhile carries this index. The reset
  // to -1 afterwards makes records from outside any control, such as the editor's widgets, carry
  // -1.
  mCurrent = GetControlIdx(&control);
  mDrawn.push_back(mCurrent);
  IGraphics::DrawControl(control, region);
  mCurrent = -1;
}

// Copies the matching records, in recording order.
std::vector<DrawRecord> IGraphicsRecording::RecordsOf(int controlIdx) const {
  std::vector<DrawRecord> out;
  for (const DrawRecord& r : mRecords)
    if (r.controlIdx == controlIdx) out.push_back(r);
  return out;
}

int IGraphicsRecording::DrawCount(const IControl* control) const {
  const int idx = GetControlIdx(control);
  int n = 0;
  // Counts every entry equal to the control's index, so a control redrawn twice in one pass counts
  // 2.
  for (int d : mDrawn) n += d == idx;
  return n;
}

} // namespace iplug::igraphics
