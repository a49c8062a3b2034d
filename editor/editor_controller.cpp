/*
 * Connects the plug-in's editor to its model. InstallEditor hands the plug-in the graphics
 * factory, the layout function and a controller that the plug-in then owns. From then on the
 * platform's idle tick drives the work: each tick takes the model's pending requests (resize,
 * about box, update check, refresh, graph recomputes, meters) and applies them on the editor's
 * thread. A meter refresh turns the model's readings into bar positions, read-out text and clip
 * lights, and feeds the transfer graph its detector levels and histogram copies. The layout stores
 * the control indices, graph pointers and mLayoutDone that these steps read, and closing the
 * editor clears the graph pointers.
 */
#include "editor/editor_controller.h"

#include "dsp/decibels.h"
#include "editor/heat_map.h"
#include "editor/iscope1.h"
#include "editor/iscope2.h"
#include "editor/layout.h"
#include "platform/core/plugin.h"
#include "platform/graphics/igraphics.h"
#include "plugin/about_box.h"
#include "plugin/editor_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

using namespace iplug::igraphics;
using Request = EditorModel::Request;

namespace {

// The update icon's value while the model reports an update; it is 0.0 otherwise.
constexpr int kUpdateIconOn = 1;

// Rounds to the nearest tenth, with halves going up: -3.25 gives floor(-32.5 + 0.5) / 10 = -3.2.
double ToTenths(double db) { return std::floor(10.0 * db + 0.5) / 10.0; }

// Level meters span -60 to +12 dB; the gain-reduction meter 0 to 60 dB of reduction.
double LevelMeterValue(double display) {
  // Levels at or below -60 dB, and NaN (the comparison fails), map to 0, and levels of 12 dB and
  // above map to 1. For example, -24 dB gives 36 / 72 = 0.5.
  const double db = LevelDb(display);
  const double m = db > -60.0 ? std::min(db, 12.0) : -60.0;
  return (m + 60.0) / 72.0;
}

double GainMeterValue(double display) {
  // Positive values are clamped to 0 dB, which gives 0 (no reduction). -30 dB gives 1 - 30 / 60 =
  // 0.5, and -60 dB or below gives 1.
  const double db = LevelDb(display);
  const double m = db > -60.0 ? std::min(db, 0.0) : -60.0;
  return 1.0 - (m + 60.0) / 60.0;
}

} // namespace

iplug::Plugin& EditorController::Platform() { return mModel.Platform(); }

EditorController& InstallEditor(EditorModel& model) {
  iplug::Plugin& plugin = model.Platform();
  auto controller = std::make_unique<EditorController>(model);
  // Taken before ownership moves into mEditorHooks. Moving the unique_ptr leaves the object in
  // place, so the pointer captured by both functions stays valid as long as the plug-in keeps the
  // controller.
  EditorController* editor = controller.get();
  // The functions and the controller go together: the plug-in owns both.
  plugin.mMakeGraphicsFunc = [editor] { return CreateEditorGraphics(*editor); };
  plugin.mLayoutFunc = [editor](IGraphics* graphics) { LayoutEditor(*editor, graphics); };
  plugin.mEditorHooks = std::move(controller);
  return *editor;
}

// Null both when no hooks are installed and when the installed hooks are of another type.
EditorController* EditorOf(iplug::Plugin& plugin) { return dynamic_cast<EditorController*>(plugin.mEditorHooks.get()); }

void CopyHistograms(EditorModel& model, HistogramCopy& input, HistogramCopy& output) {
  // Both copies are made inside one ReadHistograms callback, so input and output come from the
  // same read.
  model.ReadHistograms([&](const LevelHistogram* in, const LevelHistogram* out) {
    input.CopyFrom(in);
    output.CopyFrom(out);
  });
}

// The returned index relies on AttachControl appending, which makes the new control the last one.
int EditorController::AttachControlIndex(IGraphics* graphics, IControl* control, int tag, const char* group) {
  graphics->AttachControl(control, tag, group);
  return graphics->NControls() - 1;
}

