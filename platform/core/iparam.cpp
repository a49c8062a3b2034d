/*
 * Stores one host parameter: its range, step, power-curve shape, texts and an atomic plain value
 * that may be read from any thread. Each Init routine sets the type-specific fields, then
 * InitCommon orders the bounds, picks the display precision and constrains the default. Set runs
 * every value through Constrain, and the normalised mappings apply the shape in both directions.
 * GetDisplay and StringToValue convert values to and from text, trying the display texts before
 * numbers.
 */
#include "platform/core/iparam.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace iplug {

namespace {

// Number of decimals a step needs: 1.0 -> 0, 0.1 -> 1, 0.01 -> 2, 0.001 -> 3.
int DecimalsOfStep(double step) {
  int decimals = 0;
  double s = std::fabs(step);
  // Scales by ten until the value is whole within a relative tolerance, stopping at 8 decimals;
  // 0.25 becomes 2.5, then 25, giving 2, and a step of 0 gives 0 at once.
  while (decimals < 8 && s > 0.0 && std::fabs(s - std::round(s)) > 1e-9 * std::max(1.0, s)) {
    s *= 10.0;
    ++decimals;
  }
  return decimals;
}

} // namespace

void IParam::InitCommon(const char* name, EParamType type, double defaultVal, double minVal,
                        double maxVal, double step, const char* label, int flags, const char* group) {
  mType = type;
  mName = name ? name : "";
  mLabel = label ? label : "";
  mGroup = group ? group : "";
  // Swapped bounds are reordered rather than refused.
  mMin = std::min(minVal, maxVal);
  mMax = std::max(minVal, maxVal);
  // A zero or negative step turns snapping off in Constrain.
  mStep = step > 0.0 ? step : 0.0;
  mFlags = flags;
  mDisplayPrecision = mType == kTypeDouble ? DecimalsOfStep(mStep) : 0;
  mDisplayTexts.clear();
  // Must come after min, max and step are stored, because Constrain reads them.
  mDefault = Constrain(defaultVal);
  mValue.store(mDefault, std::memory_order_relaxed);
}

void IParam::InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                        const char* label, int flags, const char* group, const ShapePowCurve* shape,
                        EParamUnit unit) {
  // A missing, non-positive or non-finite exponent falls back to linear (1.0).
  mShapeExponent = (shape && shape->mShape > 0.0 && std::isfinite(shape->mShape)) ? shape->mShape : 1.0;
  mUnit = unit;
  InitCommon(name, kTypeDouble, defaultVal, minVal, maxVal, step, label, flags, group);
}

void IParam::InitEnum(const char* name, int defaultVal, int nEnums, const char* label, int flags,
                      const char* group) {
  mShapeExponent = 1.0;
  mUnit = kUnitCustom;
  // With 0 or 1 choices the range is 0..0, so ToNormalized gives 0 for every value.
  InitCommon(name, kTypeEnum, defaultVal, 0.0, std::max(0, nEnums - 1), 1.0, label, flags, group);
}

void IParam::InitBool(const char* name, bool defaultVal, const char* label, int flags, const char* group,
                      const char* offText, const char* onText) {
  mShapeExponent = 1.0;
  mUnit = kUnitCustom;
  InitCommon(name, kTypeBool, defaultVal ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, flags, group);
  // A null text is stored as an empty string at values 0 and 1.
  SetDisplayText(0.0, offText);
  SetDisplayText(1.0, onText);
}

void IParam::InitInt(const char* name, int defaultVal, int minVal, int maxVal, const char* label, int flags,
                     const char* group) {
  mShapeExponent = 1.0;
  mUnit = kUnitCustom;
  InitCommon(name, kTypeInt, defaultVal, minVal, maxVal, 1.0, label, flags, group);
}

void IParam::SetDisplayText(double value, const char* text) {
  const std::string t = text ? text : "";
  // Matches the value exactly; an existing entry has its text replaced, so the values stay unique.
  for (auto& d : mDisplayTexts) {
    if (d.value == value) {
      d.text = t;
      return;
    }
  }
  mDisplayTexts.push_back({value, t});
}

