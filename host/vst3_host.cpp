// The VST3 side of the module loader: the host's objects (context with host application and
// run loop, component handler, parameter changes, memory stream) and the instance driver.
#include "host/module_loader_internal.h"
#include "platform/vst3/vst3_abi.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host::detail {

namespace {

// Each host object exposes itself as a Face: the table pointer comes first, so a pointer to the
// Face serves as the interface pointer, and owner leads the shared static table functions back to
// the C++ object.
template <typename Owner> struct Face {
  const void* vtbl;
  Owner* owner;
};
template <typename Owner> Owner* OwnerOf(void* self) { return static_cast<Face<Owner>*>(self)->owner; }

// The pointer is taken by reference so the caller's copy is cleared; a null pointer is only set to
// null.
template <typename T> void Unref(T**& obj) {
  if (obj) v3_cpp_obj_unref(obj);
  obj = nullptr;
}

template <typename T> T** QueryAs(void* obj, const v3_tuid iid) {
  if (!obj) return nullptr;
  auto** unknown = static_cast<v3_funknown**>(obj);
  void* out = nullptr;
  // On success the result holds a reference that the caller must release with Unref; on failure,
  // or for a null object, null is returned.
  if ((*unknown)->query_interface(unknown, iid, &out) != V3_OK) return nullptr;
  return static_cast<T**>(out);
}

// Reference counts are not tracked: ref and unref both return 1 and never free anything.
uint32_t V3_API NoRef(void*) { return 1; }

// The host's objects live as long as their owner, so they are never counted.
using QueryFn = v3_result(V3_API*)(void* self, const v3_tuid iid, void** obj);
template <typename Table> void SetUnknown(Table& t, QueryFn query) {
  t.query_interface = query;
  t.ref = NoRef;
  t.unref = NoRef;
}

// Answers FUnknown and the object's own interface.
template <const v3_tuid& Own> v3_result V3_API QueryOwn(void* self, const v3_tuid iid, void** obj) {
  // Any other interface id is refused with a null result.
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, Own)) {
    *obj = self;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}

// --- memory stream ---
struct MemoryStream {
  std::vector<uint8_t> data;
  // Read and write position; seek may move it past the end of data.
  int64_t pos = 0;
  Face<MemoryStream> face;
  MemoryStream();
  v3_bstream** Interface() { return reinterpret_cast<v3_bstream**>(&face); }
};

// One table built at static initialisation serves every stream; the stream to act on is found
// through the Face's owner.
const vst3::BStreamCpp kStreamTable = [] {
  vst3::BStreamCpp t{};
  SetUnknown(t, QueryOwn<v3_bstream_iid>);
  t.stream.read = [](void* self, void* buffer, int32_t n, int32_t* done) -> v3_result {
    MemoryStream* s = OwnerOf<MemoryStream>(self);
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(s->data.size()) - s->pos);
    // A read is clamped to what remains: with 10 bytes, pos 8 and n 5, two bytes are copied; a
    // negative n, or a position past the end, reads nothing and still returns V3_OK.
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(std::max(n, 0), left));
    if (k > 0) std::memcpy(buffer, s->data.data() + s->pos, static_cast<size_t>(k));
    s->pos += k;
    if (done) *done = k;
    return V3_OK;
  };
  t.stream.write = [](void* self, void* buffer, int32_t n, int32_t* done) -> v3_result {
    MemoryStream* s = OwnerOf<MemoryStream>(self);
    if (n < 0) return V3_INVALID_ARG;
    const size_t end = static_cast<size_t>(s->pos) + static_cast<size_t>(n);
    // Writing past the end grows the data, and any gap left by an earlier seek is filled with
    // zeros.
    if (s->data.size() < end) s->data.resize(end);
    if (n > 0) std::memcpy(s->data.data() + s->pos, buffer, static_cast<size_t>(n));
    s->pos += n;
    if (done) *done = n;
    return V3_OK;
  };
  t.stream.seek = [](void* self, int64_t pos, int32_t mode, int64_t* result) -> v3_result {
    MemoryStream* s = OwnerOf<MemoryStream>(self);
    // Any mode other than SET or CUR counts from the end of the data.
    const int64_t base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? s->pos : static_cast<int64_t>(s->data.size());
    const int64_t to = base + pos;
    // Only a negative target is refused; a target beyond the end is accepted.
    if (to < 0) return V3_INVALID_ARG;
    s->pos = to;
    if (result) *result = to;
    return V3_OK;
  };
  t.stream.tell = [](void* self, int64_t* pos) -> v3_result {
    if (pos) *pos = OwnerOf<MemoryStream>(self)->pos;
    return V3_OK;
  };
  return t;
}();

MemoryStream::MemoryStream() : face{&kStreamTable, this} {}

// --- parameter changes of one block ---
struct ParamQueue {
  v3_param_id id = 0;
  // Pairs of sample offset and value, kept in the order they were added.
  std::vector<std::pair<int32_t, double>> points;
  Face<ParamQueue> face;
  ParamQueue();
};

const v3_param_value_queue_cpp kQueueTable = [] {
  v3_param_value_queue_cpp t{};
  SetUnknown(t, QueryOwn<v3_param_value_queue_iid>);
  t.queue.get_param_id = [](void* self) { return OwnerOf<ParamQueue>(self)->id; };
  t.queue.get_point_count = [](void* self) { return static_cast<int32_t>(OwnerOf<ParamQueue>(self)->points.size()); };
  t.queue.get_point = [](void* self, int32_t idx, int32_t* offset, double* value) -> v3_result {
    ParamQueue* q = OwnerOf<ParamQueue>(self);
    if (idx < 0 || idx >= static_cast<int32_t>(q->points.size())) return V3_INVALID_ARG;
    *offset = q->points[static_cast<size_t>(idx)].first;
    *value = q->points[static_cast<size_t>(idx)].second;
    return V3_OK;
  };
  t.queue.add_point = [](void* self, int32_t offset, double value, int32_t* idx) -> v3_result {
    ParamQueue* q = OwnerOf<ParamQueue>(self);
    // Points are appended without sorting or merging, so two points at the same offset both stay.
    q->points.emplace_back(offset, value);
    if (idx) *idx = static_cast<int32_t>(q->points.size()) - 1;
    return V3_OK;
  };
  return t;
}();

