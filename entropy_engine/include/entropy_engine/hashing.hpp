#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "entropy_engine/error.hpp"
#include "entropy_engine/types.hpp"

namespace kavor {

using Digest32 = std::array<std::uint8_t, 32>;
using Digest64 = std::array<std::uint8_t, 64>;

// One-shot digests over the concatenation of several byte spans, without
// building the concatenated buffer. The algorithms are fetched once per
// process and the contexts reused, so a call allocates nothing.
Digest32 sha256(std::initializer_list<ByteSpan> parts);
Digest64 sha512(std::initializer_list<ByteSpan> parts);

// HMAC-SHA-256 of the concatenated parts. The only failure is the keyed-hash
// set-up reporting an error.
Result<Digest32> hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> parts);

}  // namespace kavor
