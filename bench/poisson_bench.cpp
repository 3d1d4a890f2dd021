#include <benchmark/benchmark.h>

#include <cstdint>

#include "entropy_engine/keyed_stream.hpp"
#include "entropy_engine/poisson.hpp"
#include "entropy_engine/pool_key.hpp"

namespace {

// One whole pool, from a fresh 12-round stream, as enrolment samples it.
void BM_BridsonSample(benchmark::State& state) {
  const auto key = kavor::engine::expand_pool_key(0x9e3779b97f4a7c15ULL);
  for (auto _ : state) {
    kavor::engine::KeyedStream stream(key, 12);
    benchmark::DoNotOptimize(kavor::engine::bridson_sample(stream));
  }
}
BENCHMARK(BM_BridsonSample);

}  // namespace
