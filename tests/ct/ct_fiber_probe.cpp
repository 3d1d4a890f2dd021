// Runs the fiber projection on inputs whose contents memcheck is told are
// unknown. memcheck then reports every conditional jump, conditional move or
// memory address that depends on them, so a clean run under
// `valgrind --error-exitcode=1` shows that neither the symbol nor the
// descriptor steers control flow or memory access.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

#include "engine/fiber_row_kernels.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/types.hpp"

int main() {
  using kavor::engine::FIBER_TRACKS;
  using kavor::engine::TrackDescriptor;

  // Symbols at and around every track boundary, with rotations at the ends of
  // their ranges, so each arm of a would-be branch is exercised.
  std::vector<std::uint32_t> symbols;
  for (const kavor::engine::FiberTrack& track : FIBER_TRACKS) {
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
      const std::uint32_t expected = kavor::engine::fiber_position_reference(symbol, descriptor);
      std::uint32_t y = symbol;
      TrackDescriptor r = descriptor;
      VALGRIND_MAKE_MEM_UNDEFINED(&y, sizeof y);
      VALGRIND_MAKE_MEM_UNDEFINED(&r, sizeof r);
      std::uint32_t got = kavor::engine::ct_fiber_50050(y, r);
      // The result carries the inputs' unknown state; declare it known before
      // comparing so that the comparison here is not reported.
      VALGRIND_MAKE_MEM_DEFINED(&got, sizeof got);
      if (got != expected) {
        std::fprintf(stderr, "symbol %u: got %u, expected %u\n", symbol, got, expected);
        ++failures;
      }
    }
  }
  // The row projection, through every kernel of its table that this
  // processor (as valgrind presents it) runs, with the whole row's inputs
  // unknown. valgrind presents no 512-bit vectors, so a kernel that needs
  // them is named and skipped here; the instruction check holds such a
  // kernel to straight-line code instead.
  kavor::engine::FiberRow row{};
  kavor::engine::FiberRowDescriptors row_descriptors{};
  for (std::size_t j = 0; j < kavor::engine::DOMAIN_COLUMNS; ++j) {
    row[j] = symbols[j % symbols.size()];
    row_descriptors[j] = descriptors[j % std::size(descriptors)];
  }
  int ran = 0;
  for (const auto& kernel : kavor::engine::FIBER_ROW_KERNELS) {
    const std::string_view name = kernel.name();
    kavor::engine::FiberRowFn* const project = kernel.entry();
    if (project == nullptr) {
      std::printf(
          "row kernel %.*s: skipped, the processor offers no %.*s here\n",
          static_cast<int>(name.size()), name.data(),
          static_cast<int>(kavor::engine::instruction_set_name(kernel.instruction_set()).size()),
          kavor::engine::instruction_set_name(kernel.instruction_set()).data());
      continue;
    }
    auto y = row;
    auto r = row_descriptors;
    VALGRIND_MAKE_MEM_UNDEFINED(y.data(), sizeof y);
    VALGRIND_MAKE_MEM_UNDEFINED(r.data(), sizeof r);
    kavor::engine::FiberRow got{};
    project(y, r, got);
    VALGRIND_MAKE_MEM_DEFINED(got.data(), sizeof got);
    for (std::size_t j = 0; j < kavor::engine::DOMAIN_COLUMNS; ++j) {
      if (got[j] != kavor::engine::fiber_position_reference(row[j], row_descriptors[j])) {
        std::fprintf(stderr, "row kernel %.*s column %zu: got %u\n", static_cast<int>(name.size()),
                     name.data(), j, got[j]);
        ++failures;
      }
    }
    std::printf("row kernel %.*s: ran\n", static_cast<int>(name.size()), name.data());
    ++ran;
  }
  // The portable kernel runs everywhere: a run that checked no row kernel
  // checked nothing.
  if (ran == 0) ++failures;
  return failures == 0 ? 0 : 2;
}
