/*
 * Creates the editor's graphics context and attaches every control in a fixed order. LayoutEditor
 * returns early when there is no drawing surface, marking the plug-in as having no UI. It also
 * returns when controls are already attached. Attachment order decides which control lies over
 * which, and both SetLastTooltip and the indices the controller keeps for the update icon and
 * graphs rely on it. The layout ends by marking the controller done and refreshing it.
 */
#include "editor/layout.h"

#include "editor/controls.h"
#include "editor/editor_controller.h"
#include "editor/info_menu.h"
#include "editor/iscope1.h"
#include "editor/iscope2.h"
#include "editor/preset_menu.h"
#include "morvane2/identity.h"
#include "platform/core/iparam.h"
#include "platform/core/plugin.h"
#include "platform/graphics/igraphics_linux.h"
#include "plugin/about_box.h"
#include "plugin/editor_model.h"
#include "plugin/param_index.h"
#include "resources/resources.h"

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace iplug::igraphics;

namespace {

// Tags for the plug-in menu, preset bar and make-up gain button; every other control is attached
// with kNoTagHere.
constexpr int kNoTagHere = -1;
constexpr int kTagPluginMenu = 1;
constexpr int kTagPresetBar = 3;
constexpr int kTagSetMakeupGain = 5;

constexpr IColor kWhite{255, 255, 255, 255};
constexpr IColor kTransparent{0, 0, 0, 0};

// Every style is vertically centred; only the font, size, colour and horizontal alignment vary.
IText Style(const char* font, float size, const IColor& colour, EAlign align) {
  return IText(size, colour, font, align, EVAlign::Middle, 0.f, kWhite, IColor(255, 0, 0, 0));
}

// The frames around the graphs reach 5 points into the input meter (x 433 to 438); they
// take the mouse only left of it, so a click anywhere on a meter reaches its reset area.
constexpr float kMetersLeft = 433.f;

void KeepOffMeters(IControl& frame) {
  IRECT r = frame.GetTargetRECT();
  // Only the right edge moves, and only when it lies right of 433: a frame ending at 440 then ends
  // at 433.
  r.R = std::min(r.R, kMetersLeft);
  frame.SetTargetRECT(r);
}

void SetLastTooltip(IGraphics& g, const char* tooltip) {
  // Applies to the control attached last, so each call must come right after the attach it is
  // meant for.
  if (IControl* c = g.GetControl(g.NControls() - 1)) c->SetTooltip(tooltip);
}

} // namespace

IGraphics* CreateEditorGraphics(EditorController& editor) {
  const iplug::Config& c = editor.Platform().GetConfig();
  // The window's size comes from the plug-in's configuration and its starting scale from the
  // model.
  auto* g = new IGraphicsLinux(c.plugWidth, c.plugHeight, 60, static_cast<float>(editor.Model().GuiScale()));
  g->SetWindowClassName(identity::kProductName);
  // Resources are looked up in the built-in table; an unknown name gives an empty span.
  g->SetResourceLookup([](std::string_view name) -> std::span<const unsigned char> {
    const morvane2::resources::Resource* r = morvane2::resources::Find(name);
    return r ? r->bytes : std::span<const unsigned char>();
  });
  return g;
}

