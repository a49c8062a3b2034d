#include "platform/vst3/plug_view.h"

#include "platform/vst3/iplug_vst3.h"

#include <cstring>

namespace iplug {

namespace {

IPlugVST3View* View(void* self) { return static_cast<IPlugVST3View::Face*>(self)->owner; }

v3_result V3_API QueryInterfaceProc(void* self, const v3_tuid iid, void** obj) { return View(self)->QueryInterface(iid, obj); }
uint32_t V3_API RefProc(void* self) { return View(self)->AddRef(); }
uint32_t V3_API UnrefProc(void* self) { return View(self)->Release(); }

template <typename T> void SetUnknown(T& t) {
  t.query_interface = QueryInterfaceProc;
  t.ref = RefProc;
  t.unref = UnrefProc;
}

const v3_plugin_view_cpp kViewTable = [] {
  v3_plugin_view_cpp t{};
  SetUnknown(t);
  t.view.is_platform_type_supported = [](void* s, const char* type) { return View(s)->IsPlatformTypeSupported(type); };
  t.view.attached = [](void* s, void* parent, const char* type) { return View(s)->Attached(parent, type); };
  t.view.removed = [](void* s) { return View(s)->Removed(); };
  // Wheel and keys reach the editor's own window from the X server.
  t.view.on_wheel = [](void*, float) -> v3_result { return V3_FALSE; };
  t.view.on_key_down = [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; };
  t.view.on_key_up = [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; };
  t.view.get_size = [](void* s, v3_view_rect* r) { return View(s)->GetSize(r); };
  t.view.on_size = [](void* s, v3_view_rect* r) { return View(s)->OnSize(r); };
  t.view.on_focus = [](void*, v3_bool) -> v3_result { return V3_OK; };
  t.view.set_frame = [](void* s, v3_plugin_frame** f) { return View(s)->SetFrame(f); };
  // The editor keeps its layout's proportions; its size follows the GUI scale.
  t.view.can_resize = [](void*) -> v3_result { return V3_FALSE; };
  t.view.check_size_constraint = [](void* s, v3_view_rect* r) { return View(s)->CheckSizeConstraint(r); };
  return t;
}();

const v3_timer_handler_cpp kViewTimerTable = [] {
  v3_timer_handler_cpp t{};
  SetUnknown(t);
  t.timer.on_timer = [](void* s) { View(s)->OnTimer(); };
  return t;
}();

const v3_event_handler_cpp kEventTable = [] {
  v3_event_handler_cpp t{};
  SetUnknown(t);
  t.handler.on_fd_is_set = [](void* s, int fd) { View(s)->OnFdIsSet(fd); };
  return t;
}();

template <typename T> void Unref(T**& obj) {
  if (obj) reinterpret_cast<v3_funknown*>(*obj)->unref(obj);
  obj = nullptr;
}

v3_run_loop_cpp* LoopTable(v3_run_loop** loop) { return reinterpret_cast<v3_run_loop_cpp*>(*loop); }

} // namespace

IPlugVST3View::IPlugVST3View(IPlugVST3& owner)
    : mViewFace{&kViewTable, this}, mTimerFace{&kViewTimerTable, this}, mEventFace{&kEventTable, this}, mOwner(owner),
      mEditor(owner.GetPlugin()) {
  mOwner.AddRef();
  mEditor.SetSizeRequestHandler([this](int w, int h) { RequestSize(w, h); });
}

IPlugVST3View::~IPlugVST3View() {
  Removed();
  Unref(mFrame);
  mOwner.OnViewGone(this);
  mOwner.Release();
}

uint32_t IPlugVST3View::Release() {
  const uint32_t left = --mRefCount;
  if (left == 0) delete this;
  return left;
}

v3_result IPlugVST3View::QueryInterface(const v3_tuid iid, void** obj) {
  if (!obj) return V3_INVALID_ARG;
  Face* face = nullptr;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_view_iid)) face = &mViewFace;
  else if (v3_tuid_match(iid, v3_timer_handler_iid)) face = &mTimerFace;
  else if (v3_tuid_match(iid, v3_event_handler_iid)) face = &mEventFace;
  if (!face) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  AddRef();
  *obj = face;
  return V3_OK;
}

v3_result IPlugVST3View::IsPlatformTypeSupported(const char* type) const {
  return type && std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) == 0 ? V3_TRUE : V3_FALSE;
}

