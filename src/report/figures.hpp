#pragma once

#include <string>
#include <string_view>

#include "battery.hpp"

namespace kavor::report {

// The report's figures, each one inline SVG element sized by its viewBox,
// with a title and a description as its text alternative. The identifiers
// are those the page and its tests look for.
std::string heatmap_figure(const BatteryResult& battery);                       // fig-heatmap
std::string p_value_figure(const BatteryResult& battery);                       // fig-pvalues
std::string lag_grid_figure(const BatteryResult& battery);                      // fig-lags
std::string pair_figure(const BatteryResult& battery);                          // fig-pairs
std::string offset_figure(const BatteryResult& battery);                        // fig-offsets
std::string drift_figure(const BatteryResult& battery);                         // fig-drift
std::string correlation_figure(const BatteryResult& battery);                   // fig-correlation
std::string lag_figure(const BatteryResult& battery, double report_threshold);  // fig-lag1
std::string extractor_figure(const BatteryResult& battery);                     // fig-extractor

// Text made safe for HTML and SVG content and attribute values.
std::string escape_markup(std::string_view text);

// A number with a fixed count of significant digits, "%.*g".
std::string significant(double value, int digits);

}  // namespace kavor::report
