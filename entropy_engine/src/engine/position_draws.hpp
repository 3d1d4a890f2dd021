#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/dispatch.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// Fiber positions drawn from single stream bytes, as a challenge's mask is:
// a byte below POSITION_BYTE_ZONE (three times the positions, so that every
// position is equally likely) gives the byte modulo FIBER_POSITIONS, any
// other byte is skipped, until DOMAIN_COLUMNS positions are drawn.
inline constexpr std::uint32_t POSITION_BYTE_ZONE = 3 * FIBER_POSITIONS;
using Positions = std::array<std::uint32_t, DOMAIN_COLUMNS>;

// The kernel family: the positions from `bytes`, and how many bytes they
// took; 0 when the bytes run out first, and then nothing is read and `out`
// holds nothing of use.
using PositionDrawFn = std::size_t(std::span<const std::uint8_t> bytes, Positions& out);

namespace position_draw_kernels {
// Sixteen bytes at a time as 32-bit lanes: the accepted lanes' positions
// packed together with one compress each.
PositionDrawFn draw_avx512;
// Byte after byte: the reference, and what runs everywhere.
PositionDrawFn draw_portable;
}  // namespace position_draw_kernels

inline constexpr Kernel<PositionDrawFn> POSITION_DRAW_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, position_draw_kernels::draw_avx512},
#endif
    {"portable", InstructionSet::portable, position_draw_kernels::draw_portable},
};
static_assert(well_formed_kernel_table(POSITION_DRAW_KERNELS));

// The family's best kernel, chosen once.
std::size_t draw_position_bytes(std::span<const std::uint8_t> bytes, Positions& out);

}  // namespace kavor::engine
