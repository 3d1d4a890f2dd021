// Seed decoding and the command-line number parsers, each checked against a
// plain reference that works on the text rather than on the value: the
// reference never does arithmetic that could overflow, so it shares no
// failure mode with the parsers it checks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entropy_engine/hex.hpp"
#include "integer_text.hpp"

namespace {

using kavor::engine::u128;

[[noreturn]] void mismatch(const char* what, std::string_view input) {
  (void)std::fprintf(stderr, "%s disagrees with the reference on %zu bytes\n", what, input.size());
  std::abort();
}

// The digits of a command-line number without sign and leading zeros
// ("0" for zero), or nullopt when the text is not of the accepted form.
std::optional<std::string> canonical_digits(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return std::string(text.substr(first));
}

// Numbers of equal digit count compare like their texts.
bool fits(const std::string& digits, std::string_view max_digits) {
  if (digits.size() != max_digits.size()) return digits.size() < max_digits.size();
  return digits <= max_digits;
}

void check_decimal(std::string_view text) {
  const std::optional<std::string> digits = canonical_digits(text);

  const bool u32_fits = digits && fits(*digits, "4294967295");
  const std::optional<std::uint32_t> u32 = kavor::parse_u32_decimal(text);
  if (u32.has_value() != u32_fits) mismatch("parse_u32_decimal", text);
  if (u32 && std::to_string(*u32) != *digits) mismatch("parse_u32_decimal value", text);

  const bool u128_fits = digits && fits(*digits, "340282366920938463463374607431768211455");
  const std::optional<u128> wide = kavor::parse_u128_decimal(text);
  if (wide.has_value() != u128_fits) mismatch("parse_u128_decimal", text);
  if (wide && kavor::u128_to_decimal(*wide) != *digits) {
    mismatch("parse_u128_decimal value", text);
  }
}

int hex_digit(char c) {
  static constexpr std::string_view LOWER = "0123456789abcdef";
  static constexpr std::string_view UPPER = "0123456789ABCDEF";
  if (const std::size_t i = LOWER.find(c); i != std::string_view::npos) return static_cast<int>(i);
  if (const std::size_t i = UPPER.find(c); i != std::string_view::npos) return static_cast<int>(i);
  return -1;
}

void check_hex(std::string_view text) {
  const auto decoded = kavor::engine::from_hex(text);
  if (text.size() % 2 != 0) {
    if (decoded || decoded.error() != kavor::engine::HexError::odd_length)
      mismatch("from_hex", text);
    return;
  }
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      if (decoded || decoded.error() != kavor::engine::HexError::bad_digit)
        mismatch("from_hex", text);
      return;
    }
    expected.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  if (!decoded || *decoded != expected) mismatch("from_hex value", text);

  // Encoding gives the text back, in lowercase.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (kavor::engine::to_hex(*decoded) != lower) mismatch("to_hex", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_decimal(text);
  check_hex(text);
  return 0;
}
