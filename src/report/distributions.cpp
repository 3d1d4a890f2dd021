/*
 * Computes the battery's p-values and critical bounds from Boost.Math distributions, and Pearson
 * chi-square statistics over arrays of POSITIONS counts. The statistics from uniform_chi_square
 * and homogeneity_chi_square are turned into p-values by chi_square_upper_p, and
 * homogeneity_chi_square also returns its degrees of freedom and smallest expected cell through
 * reference parameters. format_p and p_is write any p-value as report text.
 */
#include "distributions.hpp"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace kavor::report {

namespace {

__extension__ using i128 = __int128;
__extension__ using u128_t = unsigned __int128;

constexpr double MODULUS = static_cast<double>(COLUMN_MODULUS);

}  // namespace

double chi_square_upper_p(double statistic, double degrees_of_freedom) {
  // A zero, negative or NaN statistic or degrees of freedom gives p = 1; the negated comparisons
  // also catch NaN.
  if (!(statistic > 0) || !(degrees_of_freedom > 0)) return 1.0;
  const boost::math::chi_squared dist(degrees_of_freedom);
  return boost::math::cdf(boost::math::complement(dist, statistic));
}

double correlation_p(double r, double samples) {
  const double a = std::fabs(r);
  if (a >= 1.0) return 0.0;
  const double dof = samples - 2;
  // The t statistic of r with samples - 2 degrees of freedom; returning early for |r| >= 1 keeps 1
  // - a*a positive.
  const double t = a * std::sqrt(dof / (1.0 - a * a));
  const boost::math::students_t dist(dof);
  return std::min(1.0, 2.0 * boost::math::cdf(boost::math::complement(dist, t)));
}

double binomial_two_sided_p(std::uint64_t successes, std::uint64_t trials, double rate) {
  const boost::math::binomial dist(static_cast<double>(trials), rate);
  const auto k = static_cast<double>(successes);
  const double lower = boost::math::cdf(dist, k);
  const double upper =
      successes == 0 ? 1.0 : boost::math::cdf(boost::math::complement(dist, k - 1));
  return std::min(1.0, 2.0 * std::min(lower, upper));
}

double correlation_bound(double level, double samples) {
  const double dof = samples - 2;
  const boost::math::students_t dist(dof);
  // Inverting t = r*sqrt(dof/(1-r^2)) for r gives r = t/sqrt(dof + t^2), applied to the upper
  // level/2 quantile.
  const double tq = boost::math::quantile(boost::math::complement(dist, level / 2));
  return tq / std::sqrt(dof + tq * tq);
}

std::pair<double, double> binomial_band(std::uint64_t trials, double rate, double level) {
  const boost::math::binomial dist(static_cast<double>(trials), rate);
  const double n = static_cast<double>(trials);
  return {boost::math::quantile(dist, level / 2) / n,
          boost::math::quantile(boost::math::complement(dist, level / 2)) / n};
}

double sidak(double min_p, double tests) {
  if (min_p >= 1.0) return 1.0;
  // Computes 1-(1-p)^tests as -expm1(tests*log1p(-p)) so tiny p keeps its digits: p = 1e-10 with 5
  // tests gives about 5e-10 instead of rounding.
  return -std::expm1(tests * std::log1p(-min_p));
}

double uniform_chi_square(const std::array<std::uint64_t, POSITIONS>& counts) {
  // sum (c - n/70)^2 / (n/70) = sum (70c - n)^2 / (70n), exact in integers.
  const i128 n = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
  if (n == 0) return 0.0;
  u128_t total = 0;
  for (const std::uint64_t c : counts) {
    // Signed, since 70c - n is negative for any count below the mean share; each square is
    // non-negative before the unsigned sum.
    const i128 d = static_cast<i128>(COLUMN_MODULUS) * static_cast<i128>(c) - n;
    total += static_cast<u128_t>(d * d);
  }
  return static_cast<double>(total) / (MODULUS * static_cast<double>(n));
}

double homogeneity_chi_square(const std::vector<std::array<std::uint64_t, POSITIONS>>& rows,
                              double& degrees_of_freedom, double& smallest_expected) {
  std::vector<double> row_total(rows.size(), 0.0);
  std::array<double, POSITIONS> column_total{};
  double n = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      const auto c = static_cast<double>(rows[r][v]);
      row_total[r] += c;
      column_total[v] += c;
      n += c;
    }
  }
  const auto nonzero = [](const auto& totals) {
    return static_cast<double>(
        std::count_if(totals.begin(), totals.end(), [](double x) { return x > 0; }));
  };
  // Only non-empty rows and columns count: 3 non-empty rows and 5 non-empty columns give 2*4 = 8
  // degrees of freedom.
  degrees_of_freedom = std::max(0.0, (nonzero(row_total) - 1) * (nonzero(column_total) - 1));
  smallest_expected = 0;
  if (n == 0) return 0.0;
  // Starts huge so the first expected cell replaces it; an empty table leaves it 0.
  smallest_expected = 1e300;
  double total = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Zero margins are skipped, so no expected cell is 0 and the division is defined.
    if (row_total[r] == 0) continue;
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      if (column_total[v] == 0) continue;
      const double e = row_total[r] * column_total[v] / n;
      smallest_expected = std::min(smallest_expected, e);
      const double d = static_cast<double>(rows[r][v]) - e;
      total += d * d / e;
    }
  }
  return total;
}

std::string format_p(double p) {
  char text[32];
  // p_is relies on this text being the only one that starts with '<'.
  if (p < 1e-300) return "< 1e-300";
  if (p >= 0.001) {
    (void)std::snprintf(text, sizeof text, "%.4f", p);
  } else {
    (void)std::snprintf(text, sizeof text, "%.2g", p);
  }
  return text;
}

std::string p_is(double p) {
  const std::string text = format_p(p);
  return text[0] == '<' ? "p " + text : "p = " + text;
}

}  // namespace kavor::report
