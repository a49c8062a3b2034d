#pragma once
// The plug-in's editor as a child of a host's X window: what the format bindings (VST3 view,
// VST2 editor, AAX view) share. It opens the editor through the plug-in's editor functions,
// runs one step of its event loop when the host's timer or the X connection calls, answers
// its pixel size, follows a size the host sets, and tells the host when the editor changes
// its own size (GUI scale, corner resizer). It has no thread of its own.
#include "platform/core/plugin.h"

#include <cstdint>
#include <functional>

namespace iplug {

namespace igraphics {
class IGraphicsLinux;
}

class EditorWindow {
public:
  explicit EditorWindow(Plugin& plugin);
  ~EditorWindow();
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  // True when an X display can be opened now (DISPLAY set and the server answering).
  static bool DisplayReachable();
  // True when the plug-in offers an editor (its has-editor flag) and a display is reachable.
  static bool Offered(const Plugin& plugin);

  // Opens the editor inside the X window `parent`; false (nothing left open) when the plug-in
  // offers none or the window cannot be made.
  bool Open(uintptr_t parent);
  void Close();
  bool IsOpen() const;

  // One step of the editor's event loop and a redraw of what changed; never waits.
  void Idle();
  // The editor's X connection (-1 while closed): hosts watch it for events.
  int ConnectionFd() const;

  // Pixel size of the editor: of the open window, else the size it will open at.
  void GetSize(int& width, int& height) const;
  // The host gives the editor a size: the editor takes the scale that fits it within its
  // limits. True when the size is now the one given.
  bool SetSize(int width, int height);
  // The nearest size the editor can take to the one given (its layout's proportions at a
  // scale within its limits).
  void ConstrainSize(int& width, int& height) const;

  // Told when the editor changed its own size (pixels); the format asks its host there.
  void SetSizeRequestHandler(std::function<void(int width, int height)> handler) { mSizeRequest = std::move(handler); }

private:
  double ScaleFor(int width, int height) const;

  Plugin& mPlugin;
  igraphics::IGraphicsLinux* mGraphics = nullptr; // owned by the plug-in while open
  std::function<void(int, int)> mSizeRequest;
  bool mHostSizing = false; // a size from the host is being applied: nothing to ask back
};

} // namespace iplug
