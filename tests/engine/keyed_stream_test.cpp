/*
 * Checks the keyed word stream and the ChaCha block function behind it against published ChaCha
 * vectors, against libcrypto, and against a reference built here from chacha_block. The local
 * helpers turn between hex text, 32-byte keys, little-endian key words and 64-byte blocks, so that
 * chacha_block's 16-word output can be compared as hex. reference_words concatenates blocks 0, 1,
 * 2, ... of stream 0, and the KeyedStream tests use it to check which words each draw returns.
 * They also check block_counter() and index() after each draw to pin when the stream refills. The
 * last test pins the outputs of expand_pool_key for three inputs.
 */
#include "entropy_engine/keyed_stream.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "entropy_engine/hex.hpp"
#include "entropy_engine/pool_key.hpp"

namespace kavor::engine {
namespace {

using Key = std::array<std::uint8_t, 32>;

// Packs each group of four key bytes little-endian into one word, so bytes 01 02 03 04 give
// 0x04030201.
std::array<std::uint32_t, 8> key_words(const Key& key) {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t i = 0; i < 8; ++i) {
    words[i] = static_cast<std::uint32_t>(key[4 * i]) |
               (static_cast<std::uint32_t>(key[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(key[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(key[4 * i + 3]) << 24);
  }
  return words;
}

std::vector<std::uint8_t> block_bytes(const std::array<std::uint32_t, 16>& words) {
  std::vector<std::uint8_t> bytes;
  // Writes each word low byte first, the inverse of key_words, giving 64 bytes for 16 words.
  for (std::uint32_t w : words) {
    for (int b = 0; b < 4; ++b) {
      bytes.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    }
  }
  return bytes;
}

Key key_from_hex(std::string_view hex) {
  // value() stops the test if the hex does not parse.
  const auto bytes = from_hex(hex).value();
  Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Keystream of the first blocks of the 20-round, 8-byte-nonce form.
std::string chacha20_keystream_hex(const Key& key, std::uint64_t nonce, std::size_t bytes) {
  std::string hex;
  std::array<std::uint32_t, 16> out{};
  // Each block adds 128 hex characters, so the loop runs until the text covers the requested
  // length, taking blocks 0, 1, 2, ... in turn.
  for (std::uint64_t block = 0; hex.size() < 2 * bytes; ++block) {
    // The 10 is passed as the round count halved, as reference_words does with rounds / 2, so 20
    // rounds here.
    chacha_block(key_words(key), block, nonce, 10, out);
    hex += to_hex(block_bytes(out));
  }
  // Trims a partial last block; the 60-byte vector takes one block of 128 hex characters and keeps
  // 120.
  return hex.substr(0, 2 * bytes);
}

// Reads the eight transmitted nonce bytes little-endian: "0100000000000000" gives 1 and
// "0000000000000001" gives 1 << 56.
std::uint64_t le64(std::string_view nonce_hex) {
  const auto bytes = from_hex(nonce_hex).value();
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return v;
}

TEST(ChaChaBlock, PublishedTwentyRoundVectors) {
  struct Case {
    const char* key;
    const char* nonce;  // eight bytes, as transmitted
    const char* keystream;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "0000000000000000",
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {"0000000000000000000000000000000000000000000000000000000000000001", "0000000000000000",
       "4540f05a9f1fb296d7736e7b208e3c96eb4fe1834688d2604f450952ed432d41"
       "bbe2a0b6ea7566d2a5d1e7e20d42af2c53d792b1c43fea817e9ad275ae546963"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "0000000000000001",
       "de9cba7bf3d69ef5e786dc63973f653a0b49e015adbff7134fcb7df137821031"
       "e85a050278a7084527214f73efc7fa5b5277062eb7a0433e445f41e3"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "0100000000000000",
       "ef3fdfd6c61578fbf5cf35bd3dd33b8009631634d21e42ac33960bd138e50d32"
       "111e4caf237ee53ca8ad6426194a88545ddc497a0b466e7d6bbdb0041b2f586b"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "0001020304050607",
       "f798a189f195e66982105ffb640bb7757f579da31602fc93ec01ac56f85ac3c1"
       "34a4547b733b46413042c9440049176905d3be59ea1c53f15916155c2be8241a"
       "38008b9a26bc35941e2444177c8ade6689de95264986d95889fb60e84629c9bd"
       "9a5acb1cc118be563eb9b3a4a472f82e09a7e778492b562ef7130e88dfe031c7"
       "9db9d4f7c7a899151b9a475032b63fc385245fe054e3dd5a97a5f576fe064025"
       "d3ce042c566ab2c507b138db853e3d6959660996546cc9c4a6eafdc777c040d7"
       "0eaf46f76dad3979e5c5360c3317166a1c894c94a371876a94df7628fe4eaaf2"
       "ccb27d5aaae0ad7ad0f9d4b6ad3b54098746d4524d38407a6deb3ab78fab78c9"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.keystream;
    // Requests exactly as many bytes as the vector holds, so vectors of one, a partial and four
    // blocks all compare whole.
    EXPECT_EQ(chacha20_keystream_hex(key_from_hex(c.key), le64(c.nonce), expected.size() / 2),
              expected)
        << c.key << " / " << c.nonce;
  }
}

// The pool stream runs 12 rounds; the published all-zero vector for that
// round count, read through the stream itself.
TEST(KeyedStream, PublishedTwelveRoundVector) {
  const Key zero{};
  // Built from an all-zero key, with no further setup, before any draw.
  KeyedStream stream(zero, 12);
  std::array<std::uint32_t, 16> words{};
  // Sixteen words are one block, so this reads block 0 of the 12-round stream.
  for (auto& w : words) w = stream.next_u32();
  EXPECT_EQ(to_hex(block_bytes(words)),
            "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
            "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
}

// The 20-round block against libcrypto's ChaCha20, whose 16-byte IV fills
// words 12..15 directly, so any block number and stream number can be posed,
// including block numbers whose low word is about to carry.
TEST(ChaChaBlock, MatchesLibcryptoAtArbitraryCounters) {
  const Key key = key_from_hex("c0ffee00112233445566778899aabbccddeeff0123456789abcdef0011223344");
  // 0xffffffff and 0x100000000 sit on either side of the carry from the low 32-bit counter word
  // into the high one; the maximum shows whether anything happens at wrap.
  const std::uint64_t block_numbers[] = {0,
                                         1,
                                         0xffffffffULL,
                                         0x100000000ULL,
                                         0x123456789abcdefULL,
                                         std::numeric_limits<std::uint64_t>::max()};
  const std::uint64_t stream_numbers[] = {0, 0x0706050403020100ULL};
  for (std::uint64_t block : block_numbers) {
    for (std::uint64_t stream : stream_numbers) {
      std::array<std::uint8_t, 16> iv{};
      for (int b = 0; b < 8; ++b) {
        // Bytes 0..7 of the IV carry the block number and bytes 8..15 the stream number, each
        // little-endian.
        iv[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(block >> (8 * b));
        iv[static_cast<std::size_t>(8 + b)] = static_cast<std::uint8_t>(stream >> (8 * b));
      }
      std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
      ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key.data(), iv.data()), 1);
      std::array<std::uint8_t, 64> zeros{};
      std::array<std::uint8_t, 64> expected{};
      int written = 0;
      // Encrypting 64 zero bytes yields the keystream block itself.
      ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), expected.data(), &written, zeros.data(), 64), 1);
      ASSERT_EQ(written, 64);

      std::array<std::uint32_t, 16> out{};
      // The same key, block and stream numbers go to chacha_block, with 10 as the round count
      // halved.
      chacha_block(key_words(key), block, stream, 10, out);
      EXPECT_EQ(to_hex(block_bytes(out)), to_hex(expected)) << block << " / " << stream;
    }
  }
}

// The stream is the keystream of blocks 0, 1, 2, ... read as words.
std::vector<std::uint32_t> reference_words(const Key& key, unsigned rounds, std::size_t count) {
  std::vector<std::uint32_t> words;
  std::array<std::uint32_t, 16> out{};
  for (std::uint64_t block = 0; words.size() < count; ++block) {
    // Stream number 0 is used, and the round count is halved as chacha_block expects.
    chacha_block(key_words(key), block, 0, rounds / 2, out);
    words.insert(words.end(), out.begin(), out.end());
  }
  // Drops the surplus words of the last block.
  words.resize(count);
  return words;
}

const Key STREAM_KEY =
    key_from_hex("5da8f311e1b1505f7f3e98a7894b3e8bb6c89bc2d27add7462c3bb4c9f1eaf1f");

TEST(KeyedStream, FirstDrawComputesFourBlocks) {
  KeyedStream stream(STREAM_KEY, 20);
  EXPECT_EQ(stream.block_counter(), 0u);
  // A fresh stream reports index 64, its end, so the first draw triggers a refill.
  EXPECT_EQ(stream.index(), 64u);
  const auto ref = reference_words(STREAM_KEY, 20, 1);
  EXPECT_EQ(stream.next_u32(), ref[0]);
  // One refill computes four blocks, 64 words, advancing the counter by 4.
  EXPECT_EQ(stream.block_counter(), 4u);
  EXPECT_EQ(stream.index(), 1u);
}

TEST(KeyedStream, SixtyFourBitDrawsAcrossRefills) {
  const auto ref = reference_words(STREAM_KEY, 20, 192);
  const auto pair = [&](std::size_t i) {
    // The earlier word forms the low half of the 64-bit value.
    return static_cast<std::uint64_t>(ref[i]) | (static_cast<std::uint64_t>(ref[i + 1]) << 32);
  };

  {  // 63 words, then a pair that straddles the refill
    KeyedStream stream(STREAM_KEY, 20);
    for (std::size_t i = 0; i < 63; ++i) ASSERT_EQ(stream.next_u32(), ref[i]);
    EXPECT_EQ(stream.block_counter(), 4u);
    // Word 63 is the last word of the first refill and word 64 comes from the second, so one
    // 64-bit draw spans the refill.
    EXPECT_EQ(stream.next_u64(), pair(63));
    // After the refill only word 64 has been taken, so index is 1 and the counter is 8.
    EXPECT_EQ(stream.index(), 1u);
    EXPECT_EQ(stream.block_counter(), 8u);
    EXPECT_EQ(stream.next_u32(), ref[65]);
  }
  {  // 64 words: the pair comes whole from the next refill
    KeyedStream stream(STREAM_KEY, 20);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(stream.next_u32(), ref[i]);
    EXPECT_EQ(stream.index(), 64u);
    EXPECT_EQ(stream.block_counter(), 4u);
    EXPECT_EQ(stream.next_u64(), pair(64));
    // Both halves come from the new refill, leaving index at 2.
    EXPECT_EQ(stream.index(), 2u);
    EXPECT_EQ(stream.block_counter(), 8u);
  }
  {  // one word, then one pair
    KeyedStream stream(STREAM_KEY, 20);
    EXPECT_EQ(stream.next_u32(), ref[0]);
    EXPECT_EQ(stream.next_u64(), pair(1));
  }
  {  // fresh stream: the first pair is words 0 and 1, the earlier one low
    KeyedStream stream(STREAM_KEY, 20);
    EXPECT_EQ(stream.next_u64(), pair(0));
  }
}

// Whatever mix of draws is made, each word is consumed once and in order.
TEST(KeyedStream, MixedDrawsConsumeWordsInOrder) {
  for (unsigned rounds : {20u, 12u}) {
    const auto ref = reference_words(STREAM_KEY, rounds, 4096);
    KeyedStream stream(STREAM_KEY, rounds);
    std::size_t next = 0;
    // The rotate-and-xor sequence is a fixed pattern that chooses the kind of each draw, so a
    // failure reproduces exactly.
    std::uint32_t pattern = 0x9e3779b9u;
    // Stops while two reference words remain, so a 64-bit draw always has both halves to compare.
    while (next + 2 <= ref.size()) {
      pattern = std::rotl(pattern, 3) ^ 0x5bd1e995u;
      switch (pattern % 3) {
        case 0:
          ASSERT_EQ(stream.next_u32(), ref[next]) << next;
          next += 1;
          break;
        case 1:
          ASSERT_EQ(stream.next_u64(), static_cast<std::uint64_t>(ref[next]) |
                                           (static_cast<std::uint64_t>(ref[next + 1]) << 32))
              << next;
          next += 2;
          break;
        default:
          // A unit draw consumes one word and must equal the static conversion of that word.
          ASSERT_EQ(stream.next_unit_f32(), KeyedStream::unit_from_word(ref[next])) << next;
          next += 1;
          break;
      }
      ASSERT_EQ(stream.block_counter() % 4, 0u);
      // The counter equals four times the number of refills needed to cover the words used so far:
      // next = 64 gives 4 * (127 / 64) = 4, and next = 65 gives 8.
      ASSERT_EQ(stream.block_counter(), 4 * ((next + 63) / 64)) << next;
    }
  }
}

TEST(KeyedStream, UnitValueOfAWord) {
  struct Case {
    std::uint32_t word;
    float unit;
  };
  const Case cases[] = {
      {0x00000000u, 0.0f}, {0x000000ffu, 0.0f},        {0x00000100u, 0x1p-24f},
      {0x80000000u, 0.5f}, {0xffffffffu, 0.99999994f}, {0xfffffeffu, 1.0f - 0x1p-23f},
  };
  for (const Case& c : cases) {
    const float unit = KeyedStream::unit_from_word(c.word);
    // Comparing bit patterns makes the check exact, with no float tolerance.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(unit), std::bit_cast<std::uint32_t>(c.unit)) << c.word;
    // The largest word still stays below 1.
    EXPECT_LT(unit, 1.0f);
  }
  EXPECT_EQ(KeyedStream::unit_from_word(0xffffffffu), 1.0f - 0x1p-24f);
}

// Pinned outputs of the eight-step expansion, computed separately from the
// definition (advance first, then output from the new state).
TEST(PoolKey, KnownExpansions) {
  struct Case {
    std::uint64_t v;
    const char* key;
  };
  const Case cases[] = {
      {0, "ecf273f981b5cd4587f0467306ad6cadd0d0a3e33317e767f29bea72d78a7dfe"},
      {0xffffffffffffffffULL, "2f4792e3d610281035542d952cf95e439ae9347b03ddc537637ac7b04320613e"},
      {0x0123456789abcdefULL, "956a070a9705bb50a8fdc363b820c33ec808750a5565885fb445e4470f5ce2ec"},
  };
  for (const Case& c : cases) {
    // The expansion's 32 bytes are compared as hex text.
    EXPECT_EQ(to_hex(expand_pool_key(c.v)), c.key) << c.v;
  }
}

}  // namespace
}  // namespace kavor::engine
