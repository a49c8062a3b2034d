/*
 * Exposes one plug-in to a VST3 host as a single object that answers as component, audio
 * processor, edit controller and several optional interfaces. Each interface is a face: a pointer
 * to one shared constant table of C entries followed by the owning object, so every entry finds
 * the object through Self and forwards to a member. All faces share one reference count, and
 * QueryInterface hands out whichever face the identifier names. Parameter changes reach the
 * plug-in on the audio thread through Process, while the controller side keeps its own atomic copy
 * of normalised values for the host to read. Latency reports wait for the UI thread and go out
 * through restartComponent, from the timer or from the host's next call there.
 */
#include "platform/vst3/iplug_vst3.h"

#include "platform/graphics/editor_window.h"
#include "platform/vst3/plug_view.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace iplug {

namespace {

// Used both as the run loop's timer period and as the age after which OnHostUIThreadCall runs a
// missed idle tick itself.
constexpr uint64_t kTimerPeriodMs = 20;

// The host always calls an entry with the face pointer it was given; every face starts with its
// table pointer and then holds its owner, so the cast recovers the object from any of them.
IPlugVST3* Self(void* self) { return static_cast<IPlugVST3::Face*>(self)->owner; }

// Shared entries of every face.
v3_result V3_API QueryInterfaceProc(void* self, const v3_tuid iid, void** obj) { return Self(self)->QueryInterface(iid, obj); }
// AddRef and Release act on the one count shared by all faces, so a reference taken through one
// face may be dropped through another.
uint32_t V3_API RefProc(void* self) { return Self(self)->AddRef(); }
uint32_t V3_API UnrefProc(void* self) { return Self(self)->Release(); }
v3_result V3_API InitializeProc(void* self, v3_funknown** context) { return Self(self)->Initialize(context); }
v3_result V3_API TerminateProc(void* self) { return Self(self)->Terminate(); }

// Only the three FUnknown entries are common to every table; initialize and terminate are set
// separately on the tables that carry the plug-in base.
template <typename T> void SetUnknown(T& t) {
  t.query_interface = QueryInterfaceProc;
  t.ref = RefProc;
  t.unref = UnrefProc;
}

// Each table is built once by an immediately invoked lambda and shared, read-only, by every
// instance; entries left unset stay null from the value-initialisation.
const v3_component_cpp kComponentTable = [] {
  v3_component_cpp t{};
  SetUnknown(t);
  t.base.initialize = InitializeProc;
  t.base.terminate = TerminateProc;
  // A single-component effect has no separate controller class.
  t.comp.get_controller_class_id = [](void*, v3_tuid) -> v3_result { return V3_NOT_IMPLEMENTED; };
  // The mode is accepted and ignored: processing does not depend on it.
  t.comp.set_io_mode = [](void*, int32_t) -> v3_result { return V3_OK; };
  t.comp.get_bus_count = [](void* s, int32_t type, int32_t dir) { return Self(s)->GetBusCount(type, dir); };
  t.comp.get_bus_info = [](void* s, int32_t type, int32_t dir, int32_t idx, v3_bus_info* info) {
    return Self(s)->GetBusInfo(type, dir, idx, info);
  };
  // No routing is described, so the host gets no input-to-output channel mapping.
  t.comp.get_routing_info = [](void*, v3_routing_info*, v3_routing_info*) -> v3_result { return V3_NOT_IMPLEMENTED; };
  t.comp.activate_bus = [](void* s, int32_t type, int32_t dir, int32_t idx, v3_bool state) {
    return Self(s)->ActivateBus(type, dir, idx, state != 0);
  };
  // Nothing to prepare on activation: setup_processing has sized every buffer.
  t.comp.set_active = [](void*, v3_bool) -> v3_result { return V3_OK; };
  // State goes through one carrier holding the plug-in's state and the bypass word; the
  // controller's own state entries below do nothing, as both views are this object.
  t.comp.set_state = [](void* s, v3_bstream** stream) { return Self(s)->SetState(stream); };
  t.comp.get_state = [](void* s, v3_bstream** stream) { return Self(s)->GetState(stream); };
  return t;
}();

// The processor table maps the audio entries; sample size, rates and bus layouts are validated in
// the members, not here.
const v3_audio_processor_cpp kProcessorTable = [] {
  v3_audio_processor_cpp t{};
  SetUnknown(t);
  t.proc.set_bus_arrangements = [](void* s, v3_speaker_arrangement* in, int32_t nIn, v3_speaker_arrangement* out, int32_t nOut) {
    return Self(s)->SetBusArrangements(in, nIn, out, nOut);
  };
  t.proc.get_bus_arrangement = [](void* s, int32_t dir, int32_t idx, v3_speaker_arrangement* arr) {
    return Self(s)->GetBusArrangement(dir, idx, arr);
  };
  t.proc.can_process_sample_size = [](void* s, int32_t size) { return Self(s)->CanProcessSampleSize(size); };
  t.proc.get_latency_samples = [](void* s) { return Self(s)->GetLatencySamples(); };
  t.proc.setup_processing = [](void* s, v3_process_setup* setup) { return Self(s)->SetupProcessing(setup); };
  t.proc.set_processing = [](void* s, v3_bool state) { return Self(s)->SetProcessing(state != 0); };
  t.proc.process = [](void* s, v3_process_data* data) { return Self(s)->Process(data); };
  t.proc.get_tail_samples = [](void* s) { return Self(s)->GetLatencySamples(); };
  return t;
}();

// The controller table works on the same object as the component, so values and parameter info
// come straight from the plug-in and the controller mirror.
const v3_edit_controller_cpp kControllerTable = [] {
  v3_edit_controller_cpp t{};
  SetUnknown(t);
  t.base.initialize = InitializeProc;
  t.base.terminate = TerminateProc;
  // One object: the component's state is already the controller's.
  t.ctrl.set_component_state = [](void*, v3_bstream**) -> v3_result { return V3_OK; };
  t.ctrl.set_state = [](void*, v3_bstream**) -> v3_result { return V3_OK; };
  t.ctrl.get_state = [](void*, v3_bstream**) -> v3_result { return V3_OK; };
  t.ctrl.get_parameter_count = [](void* s) { return Self(s)->GetParameterCount(); };
  t.ctrl.get_parameter_info = [](void* s, int32_t idx, v3_param_info* info) { return Self(s)->GetParameterInfo(idx, info); };
  t.ctrl.get_parameter_string_for_value = [](void* s, v3_param_id id, double v, v3_str_128 out) {
    return Self(s)->GetParameterStringForValue(id, v, out);
  };
  t.ctrl.get_parameter_value_for_string = [](void* s, v3_param_id id, int16_t* text, double* out) {
    return Self(s)->GetParameterValueForString(id, text, out);
  };
  t.ctrl.normalised_parameter_to_plain = [](void* s, v3_param_id id, double v) { return Self(s)->NormalizedToPlain(id, v); };
  t.ctrl.plain_parameter_to_normalised = [](void* s, v3_param_id id, double v) { return Self(s)->PlainToNormalized(id, v); };
  t.ctrl.get_parameter_normalised = [](void* s, v3_param_id id) { return Self(s)->GetParamNormalized(id); };
  // The controller keeps the value; the plug-in takes it with the block it belongs to.
  t.ctrl.set_parameter_normalised = [](void* s, v3_param_id id, double v) { return Self(s)->SetParamNormalized(id, v); };
  t.ctrl.set_component_handler = [](void* s, v3_component_handler** h) { return Self(s)->SetComponentHandler(h); };
  t.ctrl.create_view = [](void* s, const char* name) { return Self(s)->CreateView(name); };
  return t;
}();

// Answers the gain-reduction query with the plug-in's current value in dB, read through
// GetGainReductionDb.
const vst3::GainReductionInfoCpp kGainReductionTable = [] {
  vst3::GainReductionInfoCpp t{};
  SetUnknown(t);
  t.info.get_gain_reduction_value_in_db = [](void* s) { return Self(s)->GetGainReductionDb(); };
  return t;
}();

const v3_midi_mapping_cpp kMidiMappingTable = [] {
  v3_midi_mapping_cpp t{};
  SetUnknown(t);
  t.map.get_midi_controller_assignment = [](void* s, int32_t bus, int16_t channel, int16_t cc, v3_param_id* id) {
    return Self(s)->GetMidiControllerAssignment(bus, channel, cc, id);
  };
  return t;
}();

// Unit 0 is the root and units 1 and up are the parameter groups collected in the constructor;
// every program entry reports nothing.
const v3_unit_information_cpp kUnitInfoTable = [] {
  v3_unit_information_cpp t{};
  SetUnknown(t);
  t.unit.get_unit_count = [](void* s) { return Self(s)->GetUnitCount(); };
  t.unit.get_unit_info = [](void* s, int32_t idx, v3_unit_info* info) { return Self(s)->GetUnitInfo(idx, info); };
  // No program lists: the presets are the plug-in's own.
  t.unit.get_program_list_count = [](void*) -> int32_t { return 0; };
  t.unit.get_program_list_info = [](void*, int32_t, v3_program_list_info*) -> v3_result { return V3_FALSE; };
  t.unit.get_program_name = [](void*, int32_t, int32_t, v3_str_128) -> v3_result { return V3_FALSE; };
  t.unit.get_program_info = [](void*, int32_t, int32_t, const char*, v3_str_128) -> v3_result { return V3_FALSE; };
  t.unit.has_program_pitch_names = [](void*, int32_t, int32_t) -> v3_result { return V3_FALSE; };
  t.unit.get_program_pitch_name = [](void*, int32_t, int32_t, int16_t, v3_str_128) -> v3_result { return V3_FALSE; };
  // With no unit selection kept, the root is always reported and any selection is accepted without
  // effect.
  t.unit.get_selected_unit = [](void*) -> int32_t { return 0; };
  t.unit.select_unit = [](void*, int32_t) -> v3_result { return V3_OK; };
  t.unit.get_unit_by_bus = [](void*, int32_t, int32_t, int32_t, int32_t, int32_t*) -> v3_result { return V3_FALSE; };
  t.unit.set_unit_program_data = [](void*, int32_t, int32_t, v3_bstream**) -> v3_result { return V3_FALSE; };
  return t;
}();

// The listener's only use is as another call on the host's UI thread, through
// SetChannelContextInfos.
const vst3::ChannelContextInfoListenerCpp kInfoListenerTable = [] {
  vst3::ChannelContextInfoListenerCpp t{};
  SetUnknown(t);
  t.listener.set_channel_context_infos = [](void* s, v3_attribute_list** list) { return Self(s)->SetChannelContextInfos(list); };
  return t;
}();

const v3_timer_handler_cpp kTimerTable = [] {
  v3_timer_handler_cpp t{};
  SetUnknown(t);
  t.timer.on_timer = [](void* s) { Self(s)->OnTimer(); };
  return t;
}();

// The output is cleared first, so a caller sees null whenever the query fails, including when no
// object was given.
template <typename T> v3_result Query(v3_funknown** unknown, const v3_tuid iid, T*** out) {
  *out = nullptr;
  if (!unknown) return V3_NO_INTERFACE;
  return (*unknown)->query_interface(unknown, iid, reinterpret_cast<void**>(out));
}

// Takes the pointer by reference and always clears it, so a member released this way cannot be
// released a second time.
template <typename T> void Unref(T**& obj) {
  if (obj) reinterpret_cast<v3_funknown*>(*obj)->unref(obj);
  obj = nullptr;
}

} // namespace

