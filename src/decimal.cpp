#include "decimal.hpp"

#include <algorithm>

namespace kavor {

namespace {

// Shared by both widths: the value is built digit by digit and refused the
// moment one more digit would pass max, so no length of input can overflow.
template <class T>
std::optional<T> parse_unsigned_decimal(std::string_view text, T max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  return parse_unsigned_decimal<std::uint32_t>(text, UINT32_MAX);
}

std::optional<u128> parse_u128_decimal(std::string_view text) {
  return parse_unsigned_decimal<u128>(text, U128_MAX);
}

std::string u128_to_decimal(u128 value) {
  std::string out;
  do {
    out.push_back(static_cast<char>('0' + static_cast<unsigned>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string u128_to_hex16(u128 value) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  while (value != 0 || out.size() < 16) {
    out.push_back(DIGITS[static_cast<unsigned>(value & 0xf)]);
    value >>= 4;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace kavor
