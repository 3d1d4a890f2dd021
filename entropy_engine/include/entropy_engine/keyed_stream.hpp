#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kavor::engine {

// One ChaCha block in its original layout: words 12-13 hold a 64-bit block
// number, words 14-15 a 64-bit stream number. double_rounds is 10 for
// ChaCha20 and 6 for ChaCha12.
void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t block_number,
                  std::uint64_t stream_number, unsigned double_rounds,
                  std::array<std::uint32_t, 16>& out);

// The deterministic random stream behind the pool construction: the ChaCha
// keystream read as 32-bit words, strictly in order, each word exactly once,
// whatever mix of draws is made. Blocks are computed four at a time.
class KeyedStream {
 public:
  static constexpr unsigned BUFFER_WORDS = 64;

  // rounds is 20 or 12. Nothing is computed until the first draw.
  KeyedStream(std::span<const std::uint8_t, 32> key, unsigned rounds);

  std::uint32_t next_u32();
  // Two consecutive words, the earlier one as the low half.
  std::uint64_t next_u64();
  // (word >> 8) * 2^-24: a multiple of 2^-24 in [0, 1), exact in float.
  float next_unit_f32();

  // The unit value of one keystream word; exposed so the conversion can be
  // checked on chosen words.
  static float unit_from_word(std::uint32_t word) {
    return static_cast<float>(word >> 8) * 0x1p-24f;
  }

  std::uint64_t block_counter() const { return block_counter_; }
  unsigned index() const { return index_; }

 private:
  void refill();

  std::array<std::uint32_t, 8> key_{};
  unsigned double_rounds_;
  std::uint64_t block_counter_ = 0;
  std::uint64_t stream_number_ = 0;
  std::array<std::uint32_t, BUFFER_WORDS> buffer_{};
  unsigned index_ = BUFFER_WORDS;
};

}  // namespace kavor::engine
