// Four SHA-512 compressions at once in the 64-bit lanes of 256-bit vectors,
// for processors with AVX2 but not AVX-512.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/dispatch.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor::engine::sha512_kernels {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr std::size_t LANES = 4;

  // AVX2 has no 64-bit rotate: two shifts and an or.
  template <int N>
  [[KAVOR_TARGET_AVX2]] static V ror(V x) {
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
  }
  template <int N>
  [[KAVOR_TARGET_AVX2]] static V shr(V x) {
    return _mm256_srli_epi64(x, N);
  }
  [[KAVOR_TARGET_AVX2]] static V xor3(V a, V b, V c) {
    return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
  }
  // (e & f) ^ (~e & g)
  [[KAVOR_TARGET_AVX2]] static V choose(V e, V f, V g) {
    return _mm256_xor_si256(_mm256_and_si256(e, f), _mm256_andnot_si256(e, g));
  }
  // (a & b) | (c & (a | b)), the majority of three.
  [[KAVOR_TARGET_AVX2]] static V majority(V a, V b, V c) {
    return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)));
  }
};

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
