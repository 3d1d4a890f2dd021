#include "stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "stats_report.hpp"

namespace kavor {
namespace {

using Witnesses = std::array<std::uint32_t, COLUMNS>;

Witnesses filled(std::uint32_t value) {
  Witnesses w{};
  w.fill(value);
  return w;
}

// Credential positions 0, 1, ..., 63: every column has a different one.
Witnesses ascending() {
  Witnesses w{};
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    w[j] = static_cast<std::uint32_t>(j);
  }
  return w;
}

StatsSummary summarize_lines(const std::vector<Witnesses>& lines,
                             const Witnesses& credential = ascending()) {
  StatsAccumulator acc(credential);
  for (const Witnesses& w : lines) {
    observe_witnesses(acc, w);
  }
  return summarize(acc);
}

// A deterministic stand-in for a well-mixed witness stream.
struct SplitMix {
  std::uint64_t state;
  std::uint32_t below70() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) % 70);
  }
};

TEST(StatsSummary, EmptyAccumulator) {
  const StatsSummary s = summarize_lines({});
  EXPECT_EQ(s.max_position_chi_square, 0.0);
  EXPECT_EQ(s.mean_position_chi_square, 0.0);
  EXPECT_EQ(s.max_lag1_abs_r, 0.0);
  EXPECT_EQ(s.max_pair_abs_r, 0.0);
  EXPECT_EQ(s.pearson_threshold, 0.0);
  EXPECT_EQ(s.extractor_mean_position_match, 0.0);
  EXPECT_EQ(s.extractor_whole_word_hits, 0u);
  EXPECT_EQ(s.null_match_rate, 0.014285714285714264);
  EXPECT_EQ(s.chi_square_expectation, 69.0);
  EXPECT_EQ(s.detection_scale, std::sqrt(70.0));
  EXPECT_FALSE(s.gate_applied);
  // The match rate 0 is too far from the null rate.
  EXPECT_FALSE(s.inside_null);
}

TEST(StatsSummary, OneLine) {
  const StatsSummary s = summarize_lines({ascending()}, filled(63));
  // One count of 1 and 69 empty positions against an expectation of 1/70.
  EXPECT_NEAR(s.max_position_chi_square, 69.0, 1e-9);
  EXPECT_NEAR(s.mean_position_chi_square, 69.0, 1e-9);
  EXPECT_EQ(s.max_lag1_abs_r, 0.0);
  EXPECT_EQ(s.max_pair_abs_r, 0.0);
  EXPECT_EQ(s.pearson_threshold, 8.0);
  EXPECT_EQ(s.detection_scale, 8.366600265340756);
  EXPECT_EQ(s.null_match_rate, 0.014285714285714264);
  // Only column 63 matches its credential position 63.
  EXPECT_EQ(s.extractor_mean_position_match, 1.0 / 64.0);
  EXPECT_EQ(s.extractor_whole_word_hits, 0u);
}

TEST(StatsSummary, PairCorrelationOfTwoLines) {
  // Pair 0 is (33, 45), pair 23 is (1, 5).
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint32_t>> changes;
    double pair_r;
  };
  const Case cases[] = {
      {"nothing changes", {}, 0.0},
      {"one column of a pair changes", {{33, 9}}, 0.0},
      {"columns of different pairs change", {{33, 9}, {1, 4}}, 0.0},
      {"both columns of a pair change", {{33, 9}, {45, 2}}, 1.0},
      {"one rises, the other falls", {{1, 69}, {5, 0}}, 1.0},
  };
  for (const Case& c : cases) {
    Witnesses second = filled(7);
    for (const auto& [column, value] : c.changes) {
      second[column] = value;
    }
    const StatsSummary s = summarize_lines({filled(7), second});
    EXPECT_EQ(s.max_pair_abs_r, c.pair_r) << c.what;
    // One pair of consecutive lines is never enough for the lag statistic.
    EXPECT_EQ(s.max_lag1_abs_r, 0.0) << c.what;
  }
}

TEST(StatsSummary, PairCorrelationByHand) {
  // Column 33 holds 0, 1, 2 and column 45 holds 0, 2, 1: with N = 3,
  // Va = Vb = 3 * 5 - 9 = 6 and |3 * 4 - 3 * 3| / 6 = 0.5.
  std::vector<Witnesses> lines(3, filled(10));
  const std::uint32_t a[] = {0, 1, 2};
  const std::uint32_t b[] = {0, 2, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    lines[i][33] = a[i];
    lines[i][45] = b[i];
  }
  EXPECT_EQ(summarize_lines(lines).max_pair_abs_r, 0.5);
}

