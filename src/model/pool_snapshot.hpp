#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
// input of the signature; its JSON value form is in pool_value.hpp.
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

// A JSON string as the canonical text writes it: quote and backslash escaped,
// the five named control bytes by letter, other control bytes as \u00xx;
// every other byte is copied as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kavor
