#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavor::engine {

// The engine counts challenges in 128 bits.
__extension__ using u128 = unsigned __int128;

inline constexpr u128 U128_MAX = ~static_cast<u128>(0);

using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A Horner domain has 64 columns; the fiber projection maps a symbol of the
// 50,050-symbol alphabet (0..50049) to one of 70 fiber positions.
inline constexpr std::size_t DOMAIN_COLUMNS = 64;
inline constexpr std::uint32_t FIBER_POSITIONS = 70;
inline constexpr std::uint32_t ALPHABET_SIZE = 50050;

}  // namespace kavor::engine