ParamQueue::ParamQueue() : face{&kQueueTable, this} {}

struct ParamChanges {
  // Queues stay allocated across blocks; only the first used of them are live, and the rest are
  // spares for reuse.
  std::vector<std::unique_ptr<ParamQueue>> queues;
  size_t used = 0;
  Face<ParamChanges> face;
  ParamChanges();
  v3_param_changes** Interface() { return reinterpret_cast<v3_param_changes**>(&face); }
  ParamQueue* Find(v3_param_id id, bool add) {
    for (size_t i = 0; i < used; ++i)
      if (queues[i]->id == id) return queues[i].get();
    // With add false, an id not yet in the block gives null.
    if (!add) return nullptr;
    if (used == queues.size()) queues.push_back(std::make_unique<ParamQueue>());
    ParamQueue* q = queues[used++].get();
    q->id = id;
    // A reused spare queue keeps its capacity but drops last block's points.
    q->points.clear();
    return q;
  }
  // Clearing only resets the count; the queues and their reserved room are kept.
  void Clear() { used = 0; }
  // A queue for every parameter with room for a few points each, made before the first block:
  // a host allocates nothing for the changes it sends with a block.
  void Reserve(size_t nQueues, size_t points) {
    while (queues.size() < nQueues) queues.push_back(std::make_unique<ParamQueue>());
    // Queues already present also get the room.
    for (auto& q : queues) q->points.reserve(points);
  }
};

const v3_param_changes_cpp kChangesTable = [] {
  v3_param_changes_cpp t{};
  SetUnknown(t, QueryOwn<v3_param_changes_iid>);
  t.changes.get_param_count = [](void* self) { return static_cast<int32_t>(OwnerOf<ParamChanges>(self)->used); };
  t.changes.get_param_data = [](void* self, int32_t idx) -> v3_param_value_queue** {
    ParamChanges* c = OwnerOf<ParamChanges>(self);
    if (idx < 0 || static_cast<size_t>(idx) >= c->used) return nullptr;
    // Only live queues are handed out; an index at or beyond used gives null.
    return reinterpret_cast<v3_param_value_queue**>(&c->queues[static_cast<size_t>(idx)]->face);
  };
  t.changes.add_param_data = [](void* self, v3_param_id* id, int32_t* index) -> v3_param_value_queue** {
    ParamChanges* c = OwnerOf<ParamChanges>(self);
    // Asking twice for the same id in one block returns the same queue, so the points of both
    // requests collect there.
    ParamQueue* q = c->Find(*id, true);
    if (index) *index = static_cast<int32_t>(c->used) - 1;
    return reinterpret_cast<v3_param_value_queue**>(&q->face);
  };
  return t;
}();

ParamChanges::ParamChanges() : face{&kChangesTable, this} {}

class Vst3Instance;

