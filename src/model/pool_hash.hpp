#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pool_snapshot.hpp"
#include "tool_types.hpp"

namespace kavor {

// SHA-256 of ETP_CONSTANT (big-endian), the 32 seed bytes, the index
// (little-endian u64) and the bit patterns of x and y (little-endian).
std::string point_id(std::span<const std::uint8_t, 32> seed, std::uint64_t index, float x, float y);

// SHA-256 of the identifier texts of all points, concatenated in order.
std::string pool_hash(std::span<const PoolPoint> points);

// HMAC-SHA-256 under the engine's MAC key of the canonical text of a record
// whose sig is empty.
std::string pool_signature(std::string_view canonical_text);

}  // namespace kavor
