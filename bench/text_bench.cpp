/*
 * Times three text conversions: a 32-byte digest to hex, and a 128-bit tau to decimal and to
 * 16-digit hex.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "entropy_engine/hex.hpp"
#include "integer_text.hpp"

namespace {

// The texts made for every challenge: digests as hex, tau in decimal and as
// a 16-digit nonce.

void BM_DigestToHex(benchmark::State& state) {
  std::array<std::uint8_t, 32> digest{};
  // Byte i is i*37 truncated to eight bits; for example, byte 7 is 259 mod 256 = 3.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::engine::to_hex(digest));
  }
}
BENCHMARK(BM_DigestToHex);

void BM_TauToDecimal(benchmark::State& state) {
  kavor::engine::u128 tau = 1700000000000000ULL;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::u128_to_decimal(tau));
    // Each iteration formats a different value, so the result cannot be reused from the previous
    // one.
    ++tau;
  }
}
BENCHMARK(BM_TauToDecimal);

void BM_TauToHex16(benchmark::State& state) {
  kavor::engine::u128 tau = 1700000000000000ULL;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::u128_to_hex16(tau));
    ++tau;
  }
}
BENCHMARK(BM_TauToHex16);

}  // namespace