// Every face is bound to this object here; the host never sees the object except through one of
// them.
IPlugVST3::IPlugVST3(std::unique_ptr<Plugin> plugin)
    : mComponentFace{&kComponentTable, this}, mProcessorFace{&kProcessorTable, this},
      mControllerFace{&kControllerTable, this}, mGainReductionFace{&kGainReductionTable, this},
      mTimerFace{&kTimerTable, this}, mMidiMappingFace{&kMidiMappingTable, this}, mUnitInfoFace{&kUnitInfoTable, this},
      mInfoListenerFace{&kInfoListenerTable, this}, mPlugin(std::move(plugin)), mUIThread(std::this_thread::get_id()) {
  // The widest configuration until the host arranges the buses.
  for (const IOConfig& c : mPlugin->GetIOConfigs()) {
    // Each configuration is scored as main inputs times 100 plus side-chain times 10 plus outputs,
    // and the highest score wins. For configurations (2,0,2) and (2,2,2) the scores are 202 and
    // 222, so the side-chain one is taken and its counts are what the buses report until
    // SetBusArrangements runs.
    if (c.mainInputs * 100 + c.sideChainInputs * 10 + c.outputs >
        mMainInChannels * 100 + mSideChainChannels * 10 + mOutChannels) {
      mMainInChannels = c.mainInputs;
      mSideChainChannels = c.sideChainInputs;
      mOutChannels = c.outputs;
    }
  }
  // One atomic slot per id GetParameterCount reports: the host reads these from its own threads
  // while Process writes them on the audio thread.
  mControllerValues = std::make_unique<std::atomic<double>[]>(static_cast<size_t>(GetParameterCount()));
  SyncControllerValues();
  // Group names are kept in the order they are first met and without duplicates; a parameter with
  // no group belongs to the root unit.
  for (int i = 0; i < mPlugin->NParams(); ++i) {
    const std::string group = mPlugin->GetParam(i)->GetGroup();
    if (!group.empty() && std::find(mUnitNames.begin(), mUnitNames.end(), group) == mUnitNames.end())
      mUnitNames.push_back(group);
  }
  // Set last: the plug-in may call InformHostOfParamChange at once, and that writes into the
  // controller array built above.
  mPlugin->SetHostBinding(this);
}

