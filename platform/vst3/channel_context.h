#pragma once
// Steinberg::Vst::ChannelContext::IInfoListener, which the C headers do not define: the host
// tells the plug-in about the channel it sits on (name, colour, index) through an attribute
// list, once when the plug-in is inserted and again on every change. Laid out as the other
// interfaces: a pointer to a table of FUnknown's three entries, then this one.
#include <travesty/base.h>
#include <travesty/message.h>

namespace vst3 {

struct ChannelContextInfoListener {
  v3_result(V3_API* set_channel_context_infos)(void* self, v3_attribute_list** list);
};

struct ChannelContextInfoListenerCpp : v3_funknown {
  ChannelContextInfoListener listener;
};

// The interface identifier published with the interface (VST 3.6.5).
static constexpr const v3_tuid kChannelContextInfoListenerIID = V3_ID(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);

} // namespace vst3
