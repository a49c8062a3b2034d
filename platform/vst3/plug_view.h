#pragma once
// The VST3 editor view: an IPlugView of platform type "X11EmbedWindowID" whose window is a
// child of the host's. On Linux the host's run loop drives it: the view registers a timer
// (redraw, the plug-in's idle tick) and the X connection's descriptor (events) with the run
// loop the frame offers, or else the one of the host context. The view cannot be resized by
// the user; when the editor changes its own size it asks the frame (resizeView), and the host
// answers with onSize.
#include "platform/graphics/editor_window.h"
#include "platform/vst3/vst3_abi.h"

#include <atomic>

namespace iplug {

class IPlugVST3;

class IPlugVST3View {
public:
  static constexpr uint64_t kTimerPeriodMs = 16; // about 60 frames per second

  // A new view with one reference; it holds one on the plug-in while it lives.
  explicit IPlugVST3View(IPlugVST3& owner);
  ~IPlugVST3View();
  IPlugVST3View(const IPlugVST3View&) = delete;
  IPlugVST3View& operator=(const IPlugVST3View&) = delete;

  v3_plugin_view** Interface() { return reinterpret_cast<v3_plugin_view**>(&mViewFace); }

  uint32_t AddRef() { return ++mRefCount; }
  uint32_t Release();
  v3_result QueryInterface(const v3_tuid iid, void** obj);

  v3_result IsPlatformTypeSupported(const char* type) const;
  v3_result Attached(void* parent, const char* type);
  v3_result Removed();
  v3_result GetSize(v3_view_rect* rect) const;
  v3_result OnSize(v3_view_rect* rect);
  v3_result SetFrame(v3_plugin_frame** frame);
  v3_result CheckSizeConstraint(v3_view_rect* rect) const;

  // The run loop's calls.
  void OnTimer();
  void OnFdIsSet(int fd);

  struct Face {
    const void* vtbl;
    IPlugVST3View* owner;
  };

private:
  void RegisterWithRunLoop();
  void UnregisterFromRunLoop();
  void RequestSize(int width, int height);

  Face mViewFace;
  Face mTimerFace;
  Face mEventFace;
  std::atomic<uint32_t> mRefCount{1};
  IPlugVST3& mOwner;
  EditorWindow mEditor;
  v3_plugin_frame** mFrame = nullptr;
  v3_run_loop** mRunLoop = nullptr; // the one the view registered with
  bool mTimerRegistered = false;
  bool mEventRegistered = false;
  bool mResizing = false; // inside the frame's resizeView
};

} // namespace iplug
