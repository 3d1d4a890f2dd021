#include "stats.hpp"

#include <algorithm>
#include <cmath>

namespace kavor {

namespace {

constexpr std::array<std::uint32_t, COLUMNS> make_column_moduli() {
  std::array<std::uint32_t, COLUMNS> moduli{};
  moduli.fill(COLUMN_MODULUS);
  return moduli;
}

constexpr double POSITIONS = static_cast<double>(COLUMN_MODULUS);
// The largest position chi-square of a column that still counts as evenly
// spread. inside_null is judged against it and the report prints it, both
// through the summary's position_chi_square_threshold.
constexpr double POSITION_CHI_SQUARE_BOUND = 160.0;
// A column's chi-square has one degree of freedom fewer than it has
// positions, and that is its expected value under an even spread.
constexpr double CHI_SQUARE_EXPECTATION = static_cast<double>(COLUMN_MODULUS - 1);
constexpr double PEARSON_NUMERATOR = 8.0;
constexpr double LEAST_LAG_PAIRS = 2.0;
constexpr double MATCH_RATE_TOLERANCE = 0.005;
constexpr double ONE_OVER_COLUMNS = 1.0 / static_cast<double>(COLUMNS);
// The run lengths whose reports are read against the gate.
constexpr std::array<std::uint64_t, 3> GATE_SIZES = {10000, 100000, 200000};

// Pearson's |r| from running sums over `count` samples, written so that the
// rounding is the same on every build: each step is one operation in a fixed
// order. A constant series has no correlation to speak of and gives 0.
double abs_correlation(double count, double sum_x, double sum_x_sq, double sum_y, double sum_y_sq,
                       double sum_xy) {
  const double var_x = count * sum_x_sq - sum_x * sum_x;
  if (var_x <= 0.0) {
    return 0.0;
  }
  const double var_y = count * sum_y_sq - sum_y * sum_y;
  if (var_y <= 0.0) {
    return 0.0;
  }
  return std::fabs(count * sum_xy - sum_x * sum_y) / std::sqrt(var_x * var_y);
}

}  // namespace

const std::array<std::uint32_t, COLUMNS> COLUMN_MODULI = make_column_moduli();

namespace {

constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, PAIR_COUNT> PAIRS = {{
    {33, 45}, {15, 43}, {16, 51}, {12, 63}, {21, 58}, {0, 46},  {14, 39}, {52, 61},
    {27, 55}, {6, 22},  {21, 32}, {16, 61}, {6, 38},  {5, 37},  {26, 62}, {22, 56},
    {37, 61}, {42, 46}, {22, 32}, {4, 56},  {42, 55}, {12, 41}, {8, 27},  {1, 5},
    {43, 61}, {37, 42}, {7, 29},  {8, 54},  {3, 24},  {18, 20}, {25, 58}, {26, 57},
}};

// Each pair names two distinct columns, the smaller first.
constexpr bool pairs_well_formed() {
  for (const auto& [a, b] : PAIRS) {
    if (!(a < b && b < COLUMNS)) return false;
  }
  return true;
}
static_assert(pairs_well_formed());

}  // namespace

const std::array<std::pair<std::uint8_t, std::uint8_t>, PAIR_COUNT> COLUMN_PAIRS = PAIRS;

namespace {

// The four lag-1 sums besides the cross sum.
struct LagSums {
  std::array<double, COLUMNS> prev{};
  std::array<double, COLUMNS> cur{};
  std::array<double, COLUMNS> prev_sq{};
  std::array<double, COLUMNS> cur_sq{};
};

// The lag sums as the accumulator stands: kept, or derived from the plain
// sums. Lines 1..n-1 are all lines but the first, lines 0..n-2 all but the
// last; with every sum an exact integer the differences are exact too.
LagSums lag_sums(const StatsAccumulator& acc) {
  LagSums lag;
  if (!acc.lag_sums_derived) {
    lag.prev = acc.lag_sum_prev;
    lag.cur = acc.lag_sum_cur;
    lag.prev_sq = acc.lag_sum_prev_sq;
    lag.cur_sq = acc.lag_sum_cur_sq;
    return lag;
  }
  if (acc.lines == 0) return lag;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    const double first = static_cast<double>(acc.first[j]);
    const double last = static_cast<double>(acc.previous[j]);
    lag.cur[j] = acc.sum[j] - first;
    lag.prev[j] = acc.sum[j] - last;
    lag.cur_sq[j] = acc.sum_sq[j] - first * first;
    lag.prev_sq[j] = acc.sum_sq[j] - last * last;
  }
  return lag;
}

// The witnesses as doubles. Small ones convert as signed words, in one
// instruction for several; the rest need the unsigned conversion. Inline,
// so that each form of observe_witnesses has it in its own instructions.
[[gnu::always_inline]] inline void to_doubles(const std::array<std::uint32_t, COLUMNS>& w,
                                              bool small, std::array<double, COLUMNS>& out) {
  if (small) {
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      out[j] = static_cast<double>(static_cast<std::int32_t>(w[j]));
    }
  } else {
    for (std::size_t j = 0; j < COLUMNS; ++j) out[j] = static_cast<double>(w[j]);
  }
}

}  // namespace

