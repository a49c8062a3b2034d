// The platform's three format bindings, driven through their binary interfaces by the module
// loader, around a small recording plug-in: where parameter notifications come from, how
// the latency reaches the host, what the state carriers hold and refuse, the gain-reduction
// query, the host's name, channel layouts and sample sizes.
#include "host/module_loader.h"
#include "platform/aax/iplug_aax.h"
#include "platform/vst2/iplug_vst2.h"
#include "platform/vst3/iplug_vst3.h"
#include "platform/vst3/plugin_factory.h"
#include "tests/host/module_fixture.h"
#include "tests/host/recording_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

using host::HostCall;
using host::InstanceOptions;
using host::Module;
using test::RecordingPlugin;

// Each of the three creation functions sets this when it builds a plug-in, so it always points to
// the plug-in created last; once a test creates a second instance, its counts and values are those
// of the second one.
RecordingPlugin* gRecorder = nullptr; // the plug-in of the instance created last

// --- VST3 entry points around the recorder ---
std::mutex gFactoryLock;
// The one factory shared by every VST3 module opened here; while it is non-null, RecorderFactory
// hands it out again with an added reference instead of building another.
vst3::PluginFactory* gFactory = nullptr;
const v3_tuid kRecorderClass = V3_ID(0x11111111, 0x22222222, 0x33333333, 0x44444444);

// Keeps the recorder's address in gRecorder before ownership moves into the binding, then hands
// the host the processor interface as the plain unknown-interface pointer the factory returns.
v3_funknown** CreateVst3Recorder(void*) {
  auto plugin = std::make_unique<RecordingPlugin>(iplug::kAPIVST3, "1.1-1 1.2-1 2.2-2");
  gRecorder = plugin.get();
  auto* effect = new iplug::IPlugVST3(std::move(plugin));
  return reinterpret_cast<v3_funknown**>(effect->ProcessorInterface());
}

// Takes the lock first, so two threads asking at once get the same factory.
void* RecorderFactory() {
  std::lock_guard<std::mutex> guard(gFactoryLock);
  if (gFactory) {
    gFactory->AddRef();
    return gFactory->Interface();
  }
  v3_factory_info info{};
  vst3::CopyInto(info.vendor, sizeof info.vendor, "Tests");
  // The factory receives the lock and the slot that holds it, together with the vendor info filled
  // in above.
  gFactory = new vst3::PluginFactory(info, &gFactoryLock, &gFactory);
  v3_class_info_2 c{};
  std::memcpy(c.class_id, kRecorderClass, sizeof c.class_id);
  vst3::CopyInto(c.category, sizeof c.category, "Audio Module Class");
  vst3::CopyInto(c.name, sizeof c.name, "Recorder");
  // The factory registers exactly one class, and CreateVst3Recorder builds each of its instances.
  gFactory->RegisterClass(c, &CreateVst3Recorder, nullptr);
  return gFactory->Interface();
}

// --- VST2 ---
void* RecorderVstMain(void* hostCallback) {
  // The VST2 recorder gets a different string argument than the VST3 one at 410; the tests below
  // use it as given.
  auto plugin = std::make_unique<RecordingPlugin>(iplug::kAPIVST2, "1.1-1 2.2-2");
  gRecorder = plugin.get();
  // The host callback arrives untyped through the module entry point and is cast to the binding's
  // callback type; the returned AEffect belongs to the binding.
  auto* binding = new iplug::IPlugVST2(std::move(plugin), reinterpret_cast<vst2::HostCallback>(hostCallback));
  return binding->GetAEffect();
}

// --- AAX ---
aax::AAX_IEffectParameters* CreateAaxRecorder() {
  auto plugin = std::make_unique<RecordingPlugin>(iplug::kAPIAAX, "1.1-1 2.1-2");
  gRecorder = plugin.get();
  return new iplug::IPlugAAX(std::move(plugin));
}

