#include "shown_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kavor {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  for (const char* good : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e",
                           "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  for (const char* bad : {"\x80",              // continuation byte without a lead
                          "\xc3",              // truncated
                          "\xe2\x82",          // truncated
                          "\xc3\x28",          // lead followed by a non-continuation
                          "\xc0\xaf",          // overlong "/"
                          "\xc1\xbf",          // overlong
                          "\xe0\x80\xaf",      // overlong
                          "\xf0\x80\x80\xaf",  // overlong
                          "\xed\xa0\x80",      // surrogate U+D800
                          "\xed\xbf\xbf",      // surrogate U+DFFF
                          "\xf4\x90\x80\x80",  // above U+10FFFF
                          "\xf8\x88\x80\x80\x80", "\xff", "ok\xfe"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(std::string(bad));
  }
}

// Echoed text stays one line, cannot steer a terminal, and is valid UTF-8.
TEST(ShownText, EscapesControlsAndBrokenCharactersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"--count", "--count"},
      {"caf\xc3\xa9 \xe2\x86\x92 \\ \"'", "caf\xc3\xa9 \xe2\x86\x92 \\ \"'"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("\0\x01\x1b[2J\x1f\x7f", 8), "\\x00\\x01\\x1b[2J\\x1f\\x7f"},
      {"\xc2\x80\xc2\x9f\xc2\xa0\xc3\x80", "\\xc2\\x80\\xc2\\x9f\xc2\xa0\xc3\x80"},
      // A character cut short, a stray continuation byte, an overlong form.
      {"ab\xe2\x86", "ab\\xe2\\x86"},
      {"\x80x\xff", "\\x80x\\xff"},
      {"\xc0\xaf\xc3\xa9", "\\xc0\\xaf\xc3\xa9"},
  };
  for (const auto& [arg, shown] : cases) {
    EXPECT_EQ(shown_text(arg), shown) << arg;
    EXPECT_TRUE(is_valid_utf8(shown_text(arg))) << arg;
  }
}

}  // namespace
}  // namespace kavor
