#pragma once

#include <array>
#include <cstdint>

namespace kavor::engine {

// The key of the pool stream, expanded from the one 64-bit value drawn from
// the master stream: eight outputs of a PCG32 generator whose state starts
// at v, each output taken from the state after it advances and stored as
// four little-endian bytes.
std::array<std::uint8_t, 32> expand_pool_key(std::uint64_t v);

}  // namespace kavor::engine
