#include "entropy_engine/ct_permutation.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "engine/permutation_row_kernels.hpp"
#include "entropy_engine/types.hpp"
#include "kernel_variants.hpp"

namespace kavor::engine {
namespace {

using test_support::KernelName;
using test_support::KernelVariantTest;

// Permutations of the 70 positions: the identity, its reverse, and p -> s * p
// + c mod 70 for steps s prime to 70, so that the images of 64..69 (the
// entries a 64-wide table does not hold) move around.
std::vector<FiberPermutation> permutations() {
  std::vector<FiberPermutation> all;
  for (std::uint32_t step : {1U, 69U, 3U, 11U, 37U}) {
    for (std::uint32_t shift : {0U, 5U, 64U}) {
      FiberPermutation permutation{};
      for (std::uint32_t p = 0; p < FIBER_POSITIONS; ++p) {
        permutation[p] = static_cast<std::uint8_t>((step * p + shift) % FIBER_POSITIONS);
      }
      all.push_back(permutation);
    }
  }
  return all;
}

FiberPermutation inverse_of(const FiberPermutation& permutation) {
  FiberPermutation inverse{};
  for (std::uint32_t p = 0; p < FIBER_POSITIONS; ++p) {
    inverse[permutation[p]] = static_cast<std::uint8_t>(p);
  }
  return inverse;
}

// Rows that put every position in every column: row i holds (i + 5k) mod 70
// in column k.
std::vector<ColumnValues> position_rows() {
  std::vector<ColumnValues> rows(FIBER_POSITIONS);
  for (std::uint32_t i = 0; i < FIBER_POSITIONS; ++i) {
    for (std::uint32_t k = 0; k < DOMAIN_COLUMNS; ++k) {
      rows[i][k] = (i + 5 * k) % FIBER_POSITIONS;
    }
  }
  return rows;
}

ColumnValues mask_row(std::uint32_t seed) {
  ColumnValues mask{};
  for (std::uint32_t k = 0; k < DOMAIN_COLUMNS; ++k) {
    mask[k] = (seed * 13 + k * 29) % FIBER_POSITIONS;
  }
  mask[0] = 0;
  mask[DOMAIN_COLUMNS - 1] = FIBER_POSITIONS - 1;
  return mask;
}

class PermutationRowKernels : public KernelVariantTest<PermutationRowFn> {};

TEST_P(PermutationRowKernels, ApplyThePermutationInEveryColumn) {
  for (const FiberPermutation& permutation : permutations()) {
    for (const ColumnValues& positions : position_rows()) {
      PositionRow in{};
      for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) {
        in[k] = static_cast<std::uint8_t>(positions[k]);
      }
      PositionRow out{};
      kernel()(permutation, in, out);
      for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) {
        ASSERT_EQ(out[k], permutation[in[k]]) << "column " << k << " position " << +in[k];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PermutationRowKernels, testing::ValuesIn(PERMUTATION_ROW_KERNELS),
                         KernelName{});

TEST(CtPermutation, WitnessesArePermutedPositionsPlusTheMask) {
  std::uint32_t seed = 0;
  for (const FiberPermutation& permutation : permutations()) {
    for (const ColumnValues& positions : position_rows()) {
      const ColumnValues mask = mask_row(seed++);
      ColumnValues witnesses{};
      ct_permute_masked_columns(permutation, positions, mask, witnesses);
      for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) {
        ASSERT_EQ(witnesses[k], (permutation[positions[k]] + mask[k]) % FIBER_POSITIONS) << k;
      }
    }
  }
}

TEST(CtPermutation, MatchHoldsExactlyWhenEveryColumnUnmasksToItsPosition) {
  std::uint32_t seed = 0;
  for (const FiberPermutation& permutation : permutations()) {
    const FiberPermutation inverse = inverse_of(permutation);
    for (const ColumnValues& positions : position_rows()) {
      const ColumnValues mask = mask_row(seed++);
      ColumnValues witnesses{};
      ct_permute_masked_columns(permutation, positions, mask, witnesses);
      ASSERT_TRUE(ct_masked_columns_match(inverse, witnesses, mask, positions));
      // The permutation in place of its inverse fails unless it is its own.
      EXPECT_EQ(ct_masked_columns_match(permutation, witnesses, mask, positions),
                permutation == inverse);
      // One wrong column anywhere, the first and the last included, is
      // enough: a witness, a mask value or a position off by one, or wrapped.
      for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) {
        ColumnValues bad_witnesses = witnesses;
        bad_witnesses[k] = (witnesses[k] + 1) % FIBER_POSITIONS;
        EXPECT_FALSE(ct_masked_columns_match(inverse, bad_witnesses, mask, positions)) << k;
        ColumnValues bad_mask = mask;
        bad_mask[k] = (mask[k] + FIBER_POSITIONS - 1) % FIBER_POSITIONS;
        EXPECT_FALSE(ct_masked_columns_match(inverse, witnesses, bad_mask, positions)) << k;
        ColumnValues bad_positions = positions;
        bad_positions[k] = (positions[k] + 69) % FIBER_POSITIONS;
        EXPECT_FALSE(ct_masked_columns_match(inverse, witnesses, mask, bad_positions)) << k;
      }
    }
  }
}

}  // namespace
}  // namespace kavor::engine
