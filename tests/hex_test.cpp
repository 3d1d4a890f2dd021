/*
 * Checks the hex helpers: to_hex must match the C library's lowercase two-digit formatting for all
 * 256 byte values and from_hex must decode that text back, while append_hex extends a string
 * without disturbing its prefix.
 */
#include "entropy_engine/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace kavor::engine {
namespace {

// Every byte value, checked against the C library's own formatting, and the
// result decoded back.
TEST(HexText, EveryByteValueEncodesAndDecodes) {
  std::array<std::uint8_t, 256> bytes{};
  std::string expected;
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    bytes[b] = static_cast<std::uint8_t>(b);
    char two[3];
    // Three chars hold two digits plus the terminating NUL; zero padding makes byte 10 "0a".
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
    expected += two;
  }
  const std::string text = to_hex(bytes);
  EXPECT_EQ(text, expected);
  const auto decoded = from_hex(text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()));
}

TEST(HexText, AppendKeepsWhatTheStringHeld) {
  const std::array<std::uint8_t, 3> bytes{0x0f, 0xa0, 0x5c};
  std::string text = "id:";
  append_hex(text, bytes);
  EXPECT_EQ(text, "id:0fa05c");
  // An empty span appends nothing.
  append_hex(text, {});
  EXPECT_EQ(text, "id:0fa05c");
  append_hex(text, bytes);
  EXPECT_EQ(text, "id:0fa05c0fa05c");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace kavor::engine
