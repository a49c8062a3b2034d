// Input for a window of ours on the test's X server, sent through XTest as a person's mouse and
// keyboard would send it, and the window's event loop run until what the input should cause holds.
#pragma once

#include "platform/graphics/igraphics_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

namespace graphics_test {

class XInput {
public:
  XInput() = default;
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;
  ~XInput() {
    if (mDisplay) XCloseDisplay(mDisplay);
  }

  // Gives each keysym that no key of the server's keyboard types a spare keycode of its own
  // (the test server's keyboard has none for letters such as "ä"). Run it before the window
  // connects, so that the window reads the keyboard with these keys. False when it fails.
  static bool MapKeysyms(std::initializer_list<KeySym> syms) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int lo = 0, hi = 0, perCode = 0;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &perCode);
    bool ok = map != nullptr;
    int spare = hi;
    for (const KeySym sym : syms) {
      if (!ok || XKeysymToKeycode(d, sym) != 0) continue;
      // A keycode without any keysym, from the top.
      auto unused = [&](int code) {
        for (int i = 0; i < perCode; ++i)
          if (map[(code - lo) * perCode + i] != NoSymbol) return false;
        return true;
      };
      while (spare >= lo && !unused(spare)) --spare;
      if (spare < lo) {
        ok = false;
        break;
      }
      KeySym both[2] = {sym, sym}; // the same with and without Shift
      XChangeKeyboardMapping(d, spare, 2, both, 1);
      for (int i = 0; i < perCode; ++i) map[(spare - lo) * perCode + i] = i < 2 ? sym : NoSymbol;
      --spare;
    }
    if (map) XFree(map);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
  }

  // Connects to the server (DISPLAY), waits for the window's first frame and finds where the
  // window lies on the screen. False when any of it fails.
  bool Attach(iplug::igraphics::IGraphicsLinux& window) {
    mWindow = &window;
    mDisplay = XOpenDisplay(nullptr);
    if (!mDisplay) return false;
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(mDisplay, &ev, &err, &major, &minor)) return false;
    iplug::igraphics::IRECT region;
    if (!PumpUntil([&] { return !mWindow->IsDirty(region); })) return false;
    Window child = 0;
    XTranslateCoordinates(mDisplay, static_cast<Window>(mWindow->GetWindowId()), DefaultRootWindow(mDisplay), 0, 0,
                          &mRootX, &mRootY, &child);
    return true;
  }

  // Runs the window's event loop until the condition holds (at most about two seconds).
  bool PumpUntil(const std::function<bool()>& done, int maxSteps = 400) {
    for (int i = 0; i < maxSteps; ++i) {
      mWindow->Idle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Lets the window take in what was sent.
  void Settle() { PumpUntil([] { return false; }, 20); }

  // The pointer to a point of the window, in pixels.
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(mDisplay, -1, mRootX + x, mRootY + y, CurrentTime);
    XFlush(mDisplay);
    Settle();
  }
  // The pointer moved from where it is; the caller waits for what it causes.
  void MoveBy(int dx, int dy) {
    XTestFakeRelativeMotionEvent(mDisplay, dx, dy, CurrentTime);
    XFlush(mDisplay);
  }
  void Button(bool press) {
    XTestFakeButtonEvent(mDisplay, 1, press, CurrentTime);
    XFlush(mDisplay);
  }
  void Key(KeySym key, bool press) {
    XTestFakeKeyEvent(mDisplay, XKeysymToKeycode(mDisplay, key), press, CurrentTime);
    XFlush(mDisplay);
    Settle();
  }
  // Presses and releases each key in turn without waiting between them; the caller waits for
  // what they cause.
  void Keys(const std::vector<KeySym>& keys) {
    for (const KeySym key : keys) {
      const KeyCode code = XKeysymToKeycode(mDisplay, key);
      XTestFakeKeyEvent(mDisplay, code, True, CurrentTime);
      XTestFakeKeyEvent(mDisplay, code, False, CurrentTime);
    }
    XFlush(mDisplay);
  }
  // A left click at a point of the window; waits long enough that a later click stays a
  // single click.
  void Click(float x, float y) {
    MoveTo(static_cast<int>(x), static_cast<int>(y));
    XTestFakeButtonEvent(mDisplay, 1, True, CurrentTime);
    XTestFakeButtonEvent(mDisplay, 1, False, CurrentTime);
    XFlush(mDisplay);
    Settle();
    AfterClick();
  }
  // Longer than the double-click interval.
  static void AfterClick() { std::this_thread::sleep_for(std::chrono::milliseconds(450)); }

private:
  iplug::igraphics::IGraphicsLinux* mWindow = nullptr;
  Display* mDisplay = nullptr;
  int mRootX = 0, mRootY = 0;
};

} // namespace graphics_test
