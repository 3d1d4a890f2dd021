#pragma once

#include <cstdint>
#include <vector>

#include "entropy_engine/keyed_stream.hpp"

namespace kavor::engine {

struct Point2 {
  float x;
  float y;
};

// Sampling constants of the pool.
inline constexpr float POOL_MIN_DIST = 0.05f;
inline constexpr float POOL_WIDTH = 1.0f;
inline constexpr float POOL_HEIGHT = 1.0f;
inline constexpr std::uint32_t POOL_ATTEMPTS = 30;
inline constexpr std::uint32_t POOL_POINT_LIMIT = 256;

// Bridson's Poisson-disk sampling of the unit square, every step a single
// single-precision operation, every draw from the given stream in a fixed
// order. Returns 1 to 256 points in acceptance order.
std::vector<Point2> bridson_sample(KeyedStream& stream);

}  // namespace kavor::engine