// --- the host context: host application and run loop ---
struct HostContext {
  // HostContext gives the plug-in two interfaces, host application and run loop, that answer as
  // one object; timers and eventHandlers hold the references taken when the plug-in registered
  // them.
  Vst3Instance* owner;
  std::string name;
  bool offerApp, offerRunLoop, runLoopOnHandler;
  Face<HostContext> appFace, loopFace;
  std::vector<v3_timer_handler**> timers;
  std::vector<std::pair<v3_event_handler**, int>> eventHandlers;
  HostContext(Vst3Instance* o, const InstanceOptions& opt);
  v3_funknown** Interface() { return reinterpret_cast<v3_funknown**>(&appFace); }
  v3_result Query(const v3_tuid iid, void** obj) {
    // FunKnown is always answered with the application face, even when the host application
    // interface is not offered.
    if (v3_tuid_match(iid, v3_funknown_iid) || (offerApp && v3_tuid_match(iid, v3_host_application_iid))) {
      *obj = &appFace;
      return V3_OK;
    }
    // When the run loop is meant to come from the component handler, the context itself does not
    // offer it.
    if (offerRunLoop && !runLoopOnHandler && v3_tuid_match(iid, v3_run_loop_iid)) {
      *obj = &loopFace;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  void FireTimers() {
    // The list is copied so a timer that registers or unregisters during its callback does not
    // disturb the loop.
    const std::vector<v3_timer_handler**> now = timers;
    for (v3_timer_handler** t : now) reinterpret_cast<v3_timer_handler_cpp*>(*t)->timer.on_timer(t);
  }
  // Calls the handlers whose descriptors have something to read, without waiting.
  void PollEvents() {
    const auto now = eventHandlers;
    std::vector<pollfd> fds;
    for (const auto& [h, fd] : now) fds.push_back({fd, POLLIN, 0});
    // Polling uses a zero timeout, so this never blocks; with no handlers, or nothing ready, it
    // returns at once.
    if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      // A hang-up or error on a descriptor also wakes its handler, so the handler can notice the
      // closed descriptor.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // A handler an earlier one took away is not called.
      const auto it = std::find(eventHandlers.begin(), eventHandlers.end(), now[i]);
      if (it == eventHandlers.end()) continue;
      v3_event_handler** h = now[i].first;
      reinterpret_cast<v3_event_handler_cpp*>(*h)->handler.on_fd_is_set(h, now[i].second);
    }
  }
};

// Both faces of the context answer as one object.
v3_result V3_API QueryContext(void* self, const v3_tuid iid, void** obj) { return OwnerOf<HostContext>(self)->Query(iid, obj); }

const v3_host_application_cpp kAppTable = [] {
  v3_host_application_cpp t{};
  SetUnknown(t, QueryContext);
  t.app.get_name = [](void* self, v3_str_128 name) -> v3_result {
    // The host name is widened into the plug-in's 128-character buffer.
    vst3::WidenInto(name, 128, OwnerOf<HostContext>(self)->name.c_str());
    return V3_OK;
  };
  t.app.create_instance = [](void*, v3_tuid, v3_tuid, void** obj) -> v3_result {
    if (obj) *obj = nullptr;
    // The host creates no objects for the plug-in and returns a null result.
    return V3_NOT_IMPLEMENTED;
  };
  return t;
}();

const v3_run_loop_cpp kRunLoopTable = [] {
  v3_run_loop_cpp t{};
  SetUnknown(t, QueryContext);
  t.loop.register_event_handler = [](void* self, v3_event_handler** handler, int fd) -> v3_result {
    if (!handler || fd < 0) return V3_INVALID_ARG;
    // A reference is taken on registration and released on unregistration or when the instance is
    // destroyed.
    v3_cpp_obj_ref(handler);
    OwnerOf<HostContext>(self)->eventHandlers.emplace_back(handler, fd);
    return V3_OK;
  };
  t.loop.unregister_event_handler = [](void* self, v3_event_handler** handler) -> v3_result {
    auto& handlers = OwnerOf<HostContext>(self)->eventHandlers;
    auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& e) { return e.first == handler; });
    // Unregistering a handler that was never registered is refused and releases nothing.
    if (it == handlers.end()) return V3_INVALID_ARG;
    handlers.erase(it);
    v3_cpp_obj_unref(handler);
    return V3_OK;
  };
  // The interval is ignored: every registered timer fires on each Idle and EditorIdle call.
  t.loop.register_timer = [](void* self, v3_timer_handler** handler, uint64_t) -> v3_result {
    if (!handler) return V3_INVALID_ARG;
    v3_cpp_obj_ref(handler);
    OwnerOf<HostContext>(self)->timers.push_back(handler);
    return V3_OK;
  };
  t.loop.unregister_timer = [](void* self, v3_timer_handler** handler) -> v3_result {
    auto& timers = OwnerOf<HostContext>(self)->timers;
    auto it = std::find(timers.begin(), timers.end(), handler);
    if (it == timers.end()) return V3_INVALID_ARG;
    timers.erase(it);
    v3_cpp_obj_unref(handler);
    return V3_OK;
  };
  return t;
}();

HostContext::HostContext(Vst3Instance* o, const InstanceOptions& opt)
    : owner(o), name(opt.hostName), offerApp(opt.offerHostApplication), offerRunLoop(opt.offerRunLoop),
      runLoopOnHandler(opt.runLoopOnHandler),
      appFace{&kAppTable, this}, loopFace{&kRunLoopTable, this} {}

// --- component handler ---
struct ComponentHandler {
  Vst3Instance* owner;
  Face<ComponentHandler> face;
  explicit ComponentHandler(Vst3Instance* o);
  v3_component_handler** Interface() { return reinterpret_cast<v3_component_handler**>(&face); }
};

// --- the frame around the editor's view: resizing, and the run loop Linux hosts offer there ---
struct PlugFrame {
  Vst3Instance* owner;
  Face<PlugFrame> face;
  explicit PlugFrame(Vst3Instance* o);
  v3_plugin_frame** Interface() { return reinterpret_cast<v3_plugin_frame**>(&face); }
};

class Vst3Instance final : public PluginInstance {
public:
  Vst3Instance(std::shared_ptr<Module::Library> lib, const InstanceOptions& options)
      : PluginInstance(options), mLib(std::move(lib)), mContext(this, options), mHandler(this), mFrame(this) {}
  ~Vst3Instance() override;

  bool Create(std::string* error);

  ModuleFormat Format() const override { return ModuleFormat::kVST3; }
  bool Prepare(double sampleRate, int maxBlockSize) override;
  bool Process(const double* const* mainIn, const double* const* sideChain, double* const* out, int nFrames) override;
  int NumParams() const override;
  std::string ParamName(int index) const override;
  std::string ParamDisplay(int index) const override;
  double GetParam(int index) const override;
  bool SetParam(int index, double normalized) override;
  bool QueueParam(int index, double normalized, int sampleOffset) override;
  bool SetBypass(bool bypassed) override;
  bool SaveState(std::vector<uint8_t>& state) override;
  bool LoadState(const std::vector<uint8_t>& state) override;
  int Latency() const override {
    return mProcessor ? static_cast<int>(v3_cpp_obj(mProcessor)->get_latency_samples(mProcessor)) : 0;
  }
  std::optional<double> GainReductionDb() override;
  void Idle() override {
    mCall = HostCall::kIdle;
    mContext.FireTimers();
    mCall = HostCall::kNone;
  }

  void OnRestart(int32_t flags) {
    // Flags other than latency change and parameter values change are acknowledged but have no
    // effect here.
    if (flags & V3_RESTART_LATENCY_CHANGED) ReportLatency(Latency());
    if (flags & V3_RESTART_PARAM_VALUES_CHANGED) ++mLog.paramValuesChanged;
  }
  // Edits are logged by parameter id as the plug-in sent it, not by index in mParamIds.
  void OnEdit(v3_param_id id, double value) { mLog.paramEdits.push_back({static_cast<int>(id), value}); }
  bool HasEditor() override;
  bool OpenEditor() override;
  void CloseEditor() override;
  bool EditorSize(int& width, int& height) override;
  void EditorIdle() override {
    // Ready descriptors are served first, then every timer fires once.
    mContext.PollEvents();
    mContext.FireTimers();
  }
  // The frame's run loop (always offered there).
  void* FrameRunLoop() { return &mContext.loopFace; }
  v3_result OnResizeView(v3_plugin_view** view, v3_view_rect* rect);

