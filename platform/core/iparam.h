#pragma once
// A host parameter: a number or a choice, with a shape that maps the host's normalised
// position (0..1) to the plain value and back, a step to which values snap, and texts.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace iplug {

// Reads a number as a person writes it, whatever the process locale: spaces around it, an
// optional sign, decimals or an exponent ("5", "-2.5", "1e1"), then optionally the unit in
// any case, with or without a space ("5 ms", "5ms"). False for anything else, and for a
// number that is not finite.
bool ParseNumberWithUnit(std::string_view text, std::string_view unit, double* value);

class IParam {
public:
  enum EParamType { kTypeNone, kTypeBool, kTypeInt, kTypeEnum, kTypeDouble };

  enum EFlags {
    kFlagsNone = 0,
    kFlagCannotAutomate = 1 << 0, // declared to hosts as not automatable
  };

  enum EParamUnit { kUnitCustom = 0 };

  // Linear mapping between normalised position and value.
  struct ShapeLinear {};

  // value = min + n^e (max - min); n = ((value - min) / (max - min))^(1/e).
  struct ShapePowCurve {
    explicit ShapePowCurve(double shape) : mShape(shape) {}
    double mShape;
  };

  IParam() = default;
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;

  void InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                  const char* label = "", int flags = kFlagsNone, const char* group = "",
                  const ShapePowCurve* shape = nullptr, EParamUnit unit = kUnitCustom);
  void InitEnum(const char* name, int defaultVal, int nEnums, const char* label = "",
                int flags = kFlagsNone, const char* group = "");
  void InitBool(const char* name, bool defaultVal, const char* label = "", int flags = kFlagsNone,
                const char* group = "", const char* offText = "off", const char* onText = "on");
  void InitInt(const char* name, int defaultVal, int minVal, int maxVal, const char* label = "",
               int flags = kFlagsNone, const char* group = "");

  // Display text of a choice value (value is the choice index as a double).
  void SetDisplayText(double value, const char* text);

  // Plain value. Set snaps to the step and clamps to the range; NaN is refused.
  double Value() const { return mValue.load(std::memory_order_relaxed); }
  int Int() const { return static_cast<int>(Value()); }
  bool Bool() const { return Value() >= 0.5; }
  void Set(double value);
  void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
  void SetToDefault() { Set(mDefault); }
  double GetNormalized() const { return ToNormalized(Value()); }

  double ToNormalized(double value) const;
  double FromNormalized(double normalized) const;
  // round(v / step) * step, then clamped to the range; zero is always +0.
  double Constrain(double value) const;

  double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(mDefault) : mDefault; }
  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetRange() const { return mMax - mMin; }
  double GetStep() const { return mStep; }
  double GetShapeExponent() const { return mShapeExponent; }
  int GetFlags() const { return mFlags; }
  bool GetCanAutomate() const { return (mFlags & kFlagCannotAutomate) == 0; }
  bool GetStepped() const { return mType != kTypeDouble; }
  EParamType Type() const { return mType; }
  EParamUnit Unit() const { return mUnit; }
  const char* GetName() const { return mName.c_str(); }
  const char* GetLabel() const { return mLabel.c_str(); }
  const char* GetGroup() const { return mGroup.c_str(); }
  int GetDisplayPrecision() const { return mDisplayPrecision; }

  int NDisplayTexts() const { return static_cast<int>(mDisplayTexts.size()); }
  // The text set for this exact value, or null.
  const char* GetDisplayText(double value) const;
  const char* GetDisplayTextAtIdx(int idx, double* value = nullptr) const;
  // The value whose display text is str; false when none matches.
  bool MapDisplayText(const char* str, double* value) const;

  // Value text: a choice shows its display text; a number has as many decimals as its step.
  std::string GetDisplay(double value) const;
  std::string GetDisplay() const { return GetDisplay(Value()); }
  // Parses a value text (a display text, or a number as ParseNumberWithUnit reads it with
  // this parameter's unit); false when it is neither.
  bool StringToValue(const char* str, double* value) const;

private:
  void InitCommon(const char* name, EParamType type, double defaultVal, double minVal, double maxVal,
                  double step, const char* label, int flags, const char* group);

  struct DisplayText {
    double value;
    std::string text;
  };

  EParamType mType = kTypeNone;
  EParamUnit mUnit = kUnitCustom;
  std::string mName, mLabel, mGroup;
  double mMin = 0.0, mMax = 1.0, mStep = 1.0, mDefault = 0.0;
  double mShapeExponent = 1.0;
  int mFlags = kFlagsNone;
  int mDisplayPrecision = 0;
  std::atomic<double> mValue{0.0};
  std::vector<DisplayText> mDisplayTexts;
};

} // namespace iplug
