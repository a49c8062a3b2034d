#include "platform/core/preset_slot.h"

#include "platform/core/text_encoding.h"

#include <string>

namespace iplug {

void PresetSlot::SetName(const char* name) {
  const std::string text = ToValidUtf8(name ? name : "");
  CopyNameCut(mName, sizeof mName, text.c_str());
}

} // namespace iplug
