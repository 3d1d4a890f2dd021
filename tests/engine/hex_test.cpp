#include "entropy_engine/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace kavor::engine {
namespace {

// Every byte value, checked against the C library's own formatting, and the
// result decoded back; every length up to 40 from every start up to 16, so
// that whole sixteen-byte runs and the bytes after them are both covered.
TEST(HexText, EveryByteValueEncodesAndDecodes) {
  std::array<std::uint8_t, 256> bytes{};
  std::string expected;
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    bytes[b] = static_cast<std::uint8_t>(b);
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
    expected += two;
  }
  const std::string text = to_hex(bytes);
  EXPECT_EQ(text, expected);
  const auto decoded = from_hex(text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()));
  for (std::size_t start = 0; start <= 16; ++start) {
    for (std::size_t length = 0; length <= 40; ++length) {
      EXPECT_EQ(to_hex(std::span(bytes).subspan(start, length)),
                expected.substr(2 * start, 2 * length))
          << start << " " << length;
    }
  }
}

TEST(HexText, AppendKeepsWhatTheStringHeld) {
  const std::array<std::uint8_t, 3> bytes{0x0f, 0xa0, 0x5c};
  std::string text = "id:";
  append_hex(text, bytes);
  EXPECT_EQ(text, "id:0fa05c");
  append_hex(text, {});
  EXPECT_EQ(text, "id:0fa05c");
  append_hex(text, bytes);
  EXPECT_EQ(text, "id:0fa05c0fa05c");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace kavor::engine
