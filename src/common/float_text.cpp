#include "float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kavor {
namespace {

// The shortest decimal digits that read back to the value, and the decimal
// exponent of the first of them: value = d1.d2d3... * 10^exponent. A double
// needs at most 17 digits, a float 9.
struct ShortestDigits {
  std::array<char, 17> digits{};
  std::size_t count = 0;
  int exponent = 0;
  bool negative = false;
};

template <class Real>
ShortestDigits shortest_digits(Real value) {
  // Scientific form without a precision gives the shortest round-trip digits,
  // nearest to the exact value on ties: [-]d[.ddd]e±xx.
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  if (ec != std::errc{}) std::abort();  // 32 bytes hold every float and double

  ShortestDigits out;
  const char* p = buffer.data();
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // sign, which to_chars always writes
  int exponent = 0;
  std::from_chars(p, end, exponent);
  out.exponent = negative_exponent ? -exponent : exponent;
  return out;
}

// The digits with the decimal point where the exponent puts it, padded with
// zeros on either side. The pool record keeps ".0" on whole values so they
// read as floats; the report and the messages drop it (160, w=1).
void append_positional(std::string& out, const ShortestDigits& d, bool whole_keeps_fraction) {
  if (d.negative) out += '-';
  const std::string_view digits(d.digits.data(), d.count);
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
    return;
  }
  const auto whole = static_cast<std::size_t>(d.exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    if (whole_keeps_fraction) out += ".0";
    return;
  }
  out += digits.substr(0, whole);
  out += '.';
  out += digits.substr(whole);
}

void append_exponential(std::string& out, const ShortestDigits& d) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits.data() + 1, d.count - 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  std::array<char, 8> exponent{};
  const auto [end, ec] =
      std::to_chars(exponent.data(), exponent.data() + exponent.size(), std::abs(d.exponent));
  out.append(exponent.data(), end);
}

// Positional notation is used while the leading digit sits between 10^-6 and
// 10^12; outside that range the exponent form is shorter and clearer.
bool positional_range(int exponent) { return exponent >= -6 && exponent <= 12; }

void append_f32(std::string& out, float value, bool canonical) {
  if (!std::isfinite(value)) {
    // The record has no number for these; messages name them plainly.
    if (canonical) {
      out += "null";
    } else {
      out += std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    }
    return;
  }
  const ShortestDigits d = shortest_digits(value);
  if (value == 0.0f || positional_range(d.exponent)) {
    append_positional(out, d, canonical);
  } else {
    append_exponential(out, d);
  }
}

}  // namespace

void append_f64_positional(std::string& out, double value) {
  // JSON has no spelling for NaN or the infinities; null keeps the text
  // parseable and cannot be mistaken for a measured value.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_positional(out, shortest_digits(value), false);
}

void append_f32_canonical(std::string& out, float value) { append_f32(out, value, true); }

std::string format_f32_short(float value) {
  std::string out;
  append_f32(out, value, false);
  return out;
}

}  // namespace kavor