double IParam::Constrain(double value) const {
  // Snaps before clamping: with step 0.5 and range 0..10, 0.3 gives round(0.6) * 0.5 = 0.5.
  if (mStep > 0.0) value = std::round(value / mStep) * mStep;
  value = std::clamp(value, mMin, mMax);
  // -0 (typed, stored, or a tiny negative value rounded to the step) is stored as +0: a
  // formula that divides by a time of zero must never see the negative sign.
  return value == 0.0 ? 0.0 : value;
}

void IParam::Set(double value) {
  // A NaN leaves the stored value unchanged.
  if (std::isnan(value)) return;
  mValue.store(Constrain(value), std::memory_order_relaxed);
}

double IParam::ToNormalized(double value) const {
  const double range = mMax - mMin;
  // A zero range, or a NaN bound, maps to 0 instead of dividing by zero.
  if (!(range > 0.0)) return 0.0;
  const double x = std::clamp((value - mMin) / range, 0.0, 1.0);
  // Inverse of FromNormalized: with exponent 2 and range 0..100, the value 25 gives x = 0.25 and a
  // normalised value of 0.5.
  return mShapeExponent == 1.0 ? x : std::pow(x, 1.0 / mShapeExponent);
}

double IParam::FromNormalized(double normalized) const {
  // Returns the unconstrained plain value; SetNormalized passes it through Set, which snaps and
  // clamps it.
  if (std::isnan(normalized)) return Value();
  const double n = std::clamp(normalized, 0.0, 1.0);
  const double x = mShapeExponent == 1.0 ? n : std::pow(n, mShapeExponent);
  return mMin + x * (mMax - mMin);
}

const char* IParam::GetDisplayText(double value) const {
  for (const auto& d : mDisplayTexts)
    if (d.value == value) return d.text.c_str();
  return nullptr;
}

const char* IParam::GetDisplayTextAtIdx(int idx, double* value) const {
  if (idx < 0 || idx >= NDisplayTexts()) return nullptr;
  if (value) *value = mDisplayTexts[static_cast<size_t>(idx)].value;
  return mDisplayTexts[static_cast<size_t>(idx)].text.c_str();
}

bool IParam::MapDisplayText(const char* str, double* value) const {
  if (!str) return false;
  for (const auto& d : mDisplayTexts) {
    if (d.text == str) {
      if (value) *value = d.value;
      return true;
    }
  }
  return false;
}

std::string IParam::GetDisplay(double value) const {
  // Stepped types look up the truncated value, so 2.7 finds the text of choice 2.
  if (const char* t = GetDisplayText(mType == kTypeDouble ? value : std::trunc(value))) return t;
  if (mType != kTypeDouble) return std::to_string(static_cast<long long>(std::trunc(value)));
  // to_chars ignores the process locale: always a decimal point, whatever the host's locale.
  char buf[400];
  // Uses fixed notation with the step's decimals, so step 0.01 shows 3.14159 as "3.14"; a
  // conversion error yields an empty string.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, mDisplayPrecision);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

bool ParseNumberWithUnit(std::string_view text, std::string_view unit, double* value) {
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto trim = [&](std::string_view t) {
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
    return t;
  };
  text = trim(text);
  // Strips one '+', which from_chars does not accept; a '-' and an exponent it reads itself.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // "inf" and "nan" parse but are refused here as not finite.
  if (ec != std::errc() || !std::isfinite(v)) return false;
  const std::string_view rest = trim(text.substr(static_cast<size_t>(ptr - text.data())));
  // Any text after the number must equal the trimmed unit, ignoring case; with an empty unit,
  // trailing text fails.
  if (!rest.empty()) {
    unit = trim(unit);
    const bool same = rest.size() == unit.size() &&
                      std::equal(rest.begin(), rest.end(), unit.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                      });
    if (!same) return false;
  }
  if (value) *value = v;
  return true;
}

bool IParam::StringToValue(const char* str, double* value) const {
  if (!str) return false;
  // Display texts win over numeric parsing, so a choice whose text looks like a number maps to its
  // own value.
  if (MapDisplayText(str, value)) return true;
  return ParseNumberWithUnit(str, GetLabel(), value);
}

} // namespace iplug
