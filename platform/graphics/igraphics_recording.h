#pragma once
// The recording back end: a graphics context without a display that keeps every drawing call
// as data, so that tests check what the controls draw (rectangles, frames, texts, colours,
// blends) and which controls were redrawn.
#include "platform/graphics/igraphics.h"

#include <string>
#include <vector>

namespace iplug::igraphics {

struct DrawRecord {
  enum class Kind { Bitmap, FillRect, FillRoundRect, DrawRect, Line, Triangle, Text };
  Kind kind = Kind::FillRect;
  int controlIdx = -1;   // the control being drawn (-1: the editor's widgets)
  IRECT rect;            // bounds (for a line: its end points as L, T, R, B)
  IColor color;          // fill, line or text colour
  float blend = 1.f;     // blend weight
  float thickness = 1.f; // lines and outlines
  float radius = 0.f;    // rounded rectangles
  std::string bitmap;    // bitmap resource name
  int frame = 0;         // bitmap frame, 1-based
  std::string text;      // text drawn
  IText style;           // text style
  IRECT clip;            // clip in force
};

class IGraphicsRecording : public IGraphics {
public:
  using IGraphics::IGraphics;
  bool HasDrawingSurface() const override { return true; }

  void DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame, const IBlend* blend = nullptr) override;
  void FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr) override;
  void FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend = nullptr) override;
  void DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr, float thickness = 1.f) override;
  void DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend = nullptr,
                float thickness = 1.f) override;
  void FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                    const IBlend* blend = nullptr) override;
  void DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend = nullptr) override;

  // Every record since the last Clear.
  const std::vector<DrawRecord>& Records() const { return mRecords; }
  // The records made while drawing one control.
  std::vector<DrawRecord> RecordsOf(int controlIdx) const;
  std::vector<DrawRecord> RecordsOf(const IControl* control) const { return RecordsOf(GetControlIdx(control)); }
  // Indices of the controls drawn since the last Clear, in drawing order.
  const std::vector<int>& DrawnControls() const { return mDrawn; }
  // How many times a control was drawn since the last Clear.
  int DrawCount(const IControl* control) const;
  void ClearRecords() {
    mRecords.clear();
    mDrawn.clear();
  }

protected:
  void DrawControl(IControl& control, const IRECT& region) override;

private:
  DrawRecord& Add(DrawRecord::Kind kind, const IColor& color, const IRECT& rect, const IBlend* blend);
  std::vector<DrawRecord> mRecords;
  std::vector<int> mDrawn;
  int mCurrent = -1;
};

} // namespace iplug::igraphics
