// Runs the fiber projection, and the whole path from credential symbols to
// witnesses and the proof check, on inputs whose contents memcheck is told
// are unknown. memcheck then reports every conditional jump, conditional
// move or memory address that depends on them, so a clean run under
// `valgrind --error-exitcode=1` shows that neither the symbols, their
// descriptors, the permutation, its inverse nor the mask steers control flow
// or memory access.
//
// Built with KAVOR_DECOY_INDEXED or KAVOR_DECOY_EARLY_EXIT, it runs the
// obvious forms of the path's steps (path_decoys.hpp) instead, and memcheck
// must report them.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

#include "engine/fiber_row_kernels.hpp"
#include "engine/permutation_row_kernels.hpp"
#include "entropy_engine/ct_permutation.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/types.hpp"
#include "path_decoys.hpp"

namespace {

using kavor::engine::ColumnValues;
using kavor::engine::FiberPermutation;
using kavor::engine::PositionRow;

#if defined(KAVOR_DECOY_INDEXED)
constexpr kavor::engine::Kernel<kavor::engine::PermutationRowFn> PERMUTATION_KERNELS[] = {
    {"indexed", kavor::engine::InstructionSet::portable, kavor::test_support::indexed_permutation}};
#else
constexpr auto& PERMUTATION_KERNELS = kavor::engine::PERMUTATION_ROW_KERNELS;
#endif

#if defined(KAVOR_DECOY_EARLY_EXIT)
constexpr auto* MATCH = kavor::test_support::early_exit_match;
#else
constexpr auto* MATCH = kavor::engine::ct_masked_columns_match;
#endif

// A permutation that moves every position, and its inverse.
constexpr FiberPermutation PERMUTATION = [] {
  FiberPermutation permutation{};
  for (std::uint32_t p = 0; p < kavor::engine::FIBER_POSITIONS; ++p) {
    permutation[p] = static_cast<std::uint8_t>((37 * p + 11) % kavor::engine::FIBER_POSITIONS);
  }
  return permutation;
}();
constexpr FiberPermutation INVERSE = [] {
  FiberPermutation inverse{};
  for (std::uint32_t p = 0; p < kavor::engine::FIBER_POSITIONS; ++p) {
    inverse[PERMUTATION[p]] = static_cast<std::uint8_t>(p);
  }
  return inverse;
}();

// Every kernel of the permutation's table that this processor (as valgrind
// presents it) runs, with the permutation and the positions unknown. The
// positions cover all 70, so every entry is the one selected somewhere.
int check_permutation_kernels() {
  PositionRow positions{};
  for (std::size_t k = 0; k < positions.size(); ++k) {
    positions[k] = static_cast<std::uint8_t>((k * 5 + k / 14) % kavor::engine::FIBER_POSITIONS);
  }
  int failures = 0;
  int ran = 0;
  for (const auto& kernel : PERMUTATION_KERNELS) {
    const std::string_view name = kernel.name();
    kavor::engine::PermutationRowFn* const permute = kernel.entry();
    if (permute == nullptr) {
      std::printf("permutation kernel %.*s: skipped, not run here\n", static_cast<int>(name.size()),
                  name.data());
      continue;
    }
    FiberPermutation permutation = PERMUTATION;
    PositionRow in = positions;
    VALGRIND_MAKE_MEM_UNDEFINED(permutation.data(), sizeof permutation);
    VALGRIND_MAKE_MEM_UNDEFINED(in.data(), sizeof in);
    PositionRow got{};
    permute(permutation, in, got);
    VALGRIND_MAKE_MEM_DEFINED(got.data(), sizeof got);
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (got[k] != PERMUTATION[positions[k]]) {
        std::fprintf(stderr, "permutation kernel %.*s column %zu: got %u\n",
                     static_cast<int>(name.size()), name.data(), k, got[k]);
        ++failures;
      }
    }
    std::printf("permutation kernel %.*s: ran\n", static_cast<int>(name.size()), name.data());
    ++ran;
  }
  return ran == 0 ? failures + 1 : failures;
}

// The path as the tool takes it, through the engine's own choice of
// kernels: the credential's symbols projected under their descriptors,
// permuted and masked into witnesses; then projected afresh and checked
// against the witnesses unmasked through the inverse, once as issued and once
// with the last column's witness changed. The symbols, descriptors,
// permutation, inverse and mask are unknown throughout; only the witnesses
// and the two answers are declared known, once they are final.
int check_secret_path(const kavor::engine::FiberRow& symbols,
                      const kavor::engine::FiberRowDescriptors& descriptors) {
  ColumnValues mask{};
  for (std::size_t k = 0; k < mask.size(); ++k) {
    mask[k] = static_cast<std::uint32_t>((13 * k + 5) % kavor::engine::FIBER_POSITIONS);
  }
  kavor::engine::FiberRow y = symbols;
  kavor::engine::FiberRowDescriptors r = descriptors;
  FiberPermutation permutation = PERMUTATION;
  FiberPermutation inverse = INVERSE;
  ColumnValues m = mask;
  VALGRIND_MAKE_MEM_UNDEFINED(y.data(), sizeof y);
  VALGRIND_MAKE_MEM_UNDEFINED(r.data(), sizeof r);
  VALGRIND_MAKE_MEM_UNDEFINED(permutation.data(), sizeof permutation);
  VALGRIND_MAKE_MEM_UNDEFINED(inverse.data(), sizeof inverse);
  VALGRIND_MAKE_MEM_UNDEFINED(m.data(), sizeof m);

  ColumnValues positions{};
  kavor::engine::ct_fiber_50050_columns(y, r, positions);
  ColumnValues witnesses{};
  kavor::engine::ct_permute_masked_columns(permutation, positions, m, witnesses);
  ColumnValues projected{};
  kavor::engine::ct_fiber_50050_columns(y, r, projected);
  bool issued_ok = MATCH(inverse, witnesses, m, projected);
  ColumnValues changed = witnesses;
  changed[changed.size() - 1] ^= 1U;
  bool changed_ok = MATCH(inverse, changed, m, projected);
  VALGRIND_MAKE_MEM_DEFINED(witnesses.data(), sizeof witnesses);
  VALGRIND_MAKE_MEM_DEFINED(&issued_ok, sizeof issued_ok);
  VALGRIND_MAKE_MEM_DEFINED(&changed_ok, sizeof changed_ok);

  int failures = 0;
  for (std::size_t k = 0; k < witnesses.size(); ++k) {
    const std::uint32_t position =
        kavor::engine::fiber_position_reference(symbols[k], descriptors[k]);
    if (witnesses[k] != (PERMUTATION[position] + mask[k]) % kavor::engine::FIBER_POSITIONS) {
      std::fprintf(stderr, "witness %zu: got %u\n", k, witnesses[k]);
      ++failures;
    }
  }
  if (!issued_ok || changed_ok) {
    std::fprintf(stderr, "proof check: issued %s, changed %s\n", issued_ok ? "true" : "false",
                 changed_ok ? "true" : "false");
    ++failures;
  }
  std::printf("secret path: ran\n");
  return failures;
}

}  // namespace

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
  failures += check_permutation_kernels();
  failures += check_secret_path(row, row_descriptors);
  return failures == 0 ? 0 : 2;
}
