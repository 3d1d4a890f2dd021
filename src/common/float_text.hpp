#pragma once

#include <string>

// Floating-point numbers as text, all from the shortest digits that read back
// to the same value (ties to the digits nearest the exact value).
namespace kavor {

// The statistics report's doubles: always in positional notation (never an
// exponent), with no fractional part when integral and a leading 0 below 1:
// 160, 0.08, 0.0000001, 1000000000000000000000. Negative values carry a
// leading '-'. NaN and the infinities, which JSON cannot spell, are written
// null.
void append_f64_positional(std::string& out, double value);

// The pool record's float notation: positional with at least one fractional
// digit when the leading digit's decimal exponent is in -6..12 (0.05, 1.0,
// 0.0), otherwise d.ddde±x (5.9604645e-8, 1e+13). Not finite: null.
void append_f32_canonical(std::string& out, float value);

// The shortest digits of a float, with no decimal point when it is whole
// (0.05, 1): the form of the sampling constants in messages.
std::string format_f32_short(float value);

}  // namespace kavor
