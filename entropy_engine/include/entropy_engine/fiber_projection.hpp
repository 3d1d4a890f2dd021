#pragma once

#include <array>
#include <cstdint>

#include "entropy_engine/types.hpp"

namespace kavor::engine {

// Four rotations r0..r3, one per track, each below its track's size.
using TrackDescriptor = std::array<std::uint16_t, 4>;

struct FiberTrack {
  std::uint32_t first;
  std::uint32_t size;
  std::uint32_t width;  // size / 70
};

// The 50,050-symbol alphabet, split into four tracks numbered consecutively.
inline constexpr std::array<FiberTrack, 4> FIBER_TRACKS{{
    {0, 1400, 20},
    {1400, 8400, 120},
    {9800, 39900, 570},
    {49700, 350, 5},
}};

// Fiber position 0..69 of symbol y (< 50050) after rotating it within its own
// track by the descriptor's rotation for that track. Branch-free and free of
// data-dependent memory access: its running time does not depend on y or r.
std::uint32_t ct_fiber_50050(std::uint32_t y, const TrackDescriptor& r);

// The projections of a whole challenge row at once: out[j] is
// ct_fiber_50050(y[j], r[j]) for every column j. Lane by lane it is the same
// branch-free computation, run across the 64 columns together so that it
// fills vector registers; the processor's widest supported kernel is chosen
// once, at the first call.
void ct_fiber_50050_columns(const std::array<std::uint32_t, DOMAIN_COLUMNS>& y,
                            const std::array<TrackDescriptor, DOMAIN_COLUMNS>& r,
                            std::array<std::uint32_t, DOMAIN_COLUMNS>& out);

}  // namespace kavor::engine
