/*
 * Holds the editor's graphics context while the editor is open and pushes plug-in values to its
 * controls after normalising them. OpenEditorFromFunctions builds the context, lets the caller
 * attach a surface, hands the context to OpenEditor and runs the layout. It backs out through
 * CloseEditor when no surface results.
 */
#include "platform/core/ieditor_delegate.h"

#include "platform/core/iparam.h"

namespace iplug {

IEditorDelegate::IEditorDelegate() = default;
IEditorDelegate::~IEditorDelegate() = default;

void IEditorDelegate::OpenEditor(std::unique_ptr<IEditorView> graphics) {
  mGraphics = std::move(graphics);
  // OnEditorOpen fires only for a non-null context, after the context knows its delegate.
  mGraphicsReady = mGraphics != nullptr;
  if (mGraphics) mGraphics->SetDelegate(this);
  if (mGraphicsReady) OnEditorOpen();
}

void IEditorDelegate::CloseEditor() {
  // Close hooks run only while a context is held, so a second close is silent.
  if (mGraphics) {
    if (mEditorHooks) mEditorHooks->OnEditorClose();
    OnEditorClose();
  }
  mGraphicsReady = false;
  mGraphics.reset();
}

void IEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
  if (!mGraphics) return;
  if (!normalized) {
    const IParam* param = GetParamFromUI(paramIdx);
    if (!param) return;
    value = param->ToNormalized(value);
  }
  mGraphics->SetControlValueAfterParamChange(paramIdx, value);
}

igraphics::IGraphics* IEditorDelegate::OpenEditorFromFunctions(
    const std::function<bool(igraphics::IGraphics&)>& openSurface,
    const std::function<IEditorView*()>& makeDefault) {
  const auto& make = mMakeGraphicsFunc ? mMakeGraphicsFunc : makeDefault;
  if (!make) return nullptr;
  std::unique_ptr<IEditorView> graphics(make());
  if (!graphics) return nullptr;
  IEditorView* view = graphics.get();
  igraphics::IGraphics* g = view->Graphics();
  if (openSurface) openSurface(*g);
  OpenEditor(std::move(graphics));
  if (mLayoutFunc) mLayoutFunc(g);
  // The layout has already run here, so a failed surface still gets the close hooks.
  if (!view->HasDrawingSurface()) {
    CloseEditor();
    return nullptr;
  }
  return g;
}

} // namespace iplug
