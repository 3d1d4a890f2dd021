/*
 * Derives the hex identifiers of a sampled pool. Each point's identifier is SHA-256 over a fixed
 * 56-byte layout: an engine constant, the seed, the point's index and the bit patterns of its two
 * coordinates. The pool hash is SHA-256 over the points' identifiers joined in order. The
 * signature is the engine's keyed MAC over a canonical text.
 */
#include "pool_hash.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/etp_artifact.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"

namespace kavor {
namespace {

void put_big_endian(std::uint8_t* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
}

void put_little_endian(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::string point_id(std::span<const std::uint8_t, 32> seed, std::uint64_t index, float x,
                     float y) {
  // constant (8, big-endian) | seed (32) | index (8, little-endian) |
  // x bits (4, little-endian) | y bits (4, little-endian)
  std::array<std::uint8_t, 56> message{};
  put_big_endian(message.data(), engine::ETP_CONSTANT);
  std::copy(seed.begin(), seed.end(), message.begin() + 8);
  put_little_endian(message.data() + 40, index, 8);
  // bit_cast hashes the float's exact bits, so 0.0f and -0.0f give different identifiers.
  put_little_endian(message.data() + 48, std::bit_cast<std::uint32_t>(x), 4);
  put_little_endian(message.data() + 52, std::bit_cast<std::uint32_t>(y), 4);
  return engine::to_hex(engine::sha256({message}));
}

std::string pool_hash(std::span<const PoolPoint> points) {
  // The identifier texts back to back, with no separator: n points hash
  // n * 64 bytes.
  std::string joined;
  // The points' order counts: the same points listed in another order give another hash.
  joined.reserve(points.size() * 64);
  for (const PoolPoint& point : points) joined += point.id;
  return engine::to_hex(engine::sha256({as_bytes(joined)}));
}

std::string pool_signature(std::string_view canonical_text) {
  return engine::to_hex(engine::etp_keyed_mac({as_bytes(canonical_text)}));
}

}  // namespace kavor
