#pragma once

#include <array>
#include <cstdint>

#include "entropy_engine/types.hpp"

namespace kavor::engine {

// A permutation of the 70 fiber positions: entry p is the image of p.
using FiberPermutation = std::array<std::uint8_t, FIBER_POSITIONS>;

// One value per column of a challenge row.
using ColumnValues = std::array<std::uint32_t, DOMAIN_COLUMNS>;

// out[k] = (permutation[positions[k]] + mask[k]) mod 70 for every column,
// for positions and mask values below 70. The permutation is applied by
// selection over all of its entries, never by a read at a position, and the
// sum is reduced without a division: no branch and no memory address depends
// on the permutation, a position or a mask value.
void ct_permute_masked_columns(const FiberPermutation& permutation, const ColumnValues& positions,
                               const ColumnValues& mask, ColumnValues& out);

// Whether positions[k] == inverse[(witnesses[k] - mask[k]) mod 70] for every
// column k, for values below 70. Every column is examined whatever the
// earlier ones hold, with the same guarantee as above: only the answer
// depends on the inputs.
bool ct_masked_columns_match(const FiberPermutation& inverse, const ColumnValues& witnesses,
                             const ColumnValues& mask, const ColumnValues& positions);

}  // namespace kavor::engine
