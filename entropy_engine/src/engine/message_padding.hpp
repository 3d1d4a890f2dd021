#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// n bytes from `from` to `to`, the regions apart. The messages the lanes
// take are a few parts of a few to 64 bytes each: copied here in 16-byte
// moves (the last one overlapping the one before) or two overlapping
// smaller ones, inline, where a call to the library's copy costs more than
// the copy.
inline void copy_part(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// A message of `length` bytes, its parts back to back, padded as SHA-2 pads
// into `blocks` blocks of BLOCK bytes at `to`: the byte 0x80, zeros, and
// the message's length in bits (total_bits: the bytes before it included,
// where it continues a midstate) big-endian in the last LENGTH_FIELD bytes.
// The padding lies in the last block and at most LENGTH_FIELD bytes before
// it, which are cleared first, in moves of a fixed size.
template <std::size_t BLOCK, std::size_t LENGTH_FIELD>
void pad_message(std::uint8_t* to, std::span<const ByteSpan> parts, std::size_t length,
                 std::size_t blocks, std::uint64_t total_bits) {
  std::uint8_t* const last = to + BLOCK * (blocks - 1);
  if (blocks > 1) std::memset(last - LENGTH_FIELD, 0, LENGTH_FIELD);
  std::memset(last, 0, BLOCK);
  std::size_t at = 0;
  for (ByteSpan part : parts) {
    copy_part(to + at, part.data(), part.size());
    at += part.size();
  }
  to[length] = 0x80;
  store_be64(to + BLOCK * blocks - 8, total_bits);
}

}  // namespace kavor::engine