// Compiled twice, for the baseline processor and for one with AVX-512
// (x86-64-v4); the loader picks the form the processor runs, once. The
// running sums are vector loops over the columns, eight doubles to an
// instruction in the second form instead of two: a line's observation took
// about a third less time. Both forms do the same operations in the same
// order on each column (no contraction into fused multiply-adds), so they
// give the same doubles.
[[gnu::target_clones("default", "arch=x86-64-v4")]] void observe_witnesses(
    StatsAccumulator& acc, const std::array<std::uint32_t, COLUMNS>& w) {
  // Whether every witness is below the limit, a power of two: all their
  // bits together are.
  std::uint32_t bits = 0;
  for (std::size_t j = 0; j < COLUMNS; ++j) bits |= w[j];
  const bool small = bits < SMALL_WITNESS_LIMIT;
  if (acc.lag_sums_derived) {
    if (!small || acc.lines >= DERIVED_LINES_LIMIT - 1) {
      // Still exact up to the line before this one: written out, and kept
      // line by line from here on.
      const LagSums lag = lag_sums(acc);
      acc.lag_sum_prev = lag.prev;
      acc.lag_sum_cur = lag.cur;
      acc.lag_sum_prev_sq = lag.prev_sq;
      acc.lag_sum_cur_sq = lag.cur_sq;
      acc.lag_sums_derived = false;
    } else if (!acc.has_previous) {
      acc.first = w;
    }
  }

  // The counts: one scattered increment per column.
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    const std::uint32_t v = w[j];
    if (v < COLUMN_MODULUS) {
      acc.position_counts[j][v] += 1;
    }
  }
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    acc.credential_matches[j] += w[j] == acc.credential_positions[j] ? 1 : 0;
  }

  // The running sums, one loop per kind of sum: every column's sums take the
  // same operations in the same order as ever, and the columns, independent
  // of each other, can be computed several per instruction.
  std::array<double, COLUMNS> x;
  to_doubles(w, small, x);
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    acc.sum[j] = acc.sum[j] + x[j];
    acc.sum_sq[j] = acc.sum_sq[j] + x[j] * x[j];
  }
  if (acc.has_previous) {
    std::array<double, COLUMNS> p;
    // The previous line was small too while the lag sums are derived.
    to_doubles(acc.previous, acc.lag_sums_derived, p);
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      acc.lag_sum_cross[j] = acc.lag_sum_cross[j] + x[j] * p[j];
    }
    if (!acc.lag_sums_derived) {
      for (std::size_t j = 0; j < COLUMNS; ++j) {
        acc.lag_sum_prev[j] = acc.lag_sum_prev[j] + p[j];
        acc.lag_sum_cur[j] = acc.lag_sum_cur[j] + x[j];
        acc.lag_sum_prev_sq[j] = acc.lag_sum_prev_sq[j] + p[j] * p[j];
        acc.lag_sum_cur_sq[j] = acc.lag_sum_cur_sq[j] + x[j] * x[j];
      }
    }
  }
  for (std::size_t k = 0; k < PAIR_COUNT; ++k) {
    const auto [a, b] = COLUMN_PAIRS[k];
    acc.pair_cross[k] = acc.pair_cross[k] + x[a] * x[b];
  }
  acc.has_previous = true;
  acc.previous = w;
  acc.lines += 1;
}

