#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kavor {

// The words draw_below accepts for a bound: 0..zone-1, where zone is the
// largest multiple of bound not above 2^32 (2^32 itself for bound 1).
constexpr std::uint64_t draw_zone(std::uint32_t bound) {
  constexpr std::uint64_t words = std::uint64_t{1} << 32;
  return words - words % bound;
}

// SHA-512 in counter mode: block k is SHA-512(seed || k as 8 little-endian
// bytes); the output is block 0, block 1, ... concatenated.
class DerivationStream {
 public:
  explicit DerivationStream(std::span<const std::uint8_t, 64> seed);

  std::uint8_t next_byte();
  // Unbiased draw in 0..bound-1 (bound >= 1) by rejection of four-byte
  // little-endian words at or above the largest multiple of bound.
  std::uint32_t draw_below(std::uint32_t bound);

  std::uint64_t block_counter() const { return block_counter_; }
  unsigned position() const { return position_; }

 private:
  std::array<std::uint8_t, 64> seed_{};
  std::array<std::uint8_t, 64> block_{};
  std::uint64_t block_counter_ = 0;
  unsigned position_ = 64;
};

}  // namespace kavor