int EditorController::LastControlIndex() { return Platform().GetUI()->NControls() - 1; }

void EditorController::OnEditorIdle() {
  iplug::Plugin& plugin = Platform();
  if (!plugin.EditorExists()) return;
  IGraphics* ui = plugin.GetUI();

  // Postponed, never dropped, while a popup menu is open.
  if (ui->PopupMenuState() == 0 && mModel.TakeRequest(Request::kResize)) {
    const iplug::Config& c = plugin.GetConfig();
    ui->Resize(c.plugWidth, c.plugHeight, mModel.GuiScale());
  }
  if (mModel.TakeRequest(Request::kAboutBox)) ShowAboutBox();
  // OpenVersionCheckPage returns false in every case, so each update-check request ends by
  // clearing the update-found flag. The icon code below then switches the icon off.
  if (mModel.TakeRequest(Request::kUpdateCheck)) {
    if (!OpenVersionCheckPage(plugin.GetPluginName(), plugin.GetPluginVersionStr().c_str(),
                              kVersionCheckAddressFormat))
      mModel.ClearUpdateFound();
  }
  // Only two transitions touch the icon: off to on when an update is found, and on to off when
  // none is. The icon is not redrawn when its state already matches.
  if (IControl* icon = ui->GetControl(mUpdateIconIndex)) {
    const bool available = mModel.UpdateFound();
    if (icon->GetValue() == 0.0 && available) {
      icon->SetValue(kUpdateIconOn);
      icon->SetDirty();
    } else if (icon->GetValue() == kUpdateIconOn && !available) {
      icon->SetValue(0.0);
      icon->SetDirty();
    }
  }
  std::string text, title;
  // At most one message is shown per tick; any others wait for later ticks.
  if (mModel.TakeMessage(text, title)) ui->ShowMessageBox(text, title);
  // These requests are only taken once the layout has built controls. Before that, TakeRequest is
  // never reached, so the requests stay pending for a later tick.
  if (mLayoutDone && ui->NControls() > 0) {
    if (mModel.TakeRequest(Request::kRefresh)) RefreshEditor();
    if (ui->TooltipsEnabled() != mModel.TooltipsOn()) ui->EnableTooltips(mModel.TooltipsOn());
    // Graph recomputes asked for from any thread reach the graphs here, on the editor's thread.
    if (mModel.TakeRequest(Request::kTransferRecompute) && mScope1) {
      mScope1->MarkForRecompute();
      // Redraws the graph without triggering the control's action, unlike the meters'
      // SetDirty(true).
      mScope1->SetDirty(false);
    }
    if (mModel.TakeRequest(Request::kResponseRecompute) && mScope2) {
      mScope2->MarkForRecompute();
      mScope2->SetDirty(false);
    }
  }
  // This request is taken even before layout. RefreshMeters then returns at its own layout check,
  // so such a request is used up without effect.
  if (mModel.TakeRequest(Request::kMeters)) RefreshMeters();
}

void EditorController::OnEditorClose() {
  // The graphs go with the editor's controls; the next layout stores new ones.
  mScope1 = nullptr;
  mScope2 = nullptr;
}

void EditorController::OnNewState() { Platform().SendAllParamsToEditor(); }

void EditorController::RefreshEditor() {
  iplug::Plugin& plugin = Platform();
  if (!plugin.EditorExists() || !mLayoutDone || plugin.GetUI()->NControls() == 0) return;
  plugin.GetUI()->EnableTooltips(mModel.TooltipsOn());
  // The graphs never hold the engine or the histograms, which a rebuild frees: they draw from
  // settings and histogram copies taken under the plug-in's lock, and recompute from fresh ones.
  EditorModel& model = mModel;
  if (mScope1) {
    mScope1->SetSettingsSource([&model] { return model.GraphSettingsSnapshot(); });
    mScope1->MarkForRecompute();
  }
  if (mScope2) {
    mScope2->SetSettingsSource([&model] { return model.GraphSettingsSnapshot(); });
    mScope2->MarkForRecompute();
  }
}

