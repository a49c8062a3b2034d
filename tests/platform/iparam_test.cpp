#include "platform/core/iparam.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using iplug::IParam;

namespace {

struct Number {
  const char* name;
  double min, max, step, def, exponent;
};

void Init(IParam& p, const Number& n) {
  const IParam::ShapePowCurve shape(n.exponent);
  p.InitDouble(n.name, n.def, n.min, n.max, n.step, "", 0, "", n.exponent != 1.0 ? &shape : nullptr);
}

} // namespace

// value = min + n^e (max - min), the power-curve mapping hosts and controls move along.
TEST(IParamShape, PowerCurveMapsNormalisedPositions) {
  struct Case {
    Number param;
    double normalized;
    double expected;
  };
  const Case cases[] = {
      {{"LowCut", 1.0, 22049.0, 1.0, 300.0, 4.0}, 0.5, std::round(1.0 + 0.0625 * 22048.0)},
      {{"Attack", 0.0, 1000.0, 0.001, 10.0, 2.0}, 0.5, 250.0},
      {{"Ratio", 0.1, 50.0, 0.1, 2.0, 2.0}, 0.5, std::round((0.1 + 0.25 * 49.9) / 0.1) * 0.1},
      {{"Threshold", -60.0, 12.0, 0.1, 0.0, 1.0}, 0.5, -24.0},
      {{"Threshold", -60.0, 12.0, 0.1, 0.0, 1.0}, 0.0, -60.0},
      {{"Threshold", -60.0, 12.0, 0.1, 0.0, 1.0}, 1.0, 12.0},
  };
  for (const Case& c : cases) {
    IParam p;
    Init(p, c.param);
    EXPECT_DOUBLE_EQ(p.FromNormalized(c.normalized), c.param.min + std::pow(c.normalized, c.param.exponent) *
                                                                       (c.param.max - c.param.min))
        << c.param.name;
    p.SetNormalized(c.normalized);
    EXPECT_NEAR(p.Value(), c.expected, 1e-9) << c.param.name;
  }
}

TEST(IParamShape, DefaultSitsAtInverseOfCurve) {
  IParam p;
  Init(p, {"LowCut", 1.0, 22049.0, 1.0, 300.0, 4.0});
  EXPECT_NEAR(p.GetDefault(true), std::pow((300.0 - 1.0) / (22049.0 - 1.0), 0.25), 1e-15);
  EXPECT_NEAR(p.FromNormalized(p.GetDefault(true)), 300.0, 1e-9);
}

TEST(IParamSnap, RoundsToStepAndKeepsRangeEndsExact) {
  IParam ratio;
  Init(ratio, {"Ratio", 0.1, 50.0, 0.1, 2.0, 2.0});
  ratio.SetNormalized(1.0);
  EXPECT_EQ(ratio.Value(), 50.0); // exactly: the compressor compares with it
  ratio.Set(49.96);
  EXPECT_EQ(ratio.Value(), 50.0);
  ratio.Set(1e9);
  EXPECT_EQ(ratio.Value(), 50.0);
  ratio.Set(-5.0);
  EXPECT_DOUBLE_EQ(ratio.Value(), 0.1);
  ratio.Set(2.04);
  EXPECT_NEAR(ratio.Value(), 2.0, 1e-12);
  ratio.Set(std::nan(""));
  EXPECT_NEAR(ratio.Value(), 2.0, 1e-12) << "NaN is refused, the value stays";
}

TEST(IParamText, DecimalsFollowTheStep) {
  struct Case {
    double step, value;
    const char* text;
  };
  const Case cases[] = {{1.0, 300.0, "300"}, {0.1, 2.0, "2.0"}, {0.01, 1.0, "1.00"}, {0.001, 10.0, "10.000"}};
  for (const Case& c : cases) {
    IParam p;
    p.InitDouble("x", c.value, 0.0, 1000.0, c.step);
    EXPECT_EQ(p.GetDisplay(), c.text);
  }
}

