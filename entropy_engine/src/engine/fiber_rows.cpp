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

// The same steps as ct_fiber_50050, lane by lane. No branch, no division and
// no address depends on a symbol or a rotation; the loops' own counters are
// the only conditions.
template <class Lanes, class Signed>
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
    Lanes first{};
    Lanes size{};
    Lanes width{};
    Lanes rotation{};
    for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) {
      const FiberTrack& track = FIBER_TRACKS[t];
      const Lanes below_end = 0U - ((symbol - (track.first + track.size)) >> 31);
      const Lanes from_start = ((symbol - track.first) >> 31) - 1U;
      const Lanes member = below_end & from_start;
      first |= member & track.first;
      size |= member & track.size;
      width |= member & track.width;
      Lanes rotation_t;
      std::memcpy(&rotation_t, &rotations[t][base], sizeof rotation_t);
      rotation |= member & rotation_t;
    }
    Lanes a = symbol - first - rotation;
    a += (0U - (a >> 31)) & size;

    // floor(a / width) as 69 minus the count of k in 1..69 whose threshold
    // k * width is above a. A lane compare gives all ones (-1) where it is,
    // so subtracting the compare counts: a compare and a subtract per
    // threshold where the sign-bit form takes a subtract, a shift and an add.
    // For valid inputs both sides are far below 2^31, so the signed compare
    // is exact. The thresholds grow by addition.
    Signed above{};
    Lanes threshold{};
    for (std::uint32_t k = 1; k < FIBER_POSITIONS; ++k) {
      threshold += width;
      above -= (Signed)threshold > (Signed)a;
    }
    const Lanes position = (FIBER_POSITIONS - 1) - (Lanes)above;
    std::memcpy(&out[base], &position, sizeof position);
  }
}

}  // namespace

void project_row_portable(const FiberRow& y, const FiberRowDescriptors& r, FiberRow& out) {
  project_row<Lanes4, Signed4>(y, r, out);
}

#if defined(__x86_64__)
[[KAVOR_TARGET_AVX2]] void project_row_avx2(const FiberRow& y, const FiberRowDescriptors& r,
                                            FiberRow& out) {
  project_row<Lanes8, Signed8>(y, r, out);
}
#endif

}  // namespace kavor::engine::fiber_row_kernels
