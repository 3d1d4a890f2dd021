#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "entropy_engine/keyed_stream.hpp"

namespace {

// Words per second of the stream, one next_u32 per iteration; refills are
// amortised over 64 words.
void BM_KeyedStreamNextU32(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 1;
  kavor::engine::KeyedStream stream(key, static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(stream.next_u32());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 4);
}
BENCHMARK(BM_KeyedStreamNextU32)->Arg(20)->Arg(12);

}  // namespace
