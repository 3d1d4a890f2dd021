#pragma once

#include <string>
#include <string_view>

#include "challenge.hpp"

namespace kavor {

// The grammar of a challenge line: its fixed texts in order, with the nonce,
// the counter in decimal and the two lists of 64 numbers between them. The
// writer below and kavor-report's reader both go by these texts.
namespace line_grammar {
inline constexpr std::string_view OPEN = "{\"challenge\":{\"nonce\":\"";
inline constexpr std::string_view AFTER_NONCE = "\",\"tau\":\"";
inline constexpr std::string_view AFTER_TAU = "\",\"offsets\":[";
inline constexpr std::string_view AFTER_OFFSETS = "]},\"response\":{\"witnesses\":[";
inline constexpr std::string_view CLOSE =
    "]},\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}";
}  // namespace line_grammar

// The nonce: the counter as 16 lowercase hexadecimal digits, at a fixed
// byte offset in every line.
inline constexpr std::size_t NONCE_DIGITS = 16;
inline constexpr std::size_t NONCE_OFFSET = line_grammar::OPEN.size();
static_assert(NONCE_OFFSET == 23);

// One compact JSON line (without the newline) for an issued challenge.
std::string render_challenge_line(const IssuedChallenge& challenge);

// The same text written into out, which is cleared first; lets a loop reuse
// one buffer.
void render_challenge_line_into(std::string& out, const IssuedChallenge& challenge);

}  // namespace kavor