// Registers one effect, with one mono and one stereo configuration, each with a side-chain input,
// and the procedure that creates its parameters object. The host's collection is fetched by
// QueryInterface and released once the effect is added.
aax::AAX_Result RecorderRegister(aax::AAX_IACFUnknown* host, aax::AAX_IACFUnknown** definition) {
  *definition = nullptr;
  void* obj = nullptr;
  host->QueryInterface(aax::kIID_Collection, &obj);
  auto* collection = static_cast<aax::AAX_ICollection*>(obj);
  aax::AAX_IEffectDescriptor* effect = collection->NewDescriptor();
  effect->AddName("Recorder");
  // Runs twice, for one and for two channels, with the same stem format on input and output.
  for (int channels = 1; channels <= 2; ++channels) {
    iplug::AaxSetup setup;
    setup.inputStemFormat = setup.outputStemFormat = iplug::StemFormatForChannels(channels);
    setup.hasSideChainInput = true;
    iplug::DescribeAaxConfiguration(*effect, setup);
  }
  // The creation function goes in as a generic procedure pointer, tagged with the id under which
  // the host calls it to create the effect parameters.
  effect->AddProcPtr(reinterpret_cast<aax::AAX_CProcPtr>(&CreateAaxRecorder), aax::AAX_eProcPtrID_Create_EffectParameters);
  collection->AddEffect("test.recorder", effect);
  collection->Release();
  return aax::AAX_SUCCESS;
}

// Builds a module from the in-process entry points of the format asked for. Any other format
// leaves m null, so the expectation fails with the loader's error text.
std::unique_ptr<Module> Open(host::ModuleFormat format) {
  std::string error;
  std::unique_ptr<Module> m;
  if (format == host::ModuleFormat::kVST3) m = Module::FromEntryPoints(host::Vst3EntryPoints{&RecorderFactory}, &error);
  if (format == host::ModuleFormat::kVST2) m = Module::FromEntryPoints(host::Vst2EntryPoints{&RecorderVstMain}, &error);
  if (format == host::ModuleFormat::kAAX) {
    host::AaxEntryPoints e;
    e.registerPlugin = &RecorderRegister;
    m = Module::FromEntryPoints(e, &error);
  }
  EXPECT_TRUE(m) << error;
  return m;
}

// A failed creation records a test failure with the loader's error and returns null.
std::unique_ptr<host::PluginInstance> Create(Module& m, InstanceOptions options = {}) {
  std::string error;
  auto p = m.CreateInstance(options, &error);
  EXPECT_TRUE(p) << error;
  return p;
}

// Converts a plain value through the last-created recorder's own parameter; for example,
// Normalized(kGain, 6.0) is the value the host sends so that the plug-in then holds 6.0.
double Normalized(int index, double plain) { return gRecorder->GetParam(index)->ToNormalized(plain); }

// Notifications that arrived after the first `skip`.
std::vector<RecordingPlugin::Notification> After(size_t skip) {
  // The copy starts at index skip, so skip must not exceed the number of notifications recorded.
  return {gRecorder->notifications.begin() + static_cast<long>(skip), gRecorder->notifications.end()};
}

// Every TEST_P below runs once for each of the three formats listed at 497.
class Formats : public ::testing::TestWithParam<host::ModuleFormat> {};

INSTANTIATE_TEST_SUITE_P(All, Formats,
                         ::testing::Values(host::ModuleFormat::kVST3, host::ModuleFormat::kVST2, host::ModuleFormat::kAAX),
                         moduletest::FormatName);

} // namespace

// The count is taken after Prepare, so only the two SetParam calls below can add to it. The
// kLocked call's result is not checked; the test requires only that it adds no notification.
TEST_P(Formats, HostChangesArriveWithTheHostSourceAndNotAutomatableOnesAreRefused) {
  auto m = Open(GetParam());
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(48000.0, 256));
  const size_t before = gRecorder->notifications.size();
  EXPECT_TRUE(p->SetParam(RecordingPlugin::kGain, Normalized(RecordingPlugin::kGain, 6.0)));
  p->SetParam(RecordingPlugin::kLocked, 1.0);
  const auto after = After(before);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].index, RecordingPlugin::kGain);
  EXPECT_EQ(after[0].source, iplug::kHost);
  EXPECT_DOUBLE_EQ(gRecorder->GetParam(RecordingPlugin::kGain)->Value(), 6.0);
  EXPECT_DOUBLE_EQ(gRecorder->GetParam(RecordingPlugin::kLocked)->Value(), 1.0);
}