TEST(IParamText, ChoicesShowAndParseTheirTexts) {
  IParam p;
  p.InitEnum("Comp Type", 1, 2);
  p.SetDisplayText(0, "Classic");
  p.SetDisplayText(1, "Clean");
  EXPECT_EQ(p.GetDisplay(), "Clean");
  EXPECT_TRUE(p.GetStepped());
  double v = -1;
  EXPECT_TRUE(p.StringToValue("Classic", &v));
  EXPECT_EQ(v, 0.0);
  EXPECT_FALSE(p.StringToValue("Dirty", &v));
  p.SetNormalized(0.7);
  EXPECT_EQ(p.Value(), 1.0);
  p.Set(7.0);
  EXPECT_EQ(p.Value(), 1.0);
}

TEST(IParamText, NumbersParseWholeTextOnly) {
  IParam p;
  p.InitDouble("Threshold", 0.0, -60.0, 12.0, 0.1, "dB");
  double v = 0;
  EXPECT_TRUE(p.StringToValue("-12.5", &v));
  EXPECT_DOUBLE_EQ(v, -12.5);
  EXPECT_TRUE(p.StringToValue(" 3 ", &v));
  EXPECT_DOUBLE_EQ(v, 3.0);
  for (const char* bad : {"", "abc", "1.2.3", "12 Hz", "dB", "nan", "inf", "1,5", "1e999"})
    EXPECT_FALSE(p.StringToValue(bad, &v)) << bad;
}

TEST(IParamText, NumbersTakeTheirUnitAndExponents) {
  IParam p;
  p.InitDouble("Attack", 10.0, 0.01, 500.0, 0.01, "ms");
  const struct {
    const char* text;
    double value;
  } cases[] = {{"5 ms", 5.0}, {"5ms", 5.0}, {" 5 MS ", 5.0}, {"1e1", 10.0}, {"2.5e-1 ms", 0.25}, {"+7", 7.0}, {"-3", -3.0}};
  for (const auto& c : cases) {
    double v = 0.0;
    EXPECT_TRUE(p.StringToValue(c.text, &v)) << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
  double v = 0.0;
  for (const char* bad : {"5 s", "5 msec", "ms 5", "5 m s"}) EXPECT_FALSE(p.StringToValue(bad, &v)) << bad;
}

TEST(IParamText, DecimalPointIgnoresTheProcessLocale) {
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) { found = name; break; }
  IParam p;
  p.InitDouble("x", 0.5, 0.0, 1.0, 0.01);
  EXPECT_EQ(p.GetDisplay(), "0.50") << (found ? found : "no locale");
  std::setlocale(LC_NUMERIC, "C");
}

// A stored value is never -0, however it arrives: a time of -0 ms reaches formulas such as
// exp(-1 / t) as an infinity. Typed texts, restored values and tiny negative values that round
// to zero at the step all store +0.
TEST(IParamValue, ZeroIsStoredWithoutItsNegativeSign) {
  const Number attack{"Attack", 0.0, 1000.0, 0.001, 10.0, 2.0};
  const Number threshold{"Threshold", -60.0, 12.0, 0.1, 0.0, 1.0};
  const Number makeUp{"MakeUpGain", -24.0, 24.0, 0.1, 0.0, 1.0};
  struct Case {
    Number param;
    double value;
  };
  const Case cases[] = {
      {attack, -0.0}, {attack, -1e-300}, {attack, -0.0004}, {attack, -5.0},
      {threshold, -0.0}, {threshold, -0.04}, {threshold, -1e-12},
      {makeUp, -0.0}, {makeUp, -0.049},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.param.name) + " " + std::to_string(c.value));
    IParam p;
    Init(p, c.param);
    p.Set(c.value);
    EXPECT_EQ(p.Value(), 0.0);
    EXPECT_FALSE(std::signbit(p.Value()));
    EXPECT_FALSE(std::signbit(p.Constrain(c.value)));
  }
  // Texts as a value prompt or a preset's value hand them over.
  for (const char* text : {"-0", "-0.0", "-0.000", " -0 ", "-0.0001"}) {
    SCOPED_TRACE(text);
    IParam p;
    Init(p, attack);
    double v = 1.0;
    ASSERT_TRUE(p.StringToValue(text, &v));
    p.Set(v);
    EXPECT_FALSE(std::signbit(p.Value()));
  }
}
