// Four SHA-512 compressions at once in the 64-bit lanes of 256-bit vectors,
// for processors with AVX2 but not AVX-512.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/avx2_word_traits.hpp"
#include "engine/dispatch.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor::engine::sha512_kernels {
namespace {

// Four 64-bit lanes per vector, so each call below covers a batch of four lanes starting at a
// given first lane.
struct Avx2 : Avx2WordTraits<std::uint64_t> {
  // AVX2 has no permute across two registers: a gather, the second eight
  // words reached by their distance from the first.
  [[KAVOR_TARGET_AVX2]] static V pick(const std::uint64_t* low, const std::uint64_t* high,
                                      V index) {
    const auto distance = static_cast<std::uint64_t>(high - low);
    // The sum is the word offset from low. Indices 0-7 add nothing, because index >> 3 is 0 and
    // the mask clears distance. Indices 8-15 have index >> 3 equal to 1, so V{} - 1 is all ones
    // and distance is kept. For example, index 10 gives 2 + distance, which is high[2].
    const V at = (index & 7) + ((V{} - (index >> 3)) & distance);
    // Scale 8 turns word offsets into byte offsets, so both arrays are read through the low
    // pointer.
    return (V)_mm256_i64gather_epi64(reinterpret_cast<const long long*>(low), (__m256i)at, 8);
  }
};

#define KAVOR_SHA512_ROUNDS_TARGET KAVOR_TARGET_AVX2
#include "engine/sha512_rounds.inc"
#undef KAVOR_SHA512_ROUNDS_TARGET

[[KAVOR_TARGET_AVX2]] void compress_four(Sha512Lanes& lanes, std::size_t first) {
  Sha512Rounds<Avx2>::compress(lanes, first);
}

[[KAVOR_TARGET_AVX2]] void counter_prefix_four(const Sha512Lanes& seeds, Sha512CounterPrefixes& out,
                                               std::size_t first) {
  Sha512Rounds<Avx2>::counter_prefix(seeds, out, first);
}

[[KAVOR_TARGET_AVX2]] void counter_blocks_four(const Sha512CounterPrefixes* prefixes,
                                               const Sha512CounterPass& pass, Sha512Lanes& lanes,
                                               std::size_t first) {
  Sha512Rounds<Avx2>::counter_blocks(prefixes, pass, lanes, first);
}

}  // namespace

[[KAVOR_TARGET_AVX2]] void counter_prefix_avx2(const Sha512Lanes& seeds, std::size_t count,
                                               Sha512CounterPrefixes& out) {
  // Lanes 0-3 are always processed, even when count is below four.
  counter_prefix_four(seeds, out, 0);
  // A count from 5 to 8 adds a second pass over lanes 4-7. For example, count 6 runs both passes,
  // and lanes 6 and 7 are computed as well.
  if (count > Avx2::LANES) counter_prefix_four(seeds, out, Avx2::LANES);
}

[[KAVOR_TARGET_AVX2]] void counter_blocks_avx2(const Sha512CounterPrefixes* prefixes,
                                               const Sha512CounterPass& pass, std::size_t count,
                                               Sha512Lanes& lanes) {
  counter_blocks_four(prefixes, pass, lanes, 0);
  // Same split as counter_prefix_avx2: lanes 4-7 are processed only when count exceeds four.
  if (count > Avx2::LANES) counter_blocks_four(prefixes, pass, lanes, Avx2::LANES);
}

[[KAVOR_TARGET_AVX2]] void compress_avx2(Sha512Lanes& lanes, std::size_t count) {
  compress_four(lanes, 0);
  // Lanes 4-7 are compressed only when count is above four.
  if (count > Avx2::LANES) compress_four(lanes, Avx2::LANES);
}

}  // namespace kavor::engine::sha512_kernels

#endif
