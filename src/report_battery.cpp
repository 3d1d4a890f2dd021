/*
 * Accumulates each line's column witness positions into exact counts and turns those counts into a
 * battery of statistical tests with one pass/fail verdict. BatteryAccumulator::observe adds a line
 * into 16-bit cross products that are folded into wider live counters, and the live counters are
 * moved into a lazily allocated cold Totals at each block end, so totals() can sum cold and live
 * counts at any moment. evaluate_battery runs the position, pair, lag-1, extractor and
 * cross-column tests in that order, each filling its ColumnTest or fields of the result. It then
 * splits FAMILY_LEVEL evenly over the decisions that could be computed.
 */
#include "report_battery.hpp"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <cstdio>

namespace kavor::report {

namespace {

constexpr double MODULUS = static_cast<double>(COLUMN_MODULUS);
// The chi-square approximation wants an expected count of at least 5 in
// every cell it sums over.
constexpr double LEAST_EXPECTED = 5.0;
// Correlations are read through Student's t, an approximation that wants a
// good number of samples.
constexpr std::uint64_t LEAST_CORRELATION_LINES = 100;
// A count's p-values take few distinct values when the expected count is
// small, and then do not spread uniformly even when the null holds.
constexpr double LEAST_MATCHES_FOR_SECOND_LEVEL = 100.0;

// The 128-bit type keeps products such as n times a 64-bit sum of squares exact before
// subtraction; __extension__ keeps pedantic builds from warning about the non-standard type.
__extension__ using i128 = __int128;

// Adds the live counter tables into a Totals column by column; the auto parameters take the
// accumulator's arrays whatever their element widths.
void fold_block(BatteryAccumulator::Totals& into, const auto& positions, const auto& transitions,
                const auto& cross, const auto& sum, const auto& lag_cross, const auto& matches) {
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    for (std::size_t v = 0; v < POSITIONS; ++v) into.positions[j][v] += positions[j][v];
    for (std::size_t c = 0; c < PAIR_CELLS; ++c) into.transitions[j][c] += transitions[j][c];
    for (std::size_t k = 0; k < COLUMNS; ++k) into.cross[j][k] += cross[j][k];
    into.sum[j] += sum[j];
    into.lag_cross[j] += lag_cross[j];
    into.matches[j] += matches[j];
  }
}

// Pearson's r from exact integer sums over `count` samples. A series without
// variance has no correlation to measure and gives 0.
double pearson(std::uint64_t count, std::uint64_t sx, std::uint64_t sxx, std::uint64_t sy,
               std::uint64_t syy, std::uint64_t sxy) {
  // n·sxx − sx² is n² times the variance, exact in 128 bits; for the values 1, 2, 3 it is 3·14 −
  // 6² = 6.
  const i128 n = count;
  const i128 vx = n * static_cast<i128>(sxx) - static_cast<i128>(sx) * static_cast<i128>(sx);
  const i128 vy = n * static_cast<i128>(syy) - static_cast<i128>(sy) * static_cast<i128>(sy);
  if (vx <= 0 || vy <= 0) return 0.0;
  const i128 cov = n * static_cast<i128>(sxy) - static_cast<i128>(sx) * static_cast<i128>(sy);
  const double r = static_cast<double>(cov) / std::sqrt(static_cast<double>(vx)) /
                   std::sqrt(static_cast<double>(vy));
  // Rounding in the double divisions can push |r| just past 1.
  return std::clamp(r, -1.0, 1.0);
}

// Ties keep the first column, because the comparison is strict. The bins take the histogram of the
// per-column p-values that the uniformity check reads.
void finish_column_test(ColumnTest& test) {
  test.min_p = 1;
  test.min_column = 0;
  test.bins.fill(0);
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    if (test.p[j] < test.min_p) {
      test.min_p = test.p[j];
      test.min_column = j;
    }
    // A p of exactly 1 would index bin P_BINS, so it is put in the last bin.
    const auto bin = static_cast<std::size_t>(std::min(test.p[j], 1.0) * P_BINS);
    test.bins[std::min(bin, P_BINS - 1)] += 1;
  }
  test.family_p = sidak(test.min_p, COLUMNS);
  if (test.second_level_not_computed.empty()) {
    test.second_level_computed = true;
    test.uniformity_p = uniformity_p(test.bins, test.uniformity_chi_square);
  }
}

