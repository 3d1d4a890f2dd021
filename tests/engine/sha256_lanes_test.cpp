// The SHA-256 kernels, each on its own, and the side-by-side digests, against
// published vectors and the library.
#include "engine/sha256_lanes.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"
#include "kernel_variants.hpp"
#include "test_values.hpp"

namespace kavor::engine {
namespace {

using test_support::Bytes;
using test_support::bytes_of;
using test_support::KernelName;
using test_support::padded_blocks;
using test_support::random_bytes;

// Every test runs once per kernel; sha256_digests uses the kernel under test
// while it runs.
class Sha256Kernels
    : public test_support::KernelOverrideTest<Sha256CompressFn, Sha256KernelOverride> {};

// The library's SHA-256, independent of the project's wrapper.
Digest32 library_sha256(const Bytes& message) {
  Digest32 out{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &length, EVP_sha256(), nullptr),
            1);
  return out;
}

// Hashes messages with the same number of message blocks, one per lane,
// with one kernel, and returns each lane's digest.
std::vector<Digest32> hash_in_lanes(Sha256CompressFn* kernel, const std::vector<Bytes>& messages) {
  Sha256Lanes lanes;
  std::vector<std::vector<std::array<std::uint32_t, 16>>> blocks;
  for (std::size_t lane = 0; lane < messages.size(); ++lane) {
    blocks.push_back(padded_blocks<std::uint32_t>(messages[lane]));
    EXPECT_EQ(blocks[lane].size(), blocks[0].size());
    for (std::size_t j = 0; j < 8; ++j) lanes.state[j][lane] = SHA256_INITIAL_STATE[j];
  }
  for (std::size_t b = 0; b < blocks[0].size(); ++b) {
    for (std::size_t lane = 0; lane < messages.size(); ++lane) {
      for (std::size_t t = 0; t < 16; ++t) lanes.message[t][lane] = blocks[lane][b][t];
    }
    kernel(lanes, messages.size());
  }
  std::vector<Digest32> digests(messages.size());
  for (std::size_t lane = 0; lane < messages.size(); ++lane) {
    for (std::size_t j = 0; j < 8; ++j) {
      store_be32(digests[lane].data() + 4 * j, lanes.state[j][lane]);
    }
  }
  return digests;
}

TEST_P(Sha256Kernels, PublishedVectorsInEveryLane) {
  // The published one- and two-block vectors: "abc" and the 448-bit message.
  struct Vector {
    std::string_view message;
    std::string_view digest;
  };
  const Vector vectors[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Vector& vector : vectors) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{9}, SHA256_MAX_LANES}) {
      const std::vector<Bytes> messages(count, bytes_of(vector.message));
      for (const Digest32& digest : hash_in_lanes(kernel(), messages)) {
        EXPECT_EQ(to_hex(digest), vector.digest) << vector.message << " in " << count << " lanes";
      }
    }
  }
}

TEST_P(Sha256Kernels, EachLaneIsItsOwnMessage) {
  std::mt19937_64 random(256);
  for (const std::size_t length : {std::size_t{40}, std::size_t{100}, std::size_t{183}}) {
    for (const std::size_t count : {std::size_t{3}, std::size_t{8}, SHA256_MAX_LANES}) {
      std::vector<Bytes> messages;
      for (std::size_t lane = 0; lane < count; ++lane) {
        messages.push_back(random_bytes(random, length));
      }
      const std::vector<Digest32> digests = hash_in_lanes(kernel(), messages);
      for (std::size_t lane = 0; lane < count; ++lane) {
        EXPECT_EQ(digests[lane], library_sha256(messages[lane]))
            << length << " bytes, lane " << lane << " of " << count;
      }
    }
  }
}

