#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "tool_types.hpp"

namespace kavor {

inline constexpr std::size_t PAIR_COUNT = 32;

extern const std::array<std::uint32_t, COLUMNS> COLUMN_MODULI;
extern const std::array<std::pair<std::uint8_t, std::uint8_t>, PAIR_COUNT> COLUMN_PAIRS;

// Running sums over the witness stream; fixed size whatever the line count.
//
// The lag-1 sums of a column's values and squares are its plain sums less
// the first or the last line's term. While every sum is an exact integer in
// a double (every witness below SMALL_WITNESS_LIMIT, fewer lines than
// DERIVED_LINES_LIMIT: always so for a run's positions), those four are not
// kept line by line but derived from the plain sums when they are read
// (lag_sums_derived; see lag_sums in stats.cpp), which gives the same
// doubles as adding them up. A line outside those bounds writes them out and
// they are kept from then on.
inline constexpr std::uint32_t SMALL_WITNESS_LIMIT = 128;
inline constexpr std::uint64_t DERIVED_LINES_LIMIT = std::uint64_t{1} << 39;
static_assert((SMALL_WITNESS_LIMIT & (SMALL_WITNESS_LIMIT - 1)) == 0);

struct StatsAccumulator {
  std::uint64_t lines = 0;
  std::array<std::array<std::uint64_t, COLUMN_MODULUS>, COLUMNS> position_counts{};
  std::array<double, COLUMNS> sum{};
  std::array<double, COLUMNS> sum_sq{};
  std::array<double, COLUMNS> lag_sum_prev{};
  std::array<double, COLUMNS> lag_sum_cur{};
  std::array<double, COLUMNS> lag_sum_cross{};
  std::array<double, COLUMNS> lag_sum_prev_sq{};
  std::array<double, COLUMNS> lag_sum_cur_sq{};
  std::array<double, PAIR_COUNT> pair_cross{};
  std::array<std::uint64_t, COLUMNS> credential_matches{};
  std::array<std::uint32_t, COLUMNS> credential_positions{};
  bool has_previous = false;
  std::array<std::uint32_t, COLUMNS> previous{};
  bool lag_sums_derived = true;
  std::array<std::uint32_t, COLUMNS> first{};  // the first line, while derived

  explicit StatsAccumulator(const std::array<std::uint32_t, COLUMNS>& positions)
      : credential_positions(positions) {}
};

// Everything the statistics report prints, in the report's order: the
// measured figures and the fixed facts they are judged by, so the report
// only formats.
struct StatsSummary {
  std::uint64_t lines = 0;
  double max_position_chi_square = 0;
  double mean_position_chi_square = 0;
  double position_chi_square_threshold = 0;
  double max_lag1_abs_r = 0;
  double max_pair_abs_r = 0;
  double pearson_threshold = 0;
  bool gate_applied = false;
  bool inside_null = false;
  std::uint64_t extractor_whole_word_hits = 0;
  double extractor_mean_position_match = 0;
  double null_match_rate = 0;
  double chi_square_expectation = 0;
  double detection_scale = 0;
  std::string_view profile;
  std::array<std::uint32_t, COLUMNS> column_moduli{};
};

void observe_witnesses(StatsAccumulator& acc, const std::array<std::uint32_t, COLUMNS>& w);
StatsSummary summarize(const StatsAccumulator& acc);

}  // namespace kavor
