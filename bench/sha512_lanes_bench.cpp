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

}  // namespace