TEST(StatsSummary, LagCorrelation) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> column0;
    double lag_r;
  };
  const Case cases[] = {
      {"two lines", {0, 5}, 0.0},
      // Two consecutive pairs: (0,1) and (1,3) lie on a line, so |r| = 1.
      {"three lines", {0, 1, 3}, 1.0},
      // The earlier values 5, 5 do not vary: no division by zero, r = 0.
      {"three lines, constant previous", {5, 5, 7}, 0.0},
      {"constant column", {4, 4, 4, 4, 4}, 0.0},
      // Pairs (2,3), (3,5), (5,4) with m = 3: Vc = 3*50 - 144 = 6,
      // Vp = 3*38 - 100 = 14, |3*41 - 12*10| / sqrt(84).
      {"four lines", {2, 3, 5, 4}, 3.0 / std::sqrt(84.0)},
  };
  for (const Case& c : cases) {
    std::vector<Witnesses> lines;
    for (std::uint32_t v : c.column0) {
      Witnesses w = filled(12);
      w[0] = v;
      lines.push_back(w);
    }
    const StatsSummary s = summarize_lines(lines);
    EXPECT_EQ(s.max_lag1_abs_r, c.lag_r) << c.what;
    // Column 0 pairs only with column 46, which never varies.
    EXPECT_EQ(s.max_pair_abs_r, 0.0) << c.what;
  }
}

TEST(StatsSummary, WitnessOutsideTheColumnIsNotCountedButStillMeasured) {
  Witnesses credential{};
  credential[33] = 70;
  // Column 33 holds 70, then 0; column 45 holds 0, then 1.
  Witnesses first{};
  first[33] = 70;
  Witnesses second{};
  second[45] = 1;
  StatsAccumulator acc(credential);
  observe_witnesses(acc, first);
  EXPECT_EQ(acc.position_counts[33], (std::array<std::uint64_t, COLUMN_MODULUS>{}));
  EXPECT_EQ(acc.credential_matches[33], 1u);
  EXPECT_EQ(acc.sum[33], 70.0);
  EXPECT_EQ(acc.sum_sq[33], 4900.0);

  const StatsSummary one = summarize(acc);
  // Every column matched its credential position, yet column 33's most frequent
  // position is 0 (it has no counts), so the whole word is not recovered.
  EXPECT_EQ(one.extractor_mean_position_match, 1.0);
  EXPECT_EQ(one.extractor_whole_word_hits, 0u);
  // Column 33 alone has no counts: 70 * (1/70)^2 / (1/70) = 1, the others 69.
  EXPECT_NEAR(one.mean_position_chi_square, (63.0 * 69.0 + 1.0) / 64.0, 1e-9);

  observe_witnesses(acc, second);
  // Column 33 falls while column 45 rises: a perfect correlation of pair 0.
  EXPECT_EQ(summarize(acc).max_pair_abs_r, 1.0);
}

TEST(StatsSummary, WholeWordExtractor) {
  const Witnesses credential = ascending();
  struct Case {
    const char* what;
    std::vector<Witnesses> lines;
    std::uint64_t hits;
  };
  Witnesses off_in_one = credential;
  off_in_one[17] = 3;
  Witnesses tie_low = credential;
  tie_low[5] = 2;  // column 5 then sees 5 and 2 once each
  Witnesses tie_high = credential;
  tie_high[5] = 9;  // column 5 then sees 5 and 9 once each
  const Case cases[] = {
      {"every line is the credential", {credential, credential, credential}, 3},
      {"one column mostly elsewhere", {credential, off_in_one, off_in_one}, 0},
      {"one column outvoted once", {credential, credential, off_in_one}, 3},
      {"tie, credential position is the lower", {credential, tie_high}, 2},
      {"tie, credential position is the higher", {credential, tie_low}, 0},
  };
  for (const Case& c : cases) {
    const StatsSummary s = summarize_lines(c.lines, credential);
    EXPECT_EQ(s.extractor_whole_word_hits, c.hits) << c.what;
    if (c.hits != 0) {
      EXPECT_FALSE(s.inside_null) << c.what;
    }
  }
}

TEST(StatsSummary, ThresholdsAndGateAtTheGateSizes) {
  StatsAccumulator acc(ascending());
  SplitMix rng{1};
  for (int i = 0; i < 9999; ++i) {
    Witnesses w{};
    for (auto& v : w) v = rng.below70();
    observe_witnesses(acc, w);
  }
  const StatsSummary before = summarize(acc);
  EXPECT_FALSE(before.gate_applied);

  Witnesses w{};
  for (auto& v : w) v = rng.below70();
  observe_witnesses(acc, w);
  const StatsSummary s = summarize(acc);
  EXPECT_TRUE(s.gate_applied);
  EXPECT_EQ(s.pearson_threshold, 0.08);
  EXPECT_EQ(s.detection_scale, 0.08366600265340755);
  // A well-mixed stream stays within every bound.
  EXPECT_LE(s.max_position_chi_square, 160.0);
  EXPECT_LE(s.max_lag1_abs_r, 0.08);
  EXPECT_LE(s.max_pair_abs_r, 0.08);
  EXPECT_EQ(s.extractor_whole_word_hits, 0u);
  EXPECT_TRUE(s.inside_null);

  // The gate depends on the line count alone, so the larger sizes are checked
  // on the count without feeding that many lines.
  for (const auto& [lines, gate] : {std::pair<std::uint64_t, bool>{99999, false},
                                    {100000, true},
                                    {100001, false},
                                    {200000, true},
                                    {200001, false},
                                    {20000, false}}) {
    StatsAccumulator counted(ascending());
    counted.lines = lines;
    EXPECT_EQ(summarize(counted).gate_applied, gate) << lines;
  }
}

