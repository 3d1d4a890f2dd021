/*
 * Times SHA-512 on 72 bytes, which padding keeps within one 128-byte block. It also times SHA-256
 * on 80 bytes, which padding spreads over two 64-byte blocks.
 */
#include <benchmark/benchmark.h>

#include <array>

#include "entropy_engine/hashing.hpp"

namespace {

void BM_Sha512OneBlock(benchmark::State& state) {
  std::array<std::uint8_t, 72> message{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::engine::sha512({message}));
  }
}
BENCHMARK(BM_Sha512OneBlock);

void BM_Sha256TwoBlocks(benchmark::State& state) {
  std::array<std::uint8_t, 80> message{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::engine::sha256({message}));
  }
}
BENCHMARK(BM_Sha256TwoBlocks);

}  // namespace
