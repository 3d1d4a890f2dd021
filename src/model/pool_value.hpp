#pragma once

#include <nlohmann/json.hpp>

#include "pool_snapshot.hpp"
#include "tool_types.hpp"

// The pool record in the JSON value model, and read back from it. Kept apart
// from pool_snapshot.hpp so that only the code that converts the record pulls
// in the JSON library.
namespace kavor {

// Floats as the exact double of the float, counts as unsigned numbers.
nlohmann::json pool_to_value(const PoolSnapshot& snapshot);

// Reads a record back from the value model. Unknown members are skipped,
// PoolParams and PoolPoint may also be arrays, and every refusal carries the
// value model's usual message ("missing field `sig`", "invalid length 2,
// expected struct PoolParams with 5 elements", ...).
Result<PoolSnapshot> pool_from_value(const nlohmann::json& value);

}  // namespace kavor