IPlugVST3::~IPlugVST3() {
  // The binding is cleared first so the plug-in cannot call back into an object being destroyed;
  // then every host reference still held is released.
  mPlugin->SetHostBinding(nullptr);
  Unref(mHandler);
  Unref(mRunLoop);
  Unref(mHostContext);
}

// The object lives as long as any face is referenced; the last release deletes it, and the
// returned count must not be followed by any use of members.
uint32_t IPlugVST3::Release() {
  const uint32_t left = --mRefCount;
  if (left == 0) delete this;
  return left;
}

// A null out-pointer is refused before anything is written; FUnknown and the plug-in base both
// resolve to the component face.
v3_result IPlugVST3::QueryInterface(const v3_tuid iid, void** obj) {
  if (!obj) return V3_INVALID_ARG;
  Face* face = nullptr;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) || v3_tuid_match(iid, v3_component_iid))
    face = &mComponentFace;
  else if (v3_tuid_match(iid, v3_audio_processor_iid))
    face = &mProcessorFace;
  else if (v3_tuid_match(iid, v3_edit_controller_iid))
    face = &mControllerFace;
  else if (v3_tuid_match(iid, vst3::kGainReductionInfoIID))
    face = &mGainReductionFace;
  else if (v3_tuid_match(iid, v3_timer_handler_iid))
    face = &mTimerFace;
  else if (v3_tuid_match(iid, v3_midi_mapping_iid))
    face = &mMidiMappingFace;
  else if (v3_tuid_match(iid, v3_unit_information_iid))
    face = &mUnitInfoFace;
  else if (v3_tuid_match(iid, vst3::kChannelContextInfoListenerIID))
    face = &mInfoListenerFace;
  if (!face) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  // A successful query counts as a reference on the whole object, which the host releases through
  // any face.
  AddRef();
  *obj = face;
  return V3_OK;
}

// The mirror is updated even with no handler, so the host reads the new value later; with a
// handler, begin, perform and end form one complete edit gesture.
void IPlugVST3::InformHostOfParamChange(int paramIdx, double normalizedValue) {
  SetControllerValue(static_cast<v3_param_id>(paramIdx), normalizedValue);
  if (!mHandler) return;
  auto* h = reinterpret_cast<vst3::ComponentHandlerCpp*>(*mHandler);
  const v3_param_id id = static_cast<v3_param_id>(paramIdx);
  h->handler.begin_edit(mHandler, id);
  h->handler.perform_edit(mHandler, id, normalizedValue);
  h->handler.end_edit(mHandler, id);
}

