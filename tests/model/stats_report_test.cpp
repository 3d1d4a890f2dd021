/*
 * Checks render_stats_json, which turns a StatsSummary into one compact JSON object with sixteen
 * keys in a fixed order. The fixture test shows that each value is copied verbatim from the
 * summary. The other tests run summarize on accumulators of 0, 1, 10000 and 7000 lines and check
 * the rendered text against the figures those runs give. The last test ties the position
 * chi-square bound used for inside_null to the threshold the report prints.
 */
#include "stats_report.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stats.hpp"

namespace kavor {
namespace {

// The rendered column_moduli array when all 64 entries are 70, which summarize gives in every run
// here; tests compare its tail against the report's tail.
constexpr const char* MODULI_64 =
    "[70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,"
    "70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,"
    "70,70,70,70]";

// The report writes what the summary holds and nothing of its own: every
// value here, the threshold, profile and moduli included, differs from what
// summarize would give.
TEST(StatsReport, FullTextOfAFixture) {
  StatsSummary s;
  s.lines = 10000;
  s.max_position_chi_square = 101.25;
  s.mean_position_chi_square = 68.5;
  s.position_chi_square_threshold = 150.5;
  s.max_lag1_abs_r = 0.0123;
  s.max_pair_abs_r = 1e-7;
  s.pearson_threshold = 0.08;
  s.extractor_mean_position_match = 0.015625;
  s.extractor_whole_word_hits = 3;
  s.null_match_rate = 0.014285714285714264;
  s.chi_square_expectation = 68;
  s.detection_scale = 0.08366600265340755;
  s.gate_applied = true;
  s.inside_null = false;
  s.profile = "TEST-PROFILE";
  // Only columns 0 and 1 differ from 70, so the expected text can reuse MODULI_64 after its first
  // two entries.
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    s.column_moduli[j] = j < 2 ? 7 + static_cast<std::uint32_t>(j) : 70;
  }
  // Keys come out in the report's own order, not the order the fields are set above: gate_applied
  // and inside_null follow pearson_threshold. Numbers take their shortest form, so 1e-7 prints as
  // 0.0000001 and 68 has no decimal point; substr(7) drops "[70,70," and leaves "70,...]" to
  // follow "[7,8,".
  const std::string expected =
      "{\"lines\":10000,\"max_position_chi_square\":101.25,\"mean_position_chi_square\":68.5,"
      "\"position_chi_square_threshold\":150.5,\"max_lag1_abs_r\":0.0123,"
      "\"max_pair_abs_r\":0.0000001,\"pearson_threshold\":0.08,\"gate_applied\":true,"
      "\"inside_null\":false,\"extractor_whole_word_hits\":3,"
      "\"extractor_mean_position_match\":0.015625,\"null_match_rate\":0.014285714285714264,"
      "\"chi_square_expectation\":68,\"detection_scale\":0.08366600265340755,"
      "\"profile\":\"TEST-PROFILE\",\"column_moduli\":[7,8," +
      std::string(MODULI_64).substr(7);
  // The expected text stops at the array's "]", so the object's closing brace is appended here.
  EXPECT_EQ(render_stats_json(s), expected + "}");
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
  // Every credential position is 3; the first summary is taken before any line is observed.
  std::array<std::uint32_t, COLUMNS> positions{};
  positions.fill(3);
  StatsAccumulator acc(positions);
  const std::string empty = render_stats_json(summarize(acc));
  std::array<std::uint32_t, COLUMNS> witnesses{};
  witnesses.fill(5);
  observe_witnesses(acc, witnesses);
  const std::string one = render_stats_json(summarize(acc));

  // These checks hold for both the empty and the one-line report: they do not depend on the line
  // count.
  for (const std::string& text : {empty, one}) {
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(std::string(MODULI_64) + "}")) << text;
    EXPECT_NE(text.find(",\"null_match_rate\":0.014285714285714264,"), std::string::npos);
    // The threshold prints as 160 even with zero lines, while chi_square_expectation reads 69
    // rather than the fixture's 68.
    EXPECT_NE(text.find(",\"position_chi_square_threshold\":160,"), std::string::npos);
    EXPECT_NE(text.find(",\"chi_square_expectation\":69,"), std::string::npos);
    EXPECT_NE(text.find(",\"profile\":\"KAVOR-POISSON-ETP-HORNER-V1\","), std::string::npos);
    // ordered_json keeps keys in the order they were parsed, so the key list also checks their
    // order.
    const auto parsed = nlohmann::ordered_json::parse(text);
    std::vector<std::string> seen;
    for (const auto& item : parsed.items()) seen.push_back(item.key());
    EXPECT_EQ(seen, keys);
  }
  EXPECT_TRUE(empty.starts_with("{\"lines\":0,\"max_position_chi_square\":0,"));
  // With no lines the Pearson threshold is 0 and no gate is applied.
  EXPECT_NE(empty.find(",\"pearson_threshold\":0,\"gate_applied\":false,\"inside_null\":false,"),
            std::string::npos);
  EXPECT_NE(empty.find(",\"detection_scale\":8.366600265340756,"), std::string::npos);
  EXPECT_TRUE(one.starts_with("{\"lines\":1,"));
  // One line gives a Pearson threshold of 8, and detection_scale keeps the value it had with no
  // lines.
  EXPECT_NE(one.find(",\"pearson_threshold\":8,"), std::string::npos);
  EXPECT_NE(one.find(",\"detection_scale\":8.366600265340756,"), std::string::npos);
}

