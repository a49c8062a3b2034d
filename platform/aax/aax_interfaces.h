#pragma once
// A small stand-in of the AAX interfaces. No AAX host runs on Linux, so the module speaks
// this reduced form of them: the host side (description collection, effect and component
// descriptors, the per-instance controller) and the plug-in side (effect parameters with
// their chunk interface and a render callback). Host and module share these declarations
// and are built by one compiler, so the C++ tables are the binary interface.
#include <cstddef>
#include <cstdint>

namespace aax {

using AAX_Result = int32_t;
using AAX_CTypeID = uint32_t;

enum : AAX_Result {
  AAX_SUCCESS = 0,
  AAX_ERROR_INVALID_PARAMETER_ID = -20001,
  AAX_ERROR_NULL_OBJECT = -20004,
  AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
  AAX_ERROR_INVALID_CHUNK_ID = -20007,
  AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,
  AAX_ERROR_UNIMPLEMENTED = -20009,
  AAX_ERROR_NOT_INITIALIZED = -20011,
};

// Answers of ACFCanUnloadNow.
enum : AAX_Result { ACF_OK = 0, ACF_FALSE = 1 };

// Four-character codes, first character in the most significant byte.
constexpr AAX_CTypeID CharCode(const char (&id)[5]) {
  return (static_cast<AAX_CTypeID>(static_cast<uint8_t>(id[0])) << 24) |
         (static_cast<AAX_CTypeID>(static_cast<uint8_t>(id[1])) << 16) |
         (static_cast<AAX_CTypeID>(static_cast<uint8_t>(id[2])) << 8) | static_cast<AAX_CTypeID>(static_cast<uint8_t>(id[3]));
}

// Stem formats: a layout index in the high 16 bits, the channel count in the low 16.
using AAX_EStemFormat = int32_t;
constexpr AAX_EStemFormat StemFormat(int index, int channels) { return (index << 16) | channels; }
enum : AAX_EStemFormat {
  AAX_eStemFormat_Mono = StemFormat(0, 1),
  AAX_eStemFormat_Stereo = StemFormat(1, 2),
  AAX_eStemFormat_LCR = StemFormat(2, 3),
  AAX_eStemFormat_Quad = StemFormat(4, 4),
  AAX_eStemFormat_5_0 = StemFormat(5, 5),
  AAX_eStemFormat_5_1 = StemFormat(6, 6),
  AAX_eStemFormat_6_1 = StemFormat(8, 7),
  AAX_eStemFormat_7_1_DTS = StemFormat(12, 8),
  AAX_eStemFormat_None = -1,
};
constexpr int StemChannelCount(AAX_EStemFormat f) { return f < 0 ? 0 : (f & 0xFFFF); }

// Plug-in categories.
enum : uint32_t { AAX_ePlugInCategory_Dynamics = 2 };

// Properties of a component (one channel configuration).
enum AAX_EProperty : int32_t {
  AAX_eProperty_ManufacturerID = 1,
  AAX_eProperty_ProductID,
  AAX_eProperty_PlugInID_Native,
  AAX_eProperty_PlugInID_AudioSuite,
  AAX_eProperty_InputStemFormat,
  AAX_eProperty_OutputStemFormat,
  AAX_eProperty_CanBypass,
  AAX_eProperty_SupportsSideChainInput,
  AAX_eProperty_UsesTransport,
};

// Creation procedures of an effect.
enum AAX_EProcPtrID : int32_t {
  AAX_eProcPtrID_Create_EffectParameters = 0,
  AAX_eProcPtrID_Create_EffectGUI = 1,
};

// Notifications from the host to an effect instance.
enum : int32_t {
  AAX_eNotificationEvent_OfflineChanged = 1, // data: int32_t, 1 offline, 0 real-time
};

// Interface identifiers for QueryInterface.
enum : uint32_t {
  kIID_Collection = CharCode("ACol"),
  kIID_EffectParameters = CharCode("AEfP"),
  kIID_EffectGUI = CharCode("AGui"),
};

// A saved chunk. On GetChunk, fSize holds the capacity of fData on the way in and the bytes
// written on the way out.
struct AAX_SPlugInChunk {
  int32_t fSize;
  int32_t fVersion;
  AAX_CTypeID fManufacturerID;
  AAX_CTypeID fProductID;
  AAX_CTypeID fPlugInID;
  AAX_CTypeID fChunkID;
  char fName[32];
  uint8_t fData[1];
};
constexpr size_t ChunkAllocSize(int32_t dataBytes) {
  return offsetof(AAX_SPlugInChunk, fData) + static_cast<size_t>(dataBytes > 0 ? dataBytes : 1);
}

class AAX_IACFUnknown {
public:
  virtual AAX_Result QueryInterface(uint32_t iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

protected:
  ~AAX_IACFUnknown() = default;
};

class AAX_IEffectParameters;

// One render call of an instance: main inputs, the optional one-channel side-chain, outputs.
struct AAX_SRenderContext {
  AAX_IEffectParameters* effect;
  const float* const* inputs;
  int32_t nInputs;
  const float* sideChain; // null when not connected
  float* const* outputs;
  int32_t nOutputs;
  int32_t nFrames;
  int32_t bypass; // the host's master bypass of an effect that can bypass: non-zero while bypassed
};
using AAX_CRenderProc = void (*)(AAX_SRenderContext* context);
using AAX_CProcPtr = void (*)();
using AAX_CreateEffectParametersProc = AAX_IEffectParameters* (*)();
using AAX_CreateEffectGUIProc = AAX_IACFUnknown* (*)();

// --- host side ---

class AAX_IPropertyMap {
public:
  virtual AAX_Result AddProperty(AAX_EProperty property, int32_t value) = 0;

protected:
  ~AAX_IPropertyMap() = default;
};

class AAX_IComponentDescriptor {
public:
  virtual AAX_Result AddAudioIn() = 0;
  virtual AAX_Result AddAudioOut() = 0;
  virtual AAX_Result AddSideChainIn() = 0;
  virtual AAX_Result AddMIDINode(const char* name, uint32_t channelMask, bool input) = 0;
  virtual AAX_IPropertyMap* NewPropertyMap() = 0;
  virtual AAX_Result AddProcessProc(AAX_CRenderProc proc, AAX_IPropertyMap* properties) = 0;

protected:
  ~AAX_IComponentDescriptor() = default;
};

class AAX_IEffectDescriptor {
public:
  virtual AAX_Result AddName(const char* name) = 0;
  virtual AAX_Result AddCategory(uint32_t category) = 0;
  virtual AAX_IComponentDescriptor* NewComponentDescriptor() = 0;
  virtual AAX_Result AddComponent(AAX_IComponentDescriptor* component) = 0;
  virtual AAX_Result AddProcPtr(AAX_CProcPtr proc, AAX_EProcPtrID id) = 0;

protected:
  ~AAX_IEffectDescriptor() = default;
};

class AAX_ICollection : public AAX_IACFUnknown {
public:
  virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
  virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* effect) = 0;
  virtual AAX_Result SetManufacturerName(const char* name) = 0;
  virtual AAX_Result AddPackageName(const char* name) = 0;
  virtual AAX_Result SetPackageVersion(uint32_t version) = 0;

protected:
  ~AAX_ICollection() = default;
};

// The host's side of one instance.
class AAX_IController {
public:
  virtual AAX_Result GetSampleRate(double* rate) = 0;
  virtual AAX_Result GetMaxBlockSize(int32_t* frames) = 0;
  virtual AAX_Result SetSignalLatency(int32_t samples) = 0;
  virtual AAX_Result GetSignalLatency(int32_t* samples) = 0;
  // A parameter changed on the plug-in's side.
  virtual AAX_Result PostParameterValue(int32_t index, double normalized) = 0;

protected:
  ~AAX_IController() = default;
};

// --- plug-in side ---

class AAX_IEffectParameters : public AAX_IACFUnknown {
public:
  virtual AAX_Result Initialize(AAX_IController* controller) = 0;
  virtual AAX_Result Uninitialize() = 0;
  virtual AAX_Result NotificationReceived(int32_t type, const void* data, uint32_t size) = 0;
  virtual AAX_Result TimerWakeup() = 0;

