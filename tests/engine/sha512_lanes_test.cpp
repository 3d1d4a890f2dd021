// The SHA-512 kernels, each on its own and driving the passes of the
// counter-mode blocks and the side-by-side digests, against the library.
#include "engine/sha512_lanes.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"
#include "kernel_variants.hpp"
#include "test_values.hpp"

namespace kavor::engine {
namespace {

using test_support::bytes_of;
using test_support::KernelName;
using test_support::padded_blocks;
using test_support::random_bytes;

// Every test runs once per kernel; the passes of the counter-mode blocks and
// of the digests use the kernel under test while it runs.
class Sha512Kernels
    : public test_support::KernelOverrideTest<Sha512CompressFn, Sha512KernelOverride> {};

// The library's SHA-512, independent of the project's wrapper.
Digest64 library_sha512(const std::vector<std::uint8_t>& message) {
  Digest64 out{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &length, EVP_sha512(), nullptr),
            1);
  return out;
}

// Hashes up to eight messages with the same number of message blocks, one
// per lane, with one kernel, and returns each lane's digest.
std::vector<Digest64> hash_in_lanes(Sha512CompressFn* kernel,
                                    const std::vector<std::vector<std::uint8_t>>& messages) {
  Sha512Lanes lanes;
  std::vector<std::vector<std::array<std::uint64_t, 16>>> blocks;
  for (std::size_t lane = 0; lane < messages.size(); ++lane) {
    blocks.push_back(padded_blocks<std::uint64_t>(messages[lane]));
    EXPECT_EQ(blocks[lane].size(), blocks[0].size());
    for (std::size_t j = 0; j < 8; ++j) lanes.state[j][lane] = SHA512_INITIAL_STATE[j];
  }
  for (std::size_t b = 0; b < blocks[0].size(); ++b) {
    for (std::size_t lane = 0; lane < messages.size(); ++lane) {
      for (std::size_t t = 0; t < 16; ++t) lanes.message[t][lane] = blocks[lane][b][t];
    }
    kernel(lanes, messages.size());
  }
  std::vector<Digest64> digests(messages.size());
  for (std::size_t lane = 0; lane < messages.size(); ++lane) {
    for (std::size_t j = 0; j < 8; ++j)
      store_be64(digests[lane].data() + 8 * j, lanes.state[j][lane]);
  }
  return digests;
}

// The passes use the family's best kernel; an override holds for its own
// lifetime and gives the choice back when it ends, also when nested.
TEST(Sha512KernelChoice, OverridesNestAndGiveTheChoiceBack) {
  const Kernel<Sha512CompressFn>& best = best_kernel(SHA512_COMPRESS_KERNELS);
  ASSERT_EQ(&sha512_kernel(), &best);
  const Kernel<Sha512CompressFn>& portable =
      SHA512_COMPRESS_KERNELS[std::size(SHA512_COMPRESS_KERNELS) - 1];
  {
    const Sha512KernelOverride outer(portable);
    EXPECT_EQ(&sha512_kernel(), &portable);
    {
      const Sha512KernelOverride inner(best);
      EXPECT_EQ(&sha512_kernel(), &best);
    }
    EXPECT_EQ(&sha512_kernel(), &portable);
  }
  EXPECT_EQ(&sha512_kernel(), &best);
}

// The standard vectors: the empty message, "abc" (one block each) and the
// 896-bit message (two blocks), each in several lanes at once so that a lane
// mix-up shows.
TEST_P(Sha512Kernels, GivesTheStandardDigests) {
  struct Case {
    std::string message;
    std::string digest;
  };
  const Case cases[] = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  for (const Case& c : cases) {
    // Lane 0 holds the vector, the others a different message of the same
    // block count, so every lane must stay on its own data.
    std::vector<std::vector<std::uint8_t>> messages(SHA512_MAX_LANES, bytes_of(c.message));
    for (std::size_t lane = 1; lane < messages.size(); ++lane) {
      messages[lane].push_back(static_cast<std::uint8_t>(lane));
      if (messages[lane].size() % 128 == 112) messages[lane].pop_back();
    }
    const std::vector<Digest64> digests = hash_in_lanes(kernel(), messages);
    EXPECT_EQ(to_hex(digests[0]), c.digest) << "'" << c.message << "'";
    for (std::size_t lane = 1; lane < messages.size(); ++lane) {
      EXPECT_EQ(digests[lane], library_sha512(messages[lane])) << "lane " << lane;
    }
  }
}

// Random messages of every one-block length and random multi-block ones,
// in every lane count a kernel may be asked for, against the library.
TEST_P(Sha512Kernels, MatchesTheLibraryOnRandomMessages) {
  std::mt19937_64 rng(20240611);
  for (std::size_t length = 0; length < 112; length += 7) {
    for (std::size_t count = 1; count <= SHA512_MAX_LANES; ++count) {
      std::vector<std::vector<std::uint8_t>> messages;
      for (std::size_t lane = 0; lane < count; ++lane) {
        messages.push_back(random_bytes(rng, length));
      }
      const std::vector<Digest64> digests = hash_in_lanes(kernel(), messages);
      for (std::size_t lane = 0; lane < count; ++lane) {
        ASSERT_EQ(digests[lane], library_sha512(messages[lane]))
            << "length " << length << " lanes " << count << " lane " << lane;
      }
    }
  }
  std::vector<std::vector<std::uint8_t>> long_messages;
  for (std::size_t lane = 0; lane < SHA512_MAX_LANES; ++lane) {
    long_messages.push_back(random_bytes(rng, 1000));
  }
  const std::vector<Digest64> digests = hash_in_lanes(kernel(), long_messages);
  for (std::size_t lane = 0; lane < long_messages.size(); ++lane) {
    EXPECT_EQ(digests[lane], library_sha512(long_messages[lane])) << "lane " << lane;
  }
}

// Arbitrary chaining values, not just the initial one, in every lane count:
// the kernel agrees with the portable one word for word in the lanes it was
// asked for.
TEST_P(Sha512Kernels, AgreesWithThePortableKernelOnArbitraryStates) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 50; ++round) {
    Sha512Lanes input;
    for (auto& words : input.state) {
      for (std::uint64_t& w : words) w = rng();
    }
    for (auto& words : input.message) {
      for (std::uint64_t& w : words) w = rng();
    }
    const std::size_t count = 1 + static_cast<std::size_t>(round) % SHA512_MAX_LANES;
    Sha512Lanes expected = input;
    sha512_kernels::compress_portable(expected, count);
    Sha512Lanes actual = input;
    kernel()(actual, count);
    for (std::size_t j = 0; j < 8; ++j) {
      for (std::size_t lane = 0; lane < count; ++lane) {
        ASSERT_EQ(actual.state[j][lane], expected.state[j][lane])
            << "lanes " << count << " lane " << lane << " word " << j;
      }
    }
  }
}