  // The run loop when the handler offers it (as some Linux hosts do), else null.
  void* HandlerRunLoop(const v3_tuid iid) {
    // Offered only when both options ask for it and the plug-in asks for the run loop interface.
    const bool offered = mOptions.offerRunLoop && mOptions.runLoopOnHandler && v3_tuid_match(iid, v3_run_loop_iid);
    return offered ? &mContext.loopFace : nullptr;
  }

private:
  bool ParamIdAt(int index, v3_param_id* id) const;
  bool FlushParams();
  bool CallProcess(v3_audio_bus_buffers* inBus, v3_audio_bus_buffers* outBus, int nFrames);
  void StopProcessing();

  std::shared_ptr<Module::Library> mLib;
  HostContext mContext;
  ComponentHandler mHandler;
  PlugFrame mFrame;
  v3_plugin_view** mView = nullptr;
  // Component, processor and controller are each a reference owned by this instance, released in
  // the destructor.
  v3_component** mComponent = nullptr;
  v3_audio_processor** mProcessor = nullptr;
  v3_edit_controller** mController = nullptr;
  // True when the controller is a separate object made from the component's controller class; it
  // then needs its own initialise and terminate, and its own copy of the state.
  bool mSeparateController = false;
  vst3::GainReductionInfoCpp** mGainReduction = nullptr;
  // The controller's parameter ids in the order it listed them; a host parameter index is a
  // position in this list.
  std::vector<v3_param_id> mParamIds;
  // Position in mParamIds of the parameter flagged as bypass, or -1 when there is none.
  int mBypassIndex = -1;
  // Bus counts as the component reports them; process calls pass at most two input buses and one
  // output bus.
  int32_t mInBuses = 0, mOutBuses = 0;

  // True while the component is active and processing; Process refuses to run while it is false.
  bool mActive = false;
  int32_t mSampleSize = V3_SAMPLE_64;
  int mMaxBlock = 0;
  double mSampleRate = 0.0;
  // Parameter changes queued for the next process call, emptied after each call.
  ParamChanges mChanges;
  // Receives the plug-in's output parameter changes; emptied before each call.
  ParamChanges mOutChanges;
  std::vector<float> mFloatIn, mFloatSide, mFloatOut;
  std::vector<double> mSilence, mScratch;
};

// The table layout is the FUnknown entries followed by the component handler entries.
struct HandlerTable : v3_funknown {
  v3_component_handler handler;
};

const HandlerTable kHandlerTable = [] {
  HandlerTable t{};
  SetUnknown(t, [](void* self, const v3_tuid iid, void** obj) -> v3_result {
    if (QueryOwn<v3_component_handler_iid>(self, iid, obj) == V3_OK) return V3_OK;
    *obj = OwnerOf<ComponentHandler>(self)->owner->HandlerRunLoop(iid);
    return *obj ? V3_OK : V3_NO_INTERFACE;
  });
  // Begin and end of an edit are acknowledged and otherwise ignored; only perform_edit is logged.
  t.handler.begin_edit = [](void*, v3_param_id) -> v3_result { return V3_OK; };
  t.handler.perform_edit = [](void* self, v3_param_id id, double v) -> v3_result {
    OwnerOf<ComponentHandler>(self)->owner->OnEdit(id, v);
    return V3_OK;
  };
  t.handler.end_edit = [](void*, v3_param_id) -> v3_result { return V3_OK; };
  t.handler.restart_component = [](void* self, int32_t flags) -> v3_result {
    OwnerOf<ComponentHandler>(self)->owner->OnRestart(flags);
    return V3_OK;
  };
  return t;
}();

ComponentHandler::ComponentHandler(Vst3Instance* o) : owner(o), face{&kHandlerTable, this} {}

const v3_plugin_frame_cpp kFrameTable = [] {
  v3_plugin_frame_cpp t{};
  SetUnknown(t, [](void* self, const v3_tuid iid, void** obj) -> v3_result {
    if (QueryOwn<v3_plugin_frame_iid>(self, iid, obj) == V3_OK) return V3_OK;
    if (v3_tuid_match(iid, v3_run_loop_iid)) {
      *obj = OwnerOf<PlugFrame>(self)->owner->FrameRunLoop();
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  });
  t.frame.resize_view = [](void* self, v3_plugin_view** view, v3_view_rect* rect) -> v3_result {
    return OwnerOf<PlugFrame>(self)->owner->OnResizeView(view, rect);
  };
  return t;
}();

PlugFrame::PlugFrame(Vst3Instance* o) : owner(o), face{&kFrameTable, this} {}

bool Vst3Instance::HasEditor() {
  if (!mController) return false;
  // While a view is open the answer is yes without asking again.
  if (mView) return true;
  // A view is created only to test X11 support and released at once.
  v3_plugin_view** view = v3_cpp_obj(mController)->create_view(mController, "editor");
  if (!view) return false;
  const bool ok = v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11) == V3_TRUE;
  v3_cpp_obj_unref(view);
  return ok;
}

bool Vst3Instance::EditorSize(int& width, int& height) {
  if (!mView) return false;
  v3_view_rect r{};
  if (v3_cpp_obj(mView)->get_size(mView, &r) != V3_OK) return false;
  width = r.right - r.left;
  height = r.bottom - r.top;
  return width > 0 && height > 0;
}

