#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool_types.hpp"

namespace kavor::report {

using Witnesses = std::array<std::uint32_t, COLUMNS>;
inline constexpr std::size_t POSITIONS = COLUMN_MODULUS;
inline constexpr std::size_t PAIR_CELLS = POSITIONS * POSITIONS;
inline constexpr std::size_t COLUMN_PAIR_COUNT = COLUMNS * (COLUMNS - 1) / 2;  // 2016
// Bins of the second-level histogram of a test's 64 p-values.
inline constexpr std::size_t P_BINS = 10;

// The family-wise level of the verdict, split evenly (Bonferroni) over the
// decisions actually taken.
inline constexpr double FAMILY_LEVEL = 0.001;

// Exact integer sums over the witness stream, fixed in size whatever the
// number of lines. Every witness is below 70, so the hot sums fit 16 or 32
// bits for a block of lines and are folded into 64-bit totals before they
// could wrap.
class BatteryAccumulator {
 public:
  // block_lines: how many lines the 32-bit sums take before they are folded
  // into the totals; lowered only by tests, to reach the fold quickly.
  explicit BatteryAccumulator(const Witnesses& credential_positions,
                              std::uint32_t block_lines = MAX_BLOCK_LINES);
  // A block's count of one pair of consecutive positions fits 16 bits, which
  // halves the table every line touches at random and keeps it in the
  // processor's second-level cache.
  static constexpr std::uint32_t MAX_BLOCK_LINES = 65535;

  void observe(const Witnesses& w);

  // Totals so far (the hot blocks folded in).
  struct Totals {
    std::uint64_t lines = 0;
    std::array<std::array<std::uint64_t, POSITIONS>, COLUMNS> positions{};
    // Consecutive lines, per column: [previous * 70 + current].
    std::array<std::array<std::uint64_t, PAIR_CELLS>, COLUMNS> transitions{};
    // Sum over lines of w[a] * w[b]; the diagonal is the sum of squares.
    std::array<std::array<std::uint64_t, COLUMNS>, COLUMNS> cross{};
    std::array<std::uint64_t, COLUMNS> sum{};
    std::array<std::uint64_t, COLUMNS> lag_cross{};  // sum of w[j] * previous[j]
    std::array<std::uint64_t, COLUMNS> matches{};    // lines with w[j] == credential[j]
    Witnesses first{};
    Witnesses last{};
    Witnesses credential{};
  };
  std::unique_ptr<Totals> totals() const;

 private:
  void fold(Totals& into) const;
  void fold_narrow();
  void fold_into_cold();

  Witnesses credential_;
  std::uint32_t block_limit_;
  std::uint64_t lines_ = 0;
  std::uint32_t block_lines_ = 0;
  Witnesses first_{};
  Witnesses previous_{};
  std::array<std::array<std::uint32_t, POSITIONS>, COLUMNS> positions_{};
  std::array<std::array<std::uint16_t, PAIR_CELLS>, COLUMNS> transitions_{};
  std::array<std::array<std::uint32_t, COLUMNS>, COLUMNS> cross_{};
  // The products of the last few lines, in 16 bits: 13 * 69 * 69 < 2^16.
  static constexpr std::uint32_t NARROW_LINES = 13;
  std::array<std::array<std::uint16_t, COLUMNS>, COLUMNS> narrow_cross_{};
  std::uint32_t narrow_lines_ = 0;
  std::array<std::uint32_t, COLUMNS> sum_{};
  std::array<std::uint32_t, COLUMNS> lag_cross_{};
  std::array<std::uint32_t, COLUMNS> matches_{};
  // Totals of the blocks folded so far; made only by a stream long enough
  // to need it.
  std::unique_ptr<Totals> cold_;
};

// One test applied to every column: its statistic and p-value per column,
// the smallest p-value with the Sidak correction over the 64 columns, and the
// second level, the spread of the 64 p-values against uniform.
struct ColumnTest {
  std::string key;   // machine name, e.g. "position_chi_square"
  std::string name;  // e.g. "position chi-square"
  std::string null_hypothesis;
  std::string method;
  bool computed = false;
  std::string not_computed;  // why not, when not
  double degrees_of_freedom = 0;
  std::array<double, COLUMNS> statistic{};
  std::array<double, COLUMNS> p{};
  double min_p = 1;
  std::size_t min_column = 0;
  double family_p = 1;  // Sidak over the 64 columns
  bool second_level_computed = false;
  std::string second_level_not_computed;
  std::array<std::uint32_t, P_BINS> bins{};
  double uniformity_chi_square = 0;
  double uniformity_p = 1;
};

// One line of the verdict: a p-value held against its share of the level.
struct Decision {
  std::string name;
  double p = 1;
  bool flagged = false;
};

struct BatteryResult {
  std::uint64_t lines = 0;
  // (count - E) / sqrt(E) per column and position, E = lines / 70.
  std::array<std::array<double, POSITIONS>, COLUMNS> residual{};
  ColumnTest position;
  ColumnTest pairs;
  ColumnTest lag1;
  ColumnTest extractor;
  std::array<double, COLUMNS> lag1_r{};
  double lag1_bound = 0;  // |r| above which one column alone is flagged
  // Pearson's r of every pair of columns within a line (1 on the diagonal).
  std::array<std::array<double, COLUMNS>, COLUMNS> cross_r{};
  bool cross_computed = false;
  std::string cross_not_computed;
  double cross_max_abs_r = 0;
  std::size_t cross_max_a = 0;
  std::size_t cross_max_b = 0;
  double cross_min_p = 1;
  double cross_family_p = 1;  // Sidak over the 2016 pairs
  std::array<double, COLUMNS> match_rate{};
  double null_match_rate = 0;
  double match_low = 0;  // the band a single column stays in at its level
  double match_high = 0;
  std::vector<Decision> decisions;
  double decision_level = 0;  // FAMILY_LEVEL / number of decisions
  double column_level = 0;    // decision_level split (Sidak) over 64 columns
  bool verdict_computed = false;
  bool pass = false;
  std::size_t weakest = 0;  // index into decisions
};

// Runs every test on the totals.
BatteryResult evaluate_battery(const BatteryAccumulator::Totals& totals);

// Distribution helpers, exposed for their known-answer tests.
double chi_square_upper_p(double statistic, double degrees_of_freedom);
double chi_square_critical(double level, double degrees_of_freedom);
double correlation_p(double r, double samples);
double binomial_two_sided_p(std::uint64_t successes, std::uint64_t trials, double rate);
double sidak(double min_p, double tests);
// Second level: chi-square of the p-values over P_BINS equal bins.
double uniformity_p(const std::array<std::uint32_t, P_BINS>& bins, double& statistic);

}  // namespace kavor::report
