#include "entropy_engine/poisson.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "default_seed.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"
#include "entropy_engine/keyed_stream.hpp"
#include "entropy_engine/pool_key.hpp"

namespace kavor::engine {
namespace {

// The enrolment chain: the seed keys a 20-round master stream, one 64-bit
// draw is expanded into the key of the 12-round pool stream.
std::vector<Point2> sample_from_seed(std::span<const std::uint8_t, 32> seed) {
  KeyedStream master(seed, 20);
  const auto pool_key = expand_pool_key(master.next_u64());
  KeyedStream pool(pool_key, 12);
  return bridson_sample(pool);
}

std::vector<Point2> sample_from_value(std::uint64_t v) {
  const auto pool_key = expand_pool_key(v);
  KeyedStream pool(pool_key, 12);
  return bridson_sample(pool);
}

// The enrolment digests over a pool: each point's identifier is SHA-256 of
// the engine constant (big-endian), the seed, the index (little-endian) and
// the two coordinates' bit patterns (little-endian); the pool hash digests
// the identifiers' hex texts in order. Here they serve as a fingerprint of
// every coordinate bit that can be compared with figures computed elsewhere.
std::string point_id(std::span<const std::uint8_t, 32> seed, std::uint64_t index, Point2 p) {
  std::array<std::uint8_t, 24> tail{};
  for (int b = 0; b < 8; ++b) {
    tail[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(ETP_CONSTANT >> (56 - 8 * b));
    tail[static_cast<std::size_t>(8 + b)] = static_cast<std::uint8_t>(index >> (8 * b));
  }
  const auto x = std::bit_cast<std::uint32_t>(p.x);
  const auto y = std::bit_cast<std::uint32_t>(p.y);
  for (int b = 0; b < 4; ++b) {
    tail[static_cast<std::size_t>(16 + b)] = static_cast<std::uint8_t>(x >> (8 * b));
    tail[static_cast<std::size_t>(20 + b)] = static_cast<std::uint8_t>(y >> (8 * b));
  }
  const ByteSpan all(tail);
  return to_hex(sha256({all.subspan(0, 8), seed, all.subspan(8, 16)}));
}

TEST(BridsonSample, DefaultSeedGivesTheReferencePool) {
  if (!ENGINE_CONSTANTS_ARE_DEFAULT) {
    GTEST_SKIP() << "the reference pool is computed from the default built-in seed and constant";
  }
  const auto seed_bytes = from_hex(DEFAULT_SEED_HEX).value();
  ASSERT_EQ(seed_bytes.size(), 32u);
  const std::span<const std::uint8_t, 32> seed(seed_bytes.data(), 32);
  const auto points = sample_from_seed(seed);
  ASSERT_EQ(points.size(), 256u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(points[0].x), 0x3f2a5845u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(points[0].y), 0x3d24a3b0u);

  std::string ids;
  for (std::size_t i = 0; i < points.size(); ++i) {
    ids += point_id(seed, i, points[i]);
  }
  EXPECT_EQ(ids.substr(0, 64), "3253b784f2797243b2b8dae4f3fd268bfbd71c024676d93b3477963815d9f1ad");
  EXPECT_EQ(to_hex(sha256({as_bytes(ids)})),
            "29a93bb89867f940a0b31a676b8e147bf9ed41481466a11f41f104b25c7b458c");
}

// The distance test exactly as the sampler makes it, in single precision.
bool too_close(Point2 a, Point2 b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float sum = dx * dx + dy * dy;
  return std::sqrt(sum) < POOL_MIN_DIST;
}

TEST(BridsonSample, PoolsAreSpreadInsideTheSquare) {
  for (std::uint64_t v : {0ULL, 1ULL, 0xdeadbeefcafef00dULL, 0xffffffffffffffffULL, 42ULL}) {
    const auto points = sample_from_value(v);
    ASSERT_GE(points.size(), 1u) << v;
    ASSERT_LE(points.size(), POOL_POINT_LIMIT) << v;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point2 p = points[i];
      EXPECT_TRUE(p.x >= 0.0f && p.x < 1.0f && p.y >= 0.0f && p.y < 1.0f)
          << v << " point " << i << " (" << p.x << ", " << p.y << ")";
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(too_close(points[i], points[j])) << v << " points " << j << ", " << i;
      }
    }
  }
}

// A dense square takes far more than 256 points at this spacing, so sampling
// ends on the point limit, not on an empty active list.
TEST(BridsonSample, StopsAtThePointLimit) {
  for (std::uint64_t v : {0ULL, 7ULL, 0x0123456789abcdefULL}) {
    EXPECT_EQ(sample_from_value(v).size(), POOL_POINT_LIMIT) << v;
  }
}

TEST(BridsonSample, FirstPointIsTheFirstTwoUnitDraws) {
  const auto key = expand_pool_key(99);
  KeyedStream draws(key, 12);
  const float x = draws.next_unit_f32();
  const float y = draws.next_unit_f32();
  KeyedStream pool(key, 12);
  const auto points = bridson_sample(pool);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(points[0].x), std::bit_cast<std::uint32_t>(x));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(points[0].y), std::bit_cast<std::uint32_t>(y));
}

TEST(BridsonSample, SameKeySameBits) {
  const auto a = sample_from_value(0x5eed);
  const auto b = sample_from_value(0x5eed);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i].x), std::bit_cast<std::uint32_t>(b[i].x)) << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i].y), std::bit_cast<std::uint32_t>(b[i].y)) << i;
  }
  const auto other = sample_from_value(0x5eee);
  EXPECT_NE(std::bit_cast<std::uint32_t>(other[0].x), std::bit_cast<std::uint32_t>(a[0].x));
}

}  // namespace
}  // namespace kavor::engine
