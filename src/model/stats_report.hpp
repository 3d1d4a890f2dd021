#pragma once

#include <string>

#include "stats.hpp"

namespace kavor {

// The statistics report: the summary as one compact JSON object of sixteen
// keys in a fixed order, without the trailing newline. Every value comes
// from the summary; this only writes it down.
std::string render_stats_json(const StatsSummary& summary);

}  // namespace kavor