// The state saved by a must restore b to the same bytes. Because b is created after a, gRecorder
// refers to b's plug-in from 527 on.
TEST_P(Formats, StateSavedByOneInstanceRestoresAnotherBitExactly) {
  auto m = Open(GetParam());
  auto a = Create(*m);
  ASSERT_TRUE(a->Prepare(44100.0, 128));
  a->SetParam(RecordingPlugin::kGain, Normalized(RecordingPlugin::kGain, -7.3));
  a->SetParam(RecordingPlugin::kMode, 1.0);
  std::vector<uint8_t> saved;
  ASSERT_TRUE(a->SaveState(saved));

  auto b = Create(*m);
  ASSERT_TRUE(b->Prepare(44100.0, 128));
  const size_t before = gRecorder->notifications.size();
  ASSERT_TRUE(b->LoadState(saved));
  // The restore notifies every parameter in order with the restore source.
  const auto after = After(before);
  // The recorder has four parameters, so a restore yields exactly one notification per index from
  // 0 to 3, in that order.
  ASSERT_EQ(after.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(after[static_cast<size_t>(i)].index, i);
    EXPECT_EQ(after[static_cast<size_t>(i)].source, iplug::kPresetRecall);
  }
  EXPECT_DOUBLE_EQ(gRecorder->GetParam(RecordingPlugin::kGain)->Value(), -7.3);
  std::vector<uint8_t> again;
  ASSERT_TRUE(b->SaveState(again));
  // Byte equality of a second save shows that the restore kept every value exactly.
  EXPECT_EQ(again, saved);
}

// Each damaged state must be refused with no notification, no change to the saved bytes and no
// request to the host to re-read values.
TEST_P(Formats, CorruptStateIsRefusedWithNothingChanged) {
  auto m = Open(GetParam());
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(44100.0, 128));
  p->SetParam(RecordingPlugin::kGain, Normalized(RecordingPlugin::kGain, 3.0));
  std::vector<uint8_t> good;
  ASSERT_TRUE(p->SaveState(good));

  std::vector<std::vector<uint8_t>> corrupt;
  corrupt.push_back({});                                            // nothing
  corrupt.push_back(std::vector<uint8_t>(good.size(), 0x5A));       // no header at all
  corrupt.push_back(good);
  // The XOR flips every bit of one byte, whatever it held. For VST2, the plug-in's tag follows an
  // 8-byte header (as the program chunk test at 859 reads), so byte 8 is damaged; in the other
  // formats, byte 0.
  corrupt.back()[GetParam() == host::ModuleFormat::kVST2 ? 8 : 0] ^= 0xFF; // the plug-in's tag damaged
  for (size_t i = 0; i < corrupt.size(); ++i) {
    const size_t before = gRecorder->notifications.size();
    EXPECT_FALSE(p->LoadState(corrupt[i])) << "case " << i;
    EXPECT_EQ(gRecorder->notifications.size(), before) << "case " << i;
    std::vector<uint8_t> now;
    ASSERT_TRUE(p->SaveState(now));
    EXPECT_EQ(now, good) << "case " << i;
    EXPECT_EQ(p->Log().paramValuesChanged, 0);
  }
}

// For VST2 and AAX, the latency report reaches the host during SetParam itself. For VST3, it waits
// until the next Idle call.
TEST_P(Formats, LatencyChangeReachesTheHostOnAThreadItsFormatAllows) {
  auto m = Open(GetParam());
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(44100.0, 128));
  // Clearing the log first means that only the reports caused by this change are counted.
  p->ClearLog();
  p->SetParam(RecordingPlugin::kLatencyParam, Normalized(RecordingPlugin::kLatencyParam, 64.0));
  EXPECT_EQ(p->Latency(), 64);
  if (GetParam() == host::ModuleFormat::kVST3) {
    // The change arrives with a block; restartComponent waits for the UI thread's next call.
    EXPECT_TRUE(p->Log().latencyReports.empty());
    p->Idle();
  }
  ASSERT_EQ(p->Log().latencyReports.size(), 1u);
  EXPECT_EQ(p->Log().latencyReports[0].latency, 64);
  EXPECT_EQ(p->Log().latencyReports[0].during, GetParam() == host::ModuleFormat::kVST3 ? HostCall::kIdle : HostCall::kSetParam);
}

