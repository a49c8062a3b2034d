#pragma once
// The window back end: NanoVG on OpenGL 2 in a pugl window on X11. The editor draws into a
// framebuffer object of its own at the window's pixel size and redraws only what is dirty;
// the window shows that framebuffer. No thread of its own: Idle() runs one step of the event
// loop without waiting, from a host's timer, and the X connection's file descriptor can be
// handed to a host's run loop.
//
// Uses: a top-level window (OpenWindow(0, title)), a child of a host's window (OpenWindow(parent)),
// and off-screen rendering (OpenWindow(0, title, false), then WritePNG).
#include "platform/graphics/igraphics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace iplug::igraphics {

class IGraphicsLinux : public IGraphics {
public:
  IGraphicsLinux(int width, int height, int fps, double scale);
  ~IGraphicsLinux() override;

  // True when an X display can be opened (DISPLAY set and the server reachable).
  static bool DisplayAvailable();

  // Opens the window: a child of the X window `parent` when it is not 0, else a top-level
  // window with the title; a window that is not visible is never mapped (off-screen use).
  // False when there is no display or no usable OpenGL context; nothing stays open then.
  bool OpenWindow(uintptr_t parent, const char* title = "", bool visible = true);
  // The X window class a window opened later carries (WM_CLASS); the product's name, given by
  // whoever creates the context (pugl's own when empty).
  void SetWindowClassName(std::string name) { mClassName = std::move(name); }
  void CloseWindow();
  bool IsWindowOpen() const;
  bool HasDrawingSurface() const override { return IsWindowOpen(); }

  // One step of the event loop, never waiting: X events, tooltips, and a redraw of what is dirty.
  void Idle();
  // The X connection's file descriptor (-1 without a window).
  int GetConnectionFd() const;
  // The window's X id (0 without a window).
  uintptr_t GetWindowId() const;
  // The user asked to close a top-level window.
  bool CloseRequested() const;
  // The window was destroyed from outside (a host destroyed its parent first): nothing is
  // drawn any more, and it waits to be closed.
  bool WindowGone() const;
  // Pixel size of the window: the layout size times the scale.
  int PixelWidth() const;
  int PixelHeight() const;

  // Draws the whole editor and reads it: RGBA rows, top row first, alpha forced to 255.
  bool ReadPixels(std::vector<unsigned char>& rgba, int& pixelW, int& pixelH);
  // The same, written as a PNG file.
  bool WritePNG(const std::string& path);

  void Resize(int width, int height, double scale) override;
  // The window was given another size from outside (pixels): take the largest scale that
  // fits and ask for the size that takes.
  void FitToImposedSize(int pixelW, int pixelH);

  void DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame, const IBlend* blend = nullptr) override;
  void FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr) override;
  void FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend = nullptr) override;
  void DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr, float thickness = 1.f) override;
  void DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend = nullptr,
                float thickness = 1.f) override;
  void FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                    const IBlend* blend = nullptr) override;
  void DrawLines(const IColor& color, std::span<const float> segments, const IBlend* blend = nullptr,
                 float thickness = 1.f) override;
  void FillCells(std::span<const IColor> colors, const IRECT& bounds, EDirection direction,
                 const IBlend* blend = nullptr) override;
  void DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend = nullptr) override;
  void ClipRegion(const IRECT& bounds) override;

  struct Impl; // pugl and NanoVG state, private to the back end
  // One window event (a PuglEvent), from the event loop.
  void HandleEvent(const void* event);

protected:
  void DrawControl(IControl& control, const IRECT& region) override;
  bool GetPointerPosition(float& x, float& y) const override;
  bool GetMaxWindowPixels(int& pixelW, int& pixelH) const override;
  void OnCursorChanged() override;
  void OnCursorHidden(bool hide, bool lock) override;
  void RequestKeyboardFocus() override;
  float MeasureTextWidth(const IText& text, const char* str) const override;
  void OnFontLoaded(const std::string& fontID, const std::vector<unsigned char>& ttf) override;

private:
  // Draws the whole pixels within the part of a bitmap frame that shows and the clip from the
  // frame's scaled copy (made on first use), blended over the canvas. Returns them (layout
  // points), empty when nothing was drawn.
  IRECT CopyScaledFrame(const IBitmap& bitmap, const IRECT& frameRect, const IRECT& shows, int frame, float ox, float oy);
  // The scaled copies of bitmaps keep at most this many pixels.
  static constexpr size_t kMaxScaledPixels = 4u << 20;

  std::unique_ptr<Impl> mImpl;
  std::string mClassName;
};

} // namespace iplug::igraphics
