#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tool_types.hpp"

// Integers as text: the command line's numbers read in, and unsigned numbers
// written in decimal or in hexadecimal.
namespace kavor {

// Command-line numbers: an optional leading "+", then one or more ASCII
// digits (any number of leading zeros), value within range. Anything else is
// nullopt. Never overflows, however long the text.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);
std::optional<u128> parse_u128_decimal(std::string_view text);

// Plain decimal: no sign, no leading zeros. Every count, counter and report
// integer of the tool is written by these two.
std::string u128_to_decimal(u128 value);
void append_decimal(std::string& out, u128 value);

// Lowercase hex, zero-padded to at least 16 digits: the challenge nonce.
std::string u128_to_hex16(u128 value);
// The same written over out's text, whose room is reused.
void assign_hex16(std::string& out, u128 value);

}  // namespace kavor
