// Runs the fiber projection on inputs whose contents memcheck is told are
// unknown. memcheck then reports every conditional jump, conditional move or
// memory address that depends on them, so a clean run under
// `valgrind --error-exitcode=1` shows that neither the symbol nor the
// descriptor steers control flow or memory access.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <vector>

#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/types.hpp"

int main() {
  using kavor::FIBER_TRACKS;
  using kavor::TrackDescriptor;

  // Symbols at and around every track boundary, with rotations at the ends of
  // their ranges, so each arm of a would-be branch is exercised.
  std::vector<std::uint32_t> symbols;
  for (const kavor::FiberTrack& track : FIBER_TRACKS) {
    for (std::uint32_t y : {track.first, track.first + 1, track.first + track.width,
                            track.first + track.size / 2, track.first + track.size - 1}) {
      symbols.push_back(y);
    }
  }
  const TrackDescriptor descriptors[] = {
      {0, 0, 0, 0}, {1, 1, 1, 1}, {1399, 8399, 39899, 349}, {700, 4200, 19950, 175}};

  int failures = 0;
  for (const TrackDescriptor& descriptor : descriptors) {
    for (std::uint32_t symbol : symbols) {
      const std::uint32_t expected = kavor::fiber_position_reference(symbol, descriptor);
      std::uint32_t y = symbol;
      TrackDescriptor r = descriptor;
      VALGRIND_MAKE_MEM_UNDEFINED(&y, sizeof y);
      VALGRIND_MAKE_MEM_UNDEFINED(&r, sizeof r);
      std::uint32_t got = kavor::ct_fiber_50050(y, r);
      // The result carries the inputs' unknown state; declare it known before
      // comparing so that the comparison here is not reported.
      VALGRIND_MAKE_MEM_DEFINED(&got, sizeof got);
      if (got != expected) {
        std::fprintf(stderr, "symbol %u: got %u, expected %u\n", symbol, got, expected);
        ++failures;
      }
    }
  }
  return failures == 0 ? 0 : 2;
}
