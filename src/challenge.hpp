#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "circuit.hpp"
#include "tool_types.hpp"

namespace kavor {

struct IssuedChallenge {
  std::string nonce;  // tau as 16 lowercase hex digits
  std::string tau;    // tau in decimal
  std::array<std::uint32_t, COLUMNS> offsets{};
  std::array<std::uint32_t, COLUMNS> witnesses{};

  bool operator==(const IssuedChallenge&) const = default;
};

// The pool point the challenge with this issue counter binds: (c mod 155),
// then mod n when that is not below n.
std::size_t challenge_point_index(std::uint64_t issue_counter, std::size_t point_count);

// Issues, validates and returns the next challenge, then advances tau and
// issue_counter by one. On an error the circuit is left exactly as it was.
Result<IssuedChallenge> issue_challenge(Circuit& circuit);

}  // namespace kavor
