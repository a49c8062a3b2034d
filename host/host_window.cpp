#include "host/host_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace host {

namespace {
Display* Dpy(void* d) { return static_cast<Display*>(d); }
} // namespace

std::unique_ptr<HostWindow> HostWindow::Create(int width, int height, const char* title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  std::unique_ptr<HostWindow> w(new HostWindow());
  w->mDisplay = d;
  w->mWidth = std::max(width, 1);
  w->mHeight = std::max(height, 1);
  const int screen = DefaultScreen(d);
  w->mWindow = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w->mWidth),
                                   static_cast<unsigned>(w->mHeight), 0, 0, kBackground);
  if (title) XStoreName(d, w->mWindow, title);
  XMapWindow(d, w->mWindow);
  XSync(d, False);
  return w;
}

HostWindow::~HostWindow() {
  if (!mDisplay) return;
  if (mWindow) XDestroyWindow(Dpy(mDisplay), mWindow);
  XCloseDisplay(Dpy(mDisplay));
}

void HostWindow::Resize(int width, int height) {
  mWidth = std::max(width, 1);
  mHeight = std::max(height, 1);
  if (!mWindow) return;
  XResizeWindow(Dpy(mDisplay), mWindow, static_cast<unsigned>(mWidth), static_cast<unsigned>(mHeight));
  XSync(Dpy(mDisplay), False);
}

void HostWindow::Destroy() {
  if (!mWindow) return;
  XDestroyWindow(Dpy(mDisplay), mWindow);
  XSync(Dpy(mDisplay), False);
  mWindow = 0;
}

void HostWindow::Hide() {
  if (!mWindow) return;
  XUnmapWindow(Dpy(mDisplay), mWindow);
  XSync(Dpy(mDisplay), False);
}

void HostWindow::Show() {
  if (!mWindow) return;
  XMapWindow(Dpy(mDisplay), mWindow);
  XSync(Dpy(mDisplay), False);
}

bool HostWindow::Capture(std::vector<uint8_t>& rgb, int& width, int& height) const {
  Display* d = Dpy(mDisplay);
  if (!mWindow) return false;
  XSync(d, False);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, mWindow, &a) || a.map_state != IsViewable) return false;
  // Only the part on the screen can be read.
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, mWindow, a.root, 0, 0, &rx, &ry, &child);
  const int sw = WidthOfScreen(a.screen), sh = HeightOfScreen(a.screen);
  const int left = std::max(0, -rx), top = std::max(0, -ry);
  const int right = std::min(a.width, sw - rx), bottom = std::min(a.height, sh - ry);
  if (right <= left || bottom <= top) return false;
  XImage* image = XGetImage(d, mWindow, left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  width = right - left;
  height = bottom - top;
  rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      uint8_t* o = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u];
      o[0] = static_cast<uint8_t>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
      o[1] = static_cast<uint8_t>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
      o[2] = static_cast<uint8_t>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
    }
  XDestroyImage(image);
  return true;
}

} // namespace host
