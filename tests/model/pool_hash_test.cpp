/*
 * Tests the pool's three digests. point_id is a 64-character lowercase hex identifier of a point,
 * derived from the seed, its index and the bit patterns of its x and y. pool_hash is SHA-256 over
 * the points' identifier texts joined in order. pool_signature is a keyed digest of a pool's
 * canonical JSON text. The known answers depend on the default engine constants, and the other
 * checks show which inputs change each result.
 */
#include "pool_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <set>
#include <string>
#include <vector>

#include "default_seed.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"

namespace kavor {

using namespace engine;
namespace {

// Decodes the built-in seed into the fixed 32-byte array that point_id takes.
std::array<std::uint8_t, 32> default_seed() {
  const auto bytes = from_hex(DEFAULT_SEED_HEX);
  std::array<std::uint8_t, 32> seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  return seed;
}

const float FIRST_X = std::bit_cast<float>(0x3f2a5845u);  // 0.6654094
const float FIRST_Y = std::bit_cast<float>(0x3d24a3b0u);  // 0.040195167

constexpr const char* FIRST_ID = "3253b784f2797243b2b8dae4f3fd268bfbd71c024676d93b3477963815d9f1ad";
constexpr const char* SECOND_ID =
    "d57367a93b3a43a7e978edcc46c03c2eed438dad9ee1ca4a76a1fd9252eb9da1";

TEST(PointId, DefaultSeedFirstPointKnownAnswer) {
  if (!ENGINE_CONSTANTS_ARE_DEFAULT) GTEST_SKIP() << "figure depends on the default constants";
  EXPECT_EQ(point_id(default_seed(), 0, FIRST_X, FIRST_Y), FIRST_ID);
  // Same coordinates one index on: the index is little-endian in the message.
  EXPECT_EQ(point_id(default_seed(), 1, FIRST_X, FIRST_Y), SECOND_ID);
}

TEST(PointId, EveryInputBitCounts) {
  const auto seed = default_seed();
  auto seed_flipped = seed;
  // Flipping the lowest bit of the last seed byte checks that the whole seed reaches the digest.
  seed_flipped[31] ^= 0x01;
  const float x_next = std::bit_cast<float>(std::bit_cast<std::uint32_t>(FIRST_X) ^ 1u);
  const float y_next = std::bit_cast<float>(std::bit_cast<std::uint32_t>(FIRST_Y) ^ 1u);

  const std::vector<std::string> ids = {
      point_id(seed, 0, FIRST_X, FIRST_Y),
      point_id(seed, 1, FIRST_X, FIRST_Y),
      point_id(seed, std::uint64_t{1} << 56, FIRST_X, FIRST_Y),
      point_id(seed_flipped, 0, FIRST_X, FIRST_Y),
      point_id(seed, 0, x_next, FIRST_Y),
      point_id(seed, 0, FIRST_X, y_next),
      point_id(seed, 0, FIRST_Y, FIRST_X),  // coordinates swapped
      point_id(seed, 0, 0.0f, FIRST_Y),
      point_id(seed, 0, -0.0f, FIRST_Y),  // a different bit pattern, equal value
  };
  // A set as large as the list means no two of the nine identifiers coincide.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  for (const std::string& id : ids) {
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(PoolHash, DigestsIdentifierTextsBackToBackInOrder) {
  const PoolPoint a{FIRST_X, FIRST_Y, FIRST_ID};
  const PoolPoint b{FIRST_X, FIRST_Y, SECOND_ID};
  // Independent figures: SHA-256 of the 64 and 128 ASCII bytes.
  EXPECT_EQ(pool_hash(std::vector<PoolPoint>{a}),
            "c0e81da7d7cbff0e8fc978673fd1aee4cdc981ae9ec0f7ed9d5478e21ae7537e");
  EXPECT_EQ(pool_hash(std::vector<PoolPoint>{a, b}),
            "aac8c0af2ef9695db39e2f91db8ee80a5c650668c194e56deae65fac55d99df8");
  // Swapping the order changes the digest, so the pool's point order is part of its hash.
  EXPECT_NE(pool_hash(std::vector<PoolPoint>{b, a}), pool_hash(std::vector<PoolPoint>{a, b}));
  // Coordinates only enter through the identifiers.
  const PoolPoint a_moved{0.5f, 0.5f, FIRST_ID};
  EXPECT_EQ(pool_hash(std::vector<PoolPoint>{a_moved}), pool_hash(std::vector<PoolPoint>{a}));
  // With no points, the hash is SHA-256 of no input.
  EXPECT_EQ(pool_hash({}), to_hex(sha256({})));
}

TEST(PoolSignature, KeyedDigestOfTheCanonicalText) {
  if (!ENGINE_CONSTANTS_ARE_DEFAULT) GTEST_SKIP() << "figure depends on the default ETP_CONSTANT";
  const std::string text =
      R"({"version":1,"seed":"ab","params":{"min_dist":0.05,"width":1.0,"height":1.0,"k":30,)"
      R"("point_limit":256},"points":[],"sig":"","pool_hash":"","embedded":false})";
  const std::string sig = pool_signature(text);
  EXPECT_EQ(sig, "9cd5a27d99e8e1da512c42eb1d88bcf0039916b08ccabcb8b75a70fcb6d0de3b");

  // A coordinate formatted differently is a different signed text.
  std::string reformatted = text;
  // Replaces the first "1.0", the width, with "1". The signature covers the exact bytes, not the
  // parsed values.
  reformatted.replace(reformatted.find("1.0"), 3, "1");
  EXPECT_NE(pool_signature(reformatted), sig);
}

}  // namespace
}  // namespace kavor
