#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entropy_engine/error.hpp"
#include "entropy_engine/types.hpp"

namespace kavor {

// The engine's vocabulary, which the tool speaks in throughout.
using engine::as_bytes;
using engine::ByteSpan;
using engine::Error;
using engine::fail;
using engine::Result;
using engine::u128;
using engine::U128_MAX;

// A challenge has one column for each column of its Horner domain, and each
// column holds one of the fiber positions.
inline constexpr std::size_t COLUMNS = engine::DOMAIN_COLUMNS;
inline constexpr std::uint32_t COLUMN_MODULUS = engine::FIBER_POSITIONS;

// The name of the construction the tool observes (Poisson-disk pool, ETP
// artifact chain, Horner domain): the usage text names it and every
// statistics report carries it.
inline constexpr std::string_view PROFILE = "KAVOR-POISSON-ETP-HORNER-V1";

}  // namespace kavor
