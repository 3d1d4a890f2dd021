// The HMAC built on the reused digest context, and the accounting of
// compression blocks the benchmarks rely on.
#include "engine/hash_tally.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <random>
#include <vector>

#include "engine/sha512_lanes.hpp"
#include "entropy_engine/hashing.hpp"
#include "kernel_variants.hpp"

namespace kavor::engine {
namespace {

// Keys shorter than, equal to and longer than the 64-byte block (a longer
// key is hashed first), messages split into parts at odd places.
TEST(HmacSha256, MatchesTheLibraryForEveryKeyLength) {
  std::mt19937 rng(5);
  for (std::size_t key_length : {0, 1, 32, 63, 64, 65, 200}) {
    std::vector<std::uint8_t> key(key_length);
    for (std::uint8_t& b : key) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> message(150);
    for (std::uint8_t& b : message) b = static_cast<std::uint8_t>(rng());

    Digest32 expected{};
    unsigned int length = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(),
                   message.size(), expected.data(), &length),
              nullptr);
    const ByteSpan all(message);
    const auto mac = hmac_sha256(key, {all.first(64), all.subspan(64, 1), all.subspan(65)});
    EXPECT_EQ(mac, expected) << "key length " << key_length;
  }
}

// Installs a fresh tally for the life of a test.
struct TallyScope {
  HashTally tally;
  TallyScope() { set_hash_tally(&tally); }
  ~TallyScope() { set_hash_tally(nullptr); }
  TallyScope(const TallyScope&) = delete;
  TallyScope& operator=(const TallyScope&) = delete;
};

TEST(HashTally, BlocksFollowTheLengthAndPadding) {
  struct Case {
    HashAlgorithm algorithm;
    std::uint64_t length;
    std::uint64_t blocks;
  };
  const Case cases[] = {
      {HashAlgorithm::sha512, 0, 1},   {HashAlgorithm::sha512, 72, 1},
      {HashAlgorithm::sha512, 111, 1}, {HashAlgorithm::sha512, 112, 2},
      {HashAlgorithm::sha512, 188, 2}, {HashAlgorithm::sha512, 239, 2},
      {HashAlgorithm::sha512, 240, 3}, {HashAlgorithm::sha256, 0, 1},
      {HashAlgorithm::sha256, 55, 1},  {HashAlgorithm::sha256, 56, 2},
      {HashAlgorithm::sha256, 128, 3}, {HashAlgorithm::sha256, 192, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compression_blocks(c.algorithm, c.length), c.blocks) << c.length;
  }
}

// Every digest records what it hashed: by its whole length, an HMAC as its
// inner (pad block + message) and outer (pad block + inner digest) hashes.
// Nothing is recorded without a tally.
TEST(HashTally, RecordsEveryHashingPath) {
  const std::vector<std::uint8_t> bytes(5000, 7);
  const ByteSpan all(bytes);
  sha512({all.first(10)});  // no tally installed: not counted anywhere

  TallyScope scope;
  const HashTally& tally = scope.tally;
  const auto at = [&](HashAlgorithm a, std::size_t length) {
    return tally.calls[static_cast<std::size_t>(a)][length];
  };

  sha512({all.first(100), all.subspan(100, 88)});
  sha256({all.first(80)});
  sha256({all});  // beyond the tracked lengths
  hmac_sha256(all.first(32), {all.first(64), all.first(64)});

  EXPECT_EQ(at(HashAlgorithm::sha512, 10), 0U);
  EXPECT_EQ(at(HashAlgorithm::sha512, 188), 1U);
  EXPECT_EQ(at(HashAlgorithm::sha256, 80), 1U);
  EXPECT_EQ(at(HashAlgorithm::sha256, 64 + 128), 1U);
  EXPECT_EQ(at(HashAlgorithm::sha256, 64 + 32), 1U);
  EXPECT_EQ(tally.long_calls[static_cast<std::size_t>(HashAlgorithm::sha256)], 1U);
  EXPECT_EQ(tally.long_blocks[static_cast<std::size_t>(HashAlgorithm::sha256)],
            (5000U + 9 + 63) / 64);
  EXPECT_EQ(tally_blocks(tally, HashAlgorithm::sha256), 2U + 4 + 2 + (5000 + 9 + 63) / 64);
}

// Counter-mode blocks and side-by-side digests are counted whichever kernel
// computes them: one 72-byte message per block, one message per digest.
class HashTallyOfThePasses
    : public test_support::KernelOverrideTest<Sha512CompressFn, Sha512KernelOverride> {};

TEST_P(HashTallyOfThePasses, CountsEveryMessage) {
  const TallyScope scope;
  std::vector<std::uint8_t> seed(64, 0x5a);
  std::vector<std::uint8_t> out(11 * 64);
  sha512_counter_blocks(std::span<const std::uint8_t, 64>(seed.data(), 64), 0, out);
  const auto sha512_index = static_cast<std::size_t>(HashAlgorithm::sha512);
  EXPECT_EQ(scope.tally.calls[sha512_index][72], 11U);

  const std::array<ByteSpan, 1> short_message{ByteSpan(seed).first(10)};
  const std::array<ByteSpan, 1> long_message{ByteSpan(out).first(300)};
  const std::array<Sha512Parts, 3> messages{short_message, long_message, short_message};
  std::array<Digest64, 3> digests{};
  sha512_digests(messages, digests);
  EXPECT_EQ(scope.tally.calls[sha512_index][10], 2U);
  EXPECT_EQ(scope.tally.calls[sha512_index][300], 1U);
}

INSTANTIATE_TEST_SUITE_P(Kernels, HashTallyOfThePasses, testing::ValuesIn(SHA512_COMPRESS_KERNELS),
                         test_support::KernelName{});

}  // namespace
}  // namespace kavor::engine
