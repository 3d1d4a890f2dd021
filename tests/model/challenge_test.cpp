/*
 * Tests issue_challenge, which takes a Circuit by reference and returns either an IssuedChallenge
 * or an error carrying a message. The tests show that a successful call advances both circuit.tau
 * and issue_counter by one, and that a failing call leaves the circuit as it was.
 * challenge_point_index maps the issue counter and the pool size to a point index. Known answers
 * for the default seed are checked, along with determinism across identical circuits, the bounds
 * on tau and their messages, and validation failure.
 */
#include "challenge.hpp"

#include <gtest/gtest.h>

#include <string>

#include "challenge_line.hpp"
#include "default_circuit.hpp"
#include "default_seed.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"

namespace kavor {

using namespace engine;
namespace {

using test_support::fresh_circuit;
using test_support::TAU0;

TEST(IssueChallenge, FirstDefaultChallengeMatchesThePublishedLine) {
  // The published figures only hold for the default engine constants, so the test is skipped under
  // any other build.
  if (!ENGINE_CONSTANTS_ARE_DEFAULT) GTEST_SKIP() << "engine constants overridden at build time";
  Circuit circuit = fresh_circuit();
  const auto challenge = issue_challenge(circuit);
  ASSERT_TRUE(challenge.has_value()) << challenge.error().message;
  // Only the first 8 of the 64 columns are spelled out. The digest below covers the whole line.
  const std::array<std::uint32_t, 8> offsets{13, 64, 33, 10, 1, 57, 14, 55};
  const std::array<std::uint32_t, 8> witnesses{13, 62, 43, 20, 8, 65, 9, 29};
  EXPECT_TRUE(std::equal(offsets.begin(), offsets.end(), challenge->offsets.begin()));
  EXPECT_TRUE(std::equal(witnesses.begin(), witnesses.end(), challenge->witnesses.begin()));
  EXPECT_EQ(challenge->nonce, "00060a24181e4000");
  EXPECT_EQ(challenge->tau, "1700000000000000");
  EXPECT_EQ(to_hex(sha256({as_bytes(render_challenge_line(*challenge))})),
            "558ac70168b43758702f0cd1ecb01ceae5f33101e6c088e1624d1c7f9a492353");
}

// Two copies built from the same default circuit must issue equal challenges at every step, so
// issuing depends only on the circuit's contents.
TEST(IssueChallenge, AdvancesCountersAndStaysInRange) {
  Circuit circuit = fresh_circuit();
  Circuit twin = fresh_circuit();
  for (std::uint64_t k = 0; k < 5; ++k) {
    const auto a = issue_challenge(circuit);
    const auto b = issue_challenge(twin);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(*a, *b);
    // The issued tau is the value before the call: TAU0 + k at step k, while circuit.tau has
    // already moved on to TAU0 + k + 1.
    EXPECT_EQ(a->tau, std::to_string(1700000000000000ULL + k));
    for (std::size_t j = 0; j < 64; ++j) {
      EXPECT_LT(a->offsets[j], 70u);
      EXPECT_LT(a->witnesses[j], 70u);
    }
    EXPECT_EQ(circuit.issue_counter, k + 1);
    EXPECT_EQ(circuit.tau, TAU0 + k + 1);
  }
}

TEST(IssueChallenge, ConsecutiveCountersGiveDifferentChallenges) {
  Circuit circuit = fresh_circuit();
  const auto first = issue_challenge(circuit).value();
  // Resetting issue_counter keeps challenge_point_index on the same point while tau has moved on
  // to TAU0 + 1. Differing arrays therefore show that tau feeds the derivation.
  circuit.issue_counter = 0;  // same point, next tau
  const auto second = issue_challenge(circuit).value();
  EXPECT_NE(first.offsets, second.offsets);
  EXPECT_NE(first.witnesses, second.witnesses);
}

// Every case fits index = (counter mod 155) mod points. For example, counter 199 with 200 points
// gives 199 mod 155 = 44, and 155 with 200 points gives 0.
TEST(ChallengePointIndex, WrapsAt155ThenAtThePoolSize) {
  struct Case {
    std::uint64_t counter;
    std::size_t points;
    std::size_t index;
  };
  const Case cases[] = {
      {0, 3, 0},   {1, 3, 1},       {2, 3, 2},     {3, 3, 0},      {4, 3, 1},
      {5, 3, 2},   {6, 3, 0},       {153, 3, 0},   {154, 3, 1},    {155, 3, 0},
      {156, 3, 1}, {154, 200, 154}, {155, 200, 0}, {199, 200, 44}, {1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(challenge_point_index(c.counter, c.points), c.index)
        << c.counter << " of " << c.points;
  }
}

TEST(IssueChallenge, CounterBoundsAndTheirMessages) {
  // The largest tau that still fits in 64 bits. It is held in u128 so that the step past it can be
  // represented.
  const u128 last = (static_cast<u128>(1) << 64) - 1;
  Circuit circuit = fresh_circuit(last);
  const auto at_last = issue_challenge(circuit);
  ASSERT_TRUE(at_last.has_value());
  EXPECT_EQ(at_last->nonce, "ffffffffffffffff");
  EXPECT_EQ(at_last->tau, "18446744073709551615");
  // After the last accepted tau, circuit.tau is 2^64. Every later call is refused with the same
  // message, and the circuit is left unchanged.
  EXPECT_EQ(circuit.tau, last + 1);

  const Circuit before = circuit;
  const auto beyond = issue_challenge(circuit);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message, "tau exceeds u64 ETP bound");
  EXPECT_EQ(circuit, before);
  EXPECT_EQ(issue_challenge(circuit).error().message, "tau exceeds u64 ETP bound");

  Circuit zero = fresh_circuit(0);
  // Zero is refused before any other work is done.
  EXPECT_EQ(issue_challenge(zero).error().message, "tau must be nonzero");

  Circuit one = fresh_circuit(1);
  const auto first = issue_challenge(one).value();
  EXPECT_EQ(first.nonce, "0000000000000001");
  EXPECT_EQ(first.tau, "1");
}

TEST(IssueChallenge, BrokenInversePermutationFailsValidationAndChangesNothing) {
  Circuit circuit = fresh_circuit();
  // Swapping two entries breaks the inverse wherever a column lands on them;
  // with 64 columns over 70 positions, swap every adjacent pair to be sure.
  for (std::size_t k = 0; k + 1 < 70; k += 2) {
    std::swap(circuit.inverse_bijection[k], circuit.inverse_bijection[k + 1]);
  }
  const Circuit before = circuit;
  const auto result = issue_challenge(circuit);
  ASSERT_FALSE(result.has_value());
  // The message reports every check. Here only the proof check fails, and the circuit copy taken
  // just before shows that nothing was committed.
  EXPECT_EQ(result.error().message,
            "validation failed: id_ok=true etp_ok=true horner_ok=true proof_ok=false");
  EXPECT_EQ(circuit, before);
}

}  // namespace
}  // namespace kavor
