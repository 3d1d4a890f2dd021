#include <benchmark/benchmark.h>

#include "entropy_engine/derivation_stream.hpp"
#include "entropy_engine/hashing.hpp"

namespace {

// Bounded draws as the domain derivation makes them: four bytes each, a
// SHA-512 block every sixteen draws.
void BM_DrawBelow50050(benchmark::State& state) {
  kavor::engine::DerivationStream stream(kavor::engine::sha512({kavor::engine::as_bytes("bench")}));
  for (auto _ : state) {
    benchmark::DoNotOptimize(stream.draw_below(50050));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawBelow50050);

}  // namespace