void IPlugVST3::InformHostOfLatency(int) {
  // restartComponent belongs to the UI thread, and not inside the host's own set-up calls:
  // the report waits for the host's next call there (the timer, a controller or state call).
  mLatencyReportPending.store(true);
}

// Without a handler there is nobody to restart, and the request is dropped; FlushLatencyReport
// keeps its pending flag set until a handler exists.
void IPlugVST3::RestartComponent(int32_t flags) {
  if (!mHandler) return;
  auto* h = reinterpret_cast<vst3::ComponentHandlerCpp*>(*mHandler);
  // A host answers a restart with calls of its own (reading every parameter back, switching
  // processing off and on); none of them may start another restart inside this one.
  const bool outer = !mInRestart;
  // Only the outermost call clears the flag: while the host is inside restart_component,
  // FlushLatencyReport and OnHostUIThreadCall both return at once, and a nested RestartComponent
  // leaves the flag set for the outer one to clear.
  mInRestart = true;
  h->handler.restart_component(mHandler, flags);
  if (outer) mInRestart = false;
}

void IPlugVST3::FlushLatencyReport() {
  // The report stays pending off the UI thread, during a block, inside a restart or without a
  // handler; the exchange then sends it at most once per batch of latency changes.
  if (!OnUIThread() || mInProcess.load() || mInRestart || !mHandler) return;
  if (mLatencyReportPending.exchange(false)) RestartComponent(V3_RESTART_LATENCY_CHANGED);
}

void IPlugVST3::OnTimer() {
  // Recorded first so OnHostUIThreadCall sees this tick as fresh even if the plug-in's own timer
  // work takes a while.
  mLastIdle = std::chrono::steady_clock::now();
  mPlugin->OnTimer();
  FlushLatencyReport();
}

void IPlugVST3::OnHostUIThreadCall() {
  // mInUIService keeps a host call made from inside OnTimer from running the tick again within
  // itself.
  if (!OnUIThread() || mInUIService || mInRestart) return;
  mInUIService = true;
  // A host that never hands over its run loop (Ardour while no editor is open) still gets
  // the idle tick's latency report, on its UI thread.
  if (mPlugin->GetCurrentLatency() != mPlugin->GetLatency() ||
      std::chrono::steady_clock::now() - mLastIdle >= std::chrono::milliseconds(kTimerPeriodMs))
    OnTimer();
  else
    FlushLatencyReport();
  mInUIService = false;
}

// A second call with a different context is refused; Terminate clears mInitialized, after which
// the object may be initialised again.
v3_result IPlugVST3::Initialize(v3_funknown** context) {
  // The component and the controller are this one object: a second initialisation with
  // the same context is the host initialising the controller face.
  if (mInitialized) return context == mHostContext ? V3_OK : V3_FALSE;
  mInitialized = true;
  // The initialising thread is taken as the UI thread, replacing the constructor's guess;
  // OnUIThread compares against it.
  mUIThread = std::this_thread::get_id();
  if (context) {
    (*context)->ref(context);
    // The context is referenced before it is stored and released in Terminate or the destructor.
    mHostContext = context;
    v3_host_application** app = nullptr;
    if (Query(context, v3_host_application_iid, &app) == V3_OK && app) {
      v3_str_128 name = {};
      auto* table = reinterpret_cast<v3_host_application_cpp*>(*app);
      // The host name is narrowed to at most 127 characters; the version passed alongside is
      // always 0 here.
      if (table->app.get_name(app, name) == V3_OK) mPlugin->SetHost(vst3::NarrowFrom(name, 127).c_str(), 0);
      Unref(app);
    }
    AttachRunLoop(context);
  }
  // Parameters are reset once the host is known, so the plug-in can act on the host's identity.
  mPlugin->OnParamReset(kReset);
  return V3_OK;
}

void IPlugVST3::AttachRunLoop(v3_funknown** from) {
  // A host that offers its run loop pumps the idle timer, editor or not.
  if (mRunLoop || !from) return;
  // A failed query may still have left something in mRunLoop; clearing it lets SetComponentHandler
  // try the handler later.
  if (Query(from, v3_run_loop_iid, &mRunLoop) != V3_OK || !mRunLoop) {
    mRunLoop = nullptr;
    return;
  }
  auto* table = reinterpret_cast<v3_run_loop_cpp*>(*mRunLoop);
  // The timer face is registered as the handler; if registration fails the run loop is released,
  // so a later call can try again and the idle tick then comes only from OnHostUIThreadCall.
  if (table->loop.register_timer(mRunLoop, reinterpret_cast<v3_timer_handler**>(&mTimerFace), kTimerPeriodMs) != V3_OK)
    Unref(mRunLoop);
}

// The timer is unregistered before the run loop is released, so no on_timer can arrive for a
// terminated object.
v3_result IPlugVST3::Terminate() {
  if (mRunLoop) {
    auto* table = reinterpret_cast<v3_run_loop_cpp*>(*mRunLoop);
    table->loop.unregister_timer(mRunLoop, reinterpret_cast<v3_timer_handler**>(&mTimerFace));
    Unref(mRunLoop);
  }
  Unref(mHandler);
  Unref(mHostContext);
  mInitialized = false;
  return V3_OK;
}