std::array<std::uint8_t, 8> le64(std::uint64_t k) {
  std::array<std::uint8_t, 8> out{};
  store_le64(out.data(), k);
  return out;
}

// Counter-mode blocks in every batch size (a lone block, partial and full
// passes, several passes), including counters that wrap past 2^64 - 1.
TEST_P(Sha512Kernels, CounterBlocksAreTheDigestsOfSeedAndCounter) {
  const Digest64 seed = sha512({as_bytes("counter blocks")});
  const std::uint64_t firsts[] = {0, 1000, ~std::uint64_t{0} - 4};
  for (const std::uint64_t first : firsts) {
    for (std::size_t count : {1, 2, 4, 7, 8, 9, 17, 20, 24}) {
      std::vector<std::uint8_t> out(count * 64);
      sha512_counter_blocks(seed, first, out);
      for (std::size_t i = 0; i < count; ++i) {
        const Digest64 expected = sha512({seed, le64(first + i)});
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 64 * i))
            << "first " << first << " count " << count << " block " << i;
      }
    }
  }
}

// Messages of mixed lengths side by side: one-, two-, three- and four-block
// messages next to each other, the lengths where the padding spills into
// another block, a message too long for the lanes, and every lane count.
TEST_P(Sha512Kernels, MixedDigestsMatchTheLibraryInEveryLaneCount) {
  std::mt19937_64 rng(99);
  const std::size_t lengths[] = {0, 111, 112, 127, 128, 239, 240, 495, 496, 700, 64, 188, 56, 1};
  for (std::size_t count = 1; count <= SHA512_MAX_LANES; ++count) {
    for (std::size_t start = 0; start + count <= std::size(lengths); start += 3) {
      std::vector<std::vector<std::uint8_t>> bodies;
      std::vector<std::array<ByteSpan, 3>> parts;
      for (std::size_t i = 0; i < count; ++i) {
        bodies.push_back(random_bytes(rng, lengths[start + i]));
      }
      // Each message split into three parts at its own places (some empty).
      for (const std::vector<std::uint8_t>& body : bodies) {
        const ByteSpan all(body);
        const std::size_t cut1 = all.size() / 3;
        const std::size_t cut2 = all.size() - all.size() / 5;
        parts.push_back({all.first(cut1), all.subspan(cut1, cut2 - cut1), all.subspan(cut2)});
      }
      std::vector<Sha512Parts> messages(parts.begin(), parts.end());
      std::vector<Digest64> digests(count);
      sha512_digests(messages, digests);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(digests[i], library_sha512(bodies[i]))
            << "lanes " << count << " length " << bodies[i].size();
      }
    }
  }
}

