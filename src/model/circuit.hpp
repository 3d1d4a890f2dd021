#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pool_snapshot.hpp"
#include "tool_types.hpp"

namespace kavor {

// The engine object of a run: the signed pool, the challenge counters, the
// credential and the permutation of a column's 70 positions.
struct Circuit {
  PoolSnapshot pool;
  u128 tau = 0;
  std::array<std::uint32_t, COLUMNS> credential{};
  std::array<std::uint32_t, COLUMNS> credential_positions{};
  std::uint64_t issue_counter = 0;
  std::array<std::uint8_t, COLUMN_MODULUS> bijection{};
  std::array<std::uint8_t, COLUMN_MODULUS> inverse_bijection{};

  bool operator==(const Circuit&) const = default;
};

// Builds the engine object from the seed text (64 hex digits, either case)
// and the starting counter. All or nothing.
Result<Circuit> build_circuit(std::string_view seed_text, u128 tau0);

// What an engine built from seed_text and tau0 would refuse before its first
// challenge: a counter of 0 or beyond the artifact's 64 bits, a seed that is
// not 64 hexadecimal digits. The message is the one building or issuing
// would give.
Result<void> check_engine_arguments(std::string_view seed_text, u128 tau0);

}  // namespace kavor
