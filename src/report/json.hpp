#pragma once

#include <string>

#include "battery.hpp"
#include "facts.hpp"

namespace kavor::report {

// The battery's figures for machines: one JSON object and a newline.
std::string render_report_json(const ReportFacts& facts, const BatteryResult& battery);

}  // namespace kavor::report
