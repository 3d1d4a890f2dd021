#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entropy_engine/error.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// The digits, by value: the one table every hexadecimal text of the engine
// and the tool is written from.
inline constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// Lowercase, two digits per byte, most significant nibble first.
std::string to_hex(ByteSpan bytes);

// Appends the lowercase hex of bytes to out.
void append_hex(std::string& out, ByteSpan bytes);
// Writes the lowercase hex of bytes to out, which has room for
// 2 * bytes.size() characters.
void write_hex(char* out, ByteSpan bytes);

enum class HexError { odd_length, bad_digit };

// Accepts 0-9, a-f and A-F; the first digit of a pair is the high nibble.
Result<std::vector<std::uint8_t>, HexError> from_hex(std::string_view text);

}  // namespace kavor::engine
