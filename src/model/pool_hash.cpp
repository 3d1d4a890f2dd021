#include "pool_hash.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/etp_artifact.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"

namespace kavor {

std::string point_id(std::span<const std::uint8_t, 32> seed, std::uint64_t index, float x,
                     float y) {
  // constant (8, big-endian) | seed (32) | index (8, little-endian) |
  // x bits (4, little-endian) | y bits (4, little-endian)
  std::array<std::uint8_t, 56> message{};
  engine::store_be64(message.data(), engine::ETP_CONSTANT);
  std::copy(seed.begin(), seed.end(), message.begin() + 8);
  engine::store_le64(message.data() + 40, index);
  engine::store_le32(message.data() + 48, std::bit_cast<std::uint32_t>(x));
  engine::store_le32(message.data() + 52, std::bit_cast<std::uint32_t>(y));
  return engine::to_hex(engine::sha256({message}));
}

std::string pool_hash(std::span<const PoolPoint> points) {
  // The identifier texts back to back, with no separator: n points hash
  // n * 64 bytes.
  std::string joined;
  joined.reserve(points.size() * 64);
  for (const PoolPoint& point : points) joined += point.id;
  return engine::to_hex(engine::sha256({as_bytes(joined)}));
}

std::string pool_signature(std::string_view canonical_text) {
  return engine::to_hex(engine::etp_keyed_mac({as_bytes(canonical_text)}));
}

}  // namespace kavor