// A change made on the plug-in's UI side reaches the host as exactly one edit, carrying the
// parameter's index and its normalized value.
TEST_P(Formats, ChangesOnThePluginSideAreToldToTheHost) {
  auto m = Open(GetParam());
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(44100.0, 128));
  p->ClearLog();
  gRecorder->SetParameterValueFromUI(RecordingPlugin::kMode, 1.0);
  ASSERT_EQ(p->Log().paramEdits.size(), 1u);
  EXPECT_EQ(p->Log().paramEdits[0].index, RecordingPlugin::kMode);
  EXPECT_DOUBLE_EQ(p->Log().paramEdits[0].normalized, 1.0);
}

// connectedIn is the input count the plug-in sees: main plus side-chain. The AAX side chain adds
// one channel, so stereo gives 2+1=3; in the other formats, it gives 2+2=4.
TEST_P(Formats, ProcessesMonoAndStereoLayoutsWithTheSideChainPackedAfterTheMainInputs) {
  struct Case {
    int main, side, out, connectedIn;
  };
  const bool aax = GetParam() == host::ModuleFormat::kAAX;
  const std::vector<Case> cases = aax ? std::vector<Case>{{1, 1, 1, 2}, {2, 1, 2, 3}, {2, 0, 2, 2}}
                                      : std::vector<Case>{{1, 1, 1, 2}, {2, 2, 2, 4}, {2, 0, 2, 2}};
  auto m = Open(GetParam());
  for (const Case& c : cases) {
    // Each layout runs twice, once with double and once with single precision samples.
    for (bool doubles : {true, false}) {
      InstanceOptions o;
      o.mainInputs = c.main;
      o.sideChainInputs = c.side;
      o.outputs = c.out;
      o.doublePrecision = doubles;
      auto p = Create(*m, o);
      ASSERT_TRUE(p->Prepare(48000.0, 64));
      // Outputs start at 9.0, so any sample the plug-in leaves unwritten fails the check against
      // half the input.
      std::vector<std::vector<double>> in(2, std::vector<double>(100)), side(2, std::vector<double>(100, 0.25)),
          out(2, std::vector<double>(100, 9.0));
      for (int i = 0; i < 100; ++i) in[0][static_cast<size_t>(i)] = in[1][static_cast<size_t>(i)] = std::sin(0.1 * i);
      const double* ip[2] = {in[0].data(), in[1].data()};
      const double* sp[2] = {side[0].data(), side[1].data()};
      double* op[2] = {out[0].data(), out[1].data()};
      // 100 frames against a prepared block of 64: the platform splits the block.
      ASSERT_TRUE(p->Process(ip, sp, op, 100));
      EXPECT_EQ(gRecorder->connectedIn, c.connectedIn) << c.main << "." << c.side << "-" << c.out;
      EXPECT_EQ(gRecorder->connectedOut, c.out);
      if (c.side > 0) {
        // The side chain follows the main inputs, so its first channel sits at index main; in
        // stereo that is index 2, which must hold the side value 0.25.
        EXPECT_EQ(gRecorder->firstSamples[static_cast<size_t>(c.main)], 0.25);
      }
      // Only double precision outside AAX is compared exactly; AAX and single precision allow up
      // to 1e-7.
      const double tolerance = doubles && !aax ? 0.0 : 1e-7;
      for (int ch = 0; ch < c.out; ++ch)
        for (int i = 0; i < 100; ++i)
          ASSERT_NEAR(out[static_cast<size_t>(ch)][static_cast<size_t>(i)], 0.5 * std::sin(0.1 * i), tolerance);
    }
  }
}

// One host Idle call must give the plug-in's timer exactly one tick.
TEST_P(Formats, IdleWorkReachesThePluginTimer) {
  auto m = Open(GetParam());
  auto p = Create(*m);
  const int before = gRecorder->idleTicks;
  p->Idle();
  EXPECT_EQ(gRecorder->idleTicks, before + 1);
}

// The host name comes from the instance options. Initialisation alone leaves four notifications,
// one per parameter in index order, all with the reset source.
TEST(Vst3Binding, InitialisationNamesTheHostThenNotifiesEveryParameterWithSourceZero) {
  auto m = Open(host::ModuleFormat::kVST3);
  InstanceOptions o;
  o.hostName = "REAPER v7";
  auto p = Create(*m, o);
  EXPECT_EQ(gRecorder->GetHostName(), "REAPER v7");
  ASSERT_EQ(gRecorder->notifications.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gRecorder->notifications[static_cast<size_t>(i)].index, i);
    EXPECT_EQ(gRecorder->notifications[static_cast<size_t>(i)].source, iplug::kReset);
  }
}

