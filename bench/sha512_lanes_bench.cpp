#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "engine/sha512_lanes.hpp"
#include "entropy_engine/hashing.hpp"
#include "kernel_benchmarks.hpp"

namespace {

using kavor::engine::Kernel;
using kavor::engine::Sha512CompressFn;

// One pass of a kernel over `lanes` lanes: the cost of that many blocks.
const bool compress_lanes = register_kernel_benchmarks(
    "BM_Sha512CompressLanes", kavor::engine::SHA512_COMPRESS_KERNELS,
    [](benchmark::State& state, const Kernel<Sha512CompressFn>& kernel) {
      Sha512CompressFn* const compress = kernel.entry();
      const auto count = static_cast<std::size_t>(state.range(0));
      kavor::engine::Sha512Lanes lanes;
      for (std::size_t t = 0; t < 16; ++t) lanes.message[t].fill(t * 0x0123456789abcdefULL);
      for (auto _ : state) {
        compress(lanes, count);
        benchmark::DoNotOptimize(lanes.state[0][0]);
      }
      state.SetItemsProcessed(state.iterations() * state.range(0));
    },
    [](benchmark::internal::Benchmark* b) { b->ArgName("lanes")->Arg(1)->Arg(4)->Arg(8); });

// The twenty blocks of one Horner domain's stream, per kernel.
const bool counter_blocks = register_kernel_benchmarks(
    "BM_Sha512CounterBlocks20", kavor::engine::SHA512_COMPRESS_KERNELS,
    [](benchmark::State& state, const Kernel<Sha512CompressFn>& kernel) {
      const kavor::engine::Sha512KernelOverride chosen(kernel);
      const kavor::engine::Digest64 seed =
          kavor::engine::sha512({kavor::engine::as_bytes("bench")});
      std::vector<std::uint8_t> out(20 * 64);
      std::uint64_t first = 0;
      for (auto _ : state) {
        kavor::engine::sha512_counter_blocks(seed, first, out);
        first += 20;
        benchmark::DoNotOptimize(out.data());
      }
      state.SetItemsProcessed(state.iterations() * 20);
    },
    [](benchmark::internal::Benchmark* /*b*/) {});

// One full pass of counter-mode blocks from their streams' prefixes, the
// kernel alone: the bulk of a run's hashing.
const bool counter_pass = register_kernel_benchmarks(
    "BM_Sha512CounterPass", kavor::engine::SHA512_COUNTER_KERNELS,
    [](benchmark::State& state, const Kernel<kavor::engine::Sha512CounterFn>& kernel) {
      kavor::engine::Sha512CounterFn* const blocks = kernel.entry();
      std::array<kavor::engine::Sha512CounterPrefixes, 2> prefixes;
      for (std::size_t w = 0; w < kavor::engine::COUNTER_PREFIX_WORDS; ++w) {
        prefixes[0].words[w].fill(w * 0x0123456789abcdefULL);
        prefixes[1].words[w].fill(~w);
      }
      // Lanes from both sets, as a pass that crosses from one to the next.
      kavor::engine::Sha512CounterPass pass;
      for (std::size_t lane = 0; lane < kavor::engine::SHA512_MAX_LANES; ++lane) {
        pass.stream[lane] = 2 * lane;
        pass.counter[lane] = lane;
      }
      kavor::engine::Sha512Lanes lanes;
      for (auto _ : state) {
        blocks(prefixes.data(), pass, kavor::engine::SHA512_MAX_LANES, lanes);
        benchmark::DoNotOptimize(lanes.state[0][0]);
        benchmark::ClobberMemory();
      }
      state.SetItemsProcessed(state.iterations() *
                              static_cast<std::int64_t>(kavor::engine::SHA512_MAX_LANES));
    },
    [](benchmark::internal::Benchmark* /*b*/) {});

}  // namespace
