#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_types.hpp"

namespace kavor {

struct PoolParams {
  float min_dist = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::uint32_t k = 0;
  std::uint32_t point_limit = 0;

  bool operator==(const PoolParams&) const = default;
};

struct PoolPoint {
  float x = 0.0f;
  float y = 0.0f;
  std::string id;

  bool operator==(const PoolPoint&) const = default;
};

// The signed record of one sampled pool. Its canonical JSON text is the exact
// input of the signature.
struct PoolSnapshot {
  std::uint32_t version = 0;
  std::string seed;
  PoolParams params;
  std::vector<PoolPoint> points;
  std::string sig;
  std::string pool_hash;
  bool embedded = false;

  bool operator==(const PoolSnapshot&) const = default;
};

// Compact JSON, members in declaration order, the project's own float form.
std::string pool_canonical_json(const PoolSnapshot& snapshot);

// The record in the JSON value model: floats as the exact double of the
// float, counts as unsigned numbers.
nlohmann::json pool_to_value(const PoolSnapshot& snapshot);

// Reads a record back from the value model. Unknown members are skipped,
// PoolParams and PoolPoint may also be arrays, and every refusal carries the
// value model's usual message ("missing field `sig`", "invalid length 2,
// expected struct PoolParams with 5 elements", ...).
Result<PoolSnapshot> pool_from_value(const nlohmann::json& value);

}  // namespace kavor
