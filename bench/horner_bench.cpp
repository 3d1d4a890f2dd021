/*
 * Times four steps: the Horner reduction of a digest, deriving a domain from payload and context,
 * batched seed derivation for 24 recipes, and the fiber of each symbol in turn. Tau grows in the
 * loops, so no two calls share their inputs.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/horner_domain.hpp"

namespace {

void BM_ModU128Horner(benchmark::State& state) {
  const kavor::engine::Digest64 digest =
      kavor::engine::sha512({kavor::engine::as_bytes("payload")});
  // The coefficients are computed once, outside the timed loop, so only the reduction itself is
  // measured.
  const kavor::engine::HornerCoefficients m = kavor::engine::engine_coefficients();
  kavor::engine::u128 tau = 1700000000000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::engine::mod_u128_horner(digest, m, tau++, "MASK_ROTATION"));
  }
}
BENCHMARK(BM_ModU128Horner);

void BM_DeriveHornerDomain(benchmark::State& state) {
  const std::string payload(64, '7');
  const std::string context(64, 'b');
  const kavor::engine::HornerCoefficients m = kavor::engine::engine_coefficients();
  kavor::engine::u128 tau = 1700000000000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::engine::derive_horner_domain(
        kavor::engine::as_bytes(payload), m, tau++, kavor::engine::as_bytes(context)));
  }
}
BENCHMARK(BM_DeriveHornerDomain);

// A batch's 24 chains (eight challenges' domain, the same again, and a
// mask-like chain), followed side by side to their stream seeds: the
// digests, the labelled digests and their Horner evaluations.
void BM_RotatedSeeds24(benchmark::State& state) {
  const std::string payload(64, '7');
  const std::string context(64, 'b');
  const kavor::engine::HornerCoefficients m = kavor::engine::engine_coefficients();
  std::array<kavor::engine::RotatedSeedRecipe, 24> recipes{};
  std::array<kavor::engine::RotatedSeed, 24> seeds{};
  kavor::engine::u128 tau = 1700000000000000;
  for (auto _ : state) {
    // Recipes are built for tau to tau+7. For example, the first iteration uses 1700000000000000
    // to 1700000000000007, and the next iteration starts at 1700000000000008 after tau += 8.
    for (std::size_t k = 0; k < 8; ++k) {
      const kavor::engine::RotatedSeedRecipe domain = kavor::engine::horner_domain_recipe(
          kavor::engine::as_bytes(payload), tau + k, kavor::engine::as_bytes(context));
      recipes[k] = domain;
      recipes[8 + k] = domain;
      recipes[16 + k] = domain;
      // Clearing the context on the third copy makes slots 16 to 23 differ from the first sixteen
      // slots.
      recipes[16 + k].context = {};
    }
    // One call fills all 24 seeds. Items are counted as 24 per iteration, so the reported rate is
    // per seed.
    kavor::engine::rotated_seeds(recipes, m, seeds);
    benchmark::DoNotOptimize(seeds.data());
    tau += 8;
  }
  state.SetItemsProcessed(state.iterations() * 24);
}
BENCHMARK(BM_RotatedSeeds24);

void BM_CtFiber50050(benchmark::State& state) {
  const kavor::engine::TrackDescriptor r{700, 4200, 19950, 175};
  std::uint32_t y = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::engine::ct_fiber_50050(y, r));
    // y steps through 0 to ALPHABET_SIZE-1 and then wraps to 0, so every symbol of the alphabet is
    // fed in turn.
    y = y == kavor::engine::ALPHABET_SIZE - 1 ? 0 : y + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CtFiber50050);

}  // namespace
