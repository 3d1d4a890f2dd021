/*
 * Times issuing an artifact over a fixed 64-character payload and pool hash, verifying one
 * artifact, and both steps together. Issuing takes a tau that grows by one on each iteration, so
 * no two issued artifacts share one.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "entropy_engine/etp_artifact.hpp"

namespace {

// A challenge payload is a 64-character point identifier.
const std::string PAYLOAD(64, 'a');
const std::string POOL_HASH(64, 'b');

void BM_EtpIssue(benchmark::State& state) {
  std::uint64_t tau = 1700000000000000;
  for (auto _ : state) {
    auto artifact =
        kavor::engine::issue_artifact(kavor::engine::as_bytes(PAYLOAD), POOL_HASH, tau++);
    benchmark::DoNotOptimize(artifact);
  }
}
BENCHMARK(BM_EtpIssue);

void BM_EtpVerify(benchmark::State& state) {
  // The artifact is issued once, with tau 1, before the loop, so this benchmark times verification
  // alone.
  const auto artifact =
      kavor::engine::issue_artifact(kavor::engine::as_bytes(PAYLOAD), POOL_HASH, 1);
  for (auto _ : state) {
    auto ok = kavor::engine::verify_artifact(artifact, POOL_HASH);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_EtpVerify);

void BM_EtpIssueAndVerify(benchmark::State& state) {
  std::uint64_t tau = 1700000000000000;
  for (auto _ : state) {
    auto artifact =
        kavor::engine::issue_artifact(kavor::engine::as_bytes(PAYLOAD), POOL_HASH, tau++);
    // Verification uses the same pool hash the artifact was issued with.
    auto ok = kavor::engine::verify_artifact(artifact, POOL_HASH);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_EtpIssueAndVerify);

}  // namespace
