#pragma once

#include <string>

namespace kavor {

// The pool record's float notation: the shortest digits that read back to the
// same float, positional with at least one fractional digit when the leading
// digit's decimal exponent is in -6..12 (0.05, 1.0, 0.0), otherwise d.ddde±x
// (5.9604645e-8, 1e+13). Not finite: null.
void append_f32_canonical(std::string& out, float value);
std::string format_f32_canonical(float value);

// The shortest digits of a float, with no decimal point when it is whole
// (0.05, 1): the form of the sampling constants in messages.
std::string format_f32_short(float value);

}  // namespace kavor
