#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "entropy_engine/types.hpp"

namespace kavor::engine {

using Digest32 = std::array<std::uint8_t, 32>;
using Digest64 = std::array<std::uint8_t, 64>;

// One-shot digests over the concatenation of several byte spans, without
// building the concatenated buffer. A call allocates nothing and keeps no
// state once it returns.
Digest32 sha256(std::initializer_list<ByteSpan> parts);
Digest64 sha512(std::initializer_list<ByteSpan> parts);
// The same for parts gathered at run time.
Digest32 sha256_of_parts(std::span<const ByteSpan> parts);
// The same for a keyed message: the chaining state is wiped before it returns.
Digest32 sha256_of_keyed_parts(std::span<const ByteSpan> parts);
Digest64 sha512_of_parts(std::span<const ByteSpan> parts);

// HMAC-SHA-256 of the concatenated parts. The key's inner and outer pad
// blocks exist only for the duration of the call and are wiped before it
// returns. Keys longer than a block are hashed first, as the construction
// prescribes; any key and any message are accepted.
Digest32 hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> parts);

}  // namespace kavor::engine
