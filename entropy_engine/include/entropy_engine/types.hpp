#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavor {

// The engine counts challenges in 128 bits.
__extension__ using u128 = unsigned __int128;

inline constexpr u128 U128_MAX = ~static_cast<u128>(0);

using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every challenge has 64 columns of 70 positions; symbols lie in 0..50049.
inline constexpr std::size_t COLUMNS = 64;
inline constexpr std::uint32_t COLUMN_MODULUS = 70;
inline constexpr std::uint32_t ALPHABET_SIZE = 50050;

}  // namespace kavor
