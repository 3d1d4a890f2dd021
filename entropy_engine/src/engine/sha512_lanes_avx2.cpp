// Four SHA-512 compressions at once in the 64-bit lanes of 256-bit vectors,
// for processors with AVX2 but not AVX-512.
#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/avx2_word_traits.hpp"
#include "engine/dispatch.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor::engine::sha512_kernels {
namespace {

using Avx2 = Avx2WordTraits<std::uint64_t>;

#define KAVOR_SHA512_ROUNDS_TARGET KAVOR_TARGET_AVX2
#include "engine/sha512_rounds.inc"
#undef KAVOR_SHA512_ROUNDS_TARGET

[[KAVOR_TARGET_AVX2]] void compress_four(Sha512Lanes& lanes, std::size_t first) {
  Sha512Rounds<Avx2>::compress(lanes, first);
}

}  // namespace

[[KAVOR_TARGET_AVX2]] void compress_avx2(Sha512Lanes& lanes, std::size_t count) {
  compress_four(lanes, 0);
  if (count > Avx2::LANES) compress_four(lanes, Avx2::LANES);
}

}  // namespace kavor::engine::sha512_kernels

#endif
