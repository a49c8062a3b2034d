#pragma once
// The plug-in object: one per host instance. It owns the signal path, the oversampler, the
// level histograms, the graph buffers, the extra parameter, the presets and the plug-in lock.
#include "dsp/engine_parameters.h"
#include "dsp/oversampler.h"
#include "platform/core/plugin.h"
#include "plugin/about_box.h"
#include "plugin/editor_model.h"
#include "plugin/icmessage_box.h"
#include "plugin/iext_pdc_handler.h"
#include "plugin/implug_paths.h"
#include "plugin/ixml_parameters.h"
#include "plugin/ixml_preset.h"
#include "plugin/param_index.h"
#include "plugin/preset_store.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct CompressorEngine;
struct EngineBuffers;
struct LevelHistogram;

// The plug-in's configuration for a module's format.
iplug::Config MakeConfig(iplug::EAPI api);

// OS Mode index to oversampling factor: 0..8 -> 1, 2, 4 .. 256; anything else -> 1.
int OsModeToFactor(int index);

class Morvane2 final : public iplug::Plugin,
                       public IMPlugPaths,
                       public IExtPDCHandler,
                       public IXMLPreset,
                       public IXMLParameters,
                       public ICMessageBox,
                       public EditorModel {
public:
  static constexpr double kRatioMax = 50.0;

  explicit Morvane2(const iplug::InstanceInfo& info);
  ~Morvane2() override;

  // Platform hooks.
  void OnParamChange(int paramIdx, iplug::ParamSource source, int sampleOffset) override;
  void OnEditorAction(int actionIdx, const iplug::EditorActionArgs& args) override;
  bool SaveState(iplug::IByteChunk& chunk) const override;
  int LoadState(const iplug::IByteChunk& chunk, int startPos) override;
  int CheckState(const iplug::IByteChunk& chunk, int startPos) const override;
  void IdleTick() override;
  void ProcessAudioBlock(double** inputs, double** outputs, int nFrames) override;
  void OnStreamReset() override;
  double GetGainReductionDb() override;
  int GetCurrentLatency() const override;

  // The parameter at an index of the host list, or null outside it.
  iplug::IParam* ParamAt(int index) { return GetParam(index); }

  void InitDSP();
  // Pushes the 22 engine mirrors to the engine and recomputes mSignalPathLatency.
  void UpdateEngineParameters();
  // The OS Mode change: builds the new signal path off the audio thread (the old one plays
  // meanwhile) and swaps it in between two blocks; mLock is held only for the swap.
  void ChangeOsMode(int osMode);
  // Test hook: runs after ChangeOsMode or a stream reset has built the new path, before it is
  // swapped in.
  void SetBeforeSignalPathSwap(std::function<void()> hook) { mBeforeSignalPathSwap = std::move(hook); }
  // Test hook: runs on the thread that made the memory an engine push needs, after making it
  // and before handing it over (no lock held).
  void SetBeforeEngineBuffersHandOver(std::function<void()> hook) { mBeforeEngineBuffersHandOver = std::move(hook); }
  void InitParameters();
  int ComputeLatency() const;
  // Sets a host parameter from the plug-in's side: host and editor informed, no notification.
  void SetParamValue(int index, double value, bool normalized);

  // The routing of main, detector and output channels for the connected channel counts.
  struct Routing {
    double* mainL = nullptr;
    double* mainR = nullptr;
    double* detL = nullptr;
    double* detR = nullptr;
    double* outL = nullptr;
    double* outR = nullptr;
  };
  void RouteChannels(double** inputs, int ni, double** outputs, int no, bool sideChain, Routing& r) const;
  void ProcessSamples(double** inputs, double** outputs, int n, int ni, int no);
  // Any thread (a rebuild, an OS Mode change): the editor's graphs take fresh settings at its
  // next idle tick.
  void RequestEditorRefresh() { mEditorRefreshRequest = true; }

  // --- what the editor reads and asks (see EditorModel) ---
  iplug::Plugin& Platform() override { return *this; }
  bool TakeRequest(Request request) override;
  bool TakeMessage(std::string& text, std::string& title) override;
  MeterReadings ReadMeters() override;
  GraphSettings GraphSettingsSnapshot() override;
  void ReadHistograms(const std::function<void(const LevelHistogram*, const LevelHistogram*)>& read) override;
  double GuiScale() const override { return mGuiScale; }
  bool TooltipsOn() const override { return mTooltips > 0; }
  bool UpdateFound() const override { return UpdateAvailable(); }
  void ClearUpdateFound() override;
  std::string AboutBoxText() const override { return AboutText(); }
  const std::string& DataFolder() const override { return mDataFolder; }
  std::vector<iplug::IParam*> ExtraParamList() override;
  int ExtraParamBase() const override { return mExtraParamBase; }
  PresetStore& Presets() override { return mPresetStore; }
  void ApplyPresetRecord(const iplug::PresetSlot& record, bool listedOnly) override;
  std::string CurrentPresetName() override { return GetPresetName(GetCurrentPresetIdx()); }

  // --- state, XML parameters, preset files and presets ---
  // Appends one StateChunk of the current values; true when its XML was written.
  bool WriteStateChunk(iplug::IByteChunk& chunk) const;
  // Checks the StateChunk at startPos and hands its XML to the state reader. Returns the
  // position right after the chunk (pad byte included), or -1, with nothing changed, when the
  // header or any size is wrong or the reader refuses the XML text.
  int ReadStateChunk(const iplug::IByteChunk& chunk, int startPos);
  // Builds the Init record and the factory presets; returns 20.
  int MakeFactoryPresets();
  // Fills a record: every parameter not named takes its default; choice values are indices.
  void FillPresetFromNamedParams(PresetSlot& record, const char* name, std::span<const NamedParam> params);
  // A new factory record (own lists) or the first unused platform slot, filled as above.
  void MakePresetFromNamedParams(const char* name, std::span<const NamedParam> params);
  // Fills a record (may be null) from a preset file; listedOnly takes only PresetParamKeys.
  void MakePresetFromFile(PresetSlot* record, const std::string& path, bool listedOnly);
  // Copies a record (chunk, name, used flag) into the platform's preset slot of that index.
  void CopyPresetToSlot(const PresetSlot* record, int slotIndex);
  // --- end of state and presets ---

  // --- what the stand-in host, its tools and the tests may look at ---
  // The signal path as last built (null before the first build), its oversampler and level
  // histograms: read between blocks, on the thread that drives the plug-in.
  const CompressorEngine* Engine() const { return mEngine; }
  const Oversampler& SignalPathOversampler() const { return mOversampler; }
  // The histograms take the counts still waiting in their tallies first.
  const LevelHistogram* InputHistogram();
  const LevelHistogram* OutputHistogram();
  // The sample rate the signal path was last built for.
  double BuiltSampleRate() const { return mSampleRate; }
  // The signal path's latency in host samples as of the last engine push or rebuild.
  int SignalPathLatency() const { return mSignalPathLatency; }
  // Samples between two meter refreshes at the processing rate, and those counted since the last.
  int MeterPeriodSamples() const { return mMeterClock.periodSamples; }
  int MeterSamplesCounted() const { return mMeterClock.counter; }
  // The mirror of a host parameter (what the signal path reads), NaN for other indices.
  double MirrorValue(int paramIdx) const;
  // Requests waiting for the idle tick.
  bool AboutBoxRequested() const { return mAboutBoxRequest; }
  bool UpdateCheckRequested() const { return mUpdateCheckRequest; }
  bool ResizeRequested() const { return mResizeRequest; }
  bool MetersReady() const { return mMetersReady; }
  // The next idle tick moves the meters, whether or not 100 ms of audio have passed (an editor
  // drawn off screen right after a render).
  void RequestMeterRefresh() { mMetersReady = true; }
  bool VersionRequestPending() const { return mVersionRequestPending; }
  // Who asks the maker's site for the current version (a test puts in its own).
  void SetVersionFetcher(std::unique_ptr<IVersionFetcher> fetcher) { mVersionFetcher = std::move(fetcher); }
  const PresetStore& Presets() const { return mPresetStore; }
  const std::vector<std::unique_ptr<iplug::IParam>>& ExtraParams() const { return mExtraParams; }
  // Vintage's dither is seeded from the clock; a tool that needs repeatable renders seeds the
  // current engine's.
  void SeedDither(uint32_t seed);
  // The plug-in lock, for a tool that waits until a block or a rebuild has let go of it.
  std::recursive_mutex& PluginLock() { return mLock; }
  // The lock every parameter change takes for the mirrors (a test holds it as a change stuck
  // in it would), and whether an engine push waits for the next block (take that lock first).
  std::recursive_mutex& SettingsLock() { return mSettingsLock; }
  bool EnginePushWaiting() const { return mEnginePushPending; }
  // Whether an engine push waits for memory that is being made off the audio thread.
  bool EngineBuffersWanted() const { return mEngineBuffersWanted.load(); }

private:
  // --- members, in order ---
  double mSampleRate = 0.0;
  int mBlockSize = 0;
  int mSignalPathLatency = 0;
  std::atomic<bool> mAboutBoxRequest{false};
  std::atomic<bool> mUpdateCheckRequest{false};
  // The signal path's lock: a block holds it throughout. Any other thread holds it only for a
  // pointer swap or a short copy or reset (meters, histograms, the path's pointers).
  std::recursive_mutex mLock;
  // The parameter mirrors and the settings hand-over. Held only to store or copy them, and
  // the audio thread never waits for it: a block tries it, and one that finds it taken runs
  // with the settings of the block before (the next one takes them). Taken before mLock.
  std::recursive_mutex mSettingsLock;
  // Serialises rebuilds of the signal path (OS Mode changes, stream resets); taken before
  // mSettingsLock and mLock.
  std::mutex mRebuildLock;
  // An OS Mode change arrived inside a block (on the audio thread): the idle tick builds the
  // path for the parameter's value then.
  std::atomic<bool> mOsModeChangePending{false};
  // Host parameters (one bit per index) whose change on the audio thread found the settings
  // lock taken: the next block or idle tick applies them from the parameters' values.
  std::atomic<uint64_t> mHostChangesWaiting{0};
  std::atomic<bool> mMeterResetPending{false};
  // Counts changes of the mirrors the engine push takes (under mSettingsLock): a path built
  // for an OS Mode change is pushed again at its swap only when they changed meanwhile.
  uint64_t mEngineMirrorChanges = 0;
  // The engine push waiting for the audio thread, which makes it at the start of its next
  // block (under mSettingsLock).
  bool mEnginePushPending = false;
  // A push that needs new buffers waits (not pending) until they are made off the audio
  // thread: by the thread that changed the settings, or by the idle tick for a change that came
  // on the audio thread. Then the memory waits here for the block that makes the push, and
  // what the push replaced waits in mRetiredEngineBuffers to be freed off the audio thread
  // (both under mSettingsLock; owned).
  std::atomic<bool> mEngineBuffersWanted{false};
  EngineBuffers* mEngineBuffers = nullptr;
  EngineBuffers* mRetiredEngineBuffers = nullptr;
  // Moves whenever mEngine is replaced (under mSettingsLock): memory made for one engine is
  // never handed to another.
  uint64_t mEngineGeneration = 0;
  // The settings that size the engine's buffers, as of the last push or build whose memory the
  // engine holds (under mSettingsLock): what a setting whose memory cannot be had goes back to.
  struct BufferSettings {
    double lookAhead = 0.0;
    double rmsWindow = 0.0;
    int detectionMode = 0;
  };
  BufferSettings mHeldBufferSettings;
  // State restores running (under mSettingsLock): blocks keep their settings until the
  // restore has set every parameter, so that none runs with half of a state.
  int mRestoresRunning = 0;
  // Moves on every change of the mirrors: a block copies them only when it moved.
  std::atomic<uint64_t> mSettingsVersion{1};
  // What a block runs with: the audio thread's copy of the mirrors (under mLock).
  struct BlockSettings {
    EngineParameters engine;
    int detectorSource = 0;
    int inputChannelMode = 0;
    int mbFilterEnabled = 0;
    int mbSlope = 0;
    int detectorChannelMode = 0;
    int detectorFilterEnabled = 0;
    int detectorSlope = 0;
    double dryWet = 0.0;
    int monitor = 0;
  };
  BlockSettings mBlockSettings;
  uint64_t mBlockSettingsVersion = 0;
  std::atomic<bool> mMetersReady{false};
  std::atomic<bool> mResizeRequest{false};
  double mGuiScale = 1.0;
  int mTooltips = 1;
  int mOnlineUpdateCheck = 1;

  // Parameter mirrors: the values the signal path reads.
  int mOsMode{};
  int mMonitor{};
  int mInputChannelMode{};
  int mMBFilterEnabled{};
  double mMBLowCut{};
  double mMBHiCut{};
  int mMBSlope{};
  int mDetectorSource{};
  int mDetectorChannelMode{};
  int mDetectorFilterEnabled{};
  double mDetectorLowCut{};
  double mDetectorHiCut{};
  int mDetectorSlope{};
  int mCompType{};
  int mDetectionMode{};
  double mRmsWindow{};
  double mThreshold{};
  int mGainStageMode{};
  double mRatio{};
  double mRatioMax = kRatioMax;
  double mKnee{};
  double mAttack{};
  double mRelease{};
  double mHold{};
  int mAutoRelease{};
  double mMakeUpGain{};
  int mAutoMakeUpGain{};
  double mDryWet{};
  double mLookAhead{};
  double mMaxGr{};

  CompressorEngine* mEngine = nullptr;
  LevelHistogram* mInputHistogram = nullptr;
  LevelHistogram* mOutputHistogram = nullptr;
  struct MeterClock {
    int periodSamples = 0;
    int counter = 0;
  };
  MeterClock mMeterClock;
  Oversampler mOversampler;
  std::vector<std::unique_ptr<iplug::IParam>> mExtraParams;
  int mExtraParamBase = -1;
  PresetStore mPresetStore;
  // The gain follower's display value as of the last block (linear; dB only when asked).
  std::atomic<double> mGainDisplay{1.0};
  // Asks the maker's site for the current version when the automatic check runs (a test may
  // put its own in; without one, nobody is asked).
  std::unique_ptr<IVersionFetcher> mVersionFetcher;
  bool mVersionRequestPending = false;
  // Graph recomputes asked for by parameter changes (any thread), taken by the idle tick.
  std::atomic<bool> mEditorRefreshRequest{false};
  std::atomic<bool> mScope1RecomputeRequest{false};
  std::atomic<bool> mScope2RecomputeRequest{false};
  std::function<void()> mBeforeSignalPathSwap;
  std::function<void()> mBeforeEngineBuffersHandOver;

public:
  // The process-wide update-check state back to its state at load (tests).
  static void ResetUpdateCheckState();
  static bool UpdateAvailable();

  // The extra parameter at index i >= mExtraParamBase, or null.
  iplug::IParam* ExtraParamAt(int index);

  // The mirror field of a host parameter: int for choices, double otherwise.
  struct Mirror {
    int index;
    int Morvane2::*intField;
    double Morvane2::*dblField;
  };
  static const Mirror* MirrorOf(int index);

protected:
  int LookUpHost(const char* name) override;

private:
  void StoreMirrorDefaults();
  // Every mirror takes its parameter's value, without any notification.
  void TakeMirrorsFromParams();
  // Parameter-change groups: the engine's settings, and what resets the meters. The reset
  // waits for whoever takes mLock next, the block or a reader (TakeMeterReset), so that the
  // audio thread never waits for the clearing.
  void ResetMetersAndHistograms();
  void TakeMeterReset(); // under mLock
  // Moves the counts waiting in the histograms' tallies into their bins (under mLock).
  void FlushHistograms();
  void MarkGraphsForRecompute(bool responseGraphToo);
  void SetGuiScaleAndRequestResize(double scale);
  // False with AutoMakeUpGain on, or when nothing was measured since the last reset (the
  // action then does nothing).
  bool SetMakeUpGainFromMeasuredPeak(bool shift);
  // Peak hold of the engine's output follower: the highest output level since the last reset.
  double MeasuredOutputPeak();
  void RunPresetAction(int action, const std::string& path);
  // OnParamChange and the editor's actions: an action's own arguments come with it.
  void ApplyChange(int paramIdx, iplug::ParamSource source, int sampleOffset, const iplug::EditorActionArgs& args);
  // The host changes that had to wait (see mHostChangesWaiting), on the calling thread.
  void ApplyWaitingHostChanges();
  // A state restore notifies every parameter in turn. Inside one, on the restoring thread, the
  // engine pushes wait for its end and are made there once (with the latency step), so blocks
  // in between never wait for a chain of pushes, nor run on a half-restored engine.
  class BatchedPush;
  // The thread whose restore runs, and whether a push waits for its end. Members rather than
  // thread-locals: a module's thread-local is made on a thread's first look at it, with an
  // allocation, and that thread may be the audio thread.
  std::atomic<std::thread::id> mBatchThread{};
  std::atomic<bool> mPushDeferred{false};
  int RestoreBatched(const std::function<int()>& restore);
  void FinishBatchedPush(bool push);
  void FreeDSP();
  // Everything a rebuild replaces, built for a factor off the audio thread.
  struct SignalPath;
  static void FreeSignalPath(SignalPath& path);
  bool BuildSignalPath(int factor, double rate, SignalPath& path);
  // The stream reset's rebuild for a new rate or block size: built off mLock and swapped in.
  void RebuildForStream(double rate, int blockSize);
  void SwapSignalPath(int factor, SignalPath& path);
  EngineParameters MirroredEngineParameters() const;
  BlockSettings MirroredBlockSettings() const;
  // Under mSettingsLock, after the engine mirrors changed: the push goes to the audio thread,
  // which makes it before its next block (or, for a change that comes with the block, at once
  // on that thread). One that needs new buffers waits for PrepareEngineBuffers. The caller
  // recomputes the latency.
  void HandOverEnginePush();
  // Off the audio thread, with no lock held: makes the memory a waiting push needs and hands it
  // over with the push. Then frees what earlier pushes replaced. When the memory cannot be
  // had, the settings that needed it go back to mHeldBufferSettings (host and editor told).
  void PrepareEngineBuffers();
  // A parameter the plug-in set back because what it asked could not be built.
  struct Refusal {
    int index;
    double asked;
    double kept;
  };
  // Under mSettingsLock: the mirrors that size the buffers back to mHeldBufferSettings; returns
  // how many changed (into `refused`, at most three).
  int RevertToHeldBufferSettings(Refusal* refused);
  // No lock held: tells host and editor of the parameters set back (each only while it still
  // holds the value that was refused).
  void ReportRefusals(const Refusal* refused, int count);
  // Takes the engine memory no block will use any more (under mSettingsLock) for the caller to
  // free after the lock.
  void TakeUnusedEngineBuffers(EngineBuffers*& waiting, EngineBuffers*& retired);
  // Frees what TakeUnusedEngineBuffers takes: for a new engine or none.
  void FreeUnusedEngineBuffers();
  // Audio thread, under mLock: the mirrors, and a push waiting for this block, when the
  // settings lock is free; otherwise the block keeps the settings of the one before.
  void TakeBlockSettings();
};

// Makes one plug-in object under the module's creation lock.
Morvane2* CreatePluginInstance(const iplug::InstanceInfo& info);