void EditorController::SetControlValueIfChanged(int controlIdx, double value) {
  IGraphics* ui = Platform().GetUI();
  IControl* c = ui ? ui->GetControl(controlIdx) : nullptr;
  if (!c) return;
  const double current = c->GetValue(0);
  if (current == value) return; // a NaN on either side compares unequal
  c->SetValue(value, kNoValIdx);
  c->SetDirty(true, kNoValIdx);
}

void EditorController::RefreshMeters() {
  IGraphics* ui = Platform().GetUI();
  if (!ui || !mLayoutDone) return;
  const EditorModel::MeterReadings m = mModel.ReadMeters();
  // Invalid readings leave every meter, read-out and graph as it was.
  if (!m.valid) return;

  SetControlValueIfChanged(mMeterControls[kInputMeterSlot], LevelMeterValue(m.inputDisplay));
  SetControlValueIfChanged(mMeterControls[kDetectorMeterSlot], LevelMeterValue(m.detectorDisplay));
  SetControlValueIfChanged(mMeterControls[kGainMeterSlot], GainMeterValue(m.gainDisplay));
  SetControlValueIfChanged(mMeterControls[kOutputMeterSlot], LevelMeterValue(m.outputDisplay));

  char text[24];
  auto setText = [&](MeterSlot slot) {
    if (auto* c = dynamic_cast<ITextControl*>(ui->GetControl(mMeterControls[slot]))) c->SetStr(text);
  };
  // The clip light follows the rounded value: 0.04 dB rounds to 0.0 and leaves it off, while 0.06
  // dB rounds to 0.1 and lights it. Values at or below kSilentDb read "-inf".
  auto levelReadOut = [&](double peak, MeterSlot readOut, MeterSlot clipLight) {
    const double r = ToTenths(LevelDb(peak));
    if (r > kSilentDb) std::snprintf(text, sizeof text, "%.1lf", r);
    else std::snprintf(text, sizeof text, "%s", "-inf");
    setText(readOut);
    SetControlValueIfChanged(mMeterControls[clipLight], r > 0.0 ? 1.0 : 0.0);
  };
  levelReadOut(m.inputPeak, kInputReadOutSlot, kInputClipSlot);
  levelReadOut(m.detectorPeak, kDetectorReadOutSlot, kDetectorClipSlot);
  // The gain read-out has no silent case and no clip light, so it always prints a number.
  std::snprintf(text, sizeof text, "%.1lf", ToTenths(LevelDb(m.gainPeak)));
  setText(kGainReadOutSlot);
  levelReadOut(m.outputPeak, kOutputReadOutSlot, kOutputClipSlot);

  // The transfer graph gets the detector markers and new histogram copies, then is redrawn through
  // its stored index.
  if (mScope1) {
    mScope1->SetDetectorLevels(m.detectorPeak, m.detectorDisplay);
    CopyHistograms(mModel, mScope1->InputHistogram(), mScope1->OutputHistogram());
    if (IControl* c = ui->GetControl(mScope1Index)) c->SetDirty(true, kNoValIdx);
  }
}

void EditorController::ShowAboutBox() {
  IGraphics* ui = Platform().GetUI();
  if (!ui) return;
  // Drawn inside the editor and closed by a click or a key: nothing waits on the host's UI thread.
  ui->ShowMessageBox(mModel.AboutBoxText(), "About");
}

bool EditorController::OpenVersionCheckPage(const char* productName, const char* versionText,
                                            const char* addressFormat) {
  // Null arguments are taken as empty strings. Without an editor, nothing opens, and the result is
  // false all the same.
  IGraphics* ui = Platform().GetUI();
  const std::string address = FillAddress(addressFormat ? addressFormat : "",
                                          VersionCheckProductName(productName ? productName : ""),
                                          versionText ? versionText : "");
  if (ui) {
    ui->OpenURL(address.c_str());
    ui->ReleaseMouseCapture();
  }
  // The page tells the user; the plug-in itself learns nothing from opening it.
  return false;
}