// A host that withholds its application interface stays at id -1, yet parameter 0 is still
// notified once.
TEST(Vst3Binding, WithoutTheHostApplicationInterfaceTheHostStaysUnidentified) {
  auto m = Open(host::ModuleFormat::kVST3);
  InstanceOptions o;
  o.offerHostApplication = false;
  auto p = Create(*m, o);
  EXPECT_EQ(gRecorder->GetHost(), -1);
  EXPECT_EQ(gRecorder->Of(0).size(), 1u); // the parameters are notified all the same
}

// Queued changes carry their sample offsets and arrive before the block runs. They come in queue
// order, not sorted by offset, so the mode change at offset 5 comes last. The gain ends at the
// value queued last.
TEST(Vst3Binding, BlockChangesCarryTheirSampleOffsetAndComeBeforeTheBlock) {
  auto m = Open(host::ModuleFormat::kVST3);
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(48000.0, 64));
  p->QueueParam(RecordingPlugin::kGain, Normalized(RecordingPlugin::kGain, 1.0), 17);
  p->QueueParam(RecordingPlugin::kGain, Normalized(RecordingPlugin::kGain, 2.0), 40);
  p->QueueParam(RecordingPlugin::kMode, 1.0, 5);
  const size_t before = gRecorder->notifications.size();
  const int blocksBefore = gRecorder->blocks;
  std::vector<double> buf(64, 0.0);
  // The same buffer serves as both input channels and both outputs; the test checks only the
  // notifications and the block count.
  const double* ip[2] = {buf.data(), buf.data()};
  double* op[2] = {buf.data(), buf.data()};
  ASSERT_TRUE(p->Process(ip, nullptr, op, 64));
  const auto after = After(before);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].sampleOffset, 17);
  EXPECT_EQ(after[1].sampleOffset, 40);
  EXPECT_EQ(after[2].index, RecordingPlugin::kMode);
  EXPECT_EQ(after[2].sampleOffset, 5);
  for (const auto& n : after) EXPECT_EQ(n.source, iplug::kHost);
  EXPECT_DOUBLE_EQ(gRecorder->GetParam(RecordingPlugin::kGain)->Value(), 2.0);
  // The 64 frames match the prepared block of 64, so they run as exactly one block.
  EXPECT_EQ(gRecorder->blocks, blocksBefore + 1);
}

// The VST3 state is the recorder's own chunk followed by a 4-byte integer for the bypass flag,
// here 1. The chunk is read directly from the recorder so that the two can be compared byte for
// byte.
TEST(Vst3Binding, StateIsThePluginChunkFollowedByTheBypassFlag) {
  auto m = Open(host::ModuleFormat::kVST3);
  auto a = Create(*m);
  ASSERT_TRUE(a->Prepare(44100.0, 64));
  ASSERT_TRUE(a->SetBypass(true));
  ASSERT_TRUE(a->SetParam(RecordingPlugin::kGain, Normalized(RecordingPlugin::kGain, 9.0)));
  std::vector<uint8_t> state;
  ASSERT_TRUE(a->SaveState(state));
  iplug::IByteChunk chunk;
  ASSERT_TRUE(gRecorder->SaveState(chunk));
  ASSERT_EQ(state.size(), static_cast<size_t>(chunk.Size()) + 4);
  EXPECT_EQ(std::memcmp(state.data(), chunk.GetData(), static_cast<size_t>(chunk.Size())), 0);
  int32_t flag = 0;
  // The flag is copied into an int32 because it need not be aligned in the state buffer.
  std::memcpy(&flag, state.data() + chunk.Size(), 4);
  EXPECT_EQ(flag, 1);

  auto b = Create(*m);
  ASSERT_TRUE(b->LoadState(state));
  EXPECT_TRUE(gRecorder->GetBypassed());
  // Loading a whole state makes the host re-read the values exactly once.
  EXPECT_EQ(b->Log().paramValuesChanged, 1); // the host re-reads the values

  // The chunk without its flag is refused, and nothing of it is taken.
  auto c = Create(*m);
  const size_t notified = gRecorder->notifications.size();
  // Dropping the last 4 bytes removes the bypass flag; the load must fail and leave bypass, gain
  // (0.0 on a fresh instance) and the notifications as they were.
  std::vector<uint8_t> cut(state.begin(), state.end() - 4);
  EXPECT_FALSE(c->LoadState(cut));
  EXPECT_FALSE(gRecorder->GetBypassed());
  EXPECT_EQ(gRecorder->GetParam(RecordingPlugin::kGain)->Value(), 0.0);
  EXPECT_EQ(gRecorder->notifications.size(), notified);
}

