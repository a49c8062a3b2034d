#pragma once
// The platform's text helpers, for the preset names of files and records.
#include "platform/core/preset_slot.h"
#include "platform/core/text_encoding.h"

#include <cstddef>

using iplug::IsValidUtf8;
using iplug::ToValidUtf8;
using iplug::Utf8Cut;
using iplug::Windows1252ToUtf8;

// The longest preset name a slot holds, in bytes.
constexpr std::size_t kMaxPresetNameBytes = iplug::kMaxPresetNameLen - 1;
