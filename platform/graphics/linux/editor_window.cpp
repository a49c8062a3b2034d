/*
 * Ties a plug-in's editor to a parent window handed in by the host. Open has the plug-in build the
 * editor, through its creation function or an empty default, and open it inside the parent. From
 * then on, size changes of the window are passed to mSizeRequest, except while the host's own
 * SetSize is resizing. ScaleFor turns a host's pixel size into one scale that keeps the layout's
 * proportions, clamped to the editor's range. ConstrainSize and SetSize both build on it.
 */
#include "platform/graphics/editor_window.h"

#include "platform/graphics/igraphics_linux.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace iplug {

using igraphics::IGraphics;
using igraphics::IGraphicsLinux;

namespace {

// The editor of a plug-in that installs no creation function: its configured size, empty.
IGraphics* MakeDefaultGraphics(const Plugin& plugin) {
  const Config& c = plugin.GetConfig();
  // An empty editor of at least 1 x 1 points, at 60 frames per second and scale 1.0.
  return new IGraphicsLinux(std::max(c.plugWidth, 1), std::max(c.plugHeight, 1), 60, 1.0);
}

IGraphics* MakeGraphics(Plugin& plugin) {
  if (!plugin.mMakeGraphicsFunc) return MakeDefaultGraphics(plugin);
  IEditorView* view = plugin.mMakeGraphicsFunc();
  return view ? view->Graphics() : nullptr;
}

// Points to whole pixels, never below 1: for example, 301 points at 1.25 is 376.25, which rounds
// to 376.
int Pixels(int points, double scale) { return std::max(1, static_cast<int>(std::lround(points * scale))); }

} // namespace

EditorWindow::EditorWindow(Plugin& plugin) : mPlugin(plugin) {}

EditorWindow::~EditorWindow() { Close(); }

bool EditorWindow::DisplayReachable() { return IGraphicsLinux::DisplayAvailable(); }

bool EditorWindow::Offered(const Plugin& plugin) { return plugin.HasUI() && DisplayReachable(); }

bool EditorWindow::Open(uintptr_t parent) {
  // Already open: succeeds without making a second window.
  if (mGraphics) return true;
  // One editor per plug-in: the platform holds one graphics context.
  if (!parent || !mPlugin.HasUI() || mPlugin.GetUI()) return false;
  IGraphics* g = mPlugin.OpenEditorFromFunctions(
      [parent](IGraphics& graphics) {
        auto* window = dynamic_cast<IGraphicsLinux*>(&graphics);
        return window && window->OpenWindow(parent);
      },
      [this] { return MakeDefaultGraphics(mPlugin); });
  mGraphics = dynamic_cast<IGraphicsLinux*>(g);
  // The plug-in built something that is not this platform's graphics, or nothing: whatever it
  // built is closed, and opening fails.
  if (!mGraphics) {
    if (g) mPlugin.CloseEditor();
    return false;
  }
  // mHostSizing holds back the request while SetSize is resizing, so a size the host asked for is
  // not sent back to it.
  mGraphics->SetWindowSizeCallback([this](int w, int h) {
    // A window that is gone has no size to ask the host for.
    if (!mHostSizing && mSizeRequest && !mGraphics->WindowGone()) mSizeRequest(w, h);
  });
  mGraphics->Idle(); // the first frame, without waiting for the host's timer
  return true;
}

void EditorWindow::Close() {
  if (!mGraphics) return;
  // The callback captures this, so it is dropped before the editor goes.
  mGraphics->SetWindowSizeCallback(nullptr);
  mGraphics = nullptr;
  mPlugin.CloseEditor();
}

bool EditorWindow::IsOpen() const { return mGraphics != nullptr; }

void EditorWindow::Idle() {
  if (mGraphics) mGraphics->Idle();
}

int EditorWindow::ConnectionFd() const { return mGraphics ? mGraphics->GetConnectionFd() : -1; }

void EditorWindow::GetSize(int& width, int& height) const {
  if (mGraphics) {
    width = mGraphics->PixelWidth();
    height = mGraphics->PixelHeight();
    return;
  }
  // The size it will open at: what the creation function makes (no window is opened).
  std::unique_ptr<IGraphics> g(MakeGraphics(mPlugin));
  width = Pixels(g->Width(), g->GetDrawScale());
  height = Pixels(g->Height(), g->GetDrawScale());
}

double EditorWindow::ScaleFor(int width, int height) const {
  if (!mGraphics) return 1.0;
  const double sx = static_cast<double>(width) / mGraphics->Width();
  const double sy = static_cast<double>(height) / mGraphics->Height();
  // The smaller ratio, so the layout fits both ways: an editor of 400 x 300 points offered 800 x
  // 450 gives 2 and 1.5, so 1.5.
  double s = std::min(sx, sy);
  // A zero or non-finite ratio, such as from a zero width, keeps the current scale.
  if (!std::isfinite(s) || s <= 0.0) s = mGraphics->GetDrawScale();
  return std::clamp(s, mGraphics->GetMinScale(), mGraphics->GetMaxScale());
}

void EditorWindow::ConstrainSize(int& width, int& height) const {
  if (!mGraphics) {
    GetSize(width, height);
    return;
  }
  const double s = ScaleFor(width, height);
  // The example's 1.5 turns 400 x 300 points into 600 x 450 pixels.
  width = Pixels(mGraphics->Width(), s);
  height = Pixels(mGraphics->Height(), s);
}

bool EditorWindow::SetSize(int width, int height) {
  if (!mGraphics) return false;
  // The same size asks for no resize.
  if (width == mGraphics->PixelWidth() && height == mGraphics->PixelHeight()) return true;
  mHostSizing = true;
  mGraphics->Resize(mGraphics->Width(), mGraphics->Height(), ScaleFor(width, height));
  mHostSizing = false;
  // False when the proportions forced another size: asked for 800 x 450, the editor takes 600 x
  // 450.
  return width == mGraphics->PixelWidth() && height == mGraphics->PixelHeight();
}

} // namespace iplug