// Residuals and statistics are filled even when the p-values are not, so the figures can still
// show them.
ColumnTest position_test(const BatteryAccumulator::Totals& t, BatteryResult& result) {
  ColumnTest test;
  test.key = "position_chi_square";
  test.name = "position chi-square";
  test.null_hypothesis = "each column's positions are uniform over 0..69";
  test.method =
      "Pearson's chi-square of the 70 position counts against lines/70, 69 degrees of freedom";
  test.degrees_of_freedom = MODULUS - 1;
  const std::uint64_t n = t.lines;
  const double expected = static_cast<double>(n) / MODULUS;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    // sum (c - n/70)^2 / (n/70) = sum (70c - n)^2 / (70n), exact in integers.
    i128 total = 0;
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      const i128 c = t.positions[j][v];
      // With n = 700 and a count of 12, d = 840 − 700 = 140 and 140²/(70·700) = 0.4, the same as
      // (12 − 10)²/10.
      const i128 d = static_cast<i128>(COLUMN_MODULUS) * c - static_cast<i128>(n);
      total += d * d;
      result.residual[j][v] =
          n == 0 ? 0.0 : (static_cast<double>(c) - expected) / std::sqrt(expected);
    }
    test.statistic[j] =
        n == 0 ? 0.0 : static_cast<double>(total) / (MODULUS * static_cast<double>(n));
  }
  // An expected count of n/70 is below 5 exactly when n < 350.
  if (expected < LEAST_EXPECTED) {
    test.not_computed = "expected count below 5 (needs at least 350 lines)";
    return test;
  }
  test.computed = true;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    test.p[j] = chi_square_upper_p(test.statistic[j], test.degrees_of_freedom);
  }
  finish_column_test(test);
  return test;
}

// The m = lines − 1 consecutive pairs fill a 70×70 table per column; a cell's expected count is
// row margin × column margin / m.
ColumnTest pair_test(const BatteryAccumulator::Totals& t) {
  ColumnTest test;
  test.key = "pair_independence";
  test.name = "consecutive pairs";
  test.null_hypothesis =
      "each column's position does not depend on the same column's position one line earlier";
  test.method =
      "chi-square of the 70 x 70 table of consecutive positions against the product of its "
      "margins, (70-1)^2 = 4761 degrees of freedom";
  test.degrees_of_freedom = (MODULUS - 1) * (MODULUS - 1);
  if (t.lines < 2) {
    test.not_computed = "expected count below 5 (fewer than two lines)";
    return test;
  }
  const std::uint64_t m = t.lines - 1;
  double smallest_expected = 1e300;
  std::array<double, COLUMNS> dof{};
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    std::array<std::uint64_t, POSITIONS> row{};
    std::array<std::uint64_t, POSITIONS> col{};
    for (std::size_t a = 0; a < POSITIONS; ++a) {
      for (std::size_t b = 0; b < POSITIONS; ++b) {
        row[a] += t.transitions[j][a * POSITIONS + b];
        col[b] += t.transitions[j][a * POSITIONS + b];
      }
    }
    // Positions that never occur drop out of the table, so the degrees of freedom count only
    // non-zero margins.
    const auto nonzero = [](const auto& margin) {
      return static_cast<double>(
          std::count_if(margin.begin(), margin.end(), [](std::uint64_t x) { return x != 0; }));
    };
    const double rows = nonzero(row);
    const double cols = nonzero(col);
    dof[j] = (rows - 1) * (cols - 1);
    double total = 0;
    const double md = static_cast<double>(m);
    for (std::size_t a = 0; a < POSITIONS; ++a) {
      if (row[a] == 0) continue;
      for (std::size_t b = 0; b < POSITIONS; ++b) {
        if (col[b] == 0) continue;
        // e is m times the expected count, so (m·o − e)²/(m·e) equals (o − E)²/E. For m = 100, a
        // row of 20 and a column of 10, e = 200 and E = 2.
        const double e = static_cast<double>(row[a]) * static_cast<double>(col[b]);  // times m
        smallest_expected = std::min(smallest_expected, e / md);
        const double d = md * static_cast<double>(t.transitions[j][a * POSITIONS + b]) - e;
        total += d * d / (md * e);
      }
    }
    test.statistic[j] = total;
  }
  // The smallest expected cell over all columns decides, so one sparse column withholds the
  // p-values of all columns.
  if (smallest_expected < LEAST_EXPECTED) {
    char text[96];
    (void)std::snprintf(text, sizeof text, "expected count below 5 (smallest %.2f)",
                        smallest_expected);
    test.not_computed = text;
    return test;
  }
  test.computed = true;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    // With a single non-zero row or column the table has no freedom left and the column is given p
    // = 1.
    test.p[j] = dof[j] > 0 ? chi_square_upper_p(test.statistic[j], dof[j]) : 1.0;
  }
  finish_column_test(test);
  return test;
}

