/*
 * Tests the single-precision cosine and sine. The first test feeds every result bit over all 2^24
 * sampler angles into one SHA-256 digest through an OpenSSL context and compares it with a fixed
 * hex value. The second test checks that angles outside one turn abort.
 */
#include "entropy_engine/float_trig.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "entropy_engine/hex.hpp"

namespace kavor::engine {
namespace {

// Appends the float's bit pattern lowest byte first, so the digest depends on exact bits, not on
// printed values.
void put_le(std::vector<std::uint8_t>& out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) {
    out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  }
}

// Every angle the pool sampler can produce is v * 6.2831855f with v a
// multiple of 2^-24 below 1. The digest of all 2^24 (cos, sin) pairs pins
// every result bit against the reference library's single-precision
// functions.
TEST(FloatTrig, EverySamplerAngleMatchesTheReference) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr), 1);
  constexpr std::uint32_t ANGLES = 1u << 24;
  constexpr std::uint32_t CHUNK = 1u << 16;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(8 * CHUNK);
  for (std::uint32_t k = 0; k < ANGLES; ++k) {
    // Because k stays below 2^24, it fits a float's 24-bit significand, so v = k / 2^24 is exact
    // and runs from 0 up to 1 - 2^-24.
    const float v = static_cast<float>(k) * 0x1p-24f;
    const float t = v * 6.2831855f;
    put_le(bytes, f32_cos(t));
    put_le(bytes, f32_sin(t));
    // The buffer is flushed every 65,536 pairs (524,288 bytes); 2^24 / 2^16 = 256 flushes leave
    // nothing over for the check after the loop.
    if (bytes.size() == 8 * CHUNK) {
      ASSERT_EQ(EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()), 1);
      bytes.clear();
    }
  }
  ASSERT_TRUE(bytes.empty());
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(ctx.get(), digest.data(), &length), 1);
  ASSERT_EQ(length, 32u);
  EXPECT_EQ(to_hex(digest), "f47578ec53b80604d43f40a2ed3614e8a1d885b30d2b7f2f35df123a21a86598");
}

TEST(FloatTrigDeathTest, RefusesAnglesOutsideOneTurn) {
  // The end value 6.2831855f is itself refused, along with the smallest negative subnormal, a
  // value past one turn, NaN and infinity.
  for (float t : {6.2831855f, -0x1p-149f, 7.0f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    EXPECT_DEATH(static_cast<void>(f32_cos(t)), "outside") << t;
    EXPECT_DEATH(static_cast<void>(f32_sin(t)), "outside") << t;
  }
}

}  // namespace
}  // namespace kavor::engine
