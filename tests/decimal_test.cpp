/*
 * Checks the decimal parsers and the u128 text writers against tables of edge cases. The tables
 * expect parse_u32_decimal and parse_u128_decimal to accept ASCII digits with at most one leading
 * plus sign and any number of leading zeros, and to give std::nullopt for anything else or
 * anything out of range. u128_to_decimal and u128_to_hex16 are checked at zero, at 2^64 and at the
 * top of the range, and decimal text must parse back to the same value.
 */
#include "decimal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kavor {
namespace {

TEST(ParseU32Decimal, AcceptsDigitsWithOptionalPlusAndLeadingZeros) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // Leading zeros do not count against the range: the long "+000…4294967295" parses, while
  // "42949672950" is refused because its value is too large.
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
  // The input is printed in quotes on failure, so empty or space-padded cases can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_u32_decimal(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(ParseU128Decimal, CoversTheFullRangeAndNothingMore) {
  const std::string max = "340282366920938463463374607431768211455";
  EXPECT_EQ(parse_u128_decimal(max), U128_MAX);
  EXPECT_EQ(parse_u128_decimal("+000" + max), U128_MAX);
  // These must be refused, not wrapped: one past the maximum, a value above it with a larger last
  // digit, and the maximum times ten.
  EXPECT_EQ(parse_u128_decimal("340282366920938463463374607431768211456"), std::nullopt);
  EXPECT_EQ(parse_u128_decimal("340282366920938463463374607431768211460"), std::nullopt);
  EXPECT_EQ(parse_u128_decimal(max + "0"), std::nullopt);
  // 2^64 crosses from the low 64-bit half into the high one.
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
  // 1700000000000000 has 13 hex digits, so it is padded with three leading zeros to 16.
  EXPECT_EQ(u128_to_hex16(1700000000000000ULL), "00060a24181e4000");
  EXPECT_EQ(u128_to_hex16(UINT64_MAX), "ffffffffffffffff");
  // Sixteen digits is only a minimum: 2^64 needs 17 and U128_MAX needs 32.
  EXPECT_EQ(u128_to_hex16(static_cast<u128>(1) << 64), "10000000000000000");
  EXPECT_EQ(u128_to_hex16(U128_MAX), std::string(32, 'f'));
  for (const u128 v : {static_cast<u128>(12345), U128_MAX - 1, static_cast<u128>(1) << 100}) {
    EXPECT_EQ(parse_u128_decimal(u128_to_decimal(v)), v);
  }
}

}  // namespace
}  // namespace kavor