  virtual AAX_Result GetNumberOfParameters(int32_t* count) = 0;
  virtual AAX_Result GetParameterName(int32_t index, char* name, int32_t size) = 0;
  virtual AAX_Result GetParameterValueString(int32_t index, char* text, int32_t size) = 0;
  virtual AAX_Result GetParameterNormalizedValue(int32_t index, double* normalized) = 0;
  // The host's update of a parameter's normalised value.
  virtual AAX_Result SetParameterNormalizedValue(int32_t index, double normalized) = 0;

  virtual AAX_Result GetNumberOfChunks(int32_t* count) = 0;
  virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) = 0;
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) = 0;
  virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) = 0;
  virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) = 0;
  virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) = 0;

protected:
  ~AAX_IEffectParameters() = default;
};

// The host's window around an effect's view.
class AAX_IViewContainer {
public:
  // The view asks for a new size (pixels).
  virtual AAX_Result SetViewSize(int32_t width, int32_t height) = 0;

protected:
  ~AAX_IViewContainer() = default;
};

// An effect's editor view, made by the effect's GUI creation procedure. On Linux the view is
// an X window inside the host's window, driven by the host's timer.
class AAX_IEffectGUI : public AAX_IACFUnknown {
public:
  // Connects the view to its instance (the host's effect-parameters object).
  virtual AAX_Result Initialize(AAX_IEffectParameters* effect) = 0;
  virtual AAX_Result Uninitialize() = 0;
  // Opens the view inside the host's X window `parentWindow`, or closes it (0).
  virtual AAX_Result SetViewContainer(uintptr_t parentWindow, AAX_IViewContainer* container) = 0;
  // Pixel size of the view.
  virtual AAX_Result GetViewSize(int32_t* width, int32_t* height) = 0;
  // The host's periodic call on its UI thread: events, redraws, the instance's idle work.
  virtual AAX_Result TimerWakeup() = 0;

protected:
  ~AAX_IEffectGUI() = default;
};

} // namespace aax

// The seven ACF entry points of a module.
extern "C" {
using ACFRegisterPluginProc = aax::AAX_Result (*)(aax::AAX_IACFUnknown* host, aax::AAX_IACFUnknown** pluginDefinition);
using ACFRegisterComponentProc = aax::AAX_Result (*)(aax::AAX_IACFUnknown* host, uint32_t index,
                                                     aax::AAX_IACFUnknown** componentDefinition);
using ACFGetClassFactoryProc = aax::AAX_Result (*)(aax::AAX_IACFUnknown* host, uint32_t classID, uint32_t iid, void** out);
using ACFCanUnloadNowProc = aax::AAX_Result (*)(aax::AAX_IACFUnknown* host);
using ACFStartupProc = aax::AAX_Result (*)(aax::AAX_IACFUnknown* host);
using ACFShutdownProc = aax::AAX_Result (*)(aax::AAX_IACFUnknown* host);
using ACFGetSDKVersionProc = aax::AAX_Result (*)(uint64_t* version);
}
