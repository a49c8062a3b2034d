#pragma once
// A preset record: used flag, name and one state chunk. The platform's preset slots and the
// plug-in's own preset lists share this record so that one can be copied into the other.
#include "platform/core/ibyte_chunk.h"
#include "platform/core/text_encoding.h"

#include <cstddef>
#include <cstring>

namespace iplug {

constexpr int kMaxPresetNameLen = 256; // bytes, terminating zero included

// The longest prefix of text, at most maxBytes long, that does not end inside a UTF-8
// sequence: a cut never leaves half a character behind.
inline std::size_t Utf8CutLength(const char* text, std::size_t length, std::size_t maxBytes) {
  if (length <= maxBytes) return length;
  std::size_t cut = maxBytes;
  // Step back over at most three continuation bytes to the start of the cut character.
  for (int i = 0; i < 3 && cut > 0 && IsUtf8Continuation(text[cut]); ++i) --cut;
  return cut;
}

// Copies text into a zero-terminated field of fieldSize bytes, cut at a character boundary.
inline void CopyNameCut(char* field, std::size_t fieldSize, const char* text) {
  if (fieldSize == 0) return;
  const std::size_t n = text ? Utf8CutLength(text, ::strnlen(text, fieldSize), fieldSize - 1) : 0;
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
  field[n] = '\0';
}

struct PresetSlot {
  PresetSlot() { std::strcpy(mName, "empty"); }

  // Sets the name as valid UTF-8 (text that is not is taken as Windows-1252), cut to 255
  // bytes without splitting a character: the name goes into the XML of every saved state,
  // whose reader refuses anything else.
  void SetName(const char* name);

  bool mUsed = false;
  char mName[kMaxPresetNameLen];
  IByteChunk mChunk{4096};
};

} // namespace iplug
