#pragma once
// The VST2 binary interface: the clean-room header Debian's dpf-source ships
// (distrho/src/xaymar-vst2/vst.h), with readable names for what it numbers only. Every opcode
// here is the header's own value; nothing is renumbered.
#include <cstddef>
#include <cstdint>

#ifndef __cdecl
#define __cdecl // the header's calling-convention word: the default one on Linux
#endif
#include <xaymar-vst2/vst.h>

namespace vst2 {

using AEffect = vst_effect;
using Opcode = VST_EFFECT_OPCODE;

// The host's callback. The header declares its last argument as an int, but the interface
// passes a float there (in a floating-point register on x86-64), so the type is stated here.
using HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

static_assert(sizeof(AEffect) == 192 && offsetof(AEffect, delay) == 80 && offsetof(AEffect, unique_id) == 112,
              "the plug-in record keeps the published 64-bit layout");

// Packs four characters the way the interface's identifiers are written ('VstP', 'PreS').
constexpr int32_t CharCode(const char (&id)[5]) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(id[3])));
}

constexpr int32_t kEffectMagic = CharCode("VstP");

// Plug-in flags. The header lists them only in a comment, by bit number (1 editor, 5 float
// processing, 6 state as chunks, 13 double processing); these are those bits.
constexpr int32_t effFlagsHasEditor = 1 << (1 - 1);
constexpr int32_t effFlagsCanReplacing = 1 << (5 - 1);
constexpr int32_t effFlagsProgramChunks = 1 << (6 - 1);
constexpr int32_t effFlagsCanDoubleReplacing = 1 << (13 - 1);

// Dispatcher opcodes (host to plug-in).
constexpr Opcode effOpen = VST_EFFECT_OPCODE_CREATE;
constexpr Opcode effClose = VST_EFFECT_OPCODE_DESTROY;
constexpr Opcode effSetProgram = VST_EFFECT_OPCODE_02;
constexpr Opcode effGetProgram = VST_EFFECT_OPCODE_03;
constexpr Opcode effSetProgramName = VST_EFFECT_OPCODE_04;
constexpr Opcode effGetProgramName = VST_EFFECT_OPCODE_05;
constexpr Opcode effGetParamLabel = VST_EFFECT_OPCODE_PARAM_GETLABEL;
constexpr Opcode effGetParamDisplay = VST_EFFECT_OPCODE_PARAM_GETVALUE;
constexpr Opcode effGetParamName = VST_EFFECT_OPCODE_PARAM_GETNAME;
constexpr Opcode effSetSampleRate = VST_EFFECT_OPCODE_SET_SAMPLE_RATE;
constexpr Opcode effSetBlockSize = VST_EFFECT_OPCODE_SET_BLOCK_SIZE;
constexpr Opcode effMainsChanged = VST_EFFECT_OPCODE_SUSPEND;
constexpr Opcode effEditGetRect = VST_EFFECT_OPCODE_WINDOW_GETRECT;
constexpr Opcode effEditOpen = VST_EFFECT_OPCODE_WINDOW_CREATE;
constexpr Opcode effEditClose = VST_EFFECT_OPCODE_WINDOW_DESTROY;
constexpr Opcode effEditIdle = VST_EFFECT_OPCODE_13;
constexpr Opcode effGetChunk = VST_EFFECT_OPCODE_17;
constexpr Opcode effSetChunk = VST_EFFECT_OPCODE_18;
constexpr Opcode effCanBeAutomated = VST_EFFECT_OPCODE_PARAM_ISAUTOMATABLE;
constexpr Opcode effString2Parameter = VST_EFFECT_OPCODE_1B;
constexpr Opcode effGetProgramNameIndexed = VST_EFFECT_OPCODE_1D;
constexpr Opcode effGetPlugCategory = VST_EFFECT_OPCODE_EFFECT_CATEGORY;
constexpr Opcode effSetSpeakerArrangement = VST_EFFECT_OPCODE_SET_SPEAKER_ARRANGEMENT;
constexpr Opcode effSetBypass = VST_EFFECT_OPCODE_BYPASS;
constexpr Opcode effGetEffectName = VST_EFFECT_OPCODE_EFFECT_NAME;
constexpr Opcode effGetVendorString = VST_EFFECT_OPCODE_VENDOR_NAME;
constexpr Opcode effGetProductString = VST_EFFECT_OPCODE_PRODUCT_NAME;
constexpr Opcode effGetVendorVersion = VST_EFFECT_OPCODE_VENDOR_VERSION;
constexpr Opcode effVendorSpecific = VST_EFFECT_OPCODE_CUSTOM;
constexpr Opcode effCanDo = VST_EFFECT_OPCODE_SUPPORTS;
constexpr Opcode effGetTailSize = VST_EFFECT_OPCODE_TAIL_SAMPLES;
constexpr Opcode effIdle = VST_EFFECT_OPCODE_35;
constexpr Opcode effGetVstVersion = VST_EFFECT_OPCODE_VST_VERSION;
constexpr Opcode effGetSpeakerArrangement = VST_EFFECT_OPCODE_GET_SPEAKER_ARRANGEMENT;
constexpr Opcode effStartProcess = VST_EFFECT_OPCODE_PROCESS_BEGIN;
constexpr Opcode effStopProcess = VST_EFFECT_OPCODE_PROCESS_END;
constexpr Opcode effSetPanLaw = VST_EFFECT_OPCODE_4A;
constexpr Opcode effSetProcessPrecision = VST_EFFECT_OPCODE_4D;

