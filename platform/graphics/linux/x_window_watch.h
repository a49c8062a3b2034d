#pragma once
// What the X server tells the editor's own connection about its window inside a host's
// windows: whether the window still exists and whether it can show.
//
// The host owns the windows around the editor's. It may unmap them (minimised, another tab, a
// closed rack: the editor's window stays mapped but shows nothing) or destroy them before it
// closes the editor, which destroys the editor's window with them. Xlib hands an X error to
// one error handler for the whole process, the host's (whose default ends the process): the
// watch hooks only this connection instead (Xlib's per-connection extension hooks), so the
// errors that follow the window's end stop here and every other error, of this connection
// or the host's, goes where it went before. The connection's structure events are seen the
// same way as they arrive, before the window's own event loop, which drops those of windows
// not its own.
#include <X11/Xlib.h>

#include <vector>

namespace iplug::igraphics {

class XWindowWatch {
public:
  // Hooks the connection, before the window is made; the watch must outlive the connection
  // (errors of its last requests arrive while it closes).
  explicit XWindowWatch(Display* display);
  ~XWindowWatch();
  XWindowWatch(const XWindowWatch&) = delete;
  XWindowWatch& operator=(const XWindowWatch&) = delete;

  // The window to watch, made and mapped: selects the structure events of the windows around
  // it and asks whether it shows (round trips). False when it is gone already.
  bool Watch(Window window);
  // After the connection's events have been read: asks the server what the events and errors
  // since the last call leave open (whether the window still exists, whether it shows, which
  // windows are around it now). No round trip when nothing changed.
  void Update();

  // The window no longer exists: nothing may be drawn; it only waits to be closed.
  bool Gone() const { return mGone; }
  // Mapped with every window around it, and not wholly covered.
  bool Shows() const { return !mGone && mViewable && !mObscured; }
  // Reads and drops the connection's events: once the window is gone nobody else does, and a
  // host's run loop would call again and again for a descriptor left readable.
  void Drain();

  // The hooks' halves (Xlib calls them with the connection locked: no Xlib call in them).
  bool OnError(int errorCode);
  void OnEvent(const XEvent& event);

private:
  void SelectAncestors();
  bool IsOurs(Window w) const;

  Display* mDisplay;
  Window mWindow = 0;
  std::vector<Window> mAncestors; // parent first, up to a child of the root
  int mGlxErrorBase = -1;
  bool mGone = false;
  bool mSuspect = false;       // an error about a window or drawable came: does ours still exist?
  bool mViewable = true;
  bool mObscured = false;
  bool mCheckViewable = false; // a window of the chain was mapped, unmapped or moved
  bool mRewatch = false;       // a window of the chain moved to another parent
};

} // namespace iplug::igraphics
