/*
 * Tests decimal parsing of 32- and 128-bit unsigned values and the 128-bit decimal and hex
 * writers. The parsers accept one optional plus sign followed by ASCII digits, with any number of
 * leading zeros. They return an empty optional for anything outside that grammar and for values
 * past the type's maximum. The writers are checked at fixed edge values, by round trip through the
 * parser, and against slow digit-at-a-time references over powers of ten and two.
 */
#include "integer_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kavor {
namespace {

TEST(ParseU32Decimal, AcceptsDigitsWithOptionalPlusAndLeadingZeros) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // Leading zeros do not count toward overflow. The heavily padded form of 4294967295 is accepted,
  // while 4294967296 and long runs of nines are refused, so the limit is on the value, not on the
  // digit count. A minus sign is refused even when it introduces zero.
  const Case cases[] = {
      {"0", 0u},
      {"7", 7u},
      {"+7", 7u},
      {"0000000000007", 7u},
      {"+0000000000000000000000000000004294967295", 4294967295u},
      {"4294967295", 4294967295u},
      {"200000", 200000u},
      // Refusals: range, signs, empty parts and any stray character.
      {"4294967296", std::nullopt},
      {"42949672950", std::nullopt},
      {"99999999999999999999999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_u32_decimal(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(ParseU128Decimal, CoversTheFullRangeAndNothingMore) {
  const std::string max = "340282366920938463463374607431768211455";
  EXPECT_EQ(parse_u128_decimal(max), U128_MAX);
  EXPECT_EQ(parse_u128_decimal("+000" + max), U128_MAX);
  EXPECT_EQ(parse_u128_decimal("340282366920938463463374607431768211456"), std::nullopt);
  // One past the maximum and max plus five differ from max only in the final digits, so overflow
  // has to be caught on the last digit.
  EXPECT_EQ(parse_u128_decimal("340282366920938463463374607431768211460"), std::nullopt);
  EXPECT_EQ(parse_u128_decimal(max + "0"), std::nullopt);
  // 2^64 exercises the carry into the upper 64 bits.
  EXPECT_EQ(parse_u128_decimal("18446744073709551616"), static_cast<u128>(1) << 64);
  EXPECT_EQ(parse_u128_decimal("0"), static_cast<u128>(0));
  for (const char* bad : {"", "+", "-1", "1.0", "1_000"}) {
    EXPECT_EQ(parse_u128_decimal(bad), std::nullopt) << bad;
  }
}

TEST(U128Text, DecimalAndHexRoundTripAtTheEdges) {
  EXPECT_EQ(u128_to_decimal(0), "0");
  EXPECT_EQ(u128_to_decimal(1700000000000000ULL), "1700000000000000");
  EXPECT_EQ(u128_to_decimal(U128_MAX), "340282366920938463463374607431768211455");
  EXPECT_EQ(u128_to_hex16(0), "0000000000000000");
  // hex16 pads to at least 16 digits but never truncates. 2^64 gives 17 digits and U128_MAX gives
  // 32.
  EXPECT_EQ(u128_to_hex16(1700000000000000ULL), "00060a24181e4000");
  EXPECT_EQ(u128_to_hex16(UINT64_MAX), "ffffffffffffffff");
  EXPECT_EQ(u128_to_hex16(static_cast<u128>(1) << 64), "10000000000000000");
  EXPECT_EQ(u128_to_hex16(U128_MAX), std::string(32, 'f'));
  for (const u128 v : {static_cast<u128>(12345), U128_MAX - 1, static_cast<u128>(1) << 100}) {
    EXPECT_EQ(parse_u128_decimal(u128_to_decimal(v)), v);
  }
  std::string out = "n=";
  append_decimal(out, 42);
  // Appending adds digits with no separator, so 42 and U128_MAX run together in the buffer.
  append_decimal(out, U128_MAX);
  EXPECT_EQ(out, "n=42340282366920938463463374607431768211455");
}

// Digit-at-a-time references, slow but plainly right, for the values where
// the fast conversions change strategy: powers of ten and their neighbours
// (the chunk boundaries and the zeros inside a chunk) and powers of two
// (the 64-bit boundary and every hex digit count).
std::string reference_decimal(u128 value) {
  std::string out;
  // The do-while loop makes zero yield the single digit "0". Each step prepends the lowest digit,
  // so 105 gives 5, then 05, then 105.
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return out;
}

std::string reference_hex16(u128 value) {
  std::string out;
  // Keeps going while value is nonzero or fewer than 16 digits exist, which zero-pads to 16 and
  // lets wider values run longer.
  while (value != 0 || out.size() < 16) {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<int>(value & 0xf)]);
    value >>= 4;
  }
  return out;
}

TEST(U128Text, MatchesDigitByDigitReferenceAtEveryWidth) {
  std::vector<u128> values{0, U128_MAX, U128_MAX - 1};
  u128 power = 1;
  // digits runs from 0 to 38, so power covers 10^0 through 10^38. Each power is joined by its
  // neighbours and by power*7+5, which puts a nonzero digit at the top with zeros in between.
  for (int digits = 0; digits < 39; ++digits, power *= 10) {
    values.insert(values.end(), {power, power - 1, power + 1, power * 7 + 5});
  }
  // Every single-bit value, the all-ones value below it, and the bit with 0x5a set, across all 128
  // shifts.
  for (int shift = 0; shift < 128; ++shift) {
    const u128 bit = static_cast<u128>(1) << shift;
    values.insert(values.end(), {bit, bit - 1, bit | 0x5a});
  }
  for (const u128 v : values) {
    const std::string expected = reference_decimal(v);
    ASSERT_EQ(u128_to_decimal(v), expected);
    // The expected decimal string is the message for the hex check, so a mismatch names the value.
    ASSERT_EQ(u128_to_hex16(v), reference_hex16(v)) << expected;
  }
}

}  // namespace
}  // namespace kavor
