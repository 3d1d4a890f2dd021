/*
 * Tests render_stats_json, which turns a line count and a StatsSummary into one compact JSON
 * object with a fixed key order. One test pins the whole text for a hand-filled summary. The
 * others fill a StatsAccumulator through observe_witnesses, pass it to summarize and check the key
 * order, the fixed values and the values that follow from the line count.
 */
#include "stats_report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stats.hpp"

namespace kavor {
namespace {

// The 64 column moduli, each 70, that every rendered text must end with; written out in full so
// that a change to the tail fails the tests.
constexpr const char* MODULI_64 =
    "[70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,"
    "70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,"
    "70,70,70,70]";

TEST(StatsReport, FullTextOfAFixture) {
  StatsSummary s;
  s.max_position_chi_square = 101.25;
  s.mean_position_chi_square = 68.5;
  s.max_lag1_abs_r = 0.0123;
  s.max_pair_abs_r = 1e-7;
  s.pearson_threshold = 0.08;
  s.extractor_mean_position_match = 0.015625;
  s.extractor_whole_word_hits = 3;
  s.null_match_rate = 0.014285714285714264;
  s.chi_square_expectation = 69;
  s.detection_scale = 0.08366600265340755;
  s.gate_applied = true;
  s.inside_null = false;
  const std::string expected =
      std::string(
          "{\"lines\":10000,\"max_position_chi_square\":101.25,\"mean_position_chi_square\":68.5,"
          "\"position_chi_square_threshold\":160,\"max_lag1_abs_r\":0.0123,"
          "\"max_pair_abs_r\":0.0000001,\"pearson_threshold\":0.08,\"gate_applied\":true,"
          "\"inside_null\":false,\"extractor_whole_word_hits\":3,"
          "\"extractor_mean_position_match\":0.015625,\"null_match_rate\":0.014285714285714264,"
          "\"chi_square_expectation\":69,\"detection_scale\":0.08366600265340755,"
          "\"profile\":\"KAVOR-POISSON-ETP-HORNER-V1\",\"column_moduli\":") +
      MODULI_64 + "}";
  // The line count comes from the argument, not the summary, and the threshold 160 and the profile
  // are not set in s at all; 1e-7 must print as 0.0000001, not in exponent form.
  EXPECT_EQ(render_stats_json(10000, s), expected);
}

TEST(StatsReport, KeyOrderAndValuesOfSummarizedRuns) {
  const std::vector<std::string> keys = {"lines",
                                         "max_position_chi_square",
                                         "mean_position_chi_square",
                                         "position_chi_square_threshold",
                                         "max_lag1_abs_r",
                                         "max_pair_abs_r",
                                         "pearson_threshold",
                                         "gate_applied",
                                         "inside_null",
                                         "extractor_whole_word_hits",
                                         "extractor_mean_position_match",
                                         "null_match_rate",
                                         "chi_square_expectation",
                                         "detection_scale",
                                         "profile",
                                         "column_moduli"};
  std::array<std::uint32_t, COLUMNS> positions{};
  positions.fill(3);
  StatsAccumulator acc(positions);
  // Rendering an accumulator that has seen no lines is expected to work, with zeros and
  // gate_applied false.
  const std::string empty = render_stats_json(acc.lines, summarize(acc));
  std::array<std::uint32_t, COLUMNS> witnesses{};
  witnesses.fill(5);
  observe_witnesses(acc, witnesses);
  const std::string one = render_stats_json(acc.lines, summarize(acc));

  // Checks that hold for both texts whatever was observed.
  for (const std::string& text : {empty, one}) {
    // No space anywhere, so the output is compact rather than pretty-printed.
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(std::string(MODULI_64) + "}")) << text;
    EXPECT_NE(text.find(",\"null_match_rate\":0.014285714285714264,"), std::string::npos);
    EXPECT_NE(text.find(",\"position_chi_square_threshold\":160,"), std::string::npos);
    EXPECT_NE(text.find(",\"chi_square_expectation\":69,"), std::string::npos);
    EXPECT_NE(text.find(",\"profile\":\"KAVOR-POISSON-ETP-HORNER-V1\","), std::string::npos);
    // ordered_json keeps keys in document order, so seen is the order render_stats_json wrote, not
    // sorted order.
    const auto parsed = nlohmann::ordered_json::parse(text);
    std::vector<std::string> seen;
    for (const auto& item : parsed.items()) seen.push_back(item.key());
    EXPECT_EQ(seen, keys);
  }
  // With zero lines, pearson_threshold is 0, but detection_scale has the same value as with one
  // line.
  EXPECT_TRUE(empty.starts_with("{\"lines\":0,\"max_position_chi_square\":0,"));
  EXPECT_NE(empty.find(",\"pearson_threshold\":0,\"gate_applied\":false,\"inside_null\":false,"),
            std::string::npos);
  EXPECT_NE(empty.find(",\"detection_scale\":8.366600265340756,"), std::string::npos);
  EXPECT_TRUE(one.starts_with("{\"lines\":1,"));
  // Both values shrink with the square root of the line count: 8 at one line and 0.08 at 10000
  // lines; detection_scale goes from 8.366600265340756 to 0.08366600265340755, a factor of 100.
  EXPECT_NE(one.find(",\"pearson_threshold\":8,"), std::string::npos);
  EXPECT_NE(one.find(",\"detection_scale\":8.366600265340756,"), std::string::npos);
}

TEST(StatsReport, TenThousandLines) {
  std::array<std::uint32_t, COLUMNS> positions{};
  StatsAccumulator acc(positions);
  std::array<std::uint32_t, COLUMNS> witnesses{};
  for (std::uint32_t i = 0; i < 10000; ++i) {
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      // Witnesses depend on both line and column, and the (i / 70) * 3 term shifts the pattern
      // every 70 lines, so the residues are not a plain repeating cycle.
      witnesses[j] = (i * 31 + static_cast<std::uint32_t>(j) * 17 + (i / 70) * 3) % 70;
    }
    observe_witnesses(acc, witnesses);
  }
  const std::string text = render_stats_json(acc.lines, summarize(acc));
  EXPECT_TRUE(text.starts_with("{\"lines\":10000,")) << text;
  EXPECT_NE(text.find(",\"pearson_threshold\":0.08,\"gate_applied\":true,"), std::string::npos)
      << text;
  EXPECT_NE(text.find(",\"detection_scale\":0.08366600265340755,"), std::string::npos) << text;
}

}  // namespace
}  // namespace kavor
