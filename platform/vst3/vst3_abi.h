#pragma once
// The VST3 binary interface as the platform uses it: the clean-room C headers from Debian's
// dpf-source ("travesty"), the PreSonus gain-reduction extension, and small text helpers.
// Interfaces are pointers to a pointer to a function table; on Linux the class and
// interface identifiers keep each 32-bit word in big-endian byte order.
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/unit.h>
#include <travesty/view.h>

#include "platform/vst3/channel_context.h"

#include <cstdint>
#include <string>

namespace vst3 {

// Presonus::IGainReductionInfo: the host asks for the current gain reduction in dB (0 or less).
struct GainReductionInfo {
  double(V3_API* get_gain_reduction_value_in_db)(void* self);
};

struct GainReductionInfoCpp : v3_funknown {
  GainReductionInfo info;
};

static constexpr const v3_tuid kGainReductionInfoIID = V3_ID(0x8E3C292C, 0x95924F9D, 0xB2590B1E, 0x100E4198);

// Function tables of host objects that the C headers leave without a C++ form.
struct ComponentHandlerCpp : v3_funknown {
  v3_component_handler handler;
};

struct BStreamCpp : v3_funknown {
  v3_bstream stream;
};

// Speaker arrangements for one and two channels.
constexpr v3_speaker_arrangement kSpeakerArrMono = V3_SPEAKER_M;
constexpr v3_speaker_arrangement kSpeakerArrStereo = V3_SPEAKER_L | V3_SPEAKER_R;

inline int ChannelCount(v3_speaker_arrangement arr) { return __builtin_popcountll(arr); }
inline v3_speaker_arrangement ArrangementFor(int channels) {
  return channels == 1 ? kSpeakerArrMono : channels == 2 ? kSpeakerArrStereo : 0;
}

// Widens 8-bit text into a zero-terminated UTF-16 field of `units` code units (cut to fit).
inline void WidenInto(int16_t* dst, int units, const char* src) {
  if (!dst || units <= 0) return;
  int i = 0;
  for (; src && src[i] && i < units - 1; ++i) dst[i] = static_cast<int16_t>(static_cast<uint8_t>(src[i]));
  for (int j = i; j < units; ++j) dst[j] = 0;
}

// Narrows UTF-16 text by keeping the low byte of each code unit, up to the first zero unit
// and at most maxChars characters.
inline std::string NarrowFrom(const int16_t* src, int maxChars) {
  std::string out;
  for (int i = 0; src && i < maxChars && src[i] != 0; ++i)
    out.push_back(static_cast<char>(static_cast<uint16_t>(src[i]) & 0xFF));
  return out;
}

// Copies 8-bit text into a zero-padded field of `size` bytes; text that fills the field is
// cut to size - 1 characters.
inline void CopyInto(char* dst, int size, const char* src) {
  if (!dst || size <= 0) return;
  int i = 0;
  for (; src && src[i] && i < size - 1; ++i) dst[i] = src[i];
  for (int j = i; j < size; ++j) dst[j] = '\0';
}

} // namespace vst3
