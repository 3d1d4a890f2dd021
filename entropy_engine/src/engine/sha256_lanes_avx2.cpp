// Eight SHA-256 compressions at once in the 32-bit lanes of 256-bit vectors,
// for processors with AVX2 but not AVX-512.
#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/avx2_word_traits.hpp"
#include "engine/dispatch.hpp"
#include "engine/sha256_lanes.hpp"

namespace kavor::engine::sha256_kernels {
namespace {

using Avx2 = Avx2WordTraits<std::uint32_t>;

#define KAVOR_SHA256_ROUNDS_TARGET KAVOR_TARGET_AVX2
#include "engine/sha256_rounds.inc"
#undef KAVOR_SHA256_ROUNDS_TARGET

[[KAVOR_TARGET_AVX2]] void compress_eight(Sha256Lanes& lanes, std::size_t first) {
  Sha256Rounds<Avx2>::compress(lanes, first);
}

}  // namespace

[[KAVOR_TARGET_AVX2]] void compress_avx2(Sha256Lanes& lanes, std::size_t count) {
  compress_eight(lanes, 0);
  if (count > Avx2::LANES) compress_eight(lanes, Avx2::LANES);
}

}  // namespace kavor::engine::sha256_kernels

#endif
