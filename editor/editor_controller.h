#pragma once
// The editor's half of the plug-in: it owns what the open editor holds of its controls (the
// meter slots, the graphs, the update icon), refreshes the meters and graphs, and does the
// editor's idle work. It reads the plug-in only through EditorModel; the plug-in never
// reaches it, the platform calls it (idle tick, close, new state).
#include "platform/core/ieditor_delegate.h"

#include <array>

namespace iplug {
class Plugin;
namespace igraphics {
class IControl;
class IGraphics;
} // namespace igraphics
} // namespace iplug
class EditorModel;
class IScope1;
class IScope2;
struct HistogramCopy;

// The meters' controls, by slot: the four bars, the three clip lights and the four peak
// read-outs. The layout fills the slots; the meter refresh reads them.
enum MeterSlot : int {
  kInputMeterSlot,
  kDetectorMeterSlot,
  kOutputMeterSlot,
  kGainMeterSlot,
  kInputClipSlot,
  kDetectorClipSlot,
  kOutputClipSlot,
  kInputReadOutSlot,
  kDetectorReadOutSlot,
  kGainReadOutSlot,
  kOutputReadOutSlot,
  kMeterSlotCount
};

class EditorController final : public iplug::IEditorHooks {
public:
  explicit EditorController(EditorModel& model) : mModel(model) {}

  EditorModel& Model() { return mModel; }
  iplug::Plugin& Platform();

  // Platform hooks.
  void OnEditorIdle() override;
  void OnEditorClose() override;
  // Every control takes its parameter's value: at once on the editor's thread, otherwise at
  // the next idle tick.
  void OnNewState() override;

  // Attaches a control to the editor and gives its index there (the layout's use).
  int AttachControlIndex(iplug::igraphics::IGraphics* graphics, iplug::igraphics::IControl* control, int tag,
                         const char* group);
  // The index of the open editor's last control.
  int LastControlIndex();
  // Hands the graphs their settings source and applies the tooltip setting; editor's thread.
  void RefreshEditor();
  // The meters, read-outs, clip lights and the transfer graph's markers and heat maps.
  void RefreshMeters();
  // Sets a control's value and redraws it with notification, only when the value changes.
  void SetControlValueIfChanged(int controlIdx, double value);
  // Shows the about text in the editor's message box (nothing without an editor).
  void ShowAboutBox();
  // Opens the version-check page for the product and version in the desktop's browser.
  // Always false: the page tells the user, the plug-in learns nothing.
  bool OpenVersionCheckPage(const char* productName, const char* versionText, const char* addressFormat);

  // What the layout stores of the open editor's controls.
  std::array<int, kMeterSlotCount> mMeterControls{};
  int mScope1Index = -1;
  IScope1* mScope1 = nullptr;
  int mScope2Index = -1;
  IScope2* mScope2 = nullptr;
  int mUpdateIconIndex = -1;
  bool mLayoutDone = false;

private:
  EditorModel& mModel;
};

// Gives the plug-in its editor: the graphics context's creation, the layout and a controller
// that the plug-in owns from then on. Called where the module assembles the plug-in object.
EditorController& InstallEditor(EditorModel& model);
// The controller installed on a plug-in, or null.
EditorController* EditorOf(iplug::Plugin& plugin);
// The plug-in's histograms copied for drawing (empty copies for histograms that do not exist).
void CopyHistograms(EditorModel& model, HistogramCopy& input, HistogramCopy& output);
