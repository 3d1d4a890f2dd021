#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "battery.hpp"
#include "reissue.hpp"
#include "stats_comparison.hpp"

namespace kavor::report {

// What a run found beside the battery: the input, where the credential came
// from, and the two comparisons.
struct ReportFacts {
  std::string input;  // the --in path as given
  std::uint64_t lines = 0;
  std::uint64_t first_tau = 0;
  std::uint64_t last_tau = 0;
  std::string credential_source;  // "the built-in seed" or "--seed ..."
  std::string statistics_text;    // the recomputed statistics file
  KeyValues statistics;           // its sixteen figures

  std::optional<std::string> stats_file;  // --stats as given
  std::optional<std::string> stats_difference;

  ReissueOutcome engine;  // the re-issue check, when --seed asked for it
};

// The lines of the summary on standard output.
std::string render_summary(const ReportFacts& facts, const BatteryResult& battery);

// The verdict's lines of the summary.
std::string verdict_summary(const BatteryResult& battery);

// The first column (1-based) where two texts differ.
std::size_t first_difference(std::string_view a, std::string_view b);

}  // namespace kavor::report
