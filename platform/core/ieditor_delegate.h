#pragma once
// The editor side of the platform base: the parameter-change hook, the editor's open and
// close hooks, and the roads between the editor's controls and the parameters: a control's
// change goes to the plug-in (source kUI), a value from the plug-in goes to the controls.
// The graphics layer sits above this one: the base holds the editor's graphics context through
// IEditorView, which that layer implements, and only names the context's type for the editor.
#include "platform/core/host_binding.h"

#include <functional>
#include <memory>
#include <string>

namespace iplug {

class IParam;
class IEditorDelegate;
namespace igraphics {
class IGraphics;
}

// The editor's graphics context as the base sees it: what the delegate asks of it while the
// editor is open. igraphics::IGraphics implements it.
class IEditorView {
public:
  virtual ~IEditorView() = default;
  // The graphics context this is, for the editor's own code.
  virtual igraphics::IGraphics* Graphics() = 0;
  virtual void SetDelegate(IEditorDelegate* delegate) = 0;
  // Pushes a value to every control bound to the parameter.
  virtual void SetControlValueAfterParamChange(int paramIdx, double normalized) = 0;
  // True when the context can show anything (a window, or an off-screen surface).
  virtual bool HasDrawingSurface() const = 0;
};

// What an editor action brings besides its index: the modifier keys of the click that sent
// it, the editor's draw scale at that moment, and for the preset actions the file chosen.
struct EditorActionArgs {
  bool shift = false;
  double drawScale = 0.0; // 0: not known
  std::string filePath;
};

// The editor half of a plug-in, given to it by whoever assembles the module. The plug-in
// never reaches into its editor: the platform calls this at the editor's moments, and the
// plug-in only tells it that every value may have changed.
class IEditorHooks {
public:
  virtual ~IEditorHooks() = default;
  // After the plug-in's idle tick, on the thread that pumps the idle timer.
  virtual void OnEditorIdle() {}
  // The editor's controls are about to go with its graphics context.
  virtual void OnEditorClose() {}
  // Any thread: a restore gave every parameter a new value.
  virtual void OnNewState() {}
};

class IEditorDelegate {
public:
  IEditorDelegate();
  virtual ~IEditorDelegate();

  // A parameter changed (or an editor action arrived): index, origin, position in the block (-1 when none).
  virtual void OnParamChange(int paramIdx, ParamSource source, int sampleOffset) {}
  virtual void OnEditorOpen() {}
  virtual void OnEditorClose() {}

  // An editor action (a control without a parameter of its own) with what it brings; the
  // plug-in handles it as a change from the editor.
  virtual void OnEditorAction(int actionIdx, const EditorActionArgs& args) { OnParamChange(actionIdx, kUI, -1); }

  // The parameters as the editor's controls see them (null outside the list).
  virtual IParam* GetParamFromUI(int paramIdx) { return nullptr; }
  // A control changed a bound parameter (normalised value): store, inform the host, notify
  // the plug-in with source kUI.
  virtual void SendParameterValueFromUI(int paramIdx, double normalized) {}
  // A drag or click on a bound control begins and ends (hosts group the changes in between).
  virtual void BeginInformHostOfParamChangeFromUI(int paramIdx) {}
  virtual void EndInformHostOfParamChangeFromUI(int paramIdx) {}

  // Pushes a value to the editor's controls bound to the parameter (source kDelegate);
  // never reaches OnParamChange.
  virtual void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);

  // The editor exists while the platform holds its graphics context and has marked it ready.
  igraphics::IGraphics* GetUI() const { return mGraphics ? mGraphics->Graphics() : nullptr; }
  bool EditorExists() const { return mGraphics != nullptr && mGraphicsReady; }
  bool HasUI() const { return mHasUI; }
  void SetHasUI(bool hasUI) { mHasUI = hasUI; }

  // The platform opens the editor: it takes the graphics context and marks it ready once
  // its window is up; closing releases it.
  void OpenEditor(std::unique_ptr<IEditorView> graphics);
  void CloseEditor();

  // The plug-in's two editor functions, held by the platform: the graphics context's
  // creation, then the layout that fills it.
  std::function<IEditorView*()> mMakeGraphicsFunc;
  std::function<void(igraphics::IGraphics*)> mLayoutFunc;
  // The editor half that goes with them (owned): installed with the two functions.
  std::unique_ptr<IEditorHooks> mEditorHooks;

  // The plug-in tells its editor, if it has one, that every value may have changed.
  void NotifyEditorOfNewState() {
    if (mEditorHooks) mEditorHooks->OnNewState();
  }

  // Opens the editor from those functions: creates the context, lets the caller give it its
  // surface (a window: top level, inside a host's window, or off screen), takes the context
  // and runs the layout. Null, with no editor left open, when a function is missing or the
  // context ends up without a surface. A plug-in without a creation function gets the
  // context that `makeDefault` makes, when given.
  igraphics::IGraphics* OpenEditorFromFunctions(const std::function<bool(igraphics::IGraphics&)>& openSurface,
                                                const std::function<IEditorView*()>& makeDefault = nullptr);

protected:
  std::unique_ptr<IEditorView> mGraphics;
  bool mGraphicsReady = false;
  bool mHasUI = true;
};

} // namespace iplug
