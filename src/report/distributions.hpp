#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tool_types.hpp"

namespace kavor::report {

// A column's positions: the cells of every count the battery keeps.
inline constexpr std::size_t POSITIONS = COLUMN_MODULUS;

// The battery's p-values, from Boost.Math and from exact integer sums, and
// how a p-value is written wherever the report shows one.

// A p-value as every text of the report writes it: 0.0123, 4.6e-07, or
// "< 1e-300" where it is too small to print.
std::string format_p(double p);

// "p = 0.0123", or "p < 1e-300".
std::string p_is(double p);

double chi_square_upper_p(double statistic, double degrees_of_freedom);
double correlation_p(double r, double samples);
double binomial_two_sided_p(std::uint64_t successes, std::uint64_t trials, double rate);
double sidak(double min_p, double tests);
// The |r| of samples pairs above which the two-sided correlation test
// rejects at level.
double correlation_bound(double level, double samples);
// The rates of successes in trials outside which the two-sided binomial test
// at rate rejects at level: the lower and the upper end.
std::pair<double, double> binomial_band(std::uint64_t trials, double rate, double level);
// Pearson's chi-square of counts against equal shares, exact in integers up
// to the final division.
double uniform_chi_square(const std::array<std::uint64_t, POSITIONS>& counts);
// Pearson's chi-square of a table's independence (rows by 70 positions)
// against the product of its margins; sets degrees_of_freedom to
// (non-empty rows - 1) * (non-empty columns - 1) and smallest_expected.
double homogeneity_chi_square(const std::vector<std::array<std::uint64_t, POSITIONS>>& rows,
                              double& degrees_of_freedom, double& smallest_expected);
}  // namespace kavor::report