// Only audio buses exist: one output, one main input and, when the plug-in takes a side-chain, a
// second input.
int32_t IPlugVST3::GetBusCount(int32_t mediaType, int32_t direction) const {
  if (mediaType != V3_AUDIO) return 0;
  if (direction == V3_INPUT) return mPlugin->MaxNSideChainInputs() > 0 ? 2 : 1;
  return 1;
}

v3_result IPlugVST3::GetBusInfo(int32_t mediaType, int32_t direction, int32_t index, v3_bus_info* info) const {
  if (!info || mediaType != V3_AUDIO || index < 0 || index >= GetBusCount(mediaType, direction)) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->media_type = V3_AUDIO;
  info->direction = direction;
  // The side-chain bus is auxiliary and not active by default: the host must call ActivateBus on
  // it before Process passes it to the plug-in.
  if (direction == V3_INPUT && index == 1) {
    info->channel_count = mSideChainChannels;
    vst3::WidenInto(info->bus_name, 128, "Sidechain");
    info->bus_type = V3_AUX;
    info->flags = 0;
  } else {
    info->channel_count = direction == V3_INPUT ? mMainInChannels : mOutChannels;
    vst3::WidenInto(info->bus_name, 128, direction == V3_INPUT ? "Input" : "Output");
    info->bus_type = V3_MAIN;
    info->flags = V3_DEFAULT_ACTIVE;
  }
  return V3_OK;
}

v3_result IPlugVST3::ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool state) {
  if (mediaType != V3_AUDIO || index < 0 || index >= GetBusCount(mediaType, direction)) return V3_INVALID_ARG;
  // Only the side-chain's activation is recorded; main buses are always used.
  if (direction == V3_INPUT && index == 1) mSideChainActive = state;
  return V3_OK;
}

// The carrier is the plug-in's saved state followed by one 32-bit word for bypass, 0 or 1, which
// SetState checks exactly.
v3_result IPlugVST3::GetState(v3_bstream** stream) {
  if (!stream) return V3_INVALID_ARG;
  OnHostUIThreadCall();
  IByteChunk chunk;
  if (!mPlugin->SaveState(chunk)) return V3_FALSE;
  chunk.Put(static_cast<int32_t>(mPlugin->GetBypassed() ? 1 : 0));
  v3_bstream* s = &reinterpret_cast<vst3::BStreamCpp*>(*stream)->stream;
  int32_t done = 0;
  // A host stream may write less than asked; the loop goes on from where it stopped and gives up
  // on an error or a write that made no progress, which would otherwise loop forever.
  while (done < chunk.Size()) {
    int32_t written = 0;
    if (s->write(stream, chunk.GetData() + done, chunk.Size() - done, &written) != V3_OK || written <= 0) return V3_FALSE;
    done += written;
  }
  return V3_OK;
}

v3_result IPlugVST3::SetState(v3_bstream** stream) {
  if (!stream) return V3_INVALID_ARG;
  v3_bstream* s = &reinterpret_cast<vst3::BStreamCpp*>(*stream)->stream;
  int64_t start = 0;
  // The start position is kept so a refused carrier leaves the stream where it was found.
  if (s->tell(stream, &start) != V3_OK) start = 0;
  IByteChunk chunk;
  uint8_t buf[4096];
  for (;;) {
    int32_t got = 0;
    // Reads in 4 KB pieces until the stream reports an error or no more bytes; everything read is
    // checked as one carrier.
    if (s->read(stream, buf, static_cast<int32_t>(sizeof buf), &got) != V3_OK || got <= 0) break;
    chunk.PutBytes(buf, got);
  }
  // The whole carrier is checked before anything is applied: the plug-in's state, then the
  // bypass flag as the carrier's last word, 0 or 1. Anything else is refused as it stands.
  const int pos = mPlugin->CheckState(chunk, 0);
  int32_t bypass = -1;
  // CheckState returns the position after the plug-in's state, and exactly one bypass word must
  // follow. With a 100-byte state, pos is 100 and the carrier must be 104 bytes long; 103 or 108
  // bytes, or a word of 2, is refused.
  if (pos <= 0 || pos + static_cast<int>(sizeof bypass) != chunk.Size() || chunk.Get(&bypass, pos) < 0 ||
      (bypass != 0 && bypass != 1)) {
    int64_t ignored = 0;
    s->seek(stream, start, V3_SEEK_SET, &ignored);
    return V3_FALSE;
  }
  // Loaded only after the whole carrier checked, so a refusal never leaves the plug-in half
  // restored.
  mPlugin->LoadState(chunk, 0);
  int64_t ignored = 0;
  s->seek(stream, start + chunk.Size(), V3_SEEK_SET, &ignored);
  mPlugin->SetBypassed(bypass != 0);
  // The mirror is rebuilt from the plug-in before the restart, so the host reads the restored
  // values back when it answers the restart.
  SyncControllerValues();
  RestartComponent(V3_RESTART_PARAM_VALUES_CHANGED);
  // The restore may have changed the latency (OS Mode, LookAhead).
  OnHostUIThreadCall();
  return V3_OK;
}

// Only exact matches with a listed configuration count.
bool IPlugVST3::ConfigAllowed(int mainIn, int sideChain, int out) const {
  for (const IOConfig& c : mPlugin->GetIOConfigs())
    if (c.mainInputs == mainIn && c.sideChainInputs == sideChain && c.outputs == out) return true;
  return false;
}

