#include "entropy_engine/derivation_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "entropy_engine/hashing.hpp"

namespace kavor::engine {
namespace {

Digest64 test_seed() { return sha512({as_bytes("derivation stream test seed")}); }

// Block k of the stream, computed directly from its definition.
Digest64 block(const Digest64& seed, std::uint64_t k) {
  std::array<std::uint8_t, 8> counter{};
  for (std::size_t i = 0; i < 8; ++i) counter[i] = static_cast<std::uint8_t>(k >> (8 * i));
  return sha512({seed, counter});
}

// The first n bytes of the stream.
std::vector<std::uint8_t> expected_bytes(const Digest64& seed, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t k = 0; out.size() < n; ++k) {
    const Digest64 b = block(seed, k);
    out.insert(out.end(), b.begin(), b.end());
  }
  out.resize(n);
  return out;
}

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

TEST(DerivationStream, BytesAreTheCounterModeBlocksInOrder) {
  const Digest64 seed = test_seed();
  DerivationStream stream(seed);
  EXPECT_EQ(stream.block_counter(), 0U);
  EXPECT_EQ(stream.position(), 64U);

  const std::vector<std::uint8_t> expected = expected_bytes(seed, 3 * 64);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(stream.next_byte(), expected[i]) << "byte " << i;
    // The first byte computes block 0, the 65th block 1: the counter counts
    // blocks computed, the position the bytes read of the current one.
    EXPECT_EQ(stream.block_counter(), i / 64 + 1);
    EXPECT_EQ(stream.position(), i % 64 + 1);
  }
}

TEST(DerivationStream, DrawAcrossABlockBoundaryTakesBytesLowToHigh) {
  const Digest64 seed = test_seed();
  const std::vector<std::uint8_t> bytes = expected_bytes(seed, 128);
  DerivationStream stream(seed);
  for (int i = 0; i < 62; ++i) stream.next_byte();

  // With bound 2^32 - 1 only the word 0xffffffff is rejected and every other
  // word comes back unchanged, so the draw shows which bytes it read.
  const std::uint32_t x = word_at(bytes, 62);
  ASSERT_NE(x, 0xffffffffU);
  EXPECT_EQ(x, std::uint32_t{bytes[62]} | std::uint32_t{bytes[63]} << 8 |
                   std::uint32_t{bytes[64]} << 16 | std::uint32_t{bytes[65]} << 24);
  EXPECT_EQ(stream.draw_below(0xffffffffU), x);
  EXPECT_EQ(stream.block_counter(), 2U);
  EXPECT_EQ(stream.position(), 2U);
  EXPECT_EQ(stream.next_byte(), bytes[66]);
}

TEST(DerivationStream, DrawBelowOneReturnsZeroAfterFourBytes) {
  const Digest64 seed = test_seed();
  DerivationStream stream(seed);
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(stream.draw_below(1), 0U);
    EXPECT_EQ(stream.block_counter() * 64 - 64 + stream.position(), 4U * i);
  }
}

TEST(DerivationStream, RejectsWordsAtOrAboveTheZoneAndReadsTheNextFour) {
  const Digest64 seed = test_seed();
  constexpr std::uint32_t bound = 50050;
  constexpr std::uint64_t zone = 4294940650;
  // About one word in 161,000 falls in the rejected range: extend the
  // stream block by block until one has turned up, with its successor.
  std::vector<std::uint8_t> bytes;
  std::size_t rejected_at = 0;
  for (std::uint64_t k = 0;; ++k) {
    const Digest64 b = block(seed, k);
    bytes.insert(bytes.end(), b.begin(), b.end());
    for (; rejected_at + 4 <= bytes.size(); rejected_at += 4) {
      if (word_at(bytes, rejected_at) >= zone) break;
    }
    if (rejected_at + 8 <= bytes.size()) break;
    ASSERT_LT(k, 10'000'000U);
  }
  const std::uint32_t next = word_at(bytes, rejected_at + 4);
  ASSERT_LT(next, zone);

  DerivationStream stream(seed);
  for (std::size_t i = 0; i < rejected_at; i += 4) {
    ASSERT_EQ(stream.draw_below(bound), word_at(bytes, i) % bound);
  }
  EXPECT_EQ(stream.draw_below(bound), next % bound);
  const std::uint64_t consumed = stream.block_counter() * 64 - 64 + stream.position();
  EXPECT_EQ(consumed, rejected_at + 8);
}

TEST(DerivationStream, ZonesAreTheLargestMultiplesOfTheBound) {
  struct Case {
    std::uint32_t bound;
    std::uint64_t zone;
  };
  const Case cases[] = {
      {1, 4294967296},     {2, 4294967296},          {69, 4294967238},         {70, 4294967250},
      {350, 4294967250},   {1400, 4294966200},       {8400, 4294962000},       {39900, 4294955700},
      {50050, 4294940650}, {0x80000001, 0x80000001}, {0xffffffff, 0xffffffff},
  };
  for (const Case& c : cases) EXPECT_EQ(draw_zone(c.bound), c.zone) << c.bound;
}

}  // namespace
}  // namespace kavor::engine
