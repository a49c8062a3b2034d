#include "platform/graphics/linux/x_window_watch.h"

#include <algorithm>
#include <mutex>

// Xlib's interface for extensions: the per-connection hooks. It defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

#include <GL/glxproto.h>

namespace iplug::igraphics {

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

// The events that tell whether a window exists and shows.
constexpr int kWatchedEvents[] = {MapNotify, UnmapNotify, DestroyNotify, ReparentNotify, VisibilityNotify};

// The hooks are plain functions: they find their watch by the connection. Xlib calls them on
// the thread that reads the connection, with the connection locked.
struct Hooked {
  Display* display;
  XWindowWatch* watch;
  WireToEvent events[LASTEvent];
  WireToError errors[256];
};

std::mutex gMutex;
std::vector<Hooked*> gHooked;

// What the hooks need of a connection's entry, copied under the lock.
bool Find(Display* d, int eventType, int errorCode, XWindowWatch*& watch, WireToEvent& toEvent, WireToError& toError) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (const Hooked* h : gHooked)
    if (h->display == d) {
      watch = h->watch;
      if (eventType >= 0) toEvent = h->events[eventType];
      if (errorCode >= 0) toError = h->errors[errorCode];
      return true;
    }
  return false;
}

Bool OnWireEvent(Display* d, XEvent* re, xEvent* wire) {
  const int type = wire->u.u.type & 0x7f;
  XWindowWatch* watch = nullptr;
  WireToEvent previous = _XWireToEvent;
  WireToError unused = nullptr;
  Find(d, type, -1, watch, previous, unused);
  const Bool converted = previous ? previous(d, re, wire) : _XWireToEvent(d, re, wire);
  if (converted && watch) watch->OnEvent(*re);
  return converted;
}

// False: the error is dropped, neither queued nor handed to the process's error handler.
Bool OnWireError(Display* d, XErrorEvent* he, xError* wire) {
  XWindowWatch* watch = nullptr;
  WireToEvent unused = nullptr;
  WireToError previous = nullptr;
  const int code = wire->errorCode;
  if (!Find(d, -1, code, watch, unused, previous)) return True;
  if (previous && !previous(d, he, wire)) return False;
  return watch->OnError(code) ? False : True;
}

} // namespace

XWindowWatch::XWindowWatch(Display* display) : mDisplay(display) {
  if (!mDisplay) return;
  int major = 0, event = 0, error = 0;
  if (XQueryExtension(mDisplay, "GLX", &major, &event, &error)) mGlxErrorBase = error;
  auto* h = new Hooked{mDisplay, this, {}, {}};
  for (int type : kWatchedEvents) h->events[type] = XESetWireToEvent(mDisplay, type, OnWireEvent);
  for (int code = 1; code < 256; ++code) h->errors[code] = XESetWireToError(mDisplay, code, OnWireError);
  std::lock_guard<std::mutex> lock(gMutex);
  gHooked.push_back(h);
}

XWindowWatch::~XWindowWatch() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gHooked.begin(); it != gHooked.end(); ++it)
    if ((*it)->watch == this) {
      delete *it;
      gHooked.erase(it);
      break;
    }
}

bool XWindowWatch::IsOurs(Window w) const {
  return w == mWindow || std::find(mAncestors.begin(), mAncestors.end(), w) != mAncestors.end();
}

bool XWindowWatch::OnError(int errorCode) {
  // Once the window is gone every request about it or its drawing fails: none of that is news.
  if (mGone) return true;
  const bool aboutWindow = errorCode == BadWindow || errorCode == BadDrawable;
  const int glx = mGlxErrorBase >= 0 ? errorCode - mGlxErrorBase : -1;
  const bool aboutGlxDrawable =
      glx == GLXBadDrawable || glx == GLXBadCurrentWindow || glx == GLXBadCurrentDrawable || glx == GLXBadWindow;
  if (!aboutWindow && !aboutGlxDrawable) return false; // someone else's business (a driver probing its own way)
  mSuspect = true;
  return true;
}

void XWindowWatch::OnEvent(const XEvent& e) {
  if (!mWindow) return;
  switch (e.type) {
    case DestroyNotify:
      // The host's window goes first: ours, inside it, before it.
      if (IsOurs(e.xdestroywindow.window)) mGone = true;
      break;
    case MapNotify:
    case UnmapNotify:
      if (!IsOurs(e.xany.window)) break;
      if (e.type == UnmapNotify) mViewable = false;
      mCheckViewable = true;
      break;
    case ReparentNotify:
      if (!IsOurs(e.xany.window)) break;
      mRewatch = true;
      mCheckViewable = true;
      break;
    case VisibilityNotify:
      if (e.xvisibility.window == mWindow) mObscured = e.xvisibility.state == VisibilityFullyObscured;
      break;
    default: break;
  }
}

void XWindowWatch::SelectAncestors() {
  mAncestors.clear();
  Window w = mWindow;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(mDisplay, w, &root, &parent, &children, &n)) return;
    if (children) XFree(children);
    if (!parent || parent == root) return;
    // Only the structure events: the host keeps every other selection on its windows.
    XSelectInput(mDisplay, parent, StructureNotifyMask);
    mAncestors.push_back(parent);
    w = parent;
  }
}

bool XWindowWatch::Watch(Window window) {
  if (!mDisplay || !window) return false;
  mWindow = window;
  mRewatch = true;
  mCheckViewable = true;
  Update();
  return !mGone;
}

void XWindowWatch::Update() {
  if (!mDisplay || !mWindow || mGone) return;
  if (mRewatch) {
    mRewatch = false;
    SelectAncestors();
  }
  if (mSuspect || mCheckViewable) {
    mSuspect = false;
    mCheckViewable = false;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(mDisplay, mWindow, &a)) {
      mGone = true;
      return;
    }
    mViewable = a.map_state == IsViewable;
  }
}

void XWindowWatch::Drain() {
  if (!mDisplay) return;
  while (XPending(mDisplay) > 0) {
    XEvent e;
    XNextEvent(mDisplay, &e);
  }
}

} // namespace iplug::igraphics