TEST(StatsReport, TenThousandLines) {
  std::array<std::uint32_t, COLUMNS> positions{};
  StatsAccumulator acc(positions);
  std::array<std::uint32_t, COLUMNS> witnesses{};
  // Each witness stays in 0..69, and the (i / 70) * 3 term shifts each block of 70 lines so
  // columns do not repeat in lockstep.
  for (std::uint32_t i = 0; i < 10000; ++i) {
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      witnesses[j] = (i * 31 + static_cast<std::uint32_t>(j) * 17 + (i / 70) * 3) % 70;
    }
    observe_witnesses(acc, witnesses);
  }
  const std::string text = render_stats_json(summarize(acc));
  EXPECT_TRUE(text.starts_with("{\"lines\":10000,")) << text;
  // At 10000 lines the gate applies, and both scaled figures are the one-line values divided by
  // 100, the square root of 10000: 8 becomes 0.08 and 8.3666... becomes 0.08366....
  EXPECT_NE(text.find(",\"pearson_threshold\":0.08,\"gate_applied\":true,"), std::string::npos)
      << text;
  EXPECT_NE(text.find(",\"detection_scale\":0.08366600265340755,"), std::string::npos) << text;
}

// One bound decides inside_null and is the threshold the report prints. The
// rows' chi-squares fall on either side of 160 and within 10 of it, so a
// bound moved to 150 or to 170 in either place, or the two places drifting
// apart, turns one of them wrong. Each column holds every position exactly
// 100 times in shuffled order (a chi-square of 0 and no correlation to speak
// of), except that column 20 moves `moved` counts from position 3 to
// position 4: a chi-square of 2 * moved^2 / 100.
TEST(StatsReport, PositionChiSquareBoundDecidesAndIsPrinted) {
  struct Case {
    std::uint32_t moved;
    double chi_square;
    bool inside_null;
  };
  // With m counts moved, column 20 holds 100 - m and 100 + m at positions 3 and 4, so the
  // chi-square is 2 * m^2 / 100: 88 gives 154.88 and 90 gives 162.
  for (const Case& c : {Case{88, 154.88, true}, Case{90, 162.0, false}}) {
    SCOPED_TRACE(c.chi_square);
    // 7000 lines give each of the 70 positions exactly 100 counts per column.
    constexpr std::uint32_t LINES = 7000;
    std::array<std::vector<std::uint32_t>, COLUMNS> columns;
    std::uint64_t state = 5;
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      std::vector<std::uint32_t>& column = columns[j];
      for (std::uint32_t i = 0; i < LINES; ++i) column.push_back(i % COLUMN_MODULUS);
      if (j == 20) {
        std::uint32_t left = c.moved;
        // Only the first `moved` threes become fours, before the shuffle mixes them in.
        for (std::uint32_t& v : column) {
          if (v == 3 && left > 0) {
            v = 4;
            --left;
          }
        }
      }
      // A Fisher-Yates shuffle driven by a fixed-seed linear congruential step, so every run sees
      // the same order; the high bits of the state pick an index in 0..i.
      for (std::size_t i = column.size() - 1; i > 0; --i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::swap(column[i], column[(state >> 33) % (i + 1)]);
      }
    }
    std::array<std::uint32_t, COLUMNS> positions{};
    // Distinct credential positions per column, so no whole word can be recovered by the
    // extractor.
    for (std::size_t j = 0; j < COLUMNS; ++j) positions[j] = static_cast<std::uint32_t>(j);
    StatsAccumulator acc(positions);
    for (std::uint32_t i = 0; i < LINES; ++i) {
      std::array<std::uint32_t, COLUMNS> witnesses{};
      for (std::size_t j = 0; j < COLUMNS; ++j) witnesses[j] = columns[j][i];
      observe_witnesses(acc, witnesses);
    }
    const StatsSummary s = summarize(acc);
    EXPECT_NEAR(s.max_position_chi_square, c.chi_square, 1e-9);
    EXPECT_EQ(s.position_chi_square_threshold, 160.0);
    // Every other figure stays inside its bound, so the chi-square alone decides.
    EXPECT_LE(s.max_lag1_abs_r, s.pearson_threshold);
    EXPECT_LE(s.max_pair_abs_r, s.pearson_threshold);
    EXPECT_EQ(s.extractor_whole_word_hits, 0u);
    EXPECT_EQ(s.inside_null, c.inside_null);
    const std::string text = render_stats_json(s);
    EXPECT_NE(text.find(",\"position_chi_square_threshold\":160,"), std::string::npos) << text;
    EXPECT_NE(text.find(c.inside_null ? ",\"inside_null\":true," : ",\"inside_null\":false,"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace kavor