bool Vst3Instance::OpenEditor() {
  if (mWindow) return true;
  if (!mController) return false;
  // The view is kept in mView from here on, so CloseEditor can undo every partial step below.
  mView = v3_cpp_obj(mController)->create_view(mController, "editor");
  if (!mView) return false;
  int w = 0, h = 0;
  // The frame is set before the size is read, so the view can already ask to be resized, and the
  // window is created at the size the view reports.
  if (v3_cpp_obj(mView)->is_platform_type_supported(mView, V3_VIEW_PLATFORM_TYPE_X11) != V3_TRUE ||
      v3_cpp_obj(mView)->set_frame(mView, mFrame.Interface()) != V3_OK || !EditorSize(w, h) ||
      !(mWindow = HostWindow::Create(w, h, MORVANE2_PRODUCT_NAME " (VST3)"))) {
    CloseEditor();
    return false;
  }
  // Attaching embeds the view in the new window's native id.
  if (v3_cpp_obj(mView)->attached(mView, reinterpret_cast<void*>(mWindow->Id()), V3_VIEW_PLATFORM_TYPE_X11) != V3_OK) {
    CloseEditor();
    return false;
  }
  return true;
}

void Vst3Instance::CloseEditor() {
  if (!mView) return;
  // removed is sent only when a window exists, since only then can the view have been attached.
  if (mWindow) v3_cpp_obj(mView)->removed(mView);
  v3_cpp_obj(mView)->set_frame(mView, nullptr);
  // The view is released before the window is destroyed, so it never outlives its parent window.
  Unref(mView);
  mWindow.reset();
}

v3_result Vst3Instance::OnResizeView(v3_plugin_view** view, v3_view_rect* rect) {
  // Resize requests from any view other than the open one are refused.
  if (!view || view != mView || !rect) return V3_INVALID_ARG;
  // As hosts do: the window first, then the view is told its new size.
  OnEditorResize(rect->right - rect->left, rect->bottom - rect->top);
  return v3_cpp_obj(mView)->on_size(mView, rect);
}

std::string Hex(const v3_tuid id) {
  std::string s;
  char buf[3];
  for (int i = 0; i < 16; ++i) {
    // Each of the 16 bytes becomes two upper-case hex digits, giving a 32-character id.
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    s += buf;
  }
  return s;
}

v3_plugin_factory** FactoryOf(const Module::Library& lib) { return static_cast<v3_plugin_factory**>(lib.vst3Factory); }

bool FindAudioClass(v3_plugin_factory** factory, v3_tuid out, v3_class_info* infoOut) {
  const int32_t n = v3_cpp_obj(factory)->num_classes(factory);
  for (int32_t i = 0; i < n; ++i) {
    v3_class_info info{};
    if (v3_cpp_obj(factory)->get_class_info(factory, i, &info) != V3_OK) continue;
    // The bound keeps the compare inside the fixed category field even when it is not
    // NUL-terminated; the first class that matches wins.
    if (std::strncmp(info.category, "Audio Module Class", sizeof info.category) != 0) continue;
    // Nothing is written to out when no class matches.
    std::memcpy(out, info.class_id, sizeof(v3_tuid));
    if (infoOut) *infoOut = info;
    return true;
  }
  return false;
}

Vst3Instance::~Vst3Instance() {
  // Teardown runs in reverse of set-up: the editor closes, processing stops, the plug-in stops
  // calling the handler, then objects are terminated and released.
  CloseEditor();
  StopProcessing();
  if (mController) {
    v3_cpp_obj(mController)->set_component_handler(mController, nullptr);
    // A controller that is the component itself is terminated once, below, as the component.
    if (mSeparateController) v3_cpp_obj_terminate(mController);
  }
  if (mComponent) v3_cpp_obj_terminate(mComponent);
  Unref(mGainReduction);
  Unref(mController);
  Unref(mProcessor);
  Unref(mComponent);
  // Timers and event handlers the plug-in never unregistered still hold a reference each, released
  // here.
  for (v3_timer_handler** t : mContext.timers) v3_cpp_obj_unref(t);
  mContext.timers.clear();
  for (auto& [h, fd] : mContext.eventHandlers) v3_cpp_obj_unref(h);
  mContext.eventHandlers.clear();
}

