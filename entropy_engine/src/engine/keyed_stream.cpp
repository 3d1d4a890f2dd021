/*
 * Generates a ChaCha keystream as 32-bit words. chacha_block turns the key, a block number and a
 * stream number into a sixteen-word block. KeyedStream buffers four consecutive blocks and refills
 * when they run out. next_u64 takes the same two words that two next_u32 calls would, low word
 * first, so mixing the two calls keeps one word sequence.
 */
#include "entropy_engine/keyed_stream.hpp"

#include <bit>
#include <cassert>

namespace kavor::engine {
namespace {

// "expand 32-byte k" as four little-endian words.
constexpr std::array<std::uint32_t, 4> SIGMA{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// The ChaCha quarter round: add, xor, then rotate left by 16, 12, 8 and 7, all wrapping modulo
// 2^32.
inline void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b;
  d = std::rotl(d ^ a, 16);
  c += d;
  b = std::rotl(b ^ c, 12);
  a += b;
  d = std::rotl(d ^ a, 8);
  c += d;
  b = std::rotl(b ^ c, 7);
}

}  // namespace

void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t block_number,
                  std::uint64_t stream_number, unsigned double_rounds,
                  std::array<std::uint32_t, 16>& out) {
  // Words 0-3 hold the constant, 4-11 the key, 12-13 the block number and 14-15 the stream number,
  // each with its low half first.
  const std::array<std::uint32_t, 16> input{
      SIGMA[0],
      SIGMA[1],
      SIGMA[2],
      SIGMA[3],
      key[0],
      key[1],
      key[2],
      key[3],
      key[4],
      key[5],
      key[6],
      key[7],
      static_cast<std::uint32_t>(block_number),
      static_cast<std::uint32_t>(block_number >> 32),
      static_cast<std::uint32_t>(stream_number),
      static_cast<std::uint32_t>(stream_number >> 32),
  };
  std::array<std::uint32_t, 16> x = input;
  for (unsigned round = 0; round < double_rounds; ++round) {
    // Four column rounds, then four diagonal rounds; each pass is two rounds, so 10 passes give
    // ChaCha20.
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t i = 0; i < 16; ++i) {
    // Adding the input back, modulo 2^32, keeps the output from being run backwards through the
    // rounds to the key.
    out[i] = x[i] + input[i];
  }
}

KeyedStream::KeyedStream(std::span<const std::uint8_t, 32> key, unsigned rounds)
    : double_rounds_(rounds / 2) {
  // Only ChaCha20 or ChaCha12 is allowed, giving 10 or 6 double rounds; the halving would drop the
  // extra round of an odd count.
  assert(rounds == 20 || rounds == 12);
  for (std::size_t i = 0; i < key_.size(); ++i) {
    // Key bytes become words little-endian: bytes 01 02 03 04 give 0x04030201.
    key_[i] = static_cast<std::uint32_t>(key[4 * i]) |
              (static_cast<std::uint32_t>(key[4 * i + 1]) << 8) |
              (static_cast<std::uint32_t>(key[4 * i + 2]) << 16) |
              (static_cast<std::uint32_t>(key[4 * i + 3]) << 24);
  }
}

void KeyedStream::refill() {
  // Four consecutive blocks per refill; the block number wraps modulo 2^64,
  // carrying from the low word into the high one.
  std::array<std::uint32_t, 16> block;
  for (std::size_t j = 0; j < 4; ++j) {
    chacha_block(key_, block_counter_ + j, stream_number_, double_rounds_, block);
    for (std::size_t i = 0; i < 16; ++i) {
      buffer_[16 * j + i] = block[i];
    }
  }
  block_counter_ += 4;
  index_ = 0;
}

std::uint32_t KeyedStream::next_u32() {
  if (index_ == BUFFER_WORDS) {
    refill();
  }
  return buffer_[index_++];
}

std::uint64_t KeyedStream::next_u64() {
  std::uint64_t lo;
  std::uint64_t hi;
  if (index_ < BUFFER_WORDS - 1) {
    lo = buffer_[index_];
    hi = buffer_[index_ + 1];
    index_ += 2;
  } else if (index_ == BUFFER_WORDS - 1) {
    // The pair straddles a refill: the last word of this buffer is the low
    // half, the first word of the next one the high half.
    lo = buffer_[BUFFER_WORDS - 1];
    refill();
    hi = buffer_[0];
    index_ = 1;
  } else {
    // The buffer is used up, so both halves come from the fresh one.
    refill();
    lo = buffer_[0];
    hi = buffer_[1];
    index_ = 2;
  }
  return lo | (hi << 32);
}

float KeyedStream::next_unit_f32() { return unit_from_word(next_u32()); }

}  // namespace kavor::engine