v3_result IPlugVST3::SetBusArrangements(v3_speaker_arrangement* inputs, int32_t numInputs,
                                        v3_speaker_arrangement* outputs, int32_t numOutputs) {
  // Exactly one output bus and at least one input bus are taken; anything else is refused with
  // nothing changed.
  if (!inputs || !outputs || numInputs < 1 || numOutputs != 1) return V3_FALSE;
  const int mainIn = vst3::ChannelCount(inputs[0]);
  const int out = vst3::ChannelCount(outputs[0]);
  // -1 marks a host that offered no side-chain bus; such an offer always falls through to the loop
  // below.
  const int side = numInputs > 1 ? vst3::ChannelCount(inputs[1]) : -1;
  if (side >= 0 && ConfigAllowed(mainIn, side, out)) {
    mMainInChannels = mainIn;
    mSideChainChannels = side;
    mOutChannels = out;
    return V3_OK;
  }
  // The main buses fit but the side-chain does not: keep the configuration's side-chain
  // and let the host read back what was taken.
  for (const IOConfig& c : mPlugin->GetIOConfigs()) {
    if (c.mainInputs == mainIn && c.outputs == out) {
      mMainInChannels = mainIn;
      mSideChainChannels = c.sideChainInputs;
      mOutChannels = out;
      break;
    }
  }
  return V3_FALSE;
}

v3_result IPlugVST3::GetBusArrangement(int32_t direction, int32_t index, v3_speaker_arrangement* arr) const {
  if (!arr || index < 0 || index >= GetBusCount(V3_AUDIO, direction)) return V3_INVALID_ARG;
  // For outputs the index only passes the bound check, as there is a single output bus.
  const int channels = direction == V3_INPUT ? (index == 0 ? mMainInChannels : mSideChainChannels) : mOutChannels;
  *arr = vst3::ArrangementFor(channels);
  return V3_OK;
}

v3_result IPlugVST3::CanProcessSampleSize(int32_t size) const {
  return size == V3_SAMPLE_32 || size == V3_SAMPLE_64 ? V3_OK : V3_FALSE;
}

// A sample size other than 32 or 64 bits is refused before the rate and block size are looked at.
v3_result IPlugVST3::SetupProcessing(v3_process_setup* setup) {
  if (!setup) return V3_INVALID_ARG;
  if (CanProcessSampleSize(setup->symbolic_sample_size) != V3_OK) return V3_FALSE;
  // A rate or block size no audio hardware uses is refused as a whole; the last good set-up
  // stays and processing goes on with it.
  if (!Plugin::IsUsableSampleRate(setup->sample_rate) || !Plugin::IsUsableBlockSize(setup->max_block_size))
    return V3_FALSE;
  // The rate and block size are set before the stream reset so the plug-in resets against the new
  // values.
  mPlugin->SetSampleRate(setup->sample_rate);
  mPlugin->SetBlockSize(setup->max_block_size);
  mSampleSize = setup->symbolic_sample_size;
  mPlugin->OnStreamReset();
  return V3_OK;
}

v3_result IPlugVST3::SetProcessing(bool state) {
  // Only stopping resets the stream; starting again relies on the state that stop or
  // SetupProcessing left.
  if (!state) mPlugin->OnStreamReset();
  return V3_OK;
}

void IPlugVST3::ApplyParameterChanges(v3_param_changes** changes) {
  if (!changes) return;
  auto* table = reinterpret_cast<v3_param_changes_cpp*>(*changes);
  // One queue per changed parameter; each queue's points are applied in order with their sample
  // offsets within the block.
  const int32_t nQueues = table->changes.get_param_count(changes);
  for (int32_t q = 0; q < nQueues; ++q) {
    v3_param_value_queue** queue = table->changes.get_param_data(changes, q);
    if (!queue) continue;
    auto* qt = reinterpret_cast<v3_param_value_queue_cpp*>(*queue);
    const v3_param_id id = qt->queue.get_param_id(queue);
    const int32_t nPoints = qt->queue.get_point_count(queue);
    for (int32_t i = 0; i < nPoints; ++i) {
      int32_t offset = 0;
      double value = 0.0;
      if (qt->queue.get_point(queue, i, &offset, &value) != V3_OK) continue;
      // Bypass is treated as on from 0.5 upwards and is always mirrored; any other parameter is
      // mirrored only when the plug-in accepted the value.
      if (id == BypassParamId()) {
        mPlugin->SetBypassed(value >= 0.5);
        SetControllerValue(id, value);
      } else if (mPlugin->SetParameterValueFromHost(static_cast<int>(id), value, offset)) {
        SetControllerValue(id, value);
      }
    }
  }
}

