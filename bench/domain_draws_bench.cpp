#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

// The draws are internal to the engine; their header is reached by path.
#include "engine/domain_draws.hpp"

namespace {

using kavor::engine::DomainDrawKernel;

// One domain's 320 draws from an accepted block of stream bytes, per kernel.
void BM_DrawDomainWords(benchmark::State& state) {
  const auto kernel = static_cast<DomainDrawKernel>(state.range(0));
  if (!kavor::engine::domain_draw_kernel_supported(kernel)) {
    state.SkipWithError("kernel not supported here");
    return;
  }
  std::array<std::uint8_t, kavor::engine::DOMAIN_DRAW_BYTES> bytes{};
  std::mt19937 generator(1);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
  // The top byte of each word cleared keeps every one below its zone.
  for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 0;
  std::array<kavor::engine::TrackDescriptor, kavor::engine::DOMAIN_COLUMNS> tracks{};
  std::array<std::uint32_t, kavor::engine::DOMAIN_COLUMNS> symbols{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(kavor::engine::draw_domain_words(kernel, bytes, tracks, symbols));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawDomainWords)->ArgName("kernel")->Arg(0)->Arg(1);

}  // namespace
