// The statistics file as the report program recomputes and compares it.
#include "stats_comparison.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stats.hpp"
#include "stats_report.hpp"

namespace kavor::report {
namespace {

// Feeds the same 500 witness rows to ObserverStatistics and, through observe_witnesses, to a
// StatsAccumulator, both built from an all-3 credential. The observer's file must then equal the
// rendered summary plus a newline, byte for byte.
TEST(ReportStats, RecomputesTheObserveToolsFile) {
  Witnesses credential{};
  credential.fill(3);
  ObserverStatistics statistics(credential);
  StatsAccumulator reference(credential);
  Witnesses w{};
  for (std::uint32_t i = 0; i < 500; ++i) {
    // Entries are (7i + j²) mod 70, so every entry lies within 0..69 and varies with both the line
    // and the column.
    for (std::size_t j = 0; j < COLUMNS; ++j) w[j] = (i * 7 + j * j) % 70;
    statistics.observe(w);
    observe_witnesses(reference, w);
  }
  EXPECT_EQ(statistics.file_text(), render_stats_json(summarize(reference)) + "\n");
  const std::optional<KeyValues> members = split_object_members(statistics.file_text());
  ASSERT_TRUE(members.has_value());
  // The file splits into 16 top-level members in a fixed order: lines first, the profile string at
  // index 14, column_moduli last.
  ASSERT_EQ(members->size(), 16u);
  EXPECT_EQ((*members)[0], (std::pair<std::string, std::string>{"lines", "500"}));
  EXPECT_EQ((*members)[14].second, "\"KAVOR-POISSON-ETP-HORNER-V1\"");
  EXPECT_EQ((*members)[15].first, "column_moduli");
}

TEST(ReportStats, SplitsOneLevelObjectsOnly) {
  const std::optional<KeyValues> members =
      split_object_members("{\"a\":1,\"b\":\"x,}\\\"y\",\"c\":[1,[2],{\"d\":3}],\"e\":true}\n");
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(
      *members,
      (KeyValues{{"a", "1"}, {"b", "\"x,}\\\"y\""}, {"c", "[1,[2],{\"d\":3}]"}, {"e", "true"}}));
  EXPECT_EQ(split_object_members("{}"), KeyValues{});
  // The refusals include a trailing comma, an unclosed bracket, an unquoted key, a second closing
  // brace and a second newline.
  for (const char* bad : {"", "{", "[1]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\":[1}",
                          "{\"a\":1}}", "{a:1}", "{\"a\":1}\n\n"}) {
    EXPECT_EQ(split_object_members(bad), std::nullopt) << bad;
  }
}

TEST(ReportStats, NamesTheFirstDifference) {
  const std::string ours = "{\"lines\":5,\"max\":1.5,\"profile\":\"P\"}\n";
  struct Case {
    std::string theirs;
    std::optional<std::string> difference;
  };
  // Values are compared as text, so 1.50 differs from 1.5, and a space after the colon shows as a
  // doubled space in the message. Keys are numbered from 1. Bytes are also counted from 1: the
  // object here is 35 bytes, so with \r\n the first differing byte is the 36th, where ours has its
  // newline.
  const std::vector<Case> cases = {
      {ours, std::nullopt},
      {"{\"lines\":5,\"max\":1.50,\"profile\":\"P\"}\n",
       "\"max\": 1.50 in the statistics file, 1.5 recomputed"},
      {"{\"lines\":6,\"max\":2,\"profile\":\"P\"}\n",
       "\"lines\": 6 in the statistics file, 5 recomputed"},
      {"{\"lines\":5,\"maximum\":1.5,\"profile\":\"P\"}\n",
       "key 2 is \"maximum\" in the statistics file, \"max\" recomputed"},
      {"{\"lines\":5,\"max\":1.5}\n", "key \"profile\" is missing from the statistics file"},
      {"{\"lines\":5,\"max\":1.5,\"profile\":\"P\",\"x\":1}\n",
       "the statistics file has an extra key \"x\""},
      {"{\"lines\":5,\"max\":1.5,\"profile\":\"P\"}",
       "the statistics file lacks the final newline"},
      {"{\"lines\": 5,\"max\":1.5,\"profile\":\"P\"}\n",
       "\"lines\":  5 in the statistics file, 5 recomputed"},
      {"{\"lines\":5,\"max\":1.5,\"profile\":\"P\"}\r\n",
       "the statistics file is not a one-level JSON object; first difference at byte 36"},
      {"", "the statistics file is not a one-level JSON object; first difference at byte 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_statistics(ours, c.theirs), c.difference) << c.theirs;
  }
}

}  // namespace
}  // namespace kavor::report
