/*
 * Checks format_f64_positional, which must write a double with the shortest digits that read back
 * to it, never in exponent notation, and "null" for NaN and the infinities. append_f64_positional
 * must add the same text after what a string already holds.
 */
#include "double_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kavor {
namespace {

TEST(DoubleText, ShortestDigitsInPositionalNotation) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values get no decimal point, tiny ones get leading zeros after the point, and 1e21 and
  // 1.5e22 are padded with zeros rather than switching to an exponent.
  const Case cases[] = {
      {160.0, "160"},
      {69.0, "69"},
      {0.0, "0"},
      {1.0, "1"},
      {0.08, "0.08"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {1.25e-10, "0.000000000125"},
      {1e21, "1000000000000000000000"},
      {1.5e22, "15000000000000000000000"},
      {123456.789, "123456.789"},
      {8.366600265340756, "8.366600265340756"},
      {0.08366600265340755, "0.08366600265340755"},
      {0.014285714285714264, "0.014285714285714264"},
      {-2.5, "-2.5"},
      {-0.001, "-0.001"},
      {-1e21, "-1000000000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64_positional(c.value), c.text) << c.text;
  }
}

TEST(DoubleText, ExtremesReadBackExactly) {
  // These are the largest value, the smallest normal and smallest subnormal, and two sums and
  // quotients with no short exact decimal.
  for (double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                       std::numeric_limits<double>::denorm_min(), 0.1 + 0.2, 1.0 / 3.0}) {
    const std::string text = format_f64_positional(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    double back = 0;
    // from_chars must use up the whole text and give back the identical double.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc{}) << text;
    EXPECT_EQ(end, text.data() + text.size()) << text;
    EXPECT_EQ(back, value) << text;
  }
  // The shortest digit that reads back as the smallest subnormal is a single 5 at the 324th place
  // after the point, so it follows 323 zeros.
  EXPECT_EQ(format_f64_positional(std::numeric_limits<double>::denorm_min()),
            "0." + std::string(323, '0') + "5");
}

TEST(DoubleText, NonFiniteValuesAreWrittenNull) {
  for (double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(format_f64_positional(value), "null");
  }
}

TEST(DoubleText, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "x=";
  append_f64_positional(out, 0.25);
  // NaN is appended as "null" directly after the previous number, with no separator.
  append_f64_positional(out, std::nan(""));
  EXPECT_EQ(out, "x=0.25null");
}

}  // namespace
}  // namespace kavor