StatsSummary summarize(const StatsAccumulator& acc) {
  StatsSummary s;
  const std::uint64_t n = acc.lines;
  const double count = static_cast<double>(n);
  s.lines = n;
  s.position_chi_square_threshold = POSITION_CHI_SQUARE_BOUND;
  s.profile = PROFILE;
  s.column_moduli = COLUMN_MODULI;

  // How evenly each column's positions are spread.
  std::array<double, COLUMNS> chi{};
  if (n > 0) {
    const double expected = count / POSITIONS;
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      double total = 0.0;
      for (std::size_t v = 0; v < COLUMN_MODULUS; ++v) {
        const double c = static_cast<double>(acc.position_counts[j][v]);
        total = total + ((c - expected) * (c - expected)) / expected;
      }
      chi[j] = total;
    }
  }
  double chi_max = 0.0;
  double chi_total = 0.0;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    // Written as a strict comparison so a NaN never displaces the maximum.
    if (chi[j] > chi_max) {
      chi_max = chi[j];
    }
    chi_total = chi_total + chi[j];
  }
  s.max_position_chi_square = chi_max;
  s.mean_position_chi_square = chi_total * ONE_OVER_COLUMNS;

  // Each column against itself one line earlier; one pair of lines always
  // correlates perfectly, so at least two pairs are needed.
  const double pairs = n > 0 ? count - 1.0 : 0.0;
  double lag_max = 0.0;
  if (pairs >= LEAST_LAG_PAIRS) {
    const LagSums lag = lag_sums(acc);
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const double r = abs_correlation(pairs, lag.cur[j], lag.cur_sq[j], lag.prev[j],
                                       lag.prev_sq[j], acc.lag_sum_cross[j]);
      if (r > lag_max) {
        lag_max = r;
      }
    }
  }
  s.max_lag1_abs_r = lag_max;

  // Fixed pairs of columns within one line.
  double pair_max = 0.0;
  if (n >= 2) {
    for (std::size_t k = 0; k < PAIR_COUNT; ++k) {
      const auto [a, b] = COLUMN_PAIRS[k];
      const double r = abs_correlation(count, acc.sum[a], acc.sum_sq[a], acc.sum[b], acc.sum_sq[b],
                                       acc.pair_cross[k]);
      if (r > pair_max) {
        pair_max = r;
      }
    }
  }
  s.max_pair_abs_r = pair_max;

  s.pearson_threshold = n > 0 ? PEARSON_NUMERATOR / std::sqrt(count) : 0.0;

  // How often an observer who guesses the credential position is right.
  double match_total = 0.0;
  if (n > 0) {
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      match_total = match_total + static_cast<double>(acc.credential_matches[j]) / count;
    }
  }
  s.extractor_mean_position_match = match_total * ONE_OVER_COLUMNS;

  double null_total = 0.0;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    null_total = null_total + 1.0 / static_cast<double>(COLUMN_MODULI[j]);
  }
  s.null_match_rate = null_total * ONE_OVER_COLUMNS;

  // Whether the most frequent position of every column spells the credential.
  bool whole_word = n > 0;
  for (std::size_t j = 0; j < COLUMNS && whole_word; ++j) {
    std::uint32_t best = 0;
    for (std::uint32_t v = 1; v < COLUMN_MODULUS; ++v) {
      if (acc.position_counts[j][v] > acc.position_counts[j][best]) {
        best = v;
      }
    }
    whole_word = best == acc.credential_positions[j];
  }
  s.extractor_whole_word_hits = whole_word ? n : 0;

  s.gate_applied = std::find(GATE_SIZES.begin(), GATE_SIZES.end(), n) != GATE_SIZES.end();
  s.chi_square_expectation = CHI_SQUARE_EXPECTATION;
  s.detection_scale = std::sqrt(POSITIONS / (count > 1.0 ? count : 1.0));

  // Every comparison is written so that a NaN makes it false.
  s.inside_null =
      s.max_position_chi_square <= s.position_chi_square_threshold &&
      s.max_lag1_abs_r <= s.pearson_threshold && s.max_pair_abs_r <= s.pearson_threshold &&
      std::fabs(s.extractor_mean_position_match - s.null_match_rate) <= MATCH_RATE_TOLERANCE &&
      s.extractor_whole_word_hits == 0;
  return s;
}

}  // namespace kavor
