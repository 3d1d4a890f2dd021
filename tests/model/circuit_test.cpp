/*
 * Tests build_circuit, which turns a hex seed and a starting counter into a Circuit or an error
 * message. The Circuit holds the sampled pool snapshot, a permutation of 70 positions with its
 * inverse, a 64-entry credential with its positions, tau and issue_counter. Known answers for the
 * default seed are checked, along with case-insensitive seeds, the starting counter's effect, the
 * order of input checks, structural consistency, and the pool's round trip through its value form.
 */
#include "circuit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <string>

#include "default_circuit.hpp"
#include "default_seed.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "pool_snapshot.hpp"
#include "pool_value.hpp"

namespace kavor {

using namespace engine;
namespace {

using test_support::default_circuit;
using test_support::TAU0;

TEST(BuildCircuit, DefaultSeedGivesThePublishedPool) {
  if (!ENGINE_CONSTANTS_ARE_DEFAULT) GTEST_SKIP() << "engine constants overridden at build time";
  const PoolSnapshot& pool = default_circuit().pool;
  // 256 points, which matches the point_limit recorded in the params.
  ASSERT_EQ(pool.points.size(), 256u);
  // Coordinates are compared as bit patterns, so even a one-ulp drift in sampling fails.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(pool.points[0].x), 0x3f2a5845u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(pool.points[0].y), 0x3d24a3b0u);
  EXPECT_EQ(pool.points[0].id, "3253b784f2797243b2b8dae4f3fd268bfbd71c024676d93b3477963815d9f1ad");
  EXPECT_EQ(pool.pool_hash, "29a93bb89867f940a0b31a676b8e147bf9ed41481466a11f41f104b25c7b458c");
  EXPECT_EQ(pool.sig, "e81e51a93c30da3f4b25748c47361ea9262f356a2522703810a3a79177510caf");
}

TEST(BuildCircuit, RecordHoldsTheSamplingConstantsAndLowercaseSeed) {
  const PoolSnapshot& pool = default_circuit().pool;
  EXPECT_EQ(pool.version, 1u);
  EXPECT_EQ(pool.seed, DEFAULT_SEED_HEX);
  // The fields are, in order, min_dist 0.05, width 1, height 1, k 30 and point_limit 256.
  EXPECT_EQ(pool.params, (PoolParams{0.05f, 1.0f, 1.0f, 30, 256}));
  EXPECT_FALSE(pool.embedded);
  // 64 characters is a 32-byte digest written in hex.
  EXPECT_EQ(pool.sig.size(), 64u);
  EXPECT_GE(pool.points.size(), 1u);
  EXPECT_LE(pool.points.size(), 256u);
}

TEST(BuildCircuit, UppercaseSeedBuildsTheSameCircuit) {
  std::string upper(DEFAULT_SEED_HEX);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Equality with the default circuit includes pool.seed, so the record stores the seed in
  // lowercase whatever case was given.
  const auto circuit = build_circuit(upper, TAU0);
  ASSERT_TRUE(circuit.has_value());
  EXPECT_EQ(*circuit, default_circuit());
}

TEST(BuildCircuit, StartingCounterOnlyChangesTau) {
  const auto later = build_circuit(DEFAULT_SEED_HEX, 5);
  ASSERT_TRUE(later.has_value());
  Circuit expected = default_circuit();
  expected.tau = 5;
  EXPECT_EQ(*later, expected);
  // A counter beyond 64 bits is accepted here; issuing refuses it later.
  const u128 big = static_cast<u128>(1) << 64;
  EXPECT_EQ(build_circuit(DEFAULT_SEED_HEX, big).value().tau, big);
}

TEST(BuildCircuit, RefusesBadInputsWithTheirMessages) {
  const std::string good(DEFAULT_SEED_HEX);
  struct Case {
    std::string seed;
    u128 tau0;
    const char* message;
  };
  // The checks run in a fixed order: the counter first, then the hex form, then the length. An odd
  // length such as 63 characters is reported as not hex, and a "0x" prefix is refused. 62
  // characters, 66 characters and the empty string reach the length check.
  const Case cases[] = {
      {"not hex at all", 0, "tau0 must be nonzero"},  // the counter is checked first
      {good.substr(0, 63), TAU0, "seed must be hex"},
      {"0x" + good.substr(0, 62), TAU0, "seed must be hex"},
      {good.substr(0, 62) + "zz", TAU0, "seed must be hex"},
      {good.substr(0, 62), TAU0, "seed must be 32 bytes"},
      {good + "00", TAU0, "seed must be 32 bytes"},
      {"", TAU0, "seed must be 32 bytes"},
  };
  for (const Case& c : cases) {
    const auto circuit = build_circuit(c.seed, c.tau0);
    ASSERT_FALSE(circuit.has_value()) << c.seed;
    EXPECT_EQ(circuit.error().message, c.message) << c.seed;
  }
}

TEST(BuildCircuit, CredentialAndPermutationAreConsistent) {
  const Circuit& c = default_circuit();
  std::array<bool, 70> seen{};
  for (std::uint32_t k = 0; k < 70; ++k) {
    // Each of 0..69 appears exactly once in bijection, and inverse_bijection maps every image back
    // to its source.
    ASSERT_LT(c.bijection[k], 70);
    EXPECT_FALSE(seen[c.bijection[k]]) << "repeated " << int{c.bijection[k]};
    seen[c.bijection[k]] = true;
    EXPECT_EQ(c.inverse_bijection[c.bijection[k]], k);
  }
  for (std::size_t j = 0; j < 64; ++j) {
    // Credential values stay below 50050. Each position is the permuted slot of the value taken
    // mod 70.
    EXPECT_LT(c.credential[j], 50050u);
    EXPECT_EQ(c.credential_positions[j], c.bijection[c.credential[j] % 70]);
  }
  EXPECT_EQ(c.tau, TAU0);
  EXPECT_EQ(c.issue_counter, 0u);
}

TEST(BuildCircuit, KeptPoolEqualsItsOwnValueFormReadBack) {
  const PoolSnapshot& pool = default_circuit().pool;
  // Converting the kept pool to the value form and reading it back must give an equal record.
  const auto again = pool_from_value(pool_to_value(pool));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, pool);
}

}  // namespace
}  // namespace kavor