void LayoutEditor(EditorController& editor, IGraphics* graphics) {
  if (!graphics) return;
  EditorModel& model = editor.Model();
  iplug::Plugin& plugin = editor.Platform();
  IGraphics& g = *graphics;
  if (!g.HasDrawingSurface()) {
    // Without a drawing surface, no controls are made and the plug-in is told it has no UI.
    plugin.SetHasUI(false);
    return;
  }
  // A context that already has controls is left as it is, so a second call adds nothing.
  if (g.NControls() > 0) return;

  g.LoadFont("Roboto-Regular", "Roboto-Regular.ttf");
  g.LoadFont("Verdana Normal", "verdana.ttf");
  g.LoadFont("Verdana Bold", "verdanab.ttf");

  g.AttachTextEntryControl();
  g.AttachPopupMenuControl();
  g.EnableMultiTouch(false);
  g.EnableMouseOver(true);

  const IText presetStyle = Style("Verdana Bold", 16.f, IColor(255, 159, 160, 161), EAlign::Center);
  const IText smallBoxStyle = Style("Verdana Normal", 12.f, kWhite, EAlign::Center);
  const IText boxStyle = Style("Verdana Normal", 13.f, kWhite, EAlign::Center);
  const IText sliderStyle = Style("Verdana Normal", 10.f, kWhite, EAlign::Center);
  const IText readOutStyle = Style("Verdana Normal", 10.f, kWhite, EAlign::Far);

  // Every control goes through this helper, with an empty third argument and kNoTagHere unless a
  // tag is given.
  auto attach = [&](IControl* c, int tag = kNoTagHere) { g.AttachControl(c, tag, ""); };

  // Rows 1 to 3: parameters without a visible control of their own.
  attach(new IVParameterControlHiddenHM(kgui_scale));
  attach(new IVParameterControlHiddenHM(ktoggle_tooltips));
  attach(new IVParameterControlHiddenHM(konline_update_check));

  // Row 4: the corner resizer, made one point inside the corner square; it takes the whole
  // square once attached.
  {
    const IBitmap bitmap = g.LoadBitmap("button_resize.png", 2);
    const float s = static_cast<float>(bitmap.W());
    const float w = static_cast<float>(g.Width()), h = static_cast<float>(g.Height());
    // Example: a 20-point-wide bitmap on a 700 by 500 window gives the rectangle (681, 481, 699,
    // 499).
    g.AttachCornerResizer(new IBCornerResizerControlHM(IRECT(w - s + 1.f, h - s + 1.f, w - 1.f, h - 1.f), bitmap, -1, -1,
                                                       kaction_gui_scale_from_editor, kaction_reset_gui_scale, 2, 1.f, 1.f),
                          EResizeMode::Scale, true);
  }
  // The scale range comes from the GUI-scale parameter, with its ends accepted in either order.
  if (const iplug::IParam* scale = plugin.GetParam(kgui_scale))
    g.SetScaleConstraints(std::min(scale->GetMin(), scale->GetMax()), std::max(scale->GetMin(), scale->GetMax()));

  // The background is attached before the visible controls, which then lie over it.
  attach(new IBBitmapControlHM(0.f, 0.f, g.LoadBitmap("background.png", 1)));

  // Row 6: the preset bar.
  {
    const IBitmap prev = g.LoadBitmap("button_previous.png", 2);
    const IBitmap next = g.LoadBitmap("button_next.png", 2);
    const IRECT nameArea(230.f, 58.f, 389.f, 80.f);
    const IRECT prevRect(393.f, 57.f, 393.f + prev.FW(), 57.f + prev.FH());
    const IRECT nextRect(420.f, 57.f, 420.f + next.FW(), 57.f + next.FH());
    // The bar's area is the union of the name field and both buttons; the buttons also get their
    // fixed corner points directly.
    const IRECT area = nameArea.Union(prevRect).Union(nextRect);
    attach(new IBPresetMenuHM(&model, area, nameArea, nameArea, presetStyle, 393, 57, prev, 420, 57, next,
                              kaction_load_preset, kaction_save_preset, kaction_save_default_preset,
                              kaction_scan_user_presets, -1, -1, &model.Presets(), model.DataFolder(), "hws", 18, true,
                              false),
           kTagPresetBar);
    SetLastTooltip(g, "Preset menu");
  }

  // Row 7: the plugin menu.
  {
    // Every field is set explicitly, so the editor does not depend on InfoMenuConfig's defaults.
    InfoMenuConfig config;
    config.changeLogAddress = kChangeLogAddress;
    config.dataFolder = model.DataFolder();
    config.aboutAction = kaction_about_box;
    config.updateCheckAction = kaction_check_update;
    config.tooltipParam = ktoggle_tooltips;
    config.autoUpdateParam = -1;
    config.singleSubmenuParam = -1;
    config.resetSizeAction = -1;
    config.resetScaleAction = kaction_reset_gui_scale;
    config.minScaleAction = kaction_min_gui_scale;
    // The extra parameters and their action base come from the model, so their submenus send
    // actions numbered from the model's base.
    config.extraParams = model.ExtraParamList();
    config.extraParamBase = model.ExtraParamBase();
    attach(new IBInfoMenuHM(&plugin, 200.f, 57.f, g.LoadBitmap("pluginmenu.png", 2), std::move(config)), kTagPluginMenu);
    SetLastTooltip(g, "Plugin info and options");
  }

  attach(new IBUpdateControlHM(632.f, 2.f, g.LoadBitmap("iconupdateavailable.png", 2), kaction_check_update));
  // Read immediately after the attach, so the index is the update icon's.
  editor.mUpdateIconIndex = g.NControls() - 1;

  // Each helper attaches one control and gives it a tooltip, which SetLastTooltip finds as the
  // last control.
  auto selector = [&](int x, int y, int param, const char* bitmap, int frames, const char* tooltip) {
    attach(new IBPopupMenuHM(x, y, param, g.LoadBitmap(bitmap, frames), false, nullptr, false));
    SetLastTooltip(g, tooltip);
  };
  auto onOff = [&](float x, float y, int param, const char* tooltip) {
    attach(new IBSwitchControlHM(x, y, param, g.LoadBitmap("ob_button_small.png", 2), true, false));
    SetLastTooltip(g, tooltip);
  };
  auto valueBox = [&](int x, int y, int param, bool small, double gearing, const char* tooltip) {
    attach(new IBParameterControlHM(x, y, param, g.LoadBitmap(small ? "simple_parameter_small.png" : "simple_parameter.png", 1),
                                    small ? smallBoxStyle : boxStyle, EDirection::Vertical, gearing, false, false));
    SetLastTooltip(g, tooltip);
  };

  selector(462, 55, klisten_mode, "selector_listen.png", 7, "Monitor");

  // Row 10: the four oversampling buttons.
  {
    const char* names[4] = {"ob_button_os1_small.png", "ob_button_os2_small.png", "ob_button_os4_small.png",
                            "ob_button_os8_small.png"};
    // The buttons sit 26 points apart at one height, and the shared control's area is the union of
    // all four rectangles.
    const float xs[4] = {534.f, 560.f, 586.f, 612.f};
    IBitmap bitmaps[4];
    IRECT rects[4];
    for (int i = 0; i < 4; ++i) {
      bitmaps[i] = g.LoadBitmap(names[i], 2);
      rects[i] = IRECT(xs[i], 57.f, xs[i] + bitmaps[i].FW(), 57.f + bitmaps[i].FH());
    }
    const IRECT area = rects[0].Union(rects[1]).Union(rects[2]).Union(rects[3]);
    attach(new IBRadioButtonsControl4(area, kos_mode, rects[0], bitmaps[0], rects[1], bitmaps[1], rects[2], bitmaps[2],
                                      rects[3], bitmaps[3], false));
    SetLastTooltip(g, "OS mode");
  }

  selector(40, 151, kin_cfg, "selector_channel.png", 6, "Channel selector input");
  onOff(95.f, 151.f, kin_enable_filter, "Enable MB-filter input");
  valueBox(129, 152, kMB_HP, true, 16.0, "LowCut MB-filter input (Hz)");
  valueBox(185, 152, kMB_LP, true, 16.0, "HiCut MB-filter input (Hz)");
  selector(240, 151, kMB_SL, "selector_slope.png", 8, "Slope MB-filter input");
  selector(309, 151, ksc_cfg, "selector_det_in.png", 2, "Detector selector");
  selector(376, 151, kdet_cfg, "selector_channel.png", 6, "Channel selector detector");
  onOff(431.f, 151.f, kdet_enable_filter, "Enable filter detector");
  valueBox(465, 152, kDF_HP, true, 16.0, "LowCut filter input (Hz)");
  valueBox(521, 152, kDF_LP, true, 16.0, "HiCut filter input (Hz)");
  selector(576, 151, kDF_SL, "selector_slope.png", 8, "Slope filter detector");
  selector(39, 218, kCL_type, "selector_cl.png", 2, "Comp type");
  selector(114, 218, kLDet_mode, "selector_peaksel.png", 3, "Detection mode");
  valueBox(191, 220, kRMS_window, false, 32.0, "RMS window (ms)");
  valueBox(41, 412, klookahead, false, 64.0, "Look ahead (ms)");
  valueBox(116, 412, kmaxgr, false, 4.0, "MaxGr (dB)");
  selector(39, 266, kGainStage_mode, "selector_gainsel.png", 3, "Gain stage mode");
  valueBox(116, 268, kRatio, false, 16.0, "Ratio 1:x");
  valueBox(191, 268, kKnee_db, false, 4.0, "Knee (dB)");
  valueBox(41, 316, kAttack_ms, false, 32.0, "Attack (ms)");
  valueBox(116, 316, kHold_ms, false, 32.0, "Hold (ms)");
  valueBox(191, 316, kRelease_ms, false, 32.0, "Release (ms)");
  onOff(188.f, 362.f, kAutoRelease, "Auto release");
  valueBox(41, 364, kMakeupgain_db, false, 4.0, "Makeup gain (dB)");
  onOff(151.f, 362.f, kAutoMakeupgain, "Auto makeup gain");
  {
    auto* button = new IBClickButtonControlHM(114.f, 365.f, g.LoadBitmap("ob_button1_small.png", 2),
                                              kaction_set_makeup_gain, true, false);
    // Double clicks count as single clicks, so quick repeated presses each act.
    button->SetMouseDblAsSingleClick(true);
    attach(button, kTagSetMakeupGain);
    SetLastTooltip(g, "Set makeup gain");
  }
  valueBox(191, 412, kdry_wet, false, 4.0, "Dry/Wet (%)");

  // Row 38: the threshold slider; its value shows while the mouse is over it.
  {
    const IBitmap handle = g.LoadBitmap("slider_12-60db_act.png", 1);
    const IBitmap track = g.LoadBitmap("slider_12-60db_base.png", 1);
    attach(new IBSliderControlHM(519.f, 219.f, kThreshold_db, handle, track, sliderStyle, IColor(191, 36, 36, 36), 6,
                                 EDirection::Vertical, 1.0, true, false, 2, false, 1, true, false, true, false));
    SetLastTooltip(g, "Threshold (dB)");
  }

  // Rows 39 to 46: the meters, each under a click area of exactly its frame.
  const IBitmap levelMeter = g.LoadBitmap("led_meter_12-60db.png", 25, true);
  const IBitmap grMeter = g.LoadBitmap("gr_meter_0-60db.png", 21, true);
  // Each meter is attached through the controller, which records its index for the slot. It is
  // then covered by an invisible click control of exactly its frame's rectangle, which sends that
  // meter's reset action.
  auto meter = [&](float x, const IBitmap& bitmap, MeterSlot slot, int action) {
    editor.mMeterControls[slot] = editor.AttachControlIndex(&g, new IBBitmapControlHM(x, 214.f, bitmap), kNoTagHere, "");
    attach(new IVClickControlHiddenHM(IRECT(x, 214.f, x + bitmap.FW(), 214.f + bitmap.FH()), action));
    SetLastTooltip(g, "Click to reset");
  };
  // The input meter at x 433 is the one that KeepOffMeters stops the frames at.
  meter(433.f, levelMeter, kInputMeterSlot, kaction_reset_meters_1);
  meter(471.f, levelMeter, kDetectorMeterSlot, kaction_reset_meters_2);
  meter(549.f, grMeter, kGainMeterSlot, kaction_reset_meters_3);
  meter(588.f, levelMeter, kOutputMeterSlot, kaction_reset_meters_4);

  // Rows 47 to 50: the read-outs; they let clicks through to the meters' reset areas.
  auto readOut = [&](float x, const char* text, MeterSlot slot) {
    auto* c = new IVTextControlHM(IRECT(x, 430.f, x + 22.f, 439.f), text, readOutStyle, kTransparent);
    c->SetIgnoreMouse(true);
    editor.mMeterControls[slot] = editor.AttachControlIndex(&g, c, kNoTagHere, "");
  };
  char zero[24];
  // The gain read-out starts as 0.0, while the level read-outs start at -inf.
  std::snprintf(zero, sizeof zero, "%.1lf", 0.0);
  readOut(445.f, "-inf", kInputReadOutSlot);
  readOut(483.f, "-inf", kDetectorReadOutSlot);
  readOut(561.f, zero, kGainReadOutSlot);
  readOut(600.f, "-inf", kOutputReadOutSlot);

  // Rows 51 to 53: the clip lights, which lie on the meters and let clicks through as well.
  const IBitmap clipLight = g.LoadBitmap("led_small.png", 2);
  auto light = [&](float x, MeterSlot slot) {
    auto* c = new IBBitmapControlHM(x, 223.f, clipLight);
    c->SetIgnoreMouse(true);
    editor.mMeterControls[slot] = editor.AttachControlIndex(&g, c, kNoTagHere, "");
  };
  light(453.f, kInputClipSlot);
  light(491.f, kDetectorClipSlot);
  light(608.f, kOutputClipSlot);

  // Rows 54 to 59: the graphs between the frame under and over each.
  auto frame = [&](float x, float y, const char* bitmap, const char* tooltip) {
    auto* c = new IBitmapControl(x, y, g.LoadBitmap(bitmap, 1));
    attach(c);
    KeepOffMeters(*c);
    if (tooltip) c->SetTooltip(tooltip);
  };
  frame(268.f, 212.f, "scope1_bot.png", nullptr);
  {
    const IBitmap area = g.LoadBitmap("scope1_draw.png", 1);
    // Each graph lies inside its frames: the transfer graph 4 points right of and below them, the
    // response graph 4 right and 9 below, each sized by its drawing-area bitmap.
    auto* scope = new IScope1(IRECT(272.f, 216.f, 272.f + area.FW(), 216.f + area.FH()));
    // The controller keeps the pointer and, through LastControlIndex right after the attach, the
    // control's index.
    editor.mScope1 = scope;
    attach(scope);
    editor.mScope1Index = editor.LastControlIndex();
  }
  frame(268.f, 212.f, "scope1_top.png", "Gain transfer graph and signal heat map");
  frame(268.f, 375.f, "scope2_bot.png", nullptr);
  {
    const IBitmap area = g.LoadBitmap("scope2_draw.png", 1);
    auto* scope = new IScope2(IRECT(272.f, 384.f, 272.f + area.FW(), 384.f + area.FH()));
    // Only the response graph sets its text size, text colour and curve colour; the transfer graph
    // keeps the defaults.
    scope->mTextSize = 11.f;
    scope->mTextColor = kWhite;
    scope->mCurveColor = IColor(191, 223, 223, 223);
    editor.mScope2 = scope;
    attach(scope);
    editor.mScope2Index = editor.LastControlIndex();
  }
  frame(268.f, 375.f, "scope2_top.png", "Impulse response graph");

  // The layout is marked done before RefreshEditor runs.
  editor.mLayoutDone = true;
  editor.RefreshEditor();
}
