// Streams whose first blocks are computed together, and whole challenges on
// every SHA-512 kernel: the bytes must be those of the block-by-block stream.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "challenge.hpp"
#include "circuit.hpp"
#include "default_seed.hpp"
#include "engine/sha512_lanes.hpp"
#include "entropy_engine/derivation_stream.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hashing.hpp"
#include "kernel_variants.hpp"

namespace kavor {

using namespace engine;
namespace {

// Every test runs once per SHA-512 kernel, which computes the stream blocks
// while it runs.
class DerivationBatch
    : public test_support::KernelOverrideTest<Sha512CompressFn, Sha512KernelOverride> {};

// Byte by byte and through mixed draws, a batched stream reads exactly what a
// stream without a batch reads, and reports the same block counter and
// position after every step, also past the end of its batch.
TEST_P(DerivationBatch, BatchedStreamReadsLikeTheBlockByBlockStream) {
  const Digest64 seed = sha512({as_bytes("batched stream")});
  for (std::size_t batch : {2, 5, 8, 20, 24, 1000}) {
    DerivationStream plain(seed);
    DerivationStream batched(seed, batch);
    EXPECT_EQ(batched.block_counter(), 0U);
    EXPECT_EQ(batched.position(), 64U);
    // 30 blocks: past every batch size used, so later blocks come singly.
    for (std::size_t step = 0; step < 30 * 64 / 5; ++step) {
      // Bytes and four-byte draws interleaved, so draws straddle block and
      // batch boundaries at every offset.
      if (step % 3 == 0) {
        ASSERT_EQ(batched.next_byte(), plain.next_byte()) << batch << " step " << step;
      } else {
        const std::uint32_t bound = step % 3 == 1 ? 50050 : 0xffffffffU;
        ASSERT_EQ(batched.draw_below(bound), plain.draw_below(bound)) << batch << " step " << step;
      }
      ASSERT_EQ(batched.block_counter(), plain.block_counter()) << batch << " step " << step;
      ASSERT_EQ(batched.position(), plain.position()) << batch << " step " << step;
    }
  }
}

// Streams filled together read as they would alone; a stream already read
// from is left to its own lazy reading.
TEST_P(DerivationBatch, StreamsFilledTogetherReadLikeSeparateOnes) {
  const Digest64 seeds[] = {sha512({as_bytes("one")}), sha512({as_bytes("two")}),
                            sha512({as_bytes("three")})};
  DerivationStream a(seeds[0], 20);
  DerivationStream b(seeds[1], 2);
  DerivationStream c(seeds[2], 5);
  (void)c.next_byte();  // c has begun: its first batch is already there
  const std::array<DerivationStream*, 3> streams{&a, &b, &c};
  DerivationStream::fill_together(streams);
  EXPECT_EQ(a.block_counter(), 0U);
  EXPECT_EQ(c.block_counter(), 1U);

  DerivationStream plain_a(seeds[0]);
  DerivationStream plain_b(seeds[1]);
  DerivationStream plain_c(seeds[2]);
  (void)plain_c.next_byte();
  for (std::size_t i = 0; i < 30 * 64; ++i) {
    ASSERT_EQ(a.next_byte(), plain_a.next_byte()) << i;
    ASSERT_EQ(b.next_byte(), plain_b.next_byte()) << i;
    ASSERT_EQ(c.next_byte(), plain_c.next_byte()) << i;
    ASSERT_EQ(b.block_counter(), plain_b.block_counter()) << i;
    ASSERT_EQ(b.position(), plain_b.position()) << i;
  }
}

// Challenges (Horner domains, mask streams, validation) come out the same
// whichever kernel computes the stream blocks: the same as with the portable
// kernel, which computes each block through the library alone.
TEST_P(DerivationBatch, ChallengesAreThoseOfThePortableKernel) {
  const Circuit circuit = build_circuit(DEFAULT_SEED_HEX, 1700000000000000).value();
  const auto issue_forty = [&circuit] {
    Circuit copy = circuit;
    std::vector<IssuedChallenge> issued;
    for (int i = 0; i < 40; ++i) {
      auto challenge = issue_challenge(copy);
      EXPECT_TRUE(challenge.has_value()) << challenge.error().message;
      if (!challenge) break;
      issued.push_back(*challenge);
    }
    return issued;
  };
  const std::vector<IssuedChallenge> issued = issue_forty();
  const Sha512KernelOverride portable(
      SHA512_COMPRESS_KERNELS[std::size(SHA512_COMPRESS_KERNELS) - 1]);
  EXPECT_EQ(issued, issue_forty());
}

INSTANTIATE_TEST_SUITE_P(Kernels, DerivationBatch, testing::ValuesIn(SHA512_COMPRESS_KERNELS),
                         test_support::KernelName{});

}  // namespace
}  // namespace kavor
