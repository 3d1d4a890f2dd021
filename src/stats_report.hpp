#pragma once

#include <cstdint>
#include <string>

#include "stats.hpp"

namespace kavor {

// The statistics report: one compact JSON object of sixteen keys in a fixed
// order, without the trailing newline.
std::string render_stats_json(std::uint64_t lines, const StatsSummary& summary);

}  // namespace kavor
