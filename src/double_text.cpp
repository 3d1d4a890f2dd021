#include "double_text.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace kavor {

void append_f64_positional(std::string& out, double value) {
  // JSON has no spelling for NaN or the infinities; null keeps the text
  // parseable and cannot be mistaken for a measured value.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }

  // The scientific form without a precision yields the shortest digit string
  // that reads back to the same double, as one leading digit, an optional
  // fraction and a decimal exponent: "8.366600265340756e+00", "1e-07".
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold the longest shortest form of a double
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  std::size_t at = 0;
  if (text[at] == '-') {
    out += '-';
    ++at;
  }

  // Collect the significant digits without the decimal point.
  char digits[32];
  std::size_t digit_count = 0;
  while (text[at] != 'e') {
    if (text[at] != '.') {
      digits[digit_count++] = text[at];
    }
    ++at;
  }
  ++at;  // past 'e'
  const bool negative_exponent = text[at] == '-';
  ++at;  // past the exponent sign, which to_chars always writes
  long exponent = 0;
  for (; at < text.size(); ++at) {
    exponent = exponent * 10 + (text[at] - '0');
  }
  if (negative_exponent) {
    exponent = -exponent;
  }

  // The decimal point stands after this many digits (counted from the first
  // significant digit; zero or negative means it stands before them).
  const long point = exponent + 1;
  const std::string_view significant(digits, digit_count);
  const long count = static_cast<long>(digit_count);
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += significant;
  } else if (point >= count) {
    out += significant;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += significant.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += significant.substr(static_cast<std::size_t>(point));
  }
}

std::string format_f64_positional(double value) {
  std::string out;
  append_f64_positional(out, value);
  return out;
}

}  // namespace kavor
