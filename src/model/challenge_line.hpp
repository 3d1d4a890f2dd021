#pragma once

#include <string>

#include "challenge.hpp"

namespace kavor {

// Byte offset of the nonce in every challenge line.
inline constexpr std::size_t NONCE_OFFSET = 23;

// One compact JSON line (without the newline) for an issued challenge.
std::string render_challenge_line(const IssuedChallenge& challenge);

// The same text written into out, which is cleared first; lets a loop reuse
// one buffer.
void render_challenge_line_into(std::string& out, const IssuedChallenge& challenge);

}  // namespace kavor
