#pragma once

#include <string>

namespace kavor {

// The shortest digits that read back to the same double, always in positional
// notation (never an exponent), with no fractional part when integral and a
// leading 0 below 1: 160, 0.08, 0.0000001, 1000000000000000000000.
// Negative values carry a leading '-'. NaN and the infinities, which JSON
// cannot spell, are written null.
void append_f64_positional(std::string& out, double value);
std::string format_f64_positional(double value);

}  // namespace kavor
