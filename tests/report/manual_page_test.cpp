// Both manual pages as groff lays them out for a terminal: no warnings, and
// no exponent drawn as an arrow or a circumflex glyph ("^" is typeset as a
// glyph of its own in some fonts, "\(ua" is an arrow), so every power is
// written in words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::Outcome;
using test_support::run_with_limit;
using test_support::TempDir;

TEST(ManualPages, RenderWithoutWarningsAndWithoutArrowsForPowers) {
  if (::access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "groff is not installed";
  TempDir dir;
  for (const char* page : {"kavor-report.1", "kavor-observe.1"}) {
    SCOPED_TRACE(page);
    const Outcome run = run_with_limit(
        "/usr/bin/groff", {"-man", "-Tutf8", "-ww", std::string(KAVOR_DOCS) + "/" + page},
        dir.path(), 60);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_GT(run.out.size(), 2000u);
    for (const char* glyph : {"\u2191", "\u02c6", "^"}) {
      EXPECT_EQ(run.out.find(glyph), std::string::npos) << glyph;
    }
  }
}

}  // namespace
}  // namespace kavor