// Several streams' blocks packed into shared passes: short and long jobs,
// an empty one, and more blocks than one pass holds.
TEST_P(Sha512Kernels, CounterBlocksOfSeveralStreamsShareThePasses) {
  const Digest64 seeds[] = {sha512({as_bytes("a")}), sha512({as_bytes("b")}),
                            sha512({as_bytes("c")}), sha512({as_bytes("d")})};
  const std::size_t counts[] = {3, 0, 20, 2};
  const std::uint64_t firsts[] = {0, 5, 7, ~std::uint64_t{0}};
  std::vector<std::vector<std::uint8_t>> outs;
  std::vector<CounterBlocksJob> jobs;
  for (const std::size_t count : counts) outs.emplace_back(count * 64);
  for (std::size_t j = 0; j < std::size(seeds); ++j) {
    jobs.push_back({seeds[j], firsts[j], outs[j]});
  }
  sha512_counter_blocks(jobs);
  for (std::size_t j = 0; j < std::size(seeds); ++j) {
    for (std::size_t i = 0; i < counts[j]; ++i) {
      const Digest64 expected = sha512({seeds[j], le64(firsts[j] + i)});
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), outs[j].begin() + 64 * i))
          << "job " << j << " block " << i;
    }
  }
}

// More streams than one call takes at a time, with passes that straddle the
// groups of streams (each group's seeds replace the last group's).
TEST_P(Sha512Kernels, CounterBlocksOfManyStreamsAcrossTheirGroups) {
  constexpr std::size_t STREAMS = 61;
  std::vector<Digest64> seeds;
  std::vector<std::vector<std::uint8_t>> outs;
  std::vector<CounterBlocksJob> jobs;
  for (std::size_t j = 0; j < STREAMS; ++j) {
    seeds.push_back(sha512({as_bytes(std::to_string(j))}));
    outs.emplace_back(64 * ((j * 7) % 5));
  }
  for (std::size_t j = 0; j < STREAMS; ++j) jobs.push_back({seeds[j], 3 * j, outs[j]});
  sha512_counter_blocks(jobs);
  for (std::size_t j = 0; j < STREAMS; ++j) {
    for (std::size_t i = 0; i < outs[j].size() / 64; ++i) {
      const Digest64 expected = sha512({seeds[j], le64(3 * j + i)});
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), outs[j].begin() + 64 * i))
          << "job " << j << " block " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha512Kernels, testing::ValuesIn(SHA512_COMPRESS_KERNELS),
                         KernelName{});

