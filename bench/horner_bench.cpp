#include <benchmark/benchmark.h>

#include <string>

#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/horner_domain.hpp"

namespace {

void BM_ModU128Horner(benchmark::State& state) {
  const kavor::Digest64 digest = kavor::sha512({kavor::as_bytes("payload")});
  const kavor::HornerCoefficients m = kavor::engine_coefficients();
  kavor::u128 tau = 1700000000000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::mod_u128_horner(digest, m, tau++, "MASK_ROTATION"));
  }
}
BENCHMARK(BM_ModU128Horner);

void BM_DeriveHornerDomain(benchmark::State& state) {
  const std::string payload(64, '7');
  const std::string context(64, 'b');
  const kavor::HornerCoefficients m = kavor::engine_coefficients();
  kavor::u128 tau = 1700000000000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kavor::derive_horner_domain(kavor::as_bytes(payload), m, tau++, kavor::as_bytes(context)));
  }
}
BENCHMARK(BM_DeriveHornerDomain);

void BM_CtFiber50050(benchmark::State& state) {
  const kavor::TrackDescriptor r{700, 4200, 19950, 175};
  std::uint32_t y = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::ct_fiber_50050(y, r));
    y = y == kavor::ALPHABET_SIZE - 1 ? 0 : y + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CtFiber50050);

}  // namespace