TEST(StatsSummary, AStuckColumnLeavesTheNull) {
  const Witnesses credential = ascending();
  SplitMix rng{7};
  std::vector<Witnesses> lines;
  for (int i = 0; i < 2000; ++i) {
    Witnesses w{};
    for (auto& v : w) v = rng.below70();
    lines.push_back(w);
  }
  EXPECT_TRUE(summarize_lines(lines, credential).inside_null);

  // Column 40 always shows its credential position: its chi-square explodes.
  for (Witnesses& w : lines) w[40] = credential[40];
  const StatsSummary s = summarize_lines(lines, credential);
  EXPECT_GT(s.max_position_chi_square, 160.0);
  EXPECT_EQ(s.extractor_whole_word_hits, 0u);
  EXPECT_FALSE(s.inside_null);
}

TEST(StatsSummary, ACopiedColumnBreaksThePairBound) {
  // Columns 33 and 45 form pair 0; copying one into the other correlates
  // them perfectly while leaving every column's spread intact.
  SplitMix rng{3};
  std::vector<Witnesses> lines;
  for (int i = 0; i < 2000; ++i) {
    Witnesses w{};
    for (auto& v : w) v = rng.below70();
    w[45] = w[33];
    lines.push_back(w);
  }
  const StatsSummary s = summarize_lines(lines);
  EXPECT_NEAR(s.max_pair_abs_r, 1.0, 1e-12);
  EXPECT_LE(s.max_position_chi_square, 160.0);
  EXPECT_FALSE(s.inside_null);
}

// Uniform lines but for column 9, which holds its value for ten lines at a
// time: it repeats its previous value nine times in ten.
std::vector<Witnesses> lines_with_a_held_column(std::uint64_t seed, int count) {
  SplitMix rng{seed};
  std::vector<Witnesses> lines;
  std::uint32_t held = 0;
  for (int i = 0; i < count; ++i) {
    Witnesses w{};
    for (auto& v : w) v = rng.below70();
    if (i % 10 == 0) held = w[9];
    w[9] = held;
    lines.push_back(w);
  }
  return lines;
}

TEST(StatsSummary, ARepeatingColumnBreaksTheLagBound) {
  const StatsSummary s = summarize_lines(lines_with_a_held_column(11, 2000));
  EXPECT_GT(s.max_lag1_abs_r, s.pearson_threshold);
  EXPECT_FALSE(s.inside_null);
}

TEST(StatsAccumulator, DerivedLagSumsGiveTheReportOfSumsKeptLineByLine) {
  // With column 9 held the lag-1 figure is far from zero and every lag sum
  // counts in it.
  const std::vector<Witnesses> lines = lines_with_a_held_column(5, 3000);
  struct Case {
    const char* what;
    std::size_t lines;
    std::size_t line;  // where the witness below goes in
    std::uint32_t witness;
    bool still_derived;
  };
  const Case cases[] = {
      {"one line", 1, 0, 0, true},
      {"two lines", 2, 0, 0, true},
      {"positions only", 3000, 0, 0, true},
      {"the largest small witness", 3000, 1500, SMALL_WITNESS_LIMIT - 1, true},
      {"a large witness on the first line", 3000, 0, SMALL_WITNESS_LIMIT, false},
      {"a large witness on the second line", 3000, 1, 1000, false},
      {"a witness whose square is not exact", 3000, 1500, 4000000000u, false},
      {"a large witness on the last line", 3000, 2999, 70000, false},
  };
  for (const Case& c : cases) {
    StatsAccumulator derived(ascending());
    StatsAccumulator kept(ascending());
    kept.lag_sums_derived = false;
    for (std::size_t i = 0; i < c.lines; ++i) {
      Witnesses w = lines[i];
      if (i == c.line && c.witness != 0) w[9] = c.witness;
      observe_witnesses(derived, w);
      observe_witnesses(kept, w);
    }
    EXPECT_EQ(derived.lag_sums_derived, c.still_derived) << c.what;
    EXPECT_EQ(render_stats_json(summarize(derived)), render_stats_json(summarize(kept))) << c.what;
    EXPECT_EQ(summarize(derived).max_lag1_abs_r, summarize(kept).max_lag1_abs_r) << c.what;
  }
}

}  // namespace
}  // namespace kavor
