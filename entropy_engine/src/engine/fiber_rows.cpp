// The plain vector form of the row projection, compiled twice: for the
// baseline processor and for 256-bit vectors.
#include <cstddef>
#include <cstring>

#include "engine/dispatch.hpp"
#include "engine/fiber_row_kernels.hpp"

namespace kavor::engine::fiber_row_kernels {
namespace {

// Columns side by side in 32-bit lanes of the register width the function is
// compiled for: four in 128 bits, eight in 256. The signed forms are the same
// bits read for the compare.
using Lanes4 = std::uint32_t __attribute__((vector_size(16)));
using Lanes8 = std::uint32_t __attribute__((vector_size(32)));
using Signed4 = std::int32_t __attribute__((vector_size(16)));
using Signed8 = std::int32_t __attribute__((vector_size(32)));

// How the quotient's shift is taken. 256-bit vectors shift every lane by its
// own amount; the baseline processor shifts all lanes of a register by one
// amount only (a lane-by-lane shift would be done a lane at a time in
// general registers), so there each track's shift is applied to the whole
// register and the member masks pick each lane's.
enum class Shift { per_lane, per_track };

// The same steps as ct_fiber_50050, lane by lane. No branch, no division and
// no address depends on a symbol or a rotation; the loops' own counters are
// the only conditions.
template <class Lanes, class Signed, Shift SHIFT>
[[gnu::always_inline]] inline void project_row(const FiberRow& y, const FiberRowDescriptors& r,
                                               FiberRow& out) {
  constexpr std::size_t LANES = sizeof(Lanes) / sizeof(std::uint32_t);
  static_assert(DOMAIN_COLUMNS % LANES == 0);

  // The rotations by track, in column order, so that they load as vectors.
  std::array<FiberRow, 4> rotations{};
  for (std::size_t j = 0; j < DOMAIN_COLUMNS; ++j) {
    for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) rotations[t][j] = r[j][t];
  }

  for (std::size_t base = 0; base < DOMAIN_COLUMNS; base += LANES) {
    Lanes symbol;
    std::memcpy(&symbol, &y[base], sizeof symbol);
    Lanes member[4];
    Lanes first{};
    Lanes size{};
    Lanes multiplier{};
    Lanes shift{};
    Lanes rotation{};
    for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) {
      const FiberTrack& track = FIBER_TRACKS[t];
      const Lanes below_end = 0U - ((symbol - (track.first + track.size)) >> 31);
      const Lanes from_start = ((symbol - track.first) >> 31) - 1U;
      member[t] = below_end & from_start;
      first |= member[t] & track.first;
      size |= member[t] & track.size;
      multiplier |= member[t] & FIBER_DIVISORS[t].multiplier;
      shift |= member[t] & (16 + FIBER_DIVISORS[t].shift);
      Lanes rotation_t;
      std::memcpy(&rotation_t, &rotations[t][base], sizeof rotation_t);
      rotation |= member[t] & rotation_t;
    }
    Lanes a = symbol - first - rotation;
    a += (0U - (a >> 31)) & size;

    // floor(a / width) by the track's multiply and shift, in 32-bit lanes.
    const Lanes product = a * multiplier;
    Lanes position{};
    if constexpr (SHIFT == Shift::per_lane) {
      position = product >> shift;
    } else {
      for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) {
        position |= member[t] & (product >> (16 + FIBER_DIVISORS[t].shift));
      }
    }
    // Held to the last position for inputs no caller passes, as in
    // ct_fiber_50050. The quotient is below 2^16, so the signed compare is
    // exact; it gives all ones where the quotient is past 69.
    const Lanes beyond = (Lanes)((Signed)position > static_cast<std::int32_t>(FIBER_POSITIONS - 1));
    position ^= (position ^ (FIBER_POSITIONS - 1)) & beyond;
    std::memcpy(&out[base], &position, sizeof position);
  }
}

}  // namespace

void project_row_portable(const FiberRow& y, const FiberRowDescriptors& r, FiberRow& out) {
  project_row<Lanes4, Signed4, Shift::per_track>(y, r, out);
}

#if defined(__x86_64__)
[[KAVOR_TARGET_AVX2]] void project_row_avx2(const FiberRow& y, const FiberRowDescriptors& r,
                                            FiberRow& out) {
  project_row<Lanes8, Signed8, Shift::per_lane>(y, r, out);
}
#endif

}  // namespace kavor::engine::fiber_row_kernels
