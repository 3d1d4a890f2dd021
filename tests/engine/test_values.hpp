#pragma once

// Values the engine's tests build their inputs from: wide integers written
// as two halves, messages from text or a generator, and SHA-2 padding
// written out plainly, so that a kernel is checked against padding that is
// not the engine's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "entropy_engine/types.hpp"

namespace kavor::test_support {

using Bytes = std::vector<std::uint8_t>;

constexpr engine::u128 make_u128(std::uint64_t high, std::uint64_t low) {
  return static_cast<engine::u128>(high) << 64 | low;
}

inline Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline Bytes random_bytes(std::mt19937_64& random, std::size_t length) {
  Bytes out(length);
  for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(random());
  return out;
}

// A message padded to whole blocks of sixteen big-endian words: SHA-256's
// 64-byte blocks with 32-bit words, SHA-512's 128-byte blocks with 64-bit
// words. The length field takes the last two words; a length in bits fits
// the last 8 bytes of it.
template <class Word>
std::vector<std::array<Word, 16>> padded_blocks(const Bytes& message) {
  constexpr std::size_t WORD = sizeof(Word);
  constexpr std::size_t BLOCK = 16 * WORD;
  Bytes bytes = message;
  bytes.push_back(0x80);
  while (bytes.size() % BLOCK != BLOCK - 2 * WORD) bytes.push_back(0);
  const std::uint64_t bits = message.size() * 8;
  for (std::size_t i = 8; i < 2 * WORD; ++i) bytes.push_back(0);
  for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

  std::vector<std::array<Word, 16>> blocks(bytes.size() / BLOCK);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t t = 0; t < 16; ++t) {
      Word word = 0;
      for (std::size_t i = 0; i < WORD; ++i) {
        word = static_cast<Word>(word << 8) | bytes[BLOCK * b + WORD * t + i];
      }
      blocks[b][t] = word;
    }
  }
  return blocks;
}

}  // namespace kavor::test_support
