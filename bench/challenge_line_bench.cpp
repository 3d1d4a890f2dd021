/*
 * Times turning one fixed challenge into its text line in two ways. The first returns a new string
 * on each iteration. The second writes into one string kept across iterations, so the pair shows
 * the cost of building a fresh string.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "challenge_line.hpp"

namespace {

// Column values come from fixed strides modulo 70 rather than a random source. For example, column
// 1 gets offset 50 and witness 28.
kavor::IssuedChallenge typical_challenge() {
  kavor::IssuedChallenge c;
  c.nonce = "00060a24181e4000";
  c.tau = "1700000000000000";
  for (std::size_t i = 0; i < kavor::engine::DOMAIN_COLUMNS; ++i) {
    c.offsets[i] = static_cast<std::uint32_t>((i * 37 + 13) % 70);
    c.witnesses[i] = static_cast<std::uint32_t>((i * 23 + 5) % 70);
  }
  return c;
}

void BM_RenderChallengeLine(benchmark::State& state) {
  const kavor::IssuedChallenge c = typical_challenge();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavor::render_challenge_line(c));
  }
}
BENCHMARK(BM_RenderChallengeLine);

void BM_RenderChallengeLineIntoReusedBuffer(benchmark::State& state) {
  const kavor::IssuedChallenge c = typical_challenge();
  std::string buffer;
  for (auto _ : state) {
    kavor::render_challenge_line_into(buffer, c);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_RenderChallengeLineIntoReusedBuffer);

}  // namespace
