// The portable permutation of a row: a selection over the whole table.
#include <array>
#include <cstddef>
#include <cstring>

#include "engine/permutation_row_kernels.hpp"

namespace kavor::engine::permutation_row_kernels {
namespace {

// Sixteen columns side by side, one byte each, in a baseline 128-bit
// register.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

}  // namespace

// Every column is compared with all 70 positions; a lane compare gives all
// ones where the column holds the position, which keeps that position's image
// and no other. Every entry is read once, at an address fixed by the loop
// alone, and applied to the whole row.
void permute_row_portable(const FiberPermutation& permutation, const PositionRow& in,
                          PositionRow& out) {
  constexpr std::size_t GROUPS = DOMAIN_COLUMNS / sizeof(Bytes16);
  static_assert(DOMAIN_COLUMNS % sizeof(Bytes16) == 0);
  std::array<Bytes16, GROUPS> positions{};
  std::memcpy(positions.data(), in.data(), sizeof positions);
  std::array<Bytes16, GROUPS> images{};
  Bytes16 position{};
  for (std::uint32_t p = 0; p < FIBER_POSITIONS; ++p) {
    const Bytes16 image = Bytes16{} + permutation[p];
    for (std::size_t g = 0; g < GROUPS; ++g)
      images[g] |= (Bytes16)(positions[g] == position) & image;
    position += 1;
  }
  std::memcpy(out.data(), images.data(), sizeof images);
}

}  // namespace kavor::engine::permutation_row_kernels