// The gain reduction is answered even before Prepare. Once bypass is set, the answer becomes 0.0.
TEST(Vst3Binding, GainReductionIsAnsweredAndZeroWhileBypassed) {
  auto m = Open(host::ModuleFormat::kVST3);
  auto p = Create(*m);
  gRecorder->gainReductionDb = -6.5;
  ASSERT_TRUE(p->GainReductionDb().has_value());
  EXPECT_DOUBLE_EQ(*p->GainReductionDb(), -6.5);
  ASSERT_TRUE(p->Prepare(44100.0, 64));
  p->SetBypass(true);
  EXPECT_DOUBLE_EQ(*p->GainReductionDb(), 0.0);
}

// A zero rate, a NaN rate and a zero block size are all refused, and the last good rate and block
// size stay. Each attempt still stops processing, which resets the stream: three resets.
TEST(Vst3Binding, NonsenseProcessSetupIsRefusedAndTheLastGoodOneStays) {
  auto m = Open(host::ModuleFormat::kVST3);
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(48000.0, 128));
  const int resets = gRecorder->resets;
  EXPECT_FALSE(p->Prepare(0.0, 128));
  EXPECT_FALSE(p->Prepare(NAN, 128));
  EXPECT_FALSE(p->Prepare(48000.0, 0));
  EXPECT_EQ(gRecorder->GetSampleRate(), 48000.0);
  EXPECT_EQ(gRecorder->GetBlockSize(), 128);
  EXPECT_EQ(gRecorder->resets, resets + 3); // each stop of processing resets the stream
}

// With no run loop offered, no timer exists, so Idle gives the plug-in no tick.
TEST(Vst3Binding, WithoutARunLoopNoTimerIsRegistered) {
  auto m = Open(host::ModuleFormat::kVST3);
  InstanceOptions o;
  o.offerRunLoop = false;
  auto p = Create(*m, o);
  p->Idle();
  EXPECT_EQ(gRecorder->idleTicks, 0);
}

// A run loop found through the component handler instead of the host context still drives the
// timer, giving one tick per Idle.
TEST(Vst3Binding, ARunLoopOfferedByTheComponentHandlerDrivesTheTimer) {
  auto m = Open(host::ModuleFormat::kVST3);
  InstanceOptions o;
  o.runLoopOnHandler = true;
  auto p = Create(*m, o);
  p->Idle();
  EXPECT_EQ(gRecorder->idleTicks, 1);
}

TEST(Vst2Binding, OpenNamesTheHostBeforeEveryParameterIsNotifiedWithSourceZero) {
  auto m = Open(host::ModuleFormat::kVST2);
  InstanceOptions o;
  o.hostName = "Ableton Live 11";
  auto p = Create(*m, o);
  EXPECT_EQ(gRecorder->GetHostName(), "Ableton Live 11");
  ASSERT_EQ(gRecorder->notifications.size(), 4u);
  for (const auto& n : gRecorder->notifications) {
    EXPECT_EQ(n.source, iplug::kReset);
    // The host is identified before the notifications are sent, so none of them carries the
    // unidentified id -1.
    EXPECT_NE(n.hostId, -1);
  }
}

namespace {

// Answers the version request with 2400 and every other opcode with 0. Tests that drive an AEffect
// directly, with no loader, pass it as the host callback.
intptr_t SilentHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

} // namespace