// Mixed lengths around every block boundary, messages split into parts
// (empty ones included), more messages than lanes and a message too long for
// a lane, plain and keyed: each digest is the library's.
TEST_P(Sha256Kernels, DigestsOfMixedLengthsAreTheLibrarys) {
  std::mt19937_64 random(2560);
  std::vector<Bytes> messages;
  for (const std::size_t length : {0, 1, 55, 56, 63, 64, 119, 120, 128, 183, 184, 247, 248, 300}) {
    messages.push_back(random_bytes(random, length));
  }
  for (std::size_t i = 0; i < 20; ++i) messages.push_back(random_bytes(random, random() % 200));

  std::vector<std::array<ByteSpan, 3>> parts;
  for (const Bytes& message : messages) {
    const ByteSpan all(message);
    const std::size_t cut = message.size() / 3;
    parts.push_back({all.first(cut), ByteSpan{}, all.subspan(cut)});
  }
  std::vector<Sha256Parts> spans(parts.begin(), parts.end());
  for (const Sha256Secrecy secrecy : {Sha256Secrecy::plain, Sha256Secrecy::keyed}) {
    std::vector<Digest32> digests(messages.size());
    sha256_digests(spans, digests, secrecy);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(digests[i], library_sha256(messages[i]))
          << "message " << i << ", " << messages[i].size() << " bytes";
    }
  }
}

// Messages continuing from a shared first block (an HMAC pad's midstate),
// across the same block boundaries and past a lane's room: each digest is
// the library's of the whole message, first block included.
TEST_P(Sha256Kernels, DigestsAfterAMidstateAreThoseOfTheWholeMessages) {
  std::mt19937_64 random(2561);
  const Bytes first = random_bytes(random, SHA256_MESSAGE_BLOCK_BYTES);
  const Sha256Midstate start = sha256_midstate(std::span<const std::uint8_t, 64>(first));
  EXPECT_EQ(start.length, SHA256_MESSAGE_BLOCK_BYTES);

  std::vector<Bytes> rests;
  for (const std::size_t length : {0, 1, 55, 56, 64, 128, 183, 184, 247, 248, 300}) {
    rests.push_back(random_bytes(random, length));
  }
  for (std::size_t i = 0; i < 10; ++i) rests.push_back(random_bytes(random, random() % 200));
  std::vector<std::array<ByteSpan, 1>> parts;
  parts.reserve(rests.size());
  for (const Bytes& rest : rests) parts.push_back({ByteSpan(rest)});
  std::vector<Sha256Parts> spans(parts.begin(), parts.end());
  for (const Sha256Secrecy secrecy : {Sha256Secrecy::plain, Sha256Secrecy::keyed}) {
    std::vector<Digest32> digests(rests.size());
    sha256_digests_after(start, spans, digests, secrecy);
    for (std::size_t i = 0; i < rests.size(); ++i) {
      Bytes whole = first;
      whole.insert(whole.end(), rests[i].begin(), rests[i].end());
      EXPECT_EQ(digests[i], library_sha256(whole)) << "rest " << i << ", " << rests[i].size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha256Kernels, testing::ValuesIn(SHA256_COMPRESS_KERNELS),
                         KernelName{});

class Sha256Loads : public test_support::KernelVariantTest<Sha256LoadFn> {};

// Each of the first `count` lanes' message words read big-endian from its
// own block; the other lanes' words are not touched, nor their blocks read
// (their addresses are null).
TEST_P(Sha256Loads, ReadsEachLanesBlockBigEndianAndNothingElse) {
  std::mt19937_64 random(2048);
  std::array<std::array<std::uint8_t, SHA256_MESSAGE_BLOCK_BYTES>, SHA256_MAX_LANES> memory{};
  for (auto& block : memory) {
    for (std::uint8_t& byte : block) byte = static_cast<std::uint8_t>(random());
  }
  for (std::size_t count = 1; count <= SHA256_MAX_LANES; ++count) {
    std::array<const std::uint8_t*, SHA256_MAX_LANES> blocks{};
    // The lanes read the blocks in reverse order, so each pointer counts.
    for (std::size_t lane = 0; lane < count; ++lane) blocks[lane] = memory[count - 1 - lane].data();
    Sha256Lanes lanes;
    for (auto& words : lanes.message) words.fill(0xeeeeeeee);
    kernel()(lanes, count, blocks.data());
    for (std::size_t lane = 0; lane < SHA256_MAX_LANES; ++lane) {
      for (std::size_t t = 0; t < 16; ++t) {
        const std::uint32_t expected = lane < count ? load_be32(blocks[lane] + 4 * t) : 0xeeeeeeee;
        EXPECT_EQ(lanes.message[t][lane], expected)
            << "lane " << lane << " word " << t << " of " << count;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha256Loads, testing::ValuesIn(SHA256_LOAD_KERNELS),
                         KernelName{});

}  // namespace
}  // namespace kavor::engine
