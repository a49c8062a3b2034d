#pragma once
// Where the editor places each bitmap (top-left corners in layout points), and the geometry
// that the background, the meters and the slider share so that their marks line up.
#include <string_view>

namespace morvane2::artwork {

struct Placement {
  std::string_view bitmap;
  double x, y;
};

namespace panel {

inline constexpr double kWidth = 664, kHeight = 462;

inline constexpr Placement kResizer{"button_resize.png", 648, 446};
inline constexpr Placement kPrevious{"button_previous.png", 393, 57};
inline constexpr Placement kNext{"button_next.png", 420, 57};
inline constexpr Placement kPluginMenu{"pluginmenu.png", 200, 57};
inline constexpr Placement kUpdate{"iconupdateavailable.png", 632, 2};
inline constexpr Placement kMonitor{"selector_listen.png", 462, 55};
inline constexpr Placement kOs1{"ob_button_os1_small.png", 534, 57};
inline constexpr Placement kOs2{"ob_button_os2_small.png", 560, 57};
inline constexpr Placement kOs4{"ob_button_os4_small.png", 586, 57};
inline constexpr Placement kOs8{"ob_button_os8_small.png", 612, 57};
// The preset name is text drawn by the preset bar into this area.
inline constexpr double kPresetNameL = 230, kPresetNameT = 58, kPresetNameR = 389, kPresetNameB = 80;

// Input filter group.
inline constexpr Placement kInChannel{"selector_channel.png", 40, 151};
inline constexpr Placement kInFilterOn{"ob_button_small.png", 95, 151};
inline constexpr Placement kInLowCut{"simple_parameter_small.png", 129, 152};
inline constexpr Placement kInHighCut{"simple_parameter_small.png", 185, 152};
inline constexpr Placement kInSlope{"selector_slope.png", 240, 151};
// Detector group.
inline constexpr Placement kDetSource{"selector_det_in.png", 309, 151};
inline constexpr Placement kDetChannel{"selector_channel.png", 376, 151};
inline constexpr Placement kDetFilterOn{"ob_button_small.png", 431, 151};
inline constexpr Placement kDetLowCut{"simple_parameter_small.png", 465, 152};
inline constexpr Placement kDetHighCut{"simple_parameter_small.png", 521, 152};
inline constexpr Placement kDetSlope{"selector_slope.png", 576, 151};
// Compressor group.
inline constexpr Placement kCompType{"selector_cl.png", 39, 218};
inline constexpr Placement kDetectionMode{"selector_peaksel.png", 114, 218};
inline constexpr Placement kRmsWindow{"simple_parameter.png", 191, 220};
inline constexpr Placement kGainStage{"selector_gainsel.png", 39, 266};
inline constexpr Placement kRatio{"simple_parameter.png", 116, 268};
inline constexpr Placement kKnee{"simple_parameter.png", 191, 268};
inline constexpr Placement kAttack{"simple_parameter.png", 41, 316};
inline constexpr Placement kHold{"simple_parameter.png", 116, 316};
inline constexpr Placement kRelease{"simple_parameter.png", 191, 316};
inline constexpr Placement kMakeup{"simple_parameter.png", 41, 364};
inline constexpr Placement kSetMakeup{"ob_button1_small.png", 114, 365};
inline constexpr Placement kAutoMakeup{"ob_button_small.png", 151, 362};
inline constexpr Placement kAutoRelease{"ob_button_small.png", 188, 362};
inline constexpr Placement kLookahead{"simple_parameter.png", 41, 412};
inline constexpr Placement kMaxGr{"simple_parameter.png", 116, 412};
inline constexpr Placement kDryWet{"simple_parameter.png", 191, 412};
// Threshold slider, meters and clip lights.
inline constexpr Placement kSliderTrack{"slider_12-60db_base.png", 519, 219};
inline constexpr Placement kSliderHandle{"slider_12-60db_act.png", 519, 219};
inline constexpr Placement kInMeter{"led_meter_12-60db.png", 433, 214};
inline constexpr Placement kDetMeter{"led_meter_12-60db.png", 471, 214};
inline constexpr Placement kGrMeter{"gr_meter_0-60db.png", 549, 214};
inline constexpr Placement kOutMeter{"led_meter_12-60db.png", 588, 214};
inline constexpr Placement kInClip{"led_small.png", 453, 223};
inline constexpr Placement kDetClip{"led_small.png", 491, 223};
inline constexpr Placement kOutClip{"led_small.png", 608, 223};
// Graph frames.
inline constexpr Placement kScope1Under{"scope1_bot.png", 268, 212};
inline constexpr Placement kScope1Over{"scope1_top.png", 268, 212};
inline constexpr Placement kScope2Under{"scope2_bot.png", 268, 375};
inline constexpr Placement kScope2Over{"scope2_top.png", 268, 375};
// The graphs draw into these rectangles (left, top, width, height).
inline constexpr double kScope1X = 272, kScope1Y = 216, kScope1W = 144, kScope1H = 144;
inline constexpr double kScope2X = 272, kScope2Y = 384, kScope2W = 144, kScope2H = 52;

// Every bitmap a control draws, in drawing order (the background first, the resizer last).
inline constexpr Placement kAll[] = {
    {"background.png", 0, 0},
    kPrevious, kNext, kPluginMenu, kUpdate, kMonitor, kOs1, kOs2, kOs4, kOs8,
    kInChannel, kInFilterOn, kInLowCut, kInHighCut, kInSlope,
    kDetSource, kDetChannel, kDetFilterOn, kDetLowCut, kDetHighCut, kDetSlope,
    kCompType, kDetectionMode, kRmsWindow, kLookahead, kMaxGr, kGainStage, kRatio, kKnee,
    kAttack, kHold, kRelease, kAutoRelease, kMakeup, kAutoMakeup, kSetMakeup, kDryWet,
    kSliderTrack, kSliderHandle,
    kInMeter, kDetMeter, kGrMeter, kOutMeter, kInClip, kDetClip, kOutClip,
    kScope1Under, kScope1Over, kScope2Under, kScope2Over,
    kResizer,
};

} // namespace panel

// Inside one meter frame (39 x 234 points): the lamp column, the clip light above it and the
// read-out below it.
namespace meter {
inline constexpr double kColumnX = 20, kColumnW = 13;   // the clip light's left and width
inline constexpr double kColumnTop = 20, kColumnBottom = 212;
inline constexpr double kClipTop = 9, kClipBottom = 17;
inline constexpr double kReadoutLeft = 12, kReadoutRight = 34, kReadoutTop = 216, kReadoutBottom = 225;
// Level meters: 24 lamps of 3 dB from -60 to +12 dB; reduction meter: 20 lamps of 3 dB.
inline constexpr int kLevelLamps = 24, kReductionLamps = 20;
inline constexpr double kLevelTopDb = 12, kLevelBottomDb = -60, kReductionMaxDb = 60;
// Height in the frame of a level (the slider's handle centre uses the same scale).
constexpr double LevelY(double db) {
  return kColumnTop + (kLevelTopDb - db) / (kLevelTopDb - kLevelBottomDb) * (kColumnBottom - kColumnTop);
}
constexpr double ReductionY(double db) {
  return kColumnTop + db / kReductionMaxDb * (kColumnBottom - kColumnTop);
}
} // namespace meter

// The slider: 30 x 222 track, 30 x 30 handle; the handle's centre travels 192 points,
// +12 dB at the top, -60 dB at the bottom.
namespace slider {
inline constexpr double kWidth = 30, kHeight = 222, kHandle = 30;
constexpr double CentreY(double db) {
  return kHandle / 2 + (12.0 - db) / 72.0 * (kHeight - kHandle);
}
} // namespace slider

} // namespace morvane2::artwork