class Sha512Stores : public test_support::KernelVariantTest<Sha512StoreFn> {};

// Each of the first `count` lanes' words, most significant byte first, in
// its own target; the targets of the other lanes are not touched.
TEST_P(Sha512Stores, WritesEachLanesWordsBigEndianAndNothingElse) {
  std::mt19937_64 random(512);
  Sha512Lanes lanes;
  for (auto& words : lanes.state) {
    for (std::uint64_t& word : words) word = random();
  }
  for (std::size_t count = 1; count <= SHA512_MAX_LANES; ++count) {
    std::array<std::array<std::uint8_t, 64>, SHA512_MAX_LANES> targets{};
    for (auto& target : targets) target.fill(0xee);
    std::array<std::uint8_t*, SHA512_MAX_LANES> out{};
    for (std::size_t lane = 0; lane < SHA512_MAX_LANES; ++lane) out[lane] = targets[lane].data();
    kernel()(lanes, count, out.data());
    for (std::size_t lane = 0; lane < SHA512_MAX_LANES; ++lane) {
      for (std::size_t j = 0; j < 8; ++j) {
        const std::uint64_t expected = lane < count ? lanes.state[j][lane] : 0xeeeeeeeeeeeeeeee;
        EXPECT_EQ(load_be64(targets[lane].data() + 8 * j), expected)
            << "lane " << lane << " word " << j << " of " << count;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha512Stores, testing::ValuesIn(SHA512_STORE_KERNELS),
                         KernelName{});

class Sha512Loads : public test_support::KernelVariantTest<Sha512LoadFn> {};

// Each of the first `count` lanes' message words read big-endian from its
// own block; the other lanes' words are not touched, nor their blocks read
// (their addresses are null).
TEST_P(Sha512Loads, ReadsEachLanesBlockBigEndianAndNothingElse) {
  std::mt19937_64 random(1024);
  std::array<std::array<std::uint8_t, SHA512_MESSAGE_BLOCK_BYTES>, SHA512_MAX_LANES> memory{};
  for (auto& block : memory) {
    for (std::uint8_t& byte : block) byte = static_cast<std::uint8_t>(random());
  }
  for (std::size_t count = 1; count <= SHA512_MAX_LANES; ++count) {
    std::array<const std::uint8_t*, SHA512_MAX_LANES> blocks{};
    // The lanes read the blocks in reverse order, so each pointer counts.
    for (std::size_t lane = 0; lane < count; ++lane) blocks[lane] = memory[count - 1 - lane].data();
    Sha512Lanes lanes;
    for (auto& words : lanes.message) words.fill(0xeeeeeeeeeeeeeeee);
    kernel()(lanes, count, blocks.data());
    for (std::size_t lane = 0; lane < SHA512_MAX_LANES; ++lane) {
      for (std::size_t t = 0; t < 16; ++t) {
        const std::uint64_t expected =
            lane < count ? load_be64(blocks[lane] + 8 * t) : 0xeeeeeeeeeeeeeeee;
        EXPECT_EQ(lanes.message[t][lane], expected)
            << "lane " << lane << " word " << t << " of " << count;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha512Loads, testing::ValuesIn(SHA512_LOAD_KERNELS),
                         KernelName{});

// The counter-mode blocks from prefixes, each family against the library.
// Twenty-four random seeds fill three sets of prefixes, as a batch of
// challenges does; every lane count reads a pair of consecutive sets in a
// scrambled order, either pair.
struct CounterSeeds {
  std::array<Digest64, 3 * SHA512_MAX_LANES> seeds{};
  std::array<Sha512CounterPrefixes, 3> prefixes;

  CounterSeeds(std::uint64_t seed, Sha512CounterPrefixFn* prefix) {
    std::mt19937_64 random(seed);
    for (Digest64& s : seeds) {
      for (std::uint8_t& byte : s) byte = static_cast<std::uint8_t>(random());
    }
    for (std::size_t set = 0; set < prefixes.size(); ++set) {
      // Every lane count in turn; the prefixes left behind are all 8 lanes'.
      for (std::size_t count = 1; count <= SHA512_MAX_LANES; ++count) {
        Sha512Lanes lanes;
        for (std::size_t lane = 0; lane < count; ++lane) {
          for (std::size_t t = 0; t < 8; ++t) {
            lanes.message[t][lane] = load_be64(seeds[8 * set + lane].data() + 8 * t);
          }
        }
        prefix(lanes, count, prefixes[set]);
      }
    }
  }

  // Runs a pass of `count` blocks through `blocks` and checks each lane.
  void expect_pass(Sha512CounterFn* blocks, std::size_t count, std::mt19937_64& random) const {
    Sha512CounterPass pass;
    pass.first_set = random() % (prefixes.size() - 1);
    std::array<std::size_t, SHA512_MAX_LANES> seed_of{};
    const std::uint64_t edges[] = {0, 1, 0x7fffffffffffffff, ~std::uint64_t{0}};
    for (std::size_t lane = 0; lane < count; ++lane) {
      pass.stream[lane] = random() % COUNTER_PASS_STREAMS;
      seed_of[lane] = pass.first_set * SHA512_MAX_LANES + pass.stream[lane];
      const std::uint64_t counter = lane < std::size(edges) ? edges[lane] : random();
      pass.counter[lane] = std::byteswap(counter);
    }
    Sha512Lanes lanes;
    blocks(prefixes.data(), pass, count, lanes);
    for (std::size_t lane = 0; lane < count; ++lane) {
      std::vector<std::uint8_t> message(seeds[seed_of[lane]].begin(), seeds[seed_of[lane]].end());
      const auto counter = le64(std::byteswap(pass.counter[lane]));
      message.insert(message.end(), counter.begin(), counter.end());
      const Digest64 expected = library_sha512(message);
      for (std::size_t j = 0; j < 8; ++j) {
        ASSERT_EQ(lanes.state[j][lane], load_be64(expected.data() + 8 * j))
            << "lane " << lane << " of " << count << ", word " << j;
      }
    }
  }
};

class Sha512CounterPrefixKernels : public test_support::KernelVariantTest<Sha512CounterPrefixFn> {};

TEST_P(Sha512CounterPrefixKernels, StartTheLibrarysDigestsOfSeedAndCounter) {
  // The finishing kernel that the prefix's instruction set is used with.
  const CounterSeeds seeds(72, kernel());
  Sha512CounterFn* const blocks =
      companion_kernel(SHA512_COUNTER_KERNELS, GetParam().instruction_set());
  std::mt19937_64 random(73);
  for (std::size_t count = 1; count <= SHA512_MAX_LANES; ++count) {
    seeds.expect_pass(blocks, count, random);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha512CounterPrefixKernels,
                         testing::ValuesIn(SHA512_COUNTER_PREFIX_KERNELS), KernelName{});

class Sha512CounterKernels : public test_support::KernelVariantTest<Sha512CounterFn> {};

TEST_P(Sha512CounterKernels, FinishTheLibrarysDigestsOfSeedAndCounter) {
  const CounterSeeds seeds(576, sha512_kernels::counter_prefix_portable);
  std::mt19937_64 random(577);
  for (int round = 0; round < 4; ++round) {
    for (std::size_t count = 1; count <= SHA512_MAX_LANES; ++count) {
      seeds.expect_pass(kernel(), count, random);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha512CounterKernels, testing::ValuesIn(SHA512_COUNTER_KERNELS),
                         KernelName{});

}  // namespace
}  // namespace kavor::engine