bool Vst3Instance::Create(std::string* error) {
  mCall = HostCall::kCreate;
  v3_plugin_factory** factory = FactoryOf(*mLib);
  v3_tuid cid;
  if (!FindAudioClass(factory, cid, nullptr)) {
    SetError(error, "the module offers no audio effect class");
    return false;
  }
  void* obj = nullptr;
  if (v3_cpp_obj(factory)->create_instance(factory, cid, v3_component_iid, &obj) != V3_OK || !obj) {
    SetError(error, "the module could not create its audio effect");
    return false;
  }
  mComponent = static_cast<v3_component**>(obj);
  // The component is initialised with the host context, through which it can reach the host
  // application and the run loop.
  if (v3_cpp_obj_initialize(mComponent, mContext.Interface()) != V3_OK) {
    SetError(error, "the component refused to initialise");
    return false;
  }
  mProcessor = QueryAs<v3_audio_processor>(mComponent, v3_audio_processor_iid);
  if (!mProcessor) {
    SetError(error, "the component has no audio processor");
    return false;
  }
  // A component that is also its own controller answers this query; otherwise a separate
  // controller is made from its controller class.
  mController = QueryAs<v3_edit_controller>(mComponent, v3_edit_controller_iid);
  if (!mController) {
    v3_tuid ccid;
    void* c = nullptr;
    if (v3_cpp_obj(mComponent)->get_controller_class_id(mComponent, ccid) == V3_OK &&
        v3_cpp_obj(factory)->create_instance(factory, ccid, v3_edit_controller_iid, &c) == V3_OK && c) {
      mController = static_cast<v3_edit_controller**>(c);
      mSeparateController = true;
      v3_cpp_obj_initialize(mController, mContext.Interface());
      MemoryStream s;
      // The separate controller starts from the component's current state; the stream is rewound
      // because the write left its position at the end.
      if (v3_cpp_obj(mComponent)->get_state(mComponent, s.Interface()) == V3_OK) {
        s.pos = 0;
        v3_cpp_obj(mController)->set_component_state(mController, s.Interface());
      }
    }
  }
  if (mController) {
    v3_cpp_obj(mController)->set_component_handler(mController, mHandler.Interface());
    const int32_t n = v3_cpp_obj(mController)->get_parameter_count(mController);
    for (int32_t i = 0; i < n; ++i) {
      v3_param_info info{};
      if (v3_cpp_obj(mController)->get_parameter_info(mController, i, &info) != V3_OK) continue;
      // If several parameters carry the bypass flag, the last one listed is used.
      if (info.flags & V3_PARAM_IS_BYPASS) mBypassIndex = static_cast<int>(mParamIds.size());
      mParamIds.push_back(info.param_id);
    }
    // Room for 16 points in each parameter's queue is made ahead of the first block.
    mChanges.Reserve(mParamIds.size(), 16);
  }
  // Gain reduction is optional; without this interface GainReductionDb gives no value.
  mGainReduction = QueryAs<vst3::GainReductionInfoCpp>(mComponent, vst3::kGainReductionInfoIID);

  // Buses: main in, side-chain in (when the effect has one), main out.
  mInBuses = v3_cpp_obj(mComponent)->get_bus_count(mComponent, V3_AUDIO, V3_INPUT);
  // Input buses may be absent, but an effect without an output bus is rejected.
  mOutBuses = v3_cpp_obj(mComponent)->get_bus_count(mComponent, V3_AUDIO, V3_OUTPUT);
  if (mOutBuses < 1) {
    SetError(error, "the effect has no audio output");
    return false;
  }
  std::vector<v3_speaker_arrangement> ins(static_cast<size_t>(std::max(mInBuses, 0)), 0), outs(static_cast<size_t>(mOutBuses), 0);
  if (!ins.empty()) ins[0] = vst3::ArrangementFor(mOptions.mainInputs);
  // With no side-chain requested, bus 1 is still offered stereo, then left inactive below.
  if (ins.size() > 1) ins[1] = vst3::ArrangementFor(mOptions.sideChainInputs > 0 ? mOptions.sideChainInputs : 2);
  outs[0] = vst3::ArrangementFor(mOptions.outputs);
  // Buses beyond main and side-chain keep the arrangement the plug-in already has.
  for (size_t i = 2; i < ins.size(); ++i)
    v3_cpp_obj(mProcessor)->get_bus_arrangement(mProcessor, V3_INPUT, static_cast<int32_t>(i), &ins[i]);
  for (size_t i = 1; i < outs.size(); ++i)
    v3_cpp_obj(mProcessor)->get_bus_arrangement(mProcessor, V3_OUTPUT, static_cast<int32_t>(i), &outs[i]);
  if (v3_cpp_obj(mProcessor)->set_bus_arrangements(mProcessor, ins.data(), mInBuses, outs.data(), mOutBuses) != V3_OK) {
    // A module may take a neighbouring arrangement; use it only when it is what was asked.
    v3_speaker_arrangement in0 = 0, out0 = 0;
    v3_cpp_obj(mProcessor)->get_bus_arrangement(mProcessor, V3_INPUT, 0, &in0);
    v3_cpp_obj(mProcessor)->get_bus_arrangement(mProcessor, V3_OUTPUT, 0, &out0);
    // Example: asking for 2 in and 2 out, a plug-in that refuses but reports stereo on both main
    // buses is accepted; one that reports mono input is rejected.
    if ((mInBuses > 0 && vst3::ChannelCount(in0) != mOptions.mainInputs) || vst3::ChannelCount(out0) != mOptions.outputs) {
      SetError(error, "the effect does not take this channel layout");
      return false;
    }
  }
  if (mInBuses > 0) v3_cpp_obj(mComponent)->activate_bus(mComponent, V3_AUDIO, V3_INPUT, 0, 1);
  // The side-chain bus is active only when side-chain channels were asked for.
  if (mInBuses > 1) v3_cpp_obj(mComponent)->activate_bus(mComponent, V3_AUDIO, V3_INPUT, 1, mOptions.sideChainInputs > 0);
  v3_cpp_obj(mComponent)->activate_bus(mComponent, V3_AUDIO, V3_OUTPUT, 0, 1);
  mCall = HostCall::kNone;
  return true;
}

void Vst3Instance::StopProcessing() {
  if (!mActive) return;
  // Processing is turned off before the component is deactivated, the reverse of Prepare.
  v3_cpp_obj(mProcessor)->set_processing(mProcessor, 0);
  v3_cpp_obj(mComponent)->set_active(mComponent, 0);
  mActive = false;
}

bool Vst3Instance::Prepare(double sampleRate, int maxBlockSize) {
  mCall = HostCall::kPrepare;
  StopProcessing();
  // 64-bit samples are used only when asked for and accepted by the processor; otherwise 32-bit.
  mSampleSize = mOptions.doublePrecision &&
                        v3_cpp_obj(mProcessor)->can_process_sample_size(mProcessor, V3_SAMPLE_64) == V3_OK
                    ? V3_SAMPLE_64
                    : V3_SAMPLE_32;
  v3_process_setup setup{};
  setup.process_mode = mOptions.offline ? V3_OFFLINE : V3_REALTIME;
  setup.symbolic_sample_size = mSampleSize;
  setup.max_block_size = maxBlockSize;
  setup.sample_rate = sampleRate;
  const bool ok = v3_cpp_obj(mProcessor)->setup_processing(mProcessor, &setup) == V3_OK;
  // On a failed setup the previous rate and block size stay in place.
  if (ok) {
    mMaxBlock = maxBlockSize;
    mSampleRate = sampleRate;
  }
  // The component is activated when any setup has ever succeeded, so after a failed setup it runs
  // again with the earlier settings; before any success it stays off.
  if (mMaxBlock > 0) {
    v3_cpp_obj(mComponent)->set_active(mComponent, 1);
    v3_cpp_obj(mProcessor)->set_processing(mProcessor, 1);
    mActive = true;
  }
  mCall = HostCall::kNone;
  return ok;
}

