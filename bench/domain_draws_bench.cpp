/*
 * For every kernel of the domain-draw and position-draw tables, registers a benchmark that feeds a
 * fixed pseudo-random byte buffer to the kernel's entry point, counting one item per call. The
 * registration helper skips any kernel the processor does not support.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "engine/domain_draws.hpp"
#include "engine/position_draws.hpp"
#include "kernel_benchmarks.hpp"

namespace {

using kavor::engine::DomainDrawFn;
using kavor::engine::Kernel;

// One domain's 320 draws from accepted stream bytes, per kernel.
const bool draws = register_kernel_benchmarks(
    "BM_DrawDomainWords", kavor::engine::DOMAIN_DRAW_KERNELS,
    [](benchmark::State& state, const Kernel<DomainDrawFn>& kernel) {
      DomainDrawFn* const draw = kernel.entry();
      std::array<std::uint8_t, kavor::engine::DOMAIN_DRAW_BYTES> bytes{};
      // The fixed seed gives every kernel and every run the same input bytes, so their timings
      // compare identical work.
      std::mt19937 generator(1);
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
      // The top byte of each word cleared keeps every one below its zone.
      for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 0;
      std::array<kavor::engine::TrackDescriptor, kavor::engine::DOMAIN_COLUMNS> tracks{};
      std::array<std::uint32_t, kavor::engine::DOMAIN_COLUMNS> symbols{};
      for (auto _ : state) {
        // Marking the input as possibly changed stops the compiler from treating the draw as
        // loop-invariant and hoisting it out of the loop.
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(draw(bytes, tracks, symbols));
        // ClobberMemory makes the writes to tracks and symbols count as observed, so they cannot
        // be removed.
        benchmark::ClobberMemory();
      }
      // One item is one whole call, which covers a domain's full set of draws.
      state.SetItemsProcessed(state.iterations());
    },
    [](benchmark::internal::Benchmark* /*b*/) {});

// A mask's 64 positions from a stream's two computed blocks, per kernel.
const bool positions = register_kernel_benchmarks(
    "BM_DrawPositions", kavor::engine::POSITION_DRAW_KERNELS,
    [](benchmark::State& state, const Kernel<kavor::engine::PositionDrawFn>& kernel) {
      kavor::engine::PositionDrawFn* const draw = kernel.entry();
      std::array<std::uint8_t, 128> bytes{};
      // A different seed from the domain benchmark, so the two benchmarks do not share input
      // bytes.
      std::mt19937 generator(2);
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
      kavor::engine::Positions out{};
      for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(draw(bytes, out));
        benchmark::ClobberMemory();
      }
      state.SetItemsProcessed(state.iterations());
    },
    [](benchmark::internal::Benchmark* /*b*/) {});

}  // namespace
