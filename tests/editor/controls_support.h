#pragma once
// Shared pieces of the editor-control tests: a small plug-in on the platform base with
// parameters shaped like the editor's (ranges, steps, choices) that records every call of its
// parameter-change handler, and the bitmaps the controls use, made on the spot at 2x with
// the frame sizes and counts of the editor's artwork.
#include "graphics/graphics_support.h"

#include "editor/controls.h"
#include "platform/core/iparam.h"

#include <map>
#include <string>
#include <vector>

namespace controls_test {

using namespace iplug::igraphics;

enum {
  kMakeup = 0,    // -24..24 dB, step 0.1
  kOsMode = 1,    // "1x", "2x", "4x", "8x"
  kThreshold = 2, // -60..12 dB, step 0.1
  kMonitor = 3,   // seven choices
  kSwitch = 4,    // off, on
  kSteps = 5,     // 0..10 in whole steps
  kToggle = 6,    // five choices: none and four buttons
  kNumParams = 7
};

// Action indices the controls send (the plug-in's).
enum { kActionCheckUpdate = 34, kActionScaleFromEditor = 42, kActionResetScale = 43, kActionSetMakeup = 45, kActionResetMeter1 = 46 };

class ControlsPlugin : public iplug::IPlugAPIBase {
public:
  struct Change {
    int index;
    iplug::ParamSource source;
    int sampleOffset;
  };

  ControlsPlugin() : iplug::IPlugAPIBase(graphics_test::EditorConfig(kNumParams), iplug::kAPIVST3) {
    GetParam(kMakeup)->InitDouble("MakeUpGain", 0.0, -24.0, 24.0, 0.1, "dB");
    GetParam(kOsMode)->InitEnum("OS Mode", 0, 4);
    const char* os[] = {"1x", "2x", "4x", "8x"};
    for (int i = 0; i < 4; ++i) GetParam(kOsMode)->SetDisplayText(i, os[i]);
    GetParam(kThreshold)->InitDouble("Threshold", 0.0, -60.0, 12.0, 0.1, "dB");
    GetParam(kMonitor)->InitEnum("Monitor", 5, 7);
    const char* monitor[] = {"Main", "Main + MB", "Main + MB + CL", "Det", "Det + Flt", "Out", "Delta"};
    for (int i = 0; i < 7; ++i) GetParam(kMonitor)->SetDisplayText(i, monitor[i]);
    GetParam(kSwitch)->InitEnum("Switch", 0, 2);
    GetParam(kSwitch)->SetDisplayText(0, "off");
    GetParam(kSwitch)->SetDisplayText(1, "on");
    GetParam(kSteps)->InitInt("Steps", 5, 0, 10);
    GetParam(kToggle)->InitEnum("Toggle", 0, 5);
  }

  void OnParamChange(int paramIdx, iplug::ParamSource source, int sampleOffset) override {
    changes.push_back({paramIdx, source, sampleOffset});
  }
  // Actions reach the handler as above; what they bring is kept too.
  void OnEditorAction(int actionIdx, const iplug::EditorActionArgs& args) override {
    actionArgs.push_back(args);
    OnParamChange(actionIdx, iplug::kUI, -1);
  }

  // How many times the index reached the handler.
  int Count(int index) const {
    int n = 0;
    for (const Change& c : changes) n += c.index == index;
    return n;
  }

  std::vector<Change> changes;
  std::vector<iplug::EditorActionArgs> actionArgs;
};

// The editor's bitmaps at 2x: name, frame size in layout points, frames, side by side.
struct BitmapSpec {
  const char* name;
  int fw, fh, n;
  bool horizontal;
};

inline const std::vector<BitmapSpec>& EditorBitmaps() {
  static const std::vector<BitmapSpec> specs = {
      {"button_resize.png", 16, 16, 2, false},       {"iconupdateavailable.png", 12, 24, 2, false},
      {"selector_listen.png", 64, 28, 7, false},     {"ob_button_os1_small.png", 24, 26, 2, false},
      {"ob_button_os2_small.png", 24, 26, 2, false}, {"ob_button_os4_small.png", 24, 26, 2, false},
      {"ob_button_os8_small.png", 24, 26, 2, false}, {"ob_button_small.png", 28, 28, 2, false},
      {"simple_parameter.png", 61, 22, 1, false},    {"ob_button1_small.png", 32, 20, 2, false},
      {"slider_12-60db_base.png", 30, 222, 1, false}, {"slider_12-60db_act.png", 30, 30, 1, false},
      {"led_meter_12-60db.png", 39, 234, 25, true},  {"led_small.png", 13, 8, 2, false},
  };
  return specs;
}

// Puts every editor bitmap into the embedded files, each frame its own colour (made once).
inline void AddEditorBitmaps(graphics_test::Resources& resources) {
  static const std::map<std::string, std::vector<unsigned char>> pngs = [] {
    std::map<std::string, std::vector<unsigned char>> m;
    for (const BitmapSpec& s : EditorBitmaps()) {
      std::vector<uint32_t> colours;
      for (int i = 0; i < s.n; ++i) colours.push_back(0x204060ffu + static_cast<uint32_t>(i) * 0x0a0a0a00u);
      const int w = 2 * s.fw * (s.horizontal ? s.n : 1), h = 2 * s.fh * (s.horizontal ? 1 : s.n);
      m[s.name] = graphics_test::MakeFramesPNG(w, h, colours, s.horizontal);
    }
    return m;
  }();
  for (const auto& [name, png] : pngs) resources.files[name] = png;
}

inline IBitmap Load(IGraphics& g, const char* name) {
  for (const BitmapSpec& s : EditorBitmaps())
    if (std::string(s.name) == name) return g.LoadBitmap(name, s.n, s.horizontal);
  return {};
}

// The editor's text styles.
inline IText ValueBoxStyle() { return IText(13.f, COLOR_WHITE, "Verdana Normal", EAlign::Center, EVAlign::Middle); }
inline IText SliderStyle() { return IText(10.f, COLOR_WHITE, "Verdana Normal", EAlign::Center, EVAlign::Middle); }
inline IText ReadoutStyle() { return IText(10.f, COLOR_WHITE, "Verdana Normal", EAlign::Far, EVAlign::Middle); }

// The editor's threshold slider at (519, 219): hover shows the value, no unit, value text at
// the bottom of the slider over a filled background, entry centred on the handle.
inline IBSliderControlHM* MakeThresholdSlider(IGraphics& g) {
  return new IBSliderControlHM(519.f, 219.f, kThreshold, Load(g, "slider_12-60db_act.png"),
                               Load(g, "slider_12-60db_base.png"), SliderStyle(), IColor(191, 36, 36, 36), 6,
                               EDirection::Vertical, 1.0, true, false, 2, false, 1, true, false, true, false, 0.0, 0.0);
}

} // namespace controls_test
