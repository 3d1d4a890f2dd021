/*
 * Checks the float and double text writers against fixed expected strings and by reading the text
 * back with std::from_chars. Two local helpers wrap the appending forms so results compare as
 * whole strings, and the append tests show that each call adds to the end of an existing buffer.
 * Floats have two forms. The canonical form keeps ".0" on integral positional values and writes
 * non-finite values as null. The short form drops that suffix and writes inf and nan. Doubles are
 * expected in positional notation with no exponent, and non-finite doubles as null.
 */
#include "float_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kavor {
namespace {

// The appending forms as whole strings.
std::string format_f64_positional(double value) {
  // Starts empty, so the result holds only what append_f64_positional wrote.
  std::string out;
  append_f64_positional(out, value);
  return out;
}

std::string format_f32_canonical(float value) {
  std::string out;
  append_f32_canonical(out, value);
  return out;
}

// Reinterprets a 32-bit pattern as a float, so cases can name exact values such as denormals and
// the sweep below can walk the bit space.
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(FloatText, CanonicalAndShortForms) {
  struct Case {
    float value;
    const char* canonical;
    const char* shortest;
  };
  // The two forms differ only on integral positional values, which canonical marks with ".0", and
  // on non-finite values. Exponent forms such as 1e+13 get no ".0" in either form.
  const Case cases[] = {
      {0.0f, "0.0", "0"},
      {-0.0f, "-0.0", "-0"},
      {1.0f, "1.0", "1"},
      {30.0f, "30.0", "30"},
      {0.05f, "0.05", "0.05"},
      {0.000123f, "0.000123", "0.000123"},
      {0.6654094f, "0.6654094", "0.6654094"},
      {from_bits(0x3d24a3b0), "0.040195167", "0.040195167"},
      {-1.5f, "-1.5", "-1.5"},
      {256.0f, "256.0", "256"},
      {16777216.0f, "16777216.0", "16777216"},
      // The edges of positional notation: leading digit at 10^-6 and 10^12.
      {0.000001f, "0.000001", "0.000001"},
      {9.999999e-7f, "9.999999e-7", "9.999999e-7"},
      {1e-7f, "1e-7", "1e-7"},
      {5.9604645e-8f, "5.9604645e-8", "5.9604645e-8"},
      {1e12f, "1000000000000.0", "1000000000000"},
      {1.234568e12f, "1234568000000.0", "1234568000000"},
      {1e13f, "1e+13", "1e+13"},
      {1.5e13f, "1.5e+13", "1.5e+13"},
      {FLT_MAX, "3.4028235e+38", "3.4028235e+38"},
      {FLT_MIN, "1.1754944e-38", "1.1754944e-38"},
      // Denormals keep only the digits needed to read back.
      {std::numeric_limits<float>::denorm_min(), "1e-45", "1e-45"},
      {from_bits(0x00000003), "4e-45", "4e-45"},
      {from_bits(0x007fffff), "1.1754942e-38", "1.1754942e-38"},
      {std::numeric_limits<float>::infinity(), "null", "inf"},
      {-std::numeric_limits<float>::infinity(), "null", "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "null", "nan"},
  };
  for (const Case& c : cases) {
    // The failure message names the canonical text, so a failure of the short form still
    // identifies its row.
    EXPECT_EQ(format_f32_canonical(c.value), c.canonical) << c.canonical;
    EXPECT_EQ(format_f32_short(c.value), c.shortest) << c.canonical;
  }
}

TEST(FloatText, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "[";
  append_f32_canonical(out, 0.5f);
  out += ',';
  // The "[" prefix and the comma between calls must survive, and the exponent form is appended the
  // same way as the positional one.
  append_f32_canonical(out, 1e-7f);
  EXPECT_EQ(out, "[0.5,1e-7");
}

// Every written float reads back to the same bits: a sweep over a spread of
// bit patterns across all exponents, both signs and the denormals.
TEST(FloatText, ReadsBackBitForBitAcrossTheRange) {
  // bits is 64-bit so the test against 0xffffffff cannot wrap around. The odd stride of 4099
  // visits about 1.05 million patterns. Non-finite values are skipped because the canonical form
  // writes them as null, which from_chars does not parse.
  for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 4099) {
    const float value = from_bits(static_cast<std::uint32_t>(bits));
    if (!std::isfinite(value)) continue;
    for (const std::string& text : {format_f32_canonical(value), format_f32_short(value)}) {
      float back = 1.0f;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(ec, std::errc{}) << text;
      // The whole text must be consumed, so any trailing character the parser stops at fails the
      // check.
      ASSERT_EQ(end, text.data() + text.size()) << text;
      // Compares bit patterns rather than values, so -0.0 must read back as -0.0 and not as 0.0.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << text;
    }
  }
}

// The report's double form.

TEST(DoubleText, ShortestDigitsInPositionalNotation) {
  struct Case {
    double value;
    const char* text;
  };
  // Large values are spelled out in full and tiny ones get leading zeros, as in 1.25e-10 giving
  // "0.000000000125". The long digit strings are what the shortest-digits form needs for these
  // doubles.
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
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {-0.001, "-0.001"},
      {-1e21, "-1000000000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64_positional(c.value), c.text) << c.text;
  }
}

TEST(DoubleText, ExtremesReadBackExactly) {
  for (double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                       std::numeric_limits<double>::denorm_min(), 0.1 + 0.2, 1.0 / 3.0}) {
    const std::string text = format_f64_positional(value);
    // No exponent letter may appear, even for the double maximum, which runs to more than 300
    // digits when written positionally.
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc{}) << text;
    EXPECT_EQ(end, text.data() + text.size()) << text;
    EXPECT_EQ(back, value) << text;
  }
  // denorm_min is written as 323 zeros after the point followed by a single 5, and the loop above
  // has already shown that this text reads back exactly.
  EXPECT_EQ(format_f64_positional(std::numeric_limits<double>::denorm_min()),
            "0." + std::string(323, '0') + "5");
}

TEST(DoubleText, NonFiniteValuesAreWrittenNull) {
  for (double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    // All three non-finite values give the same null, with no sign even for negative infinity.
    EXPECT_EQ(format_f64_positional(value), "null");
  }
}

TEST(DoubleText, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "x=";
  append_f64_positional(out, 0.25);
  // A NaN appended right after a number adds "null" directly, with no separator.
  append_f64_positional(out, std::nan(""));
  EXPECT_EQ(out, "x=0.25null");
}

}  // namespace
}  // namespace kavor
