// The secret path after the projection, per challenge: the witnesses made by
// the masked permutation and checked by the proof comparison, against the
// same two steps written with a table read and an early exit.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "engine/permutation_row_kernels.hpp"
#include "entropy_engine/ct_permutation.hpp"
#include "entropy_engine/types.hpp"
#include "kernel_benchmarks.hpp"

namespace {

using kavor::engine::ColumnValues;
using kavor::engine::FIBER_POSITIONS;
using kavor::engine::FiberPermutation;
using kavor::engine::Kernel;
using kavor::engine::PermutationRowFn;
using kavor::engine::PositionRow;

struct Row {
  FiberPermutation permutation{};
  FiberPermutation inverse{};
  ColumnValues positions{};
  ColumnValues mask{};

  Row() {
    for (std::uint32_t p = 0; p < FIBER_POSITIONS; ++p) {
      permutation[p] = static_cast<std::uint8_t>((37 * p + 11) % FIBER_POSITIONS);
    }
    for (std::uint32_t p = 0; p < FIBER_POSITIONS; ++p) {
      inverse[permutation[p]] = static_cast<std::uint8_t>(p);
    }
    for (std::uint32_t k = 0; k < kavor::engine::DOMAIN_COLUMNS; ++k) {
      positions[k] = (k * 5 + 3) % FIBER_POSITIONS;
      mask[k] = (k * 13 + 5) % FIBER_POSITIONS;
    }
  }
};

// One row through each kernel of the permutation's table.
const bool permutation_rows = register_kernel_benchmarks(
    "BM_PermutationRow", kavor::engine::PERMUTATION_ROW_KERNELS,
    [](benchmark::State& state, const Kernel<PermutationRowFn>& kernel) {
      PermutationRowFn* const permute = kernel.entry();
      const Row row;
      PositionRow in{};
      for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = static_cast<std::uint8_t>(row.positions[k]);
      PositionRow out{};
      for (auto _ : state) {
        benchmark::DoNotOptimize(in.data());
        permute(row.permutation, in, out);
        benchmark::DoNotOptimize(out.data());
      }
      state.SetItemsProcessed(state.iterations());
    },
    [](benchmark::internal::Benchmark* /*b*/) {});

// What a challenge does: the witnesses, then the proof check.
void BM_CtWitnessesAndProofCheck(benchmark::State& state) {
  const Row row;
  ColumnValues witnesses{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(row.positions.data());
    kavor::engine::ct_permute_masked_columns(row.permutation, row.positions, row.mask, witnesses);
    benchmark::DoNotOptimize(witnesses.data());
    benchmark::DoNotOptimize(
        kavor::engine::ct_masked_columns_match(row.inverse, witnesses, row.mask, row.positions));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CtWitnessesAndProofCheck);

// The same two steps with a table read at each position, a modulo and an
// early exit, for comparison.
void BM_IndexedWitnessesAndProofCheck(benchmark::State& state) {
  const Row row;
  ColumnValues witnesses{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(row.positions.data());
    for (std::size_t k = 0; k < witnesses.size(); ++k) {
      witnesses[k] = (row.permutation[row.positions[k]] + row.mask[k]) % FIBER_POSITIONS;
    }
    benchmark::DoNotOptimize(witnesses.data());
    bool ok = true;
    for (std::size_t k = 0; k < witnesses.size(); ++k) {
      const std::uint32_t unmasked =
          (witnesses[k] + FIBER_POSITIONS - row.mask[k]) % FIBER_POSITIONS;
      if (row.positions[k] != row.inverse[unmasked]) {
        ok = false;
        break;
      }
    }
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexedWitnessesAndProofCheck);

}  // namespace
