#include "platform/core/ieditor_delegate.h"

#include "platform/core/iparam.h"

namespace iplug {

void IEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
  if (!mGraphics) return;
  if (!normalized) {
    const IParam* param = GetParamFromUI(paramIdx);
    if (!param) return;
    value = param->ToNormalized(value);
  }
  mGraphics->SetControlValueAfterParamChange(paramIdx, value);
}

} // namespace iplug