bool Vst3Instance::FlushParams() {
  // An empty block: hosts deliver parameter changes so while no audio runs.
  v3_audio_bus_buffers inBus[2]{}, outBus[1]{};
  return CallProcess(inBus, outBus, 0);
}

// One process call that hands over the queued parameter changes and collects the plug-in's anew.
bool Vst3Instance::CallProcess(v3_audio_bus_buffers* inBus, v3_audio_bus_buffers* outBus, int nFrames) {
  v3_process_data data{};
  data.process_mode = mOptions.offline ? V3_OFFLINE : V3_REALTIME;
  data.symbolic_sample_size = mSampleSize;
  data.nframes = nFrames;
  // Only the main and side-chain input buses are passed, along with only the main output bus.
  data.num_input_buses = std::min(mInBuses, 2);
  data.num_output_buses = 1;
  data.inputs = inBus;
  data.outputs = outBus;
  data.input_params = mChanges.Interface();
  mOutChanges.Clear();
  data.output_params = mOutChanges.Interface();
  v3_process_context ctx{};
  ctx.sample_rate = mSampleRate;
  // The process context carries only the sample rate; every other field stays zero.
  data.ctx = &ctx;
  const bool ok = v3_cpp_obj(mProcessor)->process(mProcessor, &data) == V3_OK;
  // Queued changes are dropped after the call whether it succeeded or not.
  mChanges.Clear();
  return ok;
}

bool Vst3Instance::Process(const double* const* mainIn, const double* const* sideChain, double* const* out, int nFrames) {
  if (!mActive || nFrames < 0) return false;
  mCall = HostCall::kProcess;
  const size_t n = static_cast<size_t>(nFrames);
  if (mSilence.size() < n) mSilence.assign(n, 0.0);
  // Without a second input bus, side-chain channels are not passed at all.
  const int nMain = mOptions.mainInputs, nSide = mInBuses > 1 ? mOptions.sideChainInputs : 0, nOut = mOptions.outputs;
  v3_audio_bus_buffers inBus[2]{}, outBus[1]{};
  // Each bus array has room for two channels, so each bus carries at most two.
  double* mainPtrs[2] = {}, *sidePtrs[2] = {}, *outPtrs[2] = {};
  float* mainF[2] = {}, *sideF[2] = {}, *outF[2] = {};
  const bool f64 = mSampleSize == V3_SAMPLE_64;
  if (!f64) {
    mFloatIn.assign(n * 2, 0.0f);
    mFloatSide.assign(n * 2, 0.0f);
    mFloatOut.assign(n * 2, 0.0f);
  }
  // A missing input channel reads silence; 32-bit modules get a converted copy.
  auto feed = [&](const double* const* in, int channels, double** ptrs, float** floats, std::vector<float>& scratch) {
    // A null channel array, or a null channel in it, reads from the zeroed silence buffer.
    for (int c = 0; c < channels; ++c) {
      const double* src = in && in[c] ? in[c] : mSilence.data();
      // 64-bit input is passed without copying; the cast is needed only because the bus type is
      // non-const.
      ptrs[c] = const_cast<double*>(src);
      if (!f64) {
        floats[c] = scratch.data() + static_cast<size_t>(c) * n;
        for (size_t i = 0; i < n; ++i) floats[c][i] = static_cast<float>(src[i]);
      }
    }
  };
  feed(mainIn, nMain, mainPtrs, mainF, mFloatIn);
  feed(sideChain, nSide, sidePtrs, sideF, mFloatSide);
  for (int c = 0; c < nOut; ++c) {
    outPtrs[c] = out[c];
    if (!f64) outF[c] = mFloatOut.data() + static_cast<size_t>(c) * n;
  }
  inBus[0].num_channels = mInBuses > 0 ? nMain : 0;
  inBus[1].num_channels = nSide;
  outBus[0].num_channels = nOut;
  if (f64) {
    inBus[0].channel_buffers_64 = mainPtrs;
    inBus[1].channel_buffers_64 = sidePtrs;
    outBus[0].channel_buffers_64 = outPtrs;
  } else {
    inBus[0].channel_buffers_32 = mainF;
    inBus[1].channel_buffers_32 = sideF;
    outBus[0].channel_buffers_32 = outF;
  }

  const bool ok = CallProcess(inBus, outBus, nFrames);
  // 32-bit output is converted back into the caller's buffers, even when the call failed.
  if (!f64)
    for (int c = 0; c < nOut; ++c)
      for (size_t i = 0; i < n; ++i) out[c][i] = static_cast<double>(outF[c][i]);
  // The block is counted whenever the plug-in was called, whatever its result.
  ++mBlocks;
  mCall = HostCall::kNone;
  return ok;
}

bool Vst3Instance::ParamIdAt(int index, v3_param_id* id) const {
  if (index < 0 || index >= static_cast<int>(mParamIds.size())) return false;
  *id = mParamIds[static_cast<size_t>(index)];
  return true;
}

int Vst3Instance::NumParams() const { return static_cast<int>(mParamIds.size()); }

std::string Vst3Instance::ParamName(int index) const {
  v3_param_info info{};
  // The index is passed to the controller directly as its parameter-info index.
  if (!mController || v3_cpp_obj(mController)->get_parameter_info(mController, index, &info) != V3_OK) return "";
  return vst3::NarrowFrom(info.title, 128);
}