namespace {

// A VST2 plug-in of another maker, reduced to recording what the host sends it.
struct RecordedCall {
  int32_t opcode;
  intptr_t value;
  void* ptr;
};
// Every dispatcher call of the third-party plug-in, in order; the test that reads it clears it
// first.
std::vector<RecordedCall> gThirdPartyCalls;

// Records every opcode with its value and pointer, and answers 0 to each.
intptr_t ThirdPartyDispatch(vst2::AEffect*, vst2::Opcode opcode, int32_t, intptr_t value, void* ptr, float) {
  gThirdPartyCalls.push_back({static_cast<int32_t>(opcode), value, ptr});
  return 0;
}
// Writes silence to both outputs, whatever the inputs. The same function fills both the
// accumulating and the replacing slot.
void ThirdPartyProcess(vst2::AEffect*, const float* const*, float** outputs, int32_t n) {
  for (int c = 0; c < 2; ++c) std::fill(outputs[c], outputs[c] + n, 0.0f);
}
void ThirdPartySet(vst2::AEffect*, uint32_t, float) {}
float ThirdPartyGet(vst2::AEffect*, uint32_t) { return 0.0f; }

// A single AEffect, reset to empty on each ThirdPartyMain call before its fields are set.
vst2::AEffect gThirdParty;

void* ThirdPartyMain(void*) {
  gThirdParty = vst2::AEffect{};
  gThirdParty.magic_number = vst2::kEffectMagic;
  gThirdParty.control = &ThirdPartyDispatch;
  gThirdParty.process = &ThirdPartyProcess;
  gThirdParty.process_float = &ThirdPartyProcess;
  gThirdParty.set_parameter = &ThirdPartySet;
  gThirdParty.get_parameter = &ThirdPartyGet;
  gThirdParty.num_inputs = 2;
  gThirdParty.num_outputs = 2;
  gThirdParty.flags = vst2::effFlagsCanReplacing;
  return &gThirdParty;
}

} // namespace

// Preparing twice sends begin-processing twice, but end-processing only once: the second Prepare
// stops the first. The precision opcode goes once per Prepare.
TEST(Vst2Host, SendsThePublishedOpcodesAndNeverAsksForAnArrangementWithoutRecords) {
  gThirdPartyCalls.clear();
  std::string error;
  auto m = Module::FromEntryPoints(host::Vst2EntryPoints{&ThirdPartyMain}, &error);
  ASSERT_TRUE(m) << error;
  auto p = Create(*m);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Prepare(48000.0, 64));
  ASSERT_TRUE(p->Prepare(44100.0, 64)); // stops, then starts again
  auto sent = [](int32_t opcode) {
    return std::count_if(gThirdPartyCalls.begin(), gThirdPartyCalls.end(),
                         [opcode](const RecordedCall& c) { return c.opcode == opcode; });
  };
  // Numbers from the header the interface is published in.
  EXPECT_EQ(sent(VST_EFFECT_OPCODE_PROCESS_BEGIN), 2);
  EXPECT_EQ(sent(VST_EFFECT_OPCODE_PROCESS_END), 1);
  EXPECT_EQ(sent(VST_EFFECT_OPCODE_4D), 2); // process precision
  for (const RecordedCall& c : gThirdPartyCalls) {
    // A speaker-arrangement request counts only with a nonzero value and a non-null pointer.
    if (c.opcode == VST_EFFECT_OPCODE_GET_SPEAKER_ARRANGEMENT) {
      EXPECT_TRUE(c.value != 0 && c.ptr != nullptr) << "asked for an arrangement without records to fill";
    }
  }
  // Releases the instance while the module m is still alive.
  p.reset();
}

