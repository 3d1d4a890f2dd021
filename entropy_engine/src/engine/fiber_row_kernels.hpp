#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/dispatch.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// floor(a / width) by a multiply and a shift, for every rotated offset a of
// a track (a < size = 70 * width): (a * multiplier) >> (16 + shift). A
// multiply and a shift take the same time whatever the operands, where a
// division's latency depends on them. The multiplier stays below 2^16, so
// the product of a 16-bit offset fits 32 bits, and in 16-bit lanes the high
// half of the product is one instruction, leaving only the extra shift.
struct FiberDivisor {
  std::uint32_t multiplier;
  std::uint32_t shift;  // after the 16 bits of the high half
};

// The multiplier is 2^(16 + shift) / width rounded up, with shift the largest
// for which 2^shift < width: 2^(16 + shift) / width then lies between 2^15
// and 2^16, so the multiplier has 16 bits and as many of them count as can.
// Rounding up by e = multiplier * width - 2^(16 + shift) (0 <= e < width)
// puts (a * multiplier) / 2^(16 + shift) above a / width by
// a * e / (width * 2^(16 + shift)). a / width falls at least 1 / width short
// of the next whole number, so the floor is the same while a * e stays below
// 2^(16 + shift). Rather than lean on that bound, the check below divides
// every offset of every track both ways.
constexpr FiberDivisor fiber_divisor(std::uint32_t width) {
  const auto shift = static_cast<std::uint32_t>(std::bit_width(width - 1)) - 1;
  const auto multiplier =
      static_cast<std::uint32_t>(((std::uint64_t{1} << (16 + shift)) + width - 1) / width);
  return {multiplier, shift};
}

// One divisor per track, in the order of FIBER_TRACKS.
inline constexpr std::array<FiberDivisor, 4> FIBER_DIVISORS = [] {
  std::array<FiberDivisor, 4> divisors{};
  for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) {
    divisors[t] = fiber_divisor(FIBER_TRACKS[t].width);
  }
  return divisors;
}();

// Every offset of every track, divided both ways.
constexpr bool fiber_divisors_are_exact() {
  for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) {
    const FiberTrack& track = FIBER_TRACKS[t];
    const FiberDivisor& divisor = FIBER_DIVISORS[t];
    if (track.size != FIBER_POSITIONS * track.width) return false;
    if (track.size > (1U << 16) || divisor.multiplier >= (1U << 16)) return false;
    for (std::uint32_t a = 0; a < track.size; ++a) {
      if (((a * divisor.multiplier) >> (16 + divisor.shift)) != a / track.width) return false;
    }
  }
  return true;
}
static_assert(fiber_divisors_are_exact());

using FiberRow = std::array<std::uint32_t, DOMAIN_COLUMNS>;
using FiberRowDescriptors = std::array<TrackDescriptor, DOMAIN_COLUMNS>;

// The kernel family behind ct_fiber_50050_columns: out[j] is
// ct_fiber_50050(y[j], r[j]) for every column j, with the same guarantee of
// no branch, no division and no address that depends on a symbol or a
// rotation.
using FiberRowFn = void(const FiberRow& y, const FiberRowDescriptors& r, FiberRow& out);

// The kernels, declared by the family's signature.
namespace fiber_row_kernels {
// 16-bit lanes in 512-bit vectors, a whole row in two registers, as
// straight-line code.
FiberRowFn project_row_avx512;
// The portable kernel's plain vector code, compiled for 256-bit vectors:
// eight 32-bit lanes.
FiberRowFn project_row_avx2;
// Plain C++ over vectors of four 32-bit lanes, for the baseline processor.
FiberRowFn project_row_portable;
}  // namespace fiber_row_kernels

inline constexpr Kernel<FiberRowFn> FIBER_ROW_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, fiber_row_kernels::project_row_avx512},
    {"avx2", InstructionSet::avx2, fiber_row_kernels::project_row_avx2},
#endif
    {"portable", InstructionSet::portable, fiber_row_kernels::project_row_portable},
};
static_assert(well_formed_kernel_table(FIBER_ROW_KERNELS));

// The same mapping as ct_fiber_50050 written plainly, with branches and a
// division: the reference the constant-time forms are checked against.
std::uint32_t fiber_position_reference(std::uint32_t y, const TrackDescriptor& r);

}  // namespace kavor::engine
