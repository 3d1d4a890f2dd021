#include "entropy_engine/fiber_projection.hpp"

#include <cassert>

#include "engine/dispatch.hpp"
#include "engine/fiber_row_kernels.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {
namespace {

// All ones when the 32-bit two's-complement reading of v is negative, else
// zero. Taken from the sign bit by shift and negation, never by a compare, so
// the compiler has no condition to turn into a branch or a conditional move.
inline std::uint32_t negative_mask(std::uint32_t v) { return 0U - (v >> 31); }

}  // namespace

std::uint32_t ct_fiber_50050(std::uint32_t y, const TrackDescriptor& r) {
  // Every track is examined and every rotation read, whichever track y is in;
  // the one whose range holds y contributes through an all-ones mask.
  std::uint32_t first = 0;
  std::uint32_t size = 0;
  std::uint32_t multiplier = 0;
  std::uint32_t shift = 0;
  std::uint32_t rotation = 0;
  for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) {
    const FiberTrack& track = FIBER_TRACKS[t];
    const std::uint32_t below_end = negative_mask(y - (track.first + track.size));
    const std::uint32_t from_start = ~negative_mask(y - track.first);
    const std::uint32_t member = below_end & from_start;
    first |= member & track.first;
    size |= member & track.size;
    multiplier |= member & FIBER_DIVISORS[t].multiplier;
    shift |= member & FIBER_DIVISORS[t].shift;
    rotation |= member & r[t];
  }

  // Rotate within the track; a negative difference wraps by the track size.
  std::uint32_t a = y - first - rotation;
  a += negative_mask(a) & size;

  // floor(a / width) by the track's multiply and shift (FIBER_DIVISORS),
  // exact for every offset the track has. A shift by a register amount takes
  // the same time for every amount.
  const std::uint32_t position = (a * multiplier) >> (16 + shift);

  // No caller passes a symbol outside the alphabet or a rotation outside its
  // track, but the result indexes a 70-entry table. Such inputs can leave a
  // far beyond the track (the product may even wrap), and the quotient past
  // 69; a quotient past the last position is replaced by it, chosen by the
  // sign of 69 - quotient rather than by a compare the compiler could make a
  // branch or a conditional move of.
  const std::uint32_t beyond = negative_mask((FIBER_POSITIONS - 1) - position);
  return position ^ ((position ^ (FIBER_POSITIONS - 1)) & beyond);
}

std::uint32_t fiber_position_reference(std::uint32_t y, const TrackDescriptor& r) {
  assert(y < ALPHABET_SIZE);
  std::size_t t = 0;
  while (y >= FIBER_TRACKS[t].first + FIBER_TRACKS[t].size) ++t;
  const FiberTrack& track = FIBER_TRACKS[t];
  assert(r[t] < track.size);
  std::int64_t a = static_cast<std::int64_t>(y) - track.first - r[t];
  if (a < 0) a += track.size;
  return static_cast<std::uint32_t>(a) / track.width;
}

void ct_fiber_50050_columns(const FiberRow& y, const FiberRowDescriptors& r, FiberRow& out) {
  // The processor is asked once; every row after that goes straight to the
  // kernel.
  static FiberRowFn* const kernel = best_kernel(FIBER_ROW_KERNELS).entry();
  kernel(y, r, out);
}

}  // namespace kavor::engine
