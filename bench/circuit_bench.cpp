/*
 * Times three things: building the circuit from the default seed, issuing challenges on one
 * circuit kept between iterations, and projecting one row through every kernel of the
 * row-projection table.
 */
#include <benchmark/benchmark.h>

#include "challenge.hpp"
#include "circuit.hpp"
#include "default_seed.hpp"
#include "engine/fiber_row_kernels.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "kernel_benchmarks.hpp"

namespace {

// The same starting tau is shared by the build and issue benchmarks, so both start from the same
// circuit.
constexpr kavor::engine::u128 TAU0 = 1700000000000000;

void BM_BuildCircuit(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::build_circuit(kavor::DEFAULT_SEED_HEX, TAU0));
  }
}
BENCHMARK(BM_BuildCircuit)->Unit(benchmark::kMicrosecond);

// One issued and validated challenge; the circuit moves on by one counter
// each time, as in a run.
void BM_IssueChallenge(benchmark::State& state) {
  // The circuit is built once outside the timed loop, and .value() unwraps the build result. Only
  // the issues are timed, each on the state the previous one left.
  kavor::Circuit circuit = kavor::build_circuit(kavor::DEFAULT_SEED_HEX, TAU0).value();
  for (auto _ : state) {
    auto challenge = kavor::issue_challenge(circuit);
    // A failed issue marks the benchmark as errored with the engine's message, and the loop ends
    // at its next check.
    if (!challenge) state.SkipWithError(challenge.error().message.c_str());
    benchmark::DoNotOptimize(challenge);
  }
}
BENCHMARK(BM_IssueChallenge)->Unit(benchmark::kMicrosecond);

// One row of 64 projections, on each kernel.
const bool rows = register_kernel_benchmarks(
    "BM_CtFiberRow", kavor::engine::FIBER_ROW_KERNELS,
    [](benchmark::State& state, const kavor::engine::Kernel<kavor::engine::FiberRowFn>& kernel) {
      kavor::engine::FiberRowFn* const project = kernel.entry();
      kavor::engine::FiberRow symbols{};
      kavor::engine::FiberRowDescriptors descriptors{};
      for (std::uint32_t j = 0; j < kavor::engine::DOMAIN_COLUMNS; ++j) {
        // Symbols and the four descriptor fields come from fixed strides per column. For column 2
        // that gives symbol 1562 and descriptor {14, 62, 1202, 10}.
        symbols[j] = j * 781;
        descriptors[j] = {static_cast<std::uint16_t>(j * 7), static_cast<std::uint16_t>(j * 31),
                          static_cast<std::uint16_t>(j * 601), static_cast<std::uint16_t>(j * 5)};
      }
      kavor::engine::FiberRow out{};
      for (auto _ : state) {
        // The output row is reused across iterations, and DoNotOptimize on it keeps the projection
        // from being dropped as unused.
        project(symbols, descriptors, out);
        benchmark::DoNotOptimize(out);
      }
    },
    [](benchmark::internal::Benchmark* /*b*/) {});

}  // namespace
