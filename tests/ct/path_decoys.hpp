#pragma once

// The two steps of the secret path written the obvious way, which the
// constant-time checks must refuse: the permutation read at each position,
// and the proof comparison that stops at the first column that differs. The
// memcheck probe runs them in place of the engine's forms, and the
// instruction check inspects the indexed one as a 512-bit kernel; each check
// must fail on them.

#include <cstddef>
#include <cstdint>

#include "engine/permutation_row_kernels.hpp"
#include "entropy_engine/ct_permutation.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::test_support {

// The row permuted by a table read at each position: the position picks the
// address. Fully unrolled, so that the read is all there is to refuse.
[[gnu::noinline]] inline void indexed_permutation(const engine::FiberPermutation& permutation,
                                                  const engine::PositionRow& in,
                                                  engine::PositionRow& out) {
#pragma GCC unroll 64
  for (std::size_t k = 0; k < engine::DOMAIN_COLUMNS; ++k) out[k] = permutation[in[k]];
}

// The engine's unmasking and permutation, then a comparison that returns at
// the first column that differs: the columns decide how far it runs.
[[gnu::noinline]] inline bool early_exit_match(const engine::FiberPermutation& inverse,
                                               const engine::ColumnValues& witnesses,
                                               const engine::ColumnValues& mask,
                                               const engine::ColumnValues& positions) {
  engine::ColumnValues unmasked{};
  for (std::size_t k = 0; k < engine::DOMAIN_COLUMNS; ++k) {
    const std::uint32_t less = witnesses[k] - mask[k];
    unmasked[k] = less + ((0U - (less >> 31)) & engine::FIBER_POSITIONS);
  }
  constexpr engine::ColumnValues NO_MASK{};
  engine::ColumnValues expected{};
  engine::ct_permute_masked_columns(inverse, unmasked, NO_MASK, expected);
  for (std::size_t k = 0; k < engine::DOMAIN_COLUMNS; ++k) {
    if (expected[k] != positions[k]) return false;
  }
  return true;
}

}  // namespace kavor::test_support
