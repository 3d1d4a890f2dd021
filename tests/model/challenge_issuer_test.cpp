#include "challenge_issuer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "challenge.hpp"
#include "default_circuit.hpp"
#include "default_seed.hpp"
#include "engine/sha256_lanes.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor {
namespace {

using test_support::fresh_circuit;
using test_support::TAU0;

constexpr u128 LAST_TAU = (u128{1} << 64) - 1;

// Asks the issuer `calls` times and issue_challenge as often on a twin of the
// circuit: every answer, every error message and the circuit after each call
// must agree. Returns how many calls succeeded.
std::uint64_t expect_same_as_one_by_one(Circuit& circuit, ChallengeIssuer& issuer,
                                        std::uint64_t calls, const std::string& what) {
  Circuit twin = circuit;
  std::uint64_t succeeded = 0;
  for (std::uint64_t call = 0; call < calls; ++call) {
    const Result<IssuedChallenge> batched = issuer.next();
    const Result<IssuedChallenge> reference = issue_challenge(twin);
    EXPECT_EQ(batched.has_value(), reference.has_value()) << what << ", call " << call;
    if (batched && reference) {
      EXPECT_EQ(*batched, *reference) << what << ", call " << call;
      ++succeeded;
    } else if (!batched && !reference) {
      EXPECT_EQ(batched.error().message, reference.error().message) << what << ", call " << call;
    }
    EXPECT_EQ(circuit, twin) << what << ", call " << call;
  }
  return succeeded;
}

TEST(ChallengeIssuer, GivesWhatIssueChallengeGivesCallByCall) {
  struct Case {
    std::string what;
    u128 tau0;
    std::uint64_t wanted;
    std::uint64_t calls;
    std::uint64_t succeeding;
  };
  const Case cases[] = {
      // Whole batches, and past the 155-point cycle of the pool.
      {"many batches", TAU0, 170, 170, 170},
      // The requested count ends inside a batch.
      {"count cuts a batch short", TAU0, 13, 13, 13},
      {"one wanted", TAU0, 1, 1, 1},
      // Asking for more than announced still gives the same challenges.
      {"more than wanted", TAU0, 3, 12, 12},
      // The counter limit falls inside a batch: five succeed, then every
      // call fails as issue_challenge does.
      {"limit inside a batch", LAST_TAU - 4, 20, 8, 5},
      {"limit at the first", LAST_TAU + 1, 20, 2, 0},
      {"zero counter", 0, 20, 2, 0},
  };
  for (const Case& c : cases) {
    Circuit circuit = fresh_circuit(c.tau0);
    ChallengeIssuer issuer(circuit, c.wanted);
    EXPECT_EQ(expect_same_as_one_by_one(circuit, issuer, c.calls, c.what), c.succeeding) << c.what;
  }
}

TEST(ChallengeIssuer, FailureInsideABatchShowsNothingHashedAhead) {
  Circuit circuit = fresh_circuit();
  ChallengeIssuer issuer(circuit, 16);
  ASSERT_EQ(expect_same_as_one_by_one(circuit, issuer, 3, "before the break"), 3u);

  // A broken inverse permutation fails the fourth challenge's validation,
  // although its digests were computed with the first three.
  const auto intact = circuit.inverse_bijection;
  for (std::size_t k = 0; k + 1 < COLUMN_MODULUS; k += 2) {
    std::swap(circuit.inverse_bijection[k], circuit.inverse_bijection[k + 1]);
  }
  const Circuit before = circuit;
  const Result<IssuedChallenge> failed = issuer.next();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "validation failed: id_ok=true etp_ok=true horner_ok=true proof_ok=false");
  EXPECT_EQ(circuit, before);

  // Repaired, the run goes on from the challenge that failed.
  circuit.inverse_bijection = intact;
  EXPECT_EQ(expect_same_as_one_by_one(circuit, issuer, 12, "after the repair"), 12u);
}

TEST(ChallengeIssuer, FollowsACircuitMovedBetweenCalls) {
  Circuit circuit = fresh_circuit();
  ChallengeIssuer issuer(circuit, 40);
  ASSERT_EQ(expect_same_as_one_by_one(circuit, issuer, 2, "first"), 2u);
  circuit.tau += 5;
  circuit.issue_counter += 7;
  EXPECT_EQ(expect_same_as_one_by_one(circuit, issuer, 10, "moved ahead"), 10u);
  circuit.tau -= 3;
  EXPECT_EQ(expect_same_as_one_by_one(circuit, issuer, 10, "moved back"), 10u);
}

// The hashing kernels only change how fast the lanes are computed: with
// each instruction set's SHA-512 and SHA-256 kernels pinned, the issuer
// hands out the challenges the default kernels give one by one.
TEST(ChallengeIssuer, EveryKernelGivesTheSameChallenges) {
  constexpr std::size_t COUNT = 20;
  std::vector<IssuedChallenge> reference;
  reference.reserve(COUNT);
  Circuit one_by_one = fresh_circuit();
  for (std::size_t k = 0; k < COUNT; ++k) reference.push_back(issue_challenge(one_by_one).value());

  for (const engine::Kernel<engine::Sha512CompressFn>& sha512 : engine::SHA512_COMPRESS_KERNELS) {
    if (!sha512.supported()) continue;
    for (const engine::Kernel<engine::Sha256CompressFn>& sha256 : engine::SHA256_COMPRESS_KERNELS) {
      if (sha256.instruction_set() != sha512.instruction_set()) continue;
      const engine::Sha512KernelOverride pin512(sha512);
      const engine::Sha256KernelOverride pin256(sha256);
      Circuit circuit = fresh_circuit();
      ChallengeIssuer issuer(circuit, reference.size());
      for (const IssuedChallenge& expected : reference) {
        EXPECT_EQ(issuer.next().value(), expected) << sha512.name();
      }
    }
  }
}

}  // namespace
}  // namespace kavor
