#pragma once

#include <string>

#include "battery.hpp"
#include "facts.hpp"

namespace kavor::report {

// The report as one self-contained HTML page: inline styles and SVG figures,
// no script, nothing fetched.
std::string render_html(const ReportFacts& facts, const BatteryResult& battery);

}  // namespace kavor::report