v3_result IPlugVST3::Process(v3_process_data* data) {
  if (!data) return V3_INVALID_ARG;
  // The flag is cleared on every return path, so FlushLatencyReport never sees it stuck and never
  // restarts the component while a block runs.
  struct InProcess {
    std::atomic<bool>& flag;
    explicit InProcess(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~InProcess() { flag.store(false); }
  } inProcess(mInProcess);
  // Before the changes: they come on the audio thread, and are handed over as such.
  mPlugin->MarkAudioThread();
  ApplyParameterChanges(data->input_params);
  const int n = data->nframes;
  // Changes are applied even when there is no audio, so a block of zero frames still delivers
  // parameter changes.
  if (n <= 0 || data->num_output_buses < 1 || !data->outputs) return V3_OK;

  Plugin& p = *mPlugin;
  const bool f64 = data->symbolic_sample_size == V3_SAMPLE_64;
  const v3_audio_bus_buffers* mainIn = data->num_input_buses > 0 && data->inputs ? &data->inputs[0] : nullptr;
  const v3_audio_bus_buffers* side =
      mSideChainActive && data->num_input_buses > 1 && data->inputs ? &data->inputs[1] : nullptr;
  v3_audio_bus_buffers* out = &data->outputs[0];
  // A bus counts zero channels when it is missing or lacks buffers for the block's sample size;
  // otherwise it is capped at the plug-in's maximum. A host giving 4 outputs to a plug-in with 2
  // gets nOut 2, and the other two channels are not written.
  auto channels = [f64](const v3_audio_bus_buffers* b, int most) {
    if (!b || b->num_channels <= 0 || (f64 ? !b->channel_buffers_64 : !b->channel_buffers_32)) return 0;
    return std::min(b->num_channels, most);
  };
  const int nMain = channels(mainIn, p.MaxNMainInputs());
  const int nSide = channels(side, p.MaxNSideChainInputs());
  const int nOut = channels(out, p.MaxNOutputs());
  // No output channel is reported silent.
  out->channel_silence_bitset = 0;
  if (nOut == 0) return V3_OK;

  // The precision chosen in the block's own data picks which buffer pointers are passed; a bus
  // with zero channels is passed as null.
  if (f64)
    p.ProcessBuffers(nMain ? mainIn->channel_buffers_64 : nullptr, nMain, nSide ? side->channel_buffers_64 : nullptr, nSide,
                     out->channel_buffers_64, nOut, n);
  else
    p.ProcessBuffers(nMain ? mainIn->channel_buffers_32 : nullptr, nMain, nSide ? side->channel_buffers_32 : nullptr, nSide,
                     out->channel_buffers_32, nOut, n);
  return V3_OK;
}

v3_result IPlugVST3::GetParameterInfo(int32_t index, v3_param_info* info) const {
  if (!info || index < 0 || index >= GetParameterCount()) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->param_id = static_cast<v3_param_id>(index);
  info->unit_id = UnitOfParam(index);
  // The bypass id gets its own fixed info: two states, default off, flagged as the bypass.
  if (static_cast<v3_param_id>(index) == BypassParamId()) {
    vst3::WidenInto(info->title, 128, "Bypass");
    vst3::WidenInto(info->short_title, 128, "Bypass");
    info->step_count = 1;
    info->default_normalised_value = 0.0;
    info->flags = V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_BYPASS;
    return V3_OK;
  }
  const IParam* param = mPlugin->GetParam(index);
  vst3::WidenInto(info->title, 128, param->GetName());
  vst3::WidenInto(info->short_title, 128, param->GetName());
  vst3::WidenInto(info->units, 128, param->GetLabel());
  // Stepped parameters report range over step, rounded. A range of 10 with a step of 0.5 gives 20
  // steps; unstepped ones, or a step of zero, report 0 for continuous.
  info->step_count = param->GetStepped() && param->GetStep() > 0.0
                         ? static_cast<int32_t>(std::lround(param->GetRange() / param->GetStep()))
                         : 0;
  info->default_normalised_value = param->GetDefault(true);
  info->flags = (param->GetCanAutomate() ? V3_PARAM_CAN_AUTOMATE : 0) |
                (param->Type() == IParam::kTypeEnum ? V3_PARAM_IS_LIST : 0);
  return V3_OK;
}

// The normalised value is turned into the plain value before the parameter formats it; unknown ids
// are refused.
v3_result IPlugVST3::GetParameterStringForValue(v3_param_id id, double normalized, int16_t* out) const {
  if (!out) return V3_INVALID_ARG;
  if (id == BypassParamId()) {
    vst3::WidenInto(out, 128, normalized >= 0.5 ? "on" : "off");
    return V3_OK;
  }
  const IParam* param = mPlugin->GetParam(static_cast<int>(id));
  if (!param) return V3_INVALID_ARG;
  vst3::WidenInto(out, 128, param->GetDisplay(param->FromNormalized(normalized)).c_str());
  return V3_OK;
}

v3_result IPlugVST3::GetParameterValueForString(v3_param_id id, const int16_t* text, double* out) const {
  if (!text || !out) return V3_INVALID_ARG;
  const std::string s = vst3::NarrowFrom(text, 127);
  // Bypass accepts only the exact texts "on" and "off", the same two texts
  // GetParameterStringForValue gives.
  if (id == BypassParamId()) {
    if (s == "on" || s == "off") {
      *out = s == "on" ? 1.0 : 0.0;
      return V3_OK;
    }
    return V3_FALSE;
  }
  const IParam* param = mPlugin->GetParam(static_cast<int>(id));
  double v = 0.0;
  if (!param || !param->StringToValue(s.c_str(), &v)) return V3_FALSE;
  *out = param->ToNormalized(param->Constrain(v));
  return V3_OK;
}

// Bypass and unknown ids pass through unchanged, as their plain and normalised values are the same
// here.
double IPlugVST3::NormalizedToPlain(v3_param_id id, double normalized) const {
  const IParam* param = id == BypassParamId() ? nullptr : mPlugin->GetParam(static_cast<int>(id));
  return param ? param->FromNormalized(normalized) : normalized;
}

double IPlugVST3::PlainToNormalized(v3_param_id id, double plain) const {
  const IParam* param = id == BypassParamId() ? nullptr : mPlugin->GetParam(static_cast<int>(id));
  return param ? param->ToNormalized(plain) : plain;
}

// Answers from the controller mirror, not from the plug-in; out-of-range ids read 0.
double IPlugVST3::GetParamNormalized(v3_param_id id) const {
  if (id >= static_cast<v3_param_id>(GetParameterCount())) return 0.0;
  return mControllerValues[id].load(std::memory_order_relaxed);
}

v3_result IPlugVST3::SetParamNormalized(v3_param_id id, double value) {
  // Non-finite values are refused outright instead of being clamped into the mirror.
  if (id >= static_cast<v3_param_id>(GetParameterCount()) || !std::isfinite(value)) return V3_INVALID_ARG;
  // A parameter the host may not change (it says so in the parameter's flags) keeps its value:
  // the controller must never show one that the processor does not use.
  const IParam* param = id == BypassParamId() ? nullptr : mPlugin->GetParam(static_cast<int>(id));
  const bool refused = param && !param->GetCanAutomate();
  if (!refused) SetControllerValue(id, value);
  // Runs whether or not the value was taken, as the call still comes on the host's UI thread.
  OnHostUIThreadCall();
  return refused ? V3_FALSE : V3_OK;
}

void IPlugVST3::SetControllerValue(v3_param_id id, double value) {
  if (id >= static_cast<v3_param_id>(GetParameterCount())) return;
  // Values are clamped into 0 to 1, so 1.3 is stored as 1.0; relaxed order suffices, as each slot
  // is read and written on its own.
  mControllerValues[id].store(std::clamp(value, 0.0, 1.0), std::memory_order_relaxed);
}

// Refills every slot from the plug-in, bypass included, after construction and after a state
// restore.
void IPlugVST3::SyncControllerValues() {
  for (int i = 0; i < mPlugin->NParams(); ++i)
    SetControllerValue(static_cast<v3_param_id>(i), mPlugin->GetParam(i)->GetNormalized());
  SetControllerValue(BypassParamId(), mPlugin->GetBypassed() ? 1.0 : 0.0);
}

int32_t IPlugVST3::UnitOfParam(int paramIdx) const {
  const IParam* param = paramIdx == static_cast<int>(BypassParamId()) ? nullptr : mPlugin->GetParam(paramIdx);
  if (!param) return 0;
  const auto it = std::find(mUnitNames.begin(), mUnitNames.end(), std::string(param->GetGroup()));
  // Unit ids are one more than the group's position in mUnitNames, 0 being the root. With groups
  // Filter and Env, their parameters are in units 1 and 2; an ungrouped parameter's empty group is
  // never in the list, so it goes to 0.
  return it == mUnitNames.end() ? 0 : static_cast<int32_t>(it - mUnitNames.begin()) + 1;
}

v3_result IPlugVST3::GetUnitInfo(int32_t index, v3_unit_info* info) const {
  if (!info || index < 0 || index >= GetUnitCount()) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  info->id = index;
  // Units form a flat tree: the root has no parent and every group unit hangs from the root; no
  // unit has a program list.
  info->parent_unit_id = index == 0 ? -1 : 0;
  info->program_list_id = -1;
  vst3::WidenInto(info->name, 128, index == 0 ? "Root" : mUnitNames[static_cast<size_t>(index - 1)].c_str());
  return V3_OK;
}

// No controller is ever mapped: the id is zeroed and the answer is false.
v3_result IPlugVST3::GetMidiControllerAssignment(int32_t, int16_t, int16_t, v3_param_id* id) const {
  if (id) *id = 0;
  return V3_FALSE;
}

// The attribute list is not read; the call serves only as a chance to run UI-thread work.
v3_result IPlugVST3::SetChannelContextInfos(v3_attribute_list**) {
  OnHostUIThreadCall();
  return V3_OK;
}

v3_plugin_view** IPlugVST3::CreateView(const char* name) {
  // Only the view type named "editor" is offered, at most one at a time, and only while the
  // plug-in can show an editor.
  if (!name || std::strcmp(name, "editor") != 0) return nullptr;
  if (mView || !EditorWindow::Offered(*mPlugin)) return nullptr;
  // An allocation failure gives null instead of throwing across the host's C interface.
  auto* view = new (std::nothrow) IPlugVST3View(*this);
  if (!view) return nullptr;
  mView = view;
  return view->Interface();
}

// Clears the record only when the view leaving is the current one, after which CreateView may make
// another.
void IPlugVST3::OnViewGone(IPlugVST3View* view) {
  if (mView == view) mView = nullptr;
}

v3_result IPlugVST3::SetComponentHandler(v3_component_handler** handler) {
  // The new handler is referenced before the old is released, and the same handler given again
  // changes nothing.
  if (handler == mHandler) return V3_OK;
  if (handler) reinterpret_cast<v3_funknown*>(*handler)->ref(handler);
  Unref(mHandler);
  mHandler = handler;
  // A latency report held back for lack of a handler can go out now.
  FlushLatencyReport();
  // Hosts on Linux often offer their run loop on the handler rather than on the context.
  if (mInitialized) AttachRunLoop(reinterpret_cast<v3_funknown**>(handler));
  return V3_OK;
}

} // namespace iplug