// Host callback opcodes (plug-in to host).
constexpr int32_t audioMasterAutomate = VST_HOST_OPCODE_00;
constexpr int32_t audioMasterVersion = VST_HOST_OPCODE_01;
constexpr int32_t audioMasterCurrentId = VST_HOST_OPCODE_02;
constexpr int32_t audioMasterIdle = VST_HOST_OPCODE_03;
constexpr int32_t audioMasterGetTime = VST_HOST_OPCODE_07;
constexpr int32_t audioMasterIOChanged = VST_HOST_OPCODE_0D;
constexpr int32_t audioMasterSizeWindow = VST_HOST_OPCODE_0F; // index: width, value: height (pixels)
constexpr int32_t audioMasterGetSampleRate = VST_HOST_OPCODE_10;
constexpr int32_t audioMasterGetBlockSize = VST_HOST_OPCODE_11;
constexpr int32_t audioMasterGetCurrentProcessLevel = VST_HOST_OPCODE_17;
constexpr int32_t audioMasterGetVendorString = VST_HOST_OPCODE_20;
constexpr int32_t audioMasterGetProductString = VST_HOST_OPCODE_21;
constexpr int32_t audioMasterGetVendorVersion = VST_HOST_OPCODE_22;
constexpr int32_t audioMasterCanDo = VST_HOST_OPCODE_25;
constexpr int32_t audioMasterUpdateDisplay = VST_HOST_OPCODE_2A;
constexpr int32_t audioMasterBeginEdit = VST_HOST_OPCODE_2B;
constexpr int32_t audioMasterEndEdit = VST_HOST_OPCODE_2C;

// Plug-in category of an effect (effGetPlugCategory).
constexpr int32_t kPlugCategEffect = VST_CATEGORY_01;

// effSetProcessPrecision values.
enum : int32_t { kVstProcessPrecision32 = 0, kVstProcessPrecision64 = 1 };

// String sizes, terminating zero included. Parameter texts are officially 8 bytes; hosts
// give larger buffers, and every host this system targets takes the sizes below.
constexpr int kVstMaxParamStrLen = VST_BUFFER_32;
constexpr int kVstMaxProgNameLen = VST_BUFFER_24;
constexpr int kVstMaxEffectNameLen = VST_EFFECT_BUFFER_SIZE;
constexpr int kVstMaxVendorStrLen = VST_VENDOR_BUFFER_SIZE;
constexpr int kVstMaxProductStrLen = VST_PRODUCT_BUFFER_SIZE;
constexpr int kVstHostStringLen = 256; // host product and vendor strings

constexpr int32_t kVstVersion = VST_VERSION_2_4_0_0;

// The head of a speaker arrangement record (effSetSpeakerArrangement, effGetSpeakerArrangement):
// the arrangement type and the channel count, two 32-bit words. (The header's record gives the
// type a 64-bit enumeration, so it is not used.) The per-speaker records that follow are not read.
struct VstSpeakerArrangementHead {
  int32_t type;
  int32_t numChannels;
};

// A rectangle for the editor-size request.
using ERect = vst_rect;

// PreSonus extensions: gain-reduction report.
constexpr const char* kCanDoGainReductionInfo = "supportsGainReductionInfo";
constexpr int32_t kPreSonusVendorID = CharCode("PreS");
constexpr int32_t kGetGainReductionValueInDb = CharCode("GRdB"); // ptr: float* receiving dB

} // namespace vst2
