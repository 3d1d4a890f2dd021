#include <cstddef>
#include <cstring>

#include "entropy_engine/fiber_projection.hpp"

namespace kavor {
namespace {

using Row = std::array<std::uint32_t, COLUMNS>;
using Descriptors = std::array<TrackDescriptor, COLUMNS>;

// Columns side by side in one register of the width the function is compiled
// for: four in 128 bits, eight in 256, sixteen in 512.
using Lanes4 = std::uint32_t __attribute__((vector_size(16)));
using Lanes8 = std::uint32_t __attribute__((vector_size(32)));
using Lanes16 = std::uint32_t __attribute__((vector_size(64)));

// The same steps as ct_fiber_50050, lane by lane. No branch, no division and
// no address depends on a symbol or a rotation; the loops' own counters are
// the only conditions.
template <class Lanes>
[[gnu::always_inline]] inline void project_row(const Row& y, const Descriptors& r, Row& out) {
  constexpr std::size_t LANES = sizeof(Lanes) / sizeof(std::uint32_t);
  static_assert(COLUMNS % LANES == 0);

  // The rotations by track, in column order, so that they load as vectors.
  std::array<Row, 4> rotations{};
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) rotations[t][j] = r[j][t];
  }

  for (std::size_t base = 0; base < COLUMNS; base += LANES) {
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

    // floor(a / width) as the count of k in 1..69 with a - k * width >= 0:
    // 69 minus the differences whose sign bit is set. The thresholds
    // k * width grow by addition.
    Lanes below{};
    Lanes threshold{};
    for (std::uint32_t k = 1; k < COLUMN_MODULUS; ++k) {
      threshold += width;
      below += (a - threshold) >> 31;
    }
    const Lanes position = (COLUMN_MODULUS - 1) - below;
    std::memcpy(&out[base], &position, sizeof position);
  }
}

void project_row_portable(const Row& y, const Descriptors& r, Row& out) {
  project_row<Lanes4>(y, r, out);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void project_row_avx2(const Row& y, const Descriptors& r, Row& out) {
  project_row<Lanes8>(y, r, out);
}

[[gnu::target("avx512f,avx512bw,avx512vl")]] void project_row_avx512(const Row& y,
                                                                     const Descriptors& r,
                                                                     Row& out) {
  project_row<Lanes16>(y, r, out);
}
#endif

using RowKernel = void (*)(const Row&, const Descriptors&, Row&);

bool cpu_has_avx512() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

bool cpu_has_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

RowKernel row_kernel(FiberKernel kernel) {
#if defined(__x86_64__)
  if (kernel == FiberKernel::avx512) return project_row_avx512;
  if (kernel == FiberKernel::avx2) return project_row_avx2;
#endif
  (void)kernel;
  return project_row_portable;
}

}  // namespace

bool fiber_kernel_supported(FiberKernel kernel) {
  switch (kernel) {
    case FiberKernel::portable:
      return true;
    case FiberKernel::avx2:
      return cpu_has_avx2();
    case FiberKernel::avx512:
      return cpu_has_avx512();
  }
  return false;
}

void ct_fiber_50050_columns(FiberKernel kernel, const Row& y, const Descriptors& r, Row& out) {
  row_kernel(kernel)(y, r, out);
}

void ct_fiber_50050_columns(const Row& y, const Descriptors& r, Row& out) {
  static const RowKernel kernel =
      row_kernel(fiber_kernel_supported(FiberKernel::avx512) ? FiberKernel::avx512
                 : fiber_kernel_supported(FiberKernel::avx2) ? FiberKernel::avx2
                                                             : FiberKernel::portable);
  kernel(y, r, out);
}

}  // namespace kavor
