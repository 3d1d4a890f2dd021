// The portable permutation of a row: a selection over the whole table.
#include <cstddef>
#include <cstring>

#include "engine/permutation_row_kernels.hpp"

namespace kavor::engine::permutation_row_kernels {
namespace {

// Sixteen columns side by side, one byte each, in a baseline 128-bit
// register.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

}  // namespace

// Each group of columns is compared with all 70 positions; a lane compare
// gives all ones where the column holds that position, which keeps that
// position's image and no other. Every entry is read for every group, at an
// address fixed by the loop alone.
void permute_row_portable(const FiberPermutation& permutation, const PositionRow& in,
                          PositionRow& out) {
  constexpr std::size_t LANES = sizeof(Bytes16);
  static_assert(DOMAIN_COLUMNS % LANES == 0);
  for (std::size_t base = 0; base < DOMAIN_COLUMNS; base += LANES) {
    Bytes16 position;
    std::memcpy(&position, &in[base], sizeof position);
    Bytes16 image{};
    for (std::uint32_t p = 0; p < FIBER_POSITIONS; ++p) {
      const auto hit = (Bytes16)(position == static_cast<std::uint8_t>(p));
      image |= hit & permutation[p];
    }
    std::memcpy(&out[base], &image, sizeof image);
  }
}

}  // namespace kavor::engine::permutation_row_kernels