ColumnTest lag_test(const BatteryAccumulator::Totals& t, BatteryResult& result) {
  ColumnTest test;
  test.key = "lag1_correlation";
  test.name = "lag-1 correlation";
  test.null_hypothesis = "each column is uncorrelated with the same column one line earlier";
  test.method =
      "Pearson's r over consecutive lines, two-sided p from Student's t with pairs - 2 degrees "
      "of freedom";
  const std::uint64_t n = t.lines;
  // Below 100 lines nothing is filled, not even lag1_r.
  if (n < LEAST_CORRELATION_LINES) {
    test.not_computed = "fewer than 100 lines";
    return test;
  }
  const std::uint64_t m = n - 1;
  test.degrees_of_freedom = static_cast<double>(m) - 2;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    const std::uint64_t first = t.first[j];
    const std::uint64_t last = t.last[j];
    const std::uint64_t sq = t.cross[j][j];
    const double r = pearson(m, t.sum[j] - last, sq - last * last, t.sum[j] - first,
                             sq - first * first, t.lag_cross[j]);
    result.lag1_r[j] = r;
    test.statistic[j] = r;
    // m pairs give m − 2 degrees of freedom inside correlation_p, the same as degrees_of_freedom
    // above.
    test.p[j] = correlation_p(r, static_cast<double>(m));
  }
  test.computed = true;
  finish_column_test(test);
  return test;
}

// Counts the lines where a column equals its credential position and tests that count against the
// rate 1/70.
ColumnTest extractor_test(const BatteryAccumulator::Totals& t, BatteryResult& result) {
  ColumnTest test;
  test.key = "extractor_matches";
  test.name = "extractor matches";
  test.null_hypothesis =
      "each column equals its credential position in a fraction 1/70 of the lines, no more and "
      "no fewer";
  test.method = "exact two-sided binomial test (twice the smaller tail) at rate 1/70";
  const std::uint64_t n = t.lines;
  result.null_match_rate = 1.0 / MODULUS;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    test.statistic[j] = static_cast<double>(t.matches[j]);
    result.match_rate[j] =
        n == 0 ? 0.0 : static_cast<double>(t.matches[j]) / static_cast<double>(n);
  }
  if (n == 0) {
    test.not_computed = "no lines";
    return test;
  }
  test.computed = true;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    test.p[j] = binomial_two_sided_p(t.matches[j], n, result.null_match_rate);
  }
  // The threshold n/70 < 100 means fewer than 7000 lines; the column p-values are still used, but
  // their spread is not tested.
  if (static_cast<double>(n) / MODULUS < LEAST_MATCHES_FOR_SECOND_LEVEL) {
    test.second_level_not_computed = "expected matches per column below 100";
  }
  finish_column_test(test);
  return test;
}

// The r matrix is filled for any line count. Only its upper triangle (2016 pairs) is searched for
// the largest |r|, whose p is Sidak-corrected.
void cross_test(const BatteryAccumulator::Totals& t, BatteryResult& result) {
  const std::uint64_t n = t.lines;
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    for (std::size_t b = 0; b < COLUMNS; ++b) {
      result.cross_r[a][b] =
          a == b ? 1.0
                 : pearson(n, t.sum[a], t.cross[a][a], t.sum[b], t.cross[b][b], t.cross[a][b]);
    }
  }
  if (n < LEAST_CORRELATION_LINES) {
    result.cross_not_computed = "fewer than 100 lines";
    return;
  }
  result.cross_computed = true;
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    for (std::size_t b = a + 1; b < COLUMNS; ++b) {
      const double r = std::fabs(result.cross_r[a][b]);
      if (r > result.cross_max_abs_r) {
        result.cross_max_abs_r = r;
        result.cross_max_a = a;
        result.cross_max_b = b;
      }
    }
  }
  result.cross_min_p = correlation_p(result.cross_max_abs_r, static_cast<double>(n));
  result.cross_family_p = sidak(result.cross_min_p, COLUMN_PAIR_COUNT);
}

// The |r| at which a two-sided p-value over `samples` reaches `level`.
double correlation_bound(double level, double samples) {
  const boost::math::students_t dist(samples - 2);
  const double t = boost::math::quantile(boost::math::complement(dist, level / 2));
  return t / std::sqrt(samples - 2 + t * t);
}

}  // namespace

