/*
 * Times statistics accumulation in two stages: observe_witnesses taking one row of DOMAIN_COLUMNS
 * witness values, and summarize reading an accumulator already fed 1000 rows. Both accumulators
 * start from an all-zero credential.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "stats.hpp"

namespace {

void BM_ObserveWitnesses(benchmark::State& state) {
  std::array<std::uint32_t, kavor::engine::DOMAIN_COLUMNS> credential{};
  kavor::StatsAccumulator acc(credential);
  std::array<std::uint32_t, kavor::engine::DOMAIN_COLUMNS> witnesses{};
  std::uint32_t line = 0;
  for (auto _ : state) {
    // Vary the line so the branches see the mix a real stream gives.
    for (std::size_t j = 0; j < witnesses.size(); ++j) {
      witnesses[j] = (line * 31 + static_cast<std::uint32_t>(j) * 17) % 70;
    }
    ++line;
    kavor::observe_witnesses(acc, witnesses);
    // Forces the accumulator's writes to happen each iteration rather than being merged or
    // dropped.
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(acc.lines);
}
BENCHMARK(BM_ObserveWitnesses);

void BM_Summarize(benchmark::State& state) {
  std::array<std::uint32_t, kavor::engine::DOMAIN_COLUMNS> credential{};
  kavor::StatsAccumulator acc(credential);
  std::array<std::uint32_t, kavor::engine::DOMAIN_COLUMNS> witnesses{};
  // Filled once before timing, so the loop measures summarize alone on the same 1000-row
  // accumulator.
  for (std::uint32_t line = 0; line < 1000; ++line) {
    for (std::size_t j = 0; j < witnesses.size(); ++j) {
      witnesses[j] = (line * 31 + static_cast<std::uint32_t>(j) * 17) % 70;
    }
    kavor::observe_witnesses(acc, witnesses);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::summarize(acc));
  }
}
BENCHMARK(BM_Summarize);

}  // namespace
