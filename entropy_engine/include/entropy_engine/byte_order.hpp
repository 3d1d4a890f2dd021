#pragma once

// Integers laid out as bytes in a stated order, whatever the processor's own
// order: the digest messages and streams of the engine fix theirs byte by
// byte. Each is one load or store, and a byte swap where the orders differ.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "entropy_engine/types.hpp"

namespace kavor::engine {

namespace byte_order_detail {

template <std::endian ORDER, class T>
T in_order(T value) {
  if constexpr (std::endian::native != ORDER) value = std::byteswap(value);
  return value;
}

template <std::endian ORDER, class T>
T load(const std::uint8_t* bytes) {
  T value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return in_order<ORDER>(value);
}

template <std::endian ORDER, class T>
void store(std::uint8_t* bytes, T value) {
  value = in_order<ORDER>(value);
  std::memcpy(bytes, &value, sizeof value);
}

}  // namespace byte_order_detail

inline std::uint32_t load_le32(const std::uint8_t* bytes) {
  return byte_order_detail::load<std::endian::little, std::uint32_t>(bytes);
}
inline std::uint64_t load_le64(const std::uint8_t* bytes) {
  return byte_order_detail::load<std::endian::little, std::uint64_t>(bytes);
}
inline std::uint32_t load_be32(const std::uint8_t* bytes) {
  return byte_order_detail::load<std::endian::big, std::uint32_t>(bytes);
}
inline std::uint64_t load_be64(const std::uint8_t* bytes) {
  return byte_order_detail::load<std::endian::big, std::uint64_t>(bytes);
}

inline void store_le32(std::uint8_t* bytes, std::uint32_t value) {
  byte_order_detail::store<std::endian::little>(bytes, value);
}
inline void store_le64(std::uint8_t* bytes, std::uint64_t value) {
  byte_order_detail::store<std::endian::little>(bytes, value);
}
inline void store_be32(std::uint8_t* bytes, std::uint32_t value) {
  byte_order_detail::store<std::endian::big>(bytes, value);
}
inline void store_be64(std::uint8_t* bytes, std::uint64_t value) {
  byte_order_detail::store<std::endian::big>(bytes, value);
}

// The eight bytes of a word, most significant first.
inline std::array<std::uint8_t, 8> be64_bytes(std::uint64_t value) {
  std::array<std::uint8_t, 8> out;
  store_be64(out.data(), value);
  return out;
}

// The sixteen bytes of a 128-bit value, least significant first.
inline std::array<std::uint8_t, 16> le128_bytes(u128 value) {
  std::array<std::uint8_t, 16> out;
  store_le64(out.data(), static_cast<std::uint64_t>(value));
  store_le64(out.data() + 8, static_cast<std::uint64_t>(value >> 64));
  return out;
}

}  // namespace kavor::engine
