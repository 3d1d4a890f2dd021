/*
 * Expands a 64-bit value into a 32-byte key by running a 64-bit linear congruential generator for
 * eight steps.
 */
#include "entropy_engine/pool_key.hpp"

#include <bit>

#include "entropy_engine/byte_order.hpp"

namespace kavor::engine {

std::array<std::uint8_t, 32> expand_pool_key(std::uint64_t v) {
  constexpr std::uint64_t MULTIPLIER = 6364136223846793005ULL;
  constexpr std::uint64_t INCREMENT = 11634580027462260723ULL;
  std::array<std::uint8_t, 32> key{};
  std::uint64_t state = v;
  for (std::size_t i = 0; i < 8; ++i) {
    state = state * MULTIPLIER + INCREMENT;
    // Each step outputs 32 xorshifted state bits, rotated right by the top five state bits
    // (0..31), and stores them little-endian.
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rotation = static_cast<int>(state >> 59);
    const std::uint32_t out = std::rotr(xorshifted, rotation);
    store_le32(key.data() + 4 * i, out);
  }
  return key;
}

}  // namespace kavor::engine