// A block size of 0 becomes 1, and anything above MAX_BLOCK_LINES is capped.
BatteryAccumulator::BatteryAccumulator(const Witnesses& credential_positions,
                                       std::uint32_t block_lines)
    : credential_(credential_positions),
      block_limit_(std::clamp<std::uint32_t>(block_lines, 1, MAX_BLOCK_LINES)) {}

// Each w[j] must be below POSITIONS, since it indexes the count tables directly. Transitions and
// lag products start only with the second line, because they need previous_.
void BatteryAccumulator::observe(const Witnesses& w) {
  if (lines_ == 0) first_ = w;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    const std::uint32_t v = w[j];
    positions_[j][v] += 1;
    sum_[j] += v;
    matches_[j] += v == credential_[j] ? 1 : 0;
  }
  if (lines_ > 0) {
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      transitions_[j][previous_[j] * POSITIONS + w[j]] += 1;
      lag_cross_[j] += w[j] * previous_[j];
    }
  }
  // The full square rather than the triangle: a fixed-length inner loop the
  // compiler turns into vector code, in 16-bit lanes (a product of two
  // witnesses fits, and so does the sum of a few lines' products).
  std::array<std::uint16_t, COLUMNS> narrow{};
  // 16-bit lanes wrap. Witnesses below 70 give products of at most 69·69 = 4761, so a lane holds
  // 13 lines' sums, and NARROW_LINES must not exceed that.
  for (std::size_t j = 0; j < COLUMNS; ++j) narrow[j] = static_cast<std::uint16_t>(w[j]);
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    const std::uint16_t wa = narrow[a];
    std::array<std::uint16_t, COLUMNS>& row = narrow_cross_[a];
    for (std::size_t b = 0; b < COLUMNS; ++b) {
      row[b] = static_cast<std::uint16_t>(row[b] + wa * narrow[b]);
    }
  }
  // The narrow table is folded before the block check, and fold_into_cold folds it again, so an
  // empty table is added harmlessly.
  if (++narrow_lines_ == NARROW_LINES) fold_narrow();
  previous_ = w;
  ++lines_;
  if (++block_lines_ == block_limit_) fold_into_cold();
}

// Const, so totals() can add the live block and the unfolded narrow products without disturbing
// them.
void BatteryAccumulator::fold(Totals& into) const {
  fold_block(into, positions_, transitions_, cross_, sum_, lag_cross_, matches_);
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    for (std::size_t b = 0; b < COLUMNS; ++b) into.cross[a][b] += narrow_cross_[a][b];
  }
}

void BatteryAccumulator::fold_narrow() {
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    for (std::size_t b = 0; b < COLUMNS; ++b) cross_[a][b] += narrow_cross_[a][b];
  }
  narrow_cross_ = {};
  narrow_lines_ = 0;
}

// first_, previous_ and lines_ are kept, so pairs spanning a block boundary are still counted in
// the next block.
void BatteryAccumulator::fold_into_cold() {
  if (!cold_) cold_ = std::make_unique<Totals>();
  fold_narrow();
  fold(*cold_);
  positions_ = {};
  transitions_ = {};
  cross_ = {};
  sum_ = {};
  lag_cross_ = {};
  matches_ = {};
  block_lines_ = 0;
}

// The cold totals are copied, never moved, so observing can go on after this call. last is
// previous_, the latest line.
std::unique_ptr<BatteryAccumulator::Totals> BatteryAccumulator::totals() const {
  auto t = cold_ ? std::make_unique<Totals>(*cold_) : std::make_unique<Totals>();
  fold(*t);
  t->lines = lines_;
  t->first = first_;
  t->last = previous_;
  t->credential = credential_;
  return t;
}

double chi_square_upper_p(double statistic, double degrees_of_freedom) {
  // The negated comparison also sends a NaN statistic to p = 1.
  if (!(statistic > 0)) return 1.0;
  const boost::math::chi_squared dist(degrees_of_freedom);
  return boost::math::cdf(boost::math::complement(dist, statistic));
}

double chi_square_critical(double level, double degrees_of_freedom) {
  const boost::math::chi_squared dist(degrees_of_freedom);
  return boost::math::quantile(boost::math::complement(dist, level));
}

