#include "entropy_engine/ct_permutation.hpp"

#include <cstddef>

#include "engine/dispatch.hpp"
#include "engine/permutation_row_kernels.hpp"

namespace kavor::engine {
namespace {

// a mod 70 for a below 140: 70 is taken off, and given back through an
// all-ones mask made from the sign bit where that went below zero, so there
// is neither a division nor a condition to branch on.
inline std::uint32_t reduce_once(std::uint32_t a) {
  const std::uint32_t less = a - FIBER_POSITIONS;
  return less + ((0U - (less >> 31)) & FIBER_POSITIONS);
}

void permute_row(const FiberPermutation& permutation, const PositionRow& in, PositionRow& out) {
  // The processor is asked once; every row after that goes straight to the
  // kernel.
  static PermutationRowFn* const kernel = best_kernel(PERMUTATION_ROW_KERNELS).entry();
  kernel(permutation, in, out);
}

}  // namespace

void ct_permute_masked_columns(const FiberPermutation& permutation, const ColumnValues& positions,
                               const ColumnValues& mask, ColumnValues& out) {
  PositionRow in{};
  for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) in[k] = static_cast<std::uint8_t>(positions[k]);
  PositionRow images{};
  permute_row(permutation, in, images);
  for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) out[k] = reduce_once(images[k] + mask[k]);
}

bool ct_masked_columns_match(const FiberPermutation& inverse, const ColumnValues& witnesses,
                             const ColumnValues& mask, const ColumnValues& positions) {
  PositionRow unmasked{};
  for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) {
    unmasked[k] = static_cast<std::uint8_t>(reduce_once(witnesses[k] + FIBER_POSITIONS - mask[k]));
  }
  PositionRow expected{};
  permute_row(inverse, unmasked, expected);
  // The differences of all columns are gathered before anything is decided.
  std::uint32_t differences = 0;
  for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) differences |= expected[k] ^ positions[k];
  return differences == 0;
}

}  // namespace kavor::engine
