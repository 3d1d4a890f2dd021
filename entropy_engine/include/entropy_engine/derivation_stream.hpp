#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// The words draw_below accepts for a bound: 0..zone-1, where zone is the
// largest multiple of bound not above 2^32 (2^32 itself for bound 1).
constexpr std::uint64_t draw_zone(std::uint32_t bound) {
  constexpr std::uint64_t words = std::uint64_t{1} << 32;
  return words - words % bound;
}

// SHA-512 in counter mode: block k is SHA-512(seed || k as 8 little-endian
// bytes); the output is block 0, block 1, ... concatenated.
//
// The blocks are independent of each other, so a caller that knows it will
// read at least n blocks may say so at set-up: the first n are then computed
// together, side by side in vector lanes where the processor has them. Blocks
// past those are computed one at a time as they are reached. The bytes
// returned are the same either way.
class DerivationStream {
 public:
  // One output block: one SHA-512 digest.
  static constexpr std::size_t BLOCK_SIZE = 64;
  static constexpr std::size_t MAX_BATCH_BLOCKS = 24;

  explicit DerivationStream(std::span<const std::uint8_t, 64> seed, std::size_t batch_blocks = 1);

  // Computes the announced first blocks of several streams that have not
  // been read yet in shared passes, so that short batches still fill the
  // vector lanes. Reading afterwards gives the same bytes as without it.
  static void fill_together(std::span<DerivationStream* const> streams);

  std::uint8_t next_byte() {
    if (offset_ == filled_) refill();
    return buffer_[offset_++];
  }

  // Unbiased draw in 0..bound-1 (bound >= 1) by rejection of four-byte
  // little-endian words at or above the largest multiple of bound. Inline so
  // that a constant bound turns the zone and the remainder into constants.
  std::uint32_t draw_below(std::uint32_t bound) {
    const std::uint64_t zone = draw_zone(bound);
    for (;;) {
      const std::uint32_t x = next_word();
      // Words at or above the zone would make the low residues more likely.
      if (x < zone) return x % bound;
    }
  }

  // DOMAIN_COLUMNS fiber positions from single bytes, in stream order: a
  // byte below three times FIBER_POSITIONS gives the byte modulo
  // FIBER_POSITIONS (each position equally likely), any other byte is
  // skipped. Taken from the computed bytes all at once where they suffice.
  void draw_positions(std::array<std::uint32_t, DOMAIN_COLUMNS>& out);

  // The bytes already computed and not yet read, for a caller that reads
  // many at once; consume(n) then marks the first n of them as read.
  std::span<const std::uint8_t> buffered() const {
    return {buffer_.data() + offset_, filled_ - offset_};
  }
  void consume(std::size_t n) { offset_ += std::min(n, filled_ - offset_); }

  // As if blocks were computed only when first read: the number of blocks
  // read from so far, and the bytes read of the last of them (64 before the
  // first byte).
  std::uint64_t block_counter() const { return (bytes_read() + BLOCK_SIZE - 1) / BLOCK_SIZE; }
  unsigned position() const {
    const std::uint64_t read = bytes_read();
    if (read == 0) return BLOCK_SIZE;
    return static_cast<unsigned>(read - BLOCK_SIZE * (block_counter() - 1));
  }

 private:
  // Four bytes as a little-endian word, read across block boundaries.
  std::uint32_t next_word() {
    if (filled_ - offset_ >= 4) {
      const std::uint32_t x = load_le32(buffer_.data() + offset_);
      offset_ += 4;
      return x;
    }
    std::uint32_t x = 0;
    for (unsigned i = 0; i < 4; ++i) x |= static_cast<std::uint32_t>(next_byte()) << (8 * i);
    return x;
  }

  void refill();
  std::uint64_t bytes_read() const { return (next_block_ * BLOCK_SIZE - filled_) + offset_; }

  std::array<std::uint8_t, 64> seed_{};
  // Blocks next_block_ - filled_/64 .. next_block_ - 1, back to back. Only
  // the first filled_ bytes are ever read, so the rest is left uninitialised.
  std::array<std::uint8_t, MAX_BATCH_BLOCKS * BLOCK_SIZE> buffer_;
  std::uint64_t next_block_ = 0;
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;
  std::size_t batch_blocks_;
};

}  // namespace kavor::engine
