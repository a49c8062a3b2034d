#pragma once
// The panel's palette and type.
#include "resources/artwork/painter.h"

namespace morvane2::artwork::style {

inline constexpr Color kBaseTop = Rgb(0x1d2025), kBaseBottom = Rgb(0x16181c);
inline constexpr Color kHeaderTop = Rgb(0x121417), kHeaderBottom = Rgb(0x181a1f);
inline constexpr Color kPanelTop = Rgb(0x262a31), kPanelBottom = Rgb(0x1f2228);
inline constexpr Color kWell = Rgb(0x101215);
inline constexpr Color kFaceTop = Rgb(0x3a3f47), kFaceBottom = Rgb(0x2c3037);
inline constexpr Color kFaceHoverTop = Rgb(0x4a505a), kFaceHoverBottom = Rgb(0x373c44);
inline constexpr Color kFacePressedTop = Rgb(0x25282e), kFacePressedBottom = Rgb(0x2e3239);

inline constexpr Color kText = Rgb(0xdfe4ea);
inline constexpr Color kCaption = Rgb(0x98a2ad);
inline constexpr Color kUnit = Rgb(0x636c77);
inline constexpr Color kTitle = Rgb(0xc3cbd4);
inline constexpr Color kScale = Rgb(0x7c8692);
inline constexpr Color kAccent = Rgb(0xf2a541);

inline constexpr Color kLampGreen = Rgb(0x43d17c), kLampAmber = Rgb(0xf2be45), kLampRed = Rgb(0xf2524a);
inline constexpr Color kLampReduction = Rgb(0xf0913c);

inline constexpr TextStyle kCaptionText{Font::CondensedMedium, 9.0, kCaption, 0.45};
inline constexpr TextStyle kUnitText{Font::CondensedRegular, 9.0, kUnit, 0.2};
inline constexpr TextStyle kTitleText{Font::Bold, 8.5, kTitle, 1.2};
inline constexpr TextStyle kScaleText{Font::CondensedRegular, 8.5, kScale, 0};
inline constexpr TextStyle kChoiceText{Font::Medium, 10.0, kText, 0};

} // namespace morvane2::artwork::style
