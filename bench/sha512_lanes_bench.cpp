#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "entropy_engine/hashing.hpp"
#include "entropy_engine/sha512_lanes.hpp"

namespace {

using kavor::engine::Sha512Kernel;

// One pass of a kernel over `lanes` lanes: the cost of that many blocks.
void BM_Sha512CompressLanes(benchmark::State& state) {
  const auto kernel = static_cast<Sha512Kernel>(state.range(0));
  const auto count = static_cast<std::size_t>(state.range(1));
  if (!kavor::engine::sha512_kernel_supported(kernel)) {
    state.SkipWithError("kernel not supported here");
    return;
  }
  kavor::engine::Sha512Lanes lanes;
  for (std::size_t t = 0; t < 16; ++t) lanes.block[t].fill(t * 0x0123456789abcdefULL);
  for (auto _ : state) {
    kavor::engine::sha512_compress_lanes(kernel, lanes, count);
    benchmark::DoNotOptimize(lanes.state[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_Sha512CompressLanes)
    ->ArgNames({"kernel", "lanes"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 4})
    ->Args({1, 8})
    ->Args({2, 4})
    ->Args({2, 8});

// The twenty blocks of one Horner domain's stream, per kernel.
void BM_Sha512CounterBlocks20(benchmark::State& state) {
  const auto kernel = static_cast<Sha512Kernel>(state.range(0));
  if (!kavor::engine::sha512_kernel_supported(kernel)) {
    state.SkipWithError("kernel not supported here");
    return;
  }
  kavor::engine::set_sha512_kernel(kernel);
  const kavor::engine::Digest64 seed = kavor::engine::sha512({kavor::engine::as_bytes("bench")});
  std::vector<std::uint8_t> out(20 * 64);
  std::uint64_t first = 0;
  for (auto _ : state) {
    kavor::engine::sha512_counter_blocks(seed, first, out);
    first += 20;
    benchmark::DoNotOptimize(out.data());
  }
  kavor::engine::set_sha512_kernel(std::nullopt);
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_Sha512CounterBlocks20)->ArgName("kernel")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