v3_result IPlugVST3View::Attached(void* parent, const char* type) {
  if (IsPlatformTypeSupported(type) != V3_TRUE || !parent) return V3_FALSE;
  if (mEditor.IsOpen()) return V3_FALSE;
  if (!mEditor.Open(reinterpret_cast<uintptr_t>(parent))) return V3_FALSE;
  RegisterWithRunLoop();
  return V3_OK;
}

v3_result IPlugVST3View::Removed() {
  UnregisterFromRunLoop();
  mEditor.Close();
  return V3_OK;
}

v3_result IPlugVST3View::GetSize(v3_view_rect* rect) const {
  if (!rect) return V3_INVALID_ARG;
  int w = 0, h = 0;
  mEditor.GetSize(w, h);
  rect->left = 0;
  rect->top = 0;
  rect->right = w;
  rect->bottom = h;
  return V3_OK;
}

v3_result IPlugVST3View::OnSize(v3_view_rect* rect) {
  if (!rect) return V3_INVALID_ARG;
  // Before the editor is open there is nothing to size: it opens at its own size.
  if (!mEditor.IsOpen()) return V3_OK;
  return mEditor.SetSize(rect->right - rect->left, rect->bottom - rect->top) ? V3_OK : V3_FALSE;
}

v3_result IPlugVST3View::SetFrame(v3_plugin_frame** frame) {
  if (frame == mFrame) return V3_OK;
  const bool registered = mTimerRegistered || mEventRegistered;
  if (registered) UnregisterFromRunLoop();
  if (frame) reinterpret_cast<v3_funknown*>(*frame)->ref(frame);
  Unref(mFrame);
  mFrame = frame;
  // A frame that comes after attached() may bring the run loop the context did not.
  if (mEditor.IsOpen()) RegisterWithRunLoop();
  return V3_OK;
}

v3_result IPlugVST3View::CheckSizeConstraint(v3_view_rect* rect) const {
  if (!rect) return V3_INVALID_ARG;
  int w = rect->right - rect->left, h = rect->bottom - rect->top;
  mEditor.ConstrainSize(w, h);
  rect->right = rect->left + w;
  rect->bottom = rect->top + h;
  return V3_OK;
}

void IPlugVST3View::RegisterWithRunLoop() {
  if (mTimerRegistered || mEventRegistered) return;
  // The frame's run loop first (Linux hosts offer it there), else the host context's.
  v3_run_loop** loop = nullptr;
  if (mFrame) {
    void* obj = nullptr;
    auto** unknown = reinterpret_cast<v3_funknown**>(mFrame);
    if ((*unknown)->query_interface(unknown, v3_run_loop_iid, &obj) == V3_OK) loop = static_cast<v3_run_loop**>(obj);
  }
  if (!loop) {
    loop = mOwner.HostRunLoop();
    if (loop) reinterpret_cast<v3_funknown*>(*loop)->ref(loop);
  }
  if (!loop) return;
  mRunLoop = loop;
  mTimerRegistered =
      LoopTable(loop)->loop.register_timer(loop, reinterpret_cast<v3_timer_handler**>(&mTimerFace), kTimerPeriodMs) == V3_OK;
  const int fd = mEditor.ConnectionFd();
  mEventRegistered =
      fd >= 0 &&
      LoopTable(loop)->loop.register_event_handler(loop, reinterpret_cast<v3_event_handler**>(&mEventFace), fd) == V3_OK;
  if (!mTimerRegistered && !mEventRegistered) Unref(mRunLoop);
}

void IPlugVST3View::UnregisterFromRunLoop() {
  if (!mRunLoop) return;
  if (mTimerRegistered)
    LoopTable(mRunLoop)->loop.unregister_timer(mRunLoop, reinterpret_cast<v3_timer_handler**>(&mTimerFace));
  if (mEventRegistered)
    LoopTable(mRunLoop)->loop.unregister_event_handler(mRunLoop, reinterpret_cast<v3_event_handler**>(&mEventFace));
  mTimerRegistered = mEventRegistered = false;
  Unref(mRunLoop);
}

void IPlugVST3View::OnTimer() {
  // The plug-in's idle tick (when 20 ms have passed) may resize the editor: it runs first.
  mOwner.OnHostUIThreadCall();
  mEditor.Idle();
}

void IPlugVST3View::OnFdIsSet(int) { mEditor.Idle(); }

void IPlugVST3View::RequestSize(int width, int height) {
  if (!mFrame || mResizing) return;
  v3_view_rect rect{0, 0, width, height};
  mResizing = true;
  reinterpret_cast<v3_plugin_frame_cpp*>(*mFrame)->frame.resize_view(mFrame, Interface(), &rect);
  mResizing = false;
}

} // namespace iplug