double correlation_p(double r, double samples) {
  const double a = std::fabs(r);
  // |r| = 1 would make t infinite, so it is answered directly.
  if (a >= 1.0) return 0.0;
  const double dof = samples - 2;
  const double t = a * std::sqrt(dof / (1.0 - a * a));
  const boost::math::students_t dist(dof);
  return std::min(1.0, 2.0 * boost::math::cdf(boost::math::complement(dist, t)));
}

// lower is P(X ≤ k) and upper is P(X ≥ k), taken as the complement of the cdf at k − 1. For k = 0
// the upper tail is the whole distribution.
double binomial_two_sided_p(std::uint64_t successes, std::uint64_t trials, double rate) {
  const boost::math::binomial dist(static_cast<double>(trials), rate);
  const auto k = static_cast<double>(successes);
  const double lower = boost::math::cdf(dist, k);
  const double upper =
      successes == 0 ? 1.0 : boost::math::cdf(boost::math::complement(dist, k - 1));
  return std::min(1.0, 2.0 * std::min(lower, upper));
}

// Computes 1 − (1 − p)^tests through log1p and expm1 so that small p keep their precision; p =
// 0.001 over 64 tests gives about 0.062.
double sidak(double min_p, double tests) {
  if (min_p >= 1.0) return 1.0;
  return -std::expm1(tests * std::log1p(-min_p));
}

// Chi-square of the bin counts against an even spread, with P_BINS − 1 degrees of freedom; the
// statistic is returned through the reference.
double uniformity_p(const std::array<std::uint32_t, P_BINS>& bins, double& statistic) {
  double total = 0;
  for (const std::uint32_t b : bins) total += b;
  const double expected = total / static_cast<double>(P_BINS);
  statistic = 0;
  for (const std::uint32_t b : bins) {
    const double d = static_cast<double>(b) - expected;
    statistic += d * d / expected;
  }
  return chi_square_upper_p(statistic, static_cast<double>(P_BINS - 1));
}

BatteryResult evaluate_battery(const BatteryAccumulator::Totals& totals) {
  BatteryResult result;
  result.lines = totals.lines;
  result.position = position_test(totals, result);
  result.pairs = pair_test(totals);
  result.lag1 = lag_test(totals, result);
  result.extractor = extractor_test(totals, result);
  cross_test(totals, result);

  for (const ColumnTest* test :
       {&result.position, &result.pairs, &result.lag1, &result.extractor}) {
    if (!test->computed) continue;
    // Only computed tests add decisions, so the decision count, and with it each decision's level,
    // depends on the line count.
    result.decisions.push_back({test->name + ", worst column (Sidak over 64)", test->family_p});
    if (test->second_level_computed) {
      result.decisions.push_back({test->name + ", spread of the 64 p-values", test->uniformity_p});
    }
  }
  if (result.cross_computed) {
    result.decisions.push_back(
        {"cross-column correlation, worst pair (Sidak over 2016)", result.cross_family_p});
  }
  if (result.decisions.empty()) return result;
  result.verdict_computed = true;
  // An even split of the family level: with all 9 decisions computed, each gets FAMILY_LEVEL/9.
  result.decision_level = FAMILY_LEVEL / static_cast<double>(result.decisions.size());
  result.pass = true;
  for (std::size_t i = 0; i < result.decisions.size(); ++i) {
    Decision& d = result.decisions[i];
    d.flagged = d.p < result.decision_level;
    result.pass = result.pass && !d.flagged;
    // The strict comparison keeps the first of equal p-values as the weakest.
    if (d.p < result.decisions[result.weakest].p) result.weakest = i;
  }
  // The per-column levels behind the figures' bounds: the decision's share
  // of the level, Sidak-split over the 64 columns.
  const double column_level = -std::expm1(std::log1p(-result.decision_level) / COLUMNS);
  result.column_level = column_level;
  if (result.lag1.computed) {
    // lines − 1 samples, matching the pairs the lag test measured.
    result.lag1_bound = correlation_bound(column_level, static_cast<double>(totals.lines - 1));
  }
  if (result.extractor.computed) {
    const boost::math::binomial dist(static_cast<double>(totals.lines), result.null_match_rate);
    const double n = static_cast<double>(totals.lines);
    // Binomial quantiles at column_level/2 in each tail, divided by n to give the band of match
    // rates that pass.
    result.match_low = boost::math::quantile(dist, column_level / 2) / n;
    result.match_high = boost::math::quantile(boost::math::complement(dist, column_level / 2)) / n;
  }
  return result;
}

}  // namespace kavor::report