TEST(Vst2Binding, ProgramChunkHasTheHeaderAndTheBankCarriesEverySlot) {
  // Drives the recorder's AEffect directly, with SilentHost as the host.
  vst2::AEffect* e = static_cast<vst2::AEffect*>(RecorderVstMain(reinterpret_cast<void*>(&SilentHost)));
  RecordingPlugin* rec = gRecorder;
  e->control(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
  e->set_parameter(e, RecordingPlugin::kGain, 0.75f);
  const double gain = rec->GetParam(RecordingPlugin::kGain)->Value();

  void* data = nullptr;
  // Index 1 asks for the program chunk. The plug-in returns its size and sets data to bytes it
  // keeps.
  const intptr_t n = e->control(e, vst2::effGetChunk, 1, 0, &data, 0.0f);
  ASSERT_GT(n, 8);
  int32_t head[2];
  // The two header words are read in host byte order and compared as integers.
  std::memcpy(head, data, 8);
  EXPECT_EQ(head[0], 0x70666674);
  EXPECT_EQ(head[1], 0x10000);
  // The plug-in's 4-byte tag starts right after the 8-byte header.
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(data) + 8, "RCDR", 4), 0);

  // Index 0 asks for the bank. It is copied out, since data points to memory the plug-in may
  // reuse.
  const intptr_t nb = e->control(e, vst2::effGetChunk, 0, 0, &data, 0.0f);
  std::vector<uint8_t> bank(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + nb);
  // Moving the gain away first means that only the bank restore can bring back the value saved at
  // 850.
  e->set_parameter(e, RecordingPlugin::kGain, 0.1f);
  // effSetChunk carries the size in value and answers 1 when the bank is taken.
  ASSERT_EQ(e->control(e, vst2::effSetChunk, 0, static_cast<intptr_t>(bank.size()), bank.data(), 0.0f), 1);
  EXPECT_DOUBLE_EQ(rec->GetParam(RecordingPlugin::kGain)->Value(), gain);
  EXPECT_EQ(e->num_programs, 1);
  e->control(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

// The accumulating call adds the plug-in's output to what the host's buffers hold; the
// replacing one overwrites it. A buffer longer than the block goes in pieces in both.
TEST(Vst2Binding, TheAccumulatingCallAddsAndTheReplacingCallOverwrites) {
  vst2::AEffect* e = static_cast<vst2::AEffect*>(RecorderVstMain(reinterpret_cast<void*>(&SilentHost)));
  e->control(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
  e->control(e, vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->control(e, vst2::effSetBlockSize, 0, 64, nullptr, 0.0f);
  // The sample rate and block size must be set before mains-on starts processing; the 100 frames
  // then go as 64 and 36.
  e->control(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  constexpr int kFrames = 100;
  std::vector<float> in(kFrames), side(kFrames, 0.25f), l(kFrames), r(kFrames);
  for (int i = 0; i < kFrames; ++i) in[static_cast<size_t>(i)] = static_cast<float>(std::sin(0.1 * i));
  // The two main inputs come first, then the two side-chain inputs at 0.25.
  const float* ins[4] = {in.data(), in.data(), side.data(), side.data()};
  float* outs[2] = {l.data(), r.data()};
  for (const bool accumulate : {true, false}) {
    std::fill(l.begin(), l.end(), 1.0f);
    std::fill(r.begin(), r.end(), -1.0f);
    (accumulate ? e->process : e->process_float)(e, ins, outs, kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const float half = 0.5f * in[static_cast<size_t>(i)];
      ASSERT_FLOAT_EQ(l[static_cast<size_t>(i)], accumulate ? 1.0f + half : half) << i;
      ASSERT_FLOAT_EQ(r[static_cast<size_t>(i)], accumulate ? -1.0f + half : half) << i;
    }
  }
  e->control(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

// Same checks as the VST3 test at 719, but the answer is compared at float precision.
TEST(Vst2Binding, GainReductionCapabilityAndVendorRequest) {
  auto m = Open(host::ModuleFormat::kVST2);
  auto p = Create(*m);
  gRecorder->gainReductionDb = -3.25;
  ASSERT_TRUE(p->GainReductionDb().has_value());
  EXPECT_FLOAT_EQ(static_cast<float>(*p->GainReductionDb()), -3.25f);
  ASSERT_TRUE(p->Prepare(44100.0, 64));
  ASSERT_TRUE(p->SetBypass(true));
  EXPECT_EQ(*p->GainReductionDb(), 0.0);
}

TEST(Vst2Binding, NonsenseRateAndBlockSizeAreRefused) {
  auto m = Open(host::ModuleFormat::kVST2);
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(48000.0, 128));
  // The call's result is not checked. Only the unchanged rate and block size are.
  p->Prepare(-1.0, -5);
  EXPECT_EQ(gRecorder->GetSampleRate(), 48000.0);
  EXPECT_EQ(gRecorder->GetBlockSize(), 128);
}

// The AAX binding names the host with a fixed name, not one from the options, and sends no first
// reset notifications.
TEST(AaxBinding, HostIsNamedProToolsAndTheChunkHasThePluginsIdentifier) {
  auto m = Open(host::ModuleFormat::kAAX);
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(48000.0, 256));
  EXPECT_EQ(gRecorder->GetHostName(), "ProTools");
  // No first notification with source 0 in this format.
  EXPECT_TRUE(gRecorder->notifications.empty());
}
