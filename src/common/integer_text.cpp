#include "integer_text.hpp"

#include <array>
#include <cstring>

#include "entropy_engine/hex.hpp"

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

// "00", "01", ... "99": two decimal digits per lookup.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

}  // namespace

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  return parse_unsigned_decimal<std::uint32_t>(text, UINT32_MAX);
}

std::optional<u128> parse_u128_decimal(std::string_view text) {
  return parse_unsigned_decimal<u128>(text, U128_MAX);
}

void append_decimal(std::string& out, u128 value) {
  // The text is built backwards in a buffer wide enough for the largest
  // value, then copied once. Values past 64 bits are peeled off in chunks of
  // 19 digits, so the common case never touches 128-bit division.
  constexpr std::uint64_t CHUNK = 10'000'000'000'000'000'000ULL;
  constexpr std::size_t CHUNK_DIGITS = 19;
  char buffer[39];
  char* const end = buffer + sizeof buffer;
  char* at = end;
  while (value > UINT64_MAX) {
    auto chunk = static_cast<std::uint64_t>(value % CHUNK);
    value /= CHUNK;
    char* const chunk_start = at - CHUNK_DIGITS;
    while (at != chunk_start) {
      *--at = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  auto rest = static_cast<std::uint64_t>(value);
  while (rest >= 100) {
    at -= 2;
    std::memcpy(at, &DIGIT_PAIRS[2 * (rest % 100)], 2);
    rest /= 100;
  }
  if (rest >= 10) {
    at -= 2;
    std::memcpy(at, &DIGIT_PAIRS[2 * rest], 2);
  } else {
    *--at = static_cast<char>('0' + rest);
  }
  out.append(at, end);
}

std::string u128_to_decimal(u128 value) {
  std::string out;
  append_decimal(out, value);
  return out;
}

std::string u128_to_hex16(u128 value) {
  std::string out;
  assign_hex16(out, value);
  return out;
}

void assign_hex16(std::string& out, u128 value) {
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  char* at = end;
  auto low = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 16; ++i) {
    *--at = engine::HEX_DIGITS[low & 0xf];
    low >>= 4;
  }
  for (auto high = static_cast<std::uint64_t>(value >> 64); high != 0; high >>= 4) {
    *--at = engine::HEX_DIGITS[high & 0xf];
  }
  out.assign(at, end);
}

}  // namespace kavor