std::string Vst3Instance::ParamDisplay(int index) const {
  v3_param_id id;
  if (!mController || !ParamIdAt(index, &id)) return "";
  v3_str_128 text = {};
  // The text shown is the controller's own formatting of its current normalised value.
  const double v = v3_cpp_obj(mController)->get_parameter_normalised(mController, id);
  if (v3_cpp_obj(mController)->get_parameter_string_for_value(mController, id, v, text) != V3_OK) return "";
  return vst3::NarrowFrom(text, 128);
}

double Vst3Instance::GetParam(int index) const {
  v3_param_id id;
  if (!mController || !ParamIdAt(index, &id)) return 0.0;
  return v3_cpp_obj(mController)->get_parameter_normalised(mController, id);
}

bool Vst3Instance::QueueParam(int index, double normalized, int sampleOffset) {
  v3_param_id id;
  if (!ParamIdAt(index, &id)) return false;
  // The controller is updated at once, so GetParam and ParamDisplay show the new value before any
  // block has run.
  if (mController) v3_cpp_obj(mController)->set_parameter_normalised(mController, id, normalized);
  // The point also goes to the processor with the next process call, at the given sample offset.
  mChanges.Find(id, true)->points.emplace_back(sampleOffset, normalized);
  return true;
}

bool Vst3Instance::SetParam(int index, double normalized) {
  if (!QueueParam(index, normalized, 0)) return false;
  // While inactive, the change waits in mChanges and goes with the first block.
  if (!mActive) return true; // goes with the first block
  const HostCall before = mCall;
  mCall = HostCall::kSetParam;
  // Sent at once through a zero-frame process call.
  const bool ok = FlushParams();
  mCall = before;
  return ok;
}

bool Vst3Instance::SetBypass(bool bypassed) {
  // Fails when the plug-in lists no bypass parameter.
  return mBypassIndex >= 0 && SetParam(mBypassIndex, bypassed ? 1.0 : 0.0);
}

bool Vst3Instance::SaveState(std::vector<uint8_t>& state) {
  MemoryStream s;
  // Only the component's state is saved; the controller's own state is not part of it.
  if (v3_cpp_obj(mComponent)->get_state(mComponent, s.Interface()) != V3_OK) return false;
  state = std::move(s.data);
  return true;
}

bool Vst3Instance::LoadState(const std::vector<uint8_t>& state) {
  mCall = HostCall::kLoadState;
  MemoryStream s;
  s.data = state;
  const bool ok = v3_cpp_obj(mComponent)->set_state(mComponent, s.Interface()) == V3_OK;
  if (ok && mSeparateController) {
    MemoryStream c;
    // The separate controller reads the same bytes from a fresh stream positioned at the start.
    c.data = state;
    v3_cpp_obj(mController)->set_component_state(mController, c.Interface());
  }
  mCall = HostCall::kNone;
  return ok;
}

std::optional<double> Vst3Instance::GainReductionDb() {
  if (!mGainReduction) return std::nullopt;
  return (*mGainReduction)->info.get_gain_reduction_value_in_db(mGainReduction);
}

} // namespace

bool OpenVst3(Module::Library& lib, void* (*getPluginFactory)(), std::string* error) {
  auto** factory = static_cast<v3_plugin_factory**>(getPluginFactory ? getPluginFactory() : nullptr);
  if (!factory) {
    SetError(error, "GetPluginFactory gave no factory");
    return false;
  }
  lib.vst3Factory = factory;
  // The lambda captures lib by reference, so lib must outlive any call to shutdown; it releases
  // the factory before the module's exit function runs.
  lib.shutdown = [&lib] {
    if (auto** f = static_cast<v3_plugin_factory**>(lib.vst3Factory)) v3_cpp_obj_unref(f);
    lib.vst3Factory = nullptr;
    if (lib.vst3ModuleExit) lib.vst3ModuleExit();
  };
  v3_factory_info finfo{};
  v3_cpp_obj(factory)->get_factory_info(factory, &finfo);
  v3_tuid cid;
  v3_class_info info{};
  if (!FindAudioClass(factory, cid, &info)) {
    SetError(error, "the module offers no audio effect class");
    return false;
  }
  // strnlen keeps each copy inside its fixed-size field when the field has no terminator.
  lib.info.name.assign(info.name, strnlen(info.name, sizeof info.name));
  lib.info.vendor.assign(finfo.vendor, strnlen(finfo.vendor, sizeof finfo.vendor));
  lib.info.category.assign(info.category, strnlen(info.category, sizeof info.category));
  lib.info.classID = Hex(cid);
  // The extended record carries the version and the sub-categories.
  if (auto** f2 = QueryAs<v3_plugin_factory_2>(factory, v3_plugin_factory_2_iid)) {
    const int32_t n = v3_cpp_obj(factory)->num_classes(factory);
    for (int32_t i = 0; i < n; ++i) {
      v3_class_info_2 c2{};
      if (reinterpret_cast<v3_plugin_factory_cpp*>(*f2)->v2.get_class_info_2(f2, i, &c2) != V3_OK) continue;
      if (!v3_tuid_match(c2.class_id, cid)) continue;
      lib.info.version.assign(c2.version, strnlen(c2.version, sizeof c2.version));
      // An empty vendor in the extended record keeps the factory's vendor.
      if (c2.vendor[0]) lib.info.vendor.assign(c2.vendor, strnlen(c2.vendor, sizeof c2.vendor));
    }
    v3_cpp_obj_unref(f2);
  }
  return true;
}

std::unique_ptr<PluginInstance> CreateVst3Instance(std::shared_ptr<Module::Library> lib, const InstanceOptions& options,
                                                   std::string* error) {
  return MakeInstance<Vst3Instance>(std::move(lib), options, error);
}

} // namespace host::detail
