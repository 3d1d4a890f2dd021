// Sixteen SHA-256 compressions at once in the 32-bit lanes of 512-bit
// vectors, with the rotations and three-input logic of AVX-512.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/dispatch.hpp"
#include "engine/sha256_lanes.hpp"

namespace kavor::engine::sha256_kernels {
namespace {

// Truth tables for three-input logic: a ^ b ^ c, (a & b) | (~a & c) and the
// majority of a, b, c.
constexpr int XOR3 = 0x96;
constexpr int CHOOSE = 0xca;
constexpr int MAJORITY = 0xe8;

// Every lane selected in the zero-masked forms (see sha512_lanes_avx512.cpp).
constexpr __mmask16 ALL_LANES = 0xffff;

struct Avx512 {
  using V = std::uint32_t __attribute__((vector_size(64)));

  template <int N>
  [[KAVOR_TARGET_AVX512]] static V ror(V x) {
    return (V)_mm512_maskz_ror_epi32(ALL_LANES, (__m512i)x, N);
  }
  template <int N>
  [[KAVOR_TARGET_AVX512]] static V shr(V x) {
    return (V)_mm512_maskz_srli_epi32(ALL_LANES, (__m512i)x, N);
  }
  template <int TABLE>
  [[KAVOR_TARGET_AVX512]] static V logic(V a, V b, V c) {
    return (V)_mm512_ternarylogic_epi32((__m512i)a, (__m512i)b, (__m512i)c, TABLE);
  }
  [[KAVOR_TARGET_AVX512]] static V xor3(V a, V b, V c) { return logic<XOR3>(a, b, c); }
  [[KAVOR_TARGET_AVX512]] static V choose(V e, V f, V g) { return logic<CHOOSE>(e, f, g); }
  [[KAVOR_TARGET_AVX512]] static V majority(V a, V b, V c) { return logic<MAJORITY>(a, b, c); }
};

#define KAVOR_SHA256_ROUNDS_TARGET KAVOR_TARGET_AVX512
#include "engine/sha256_rounds.inc"
#undef KAVOR_SHA256_ROUNDS_TARGET

}  // namespace

[[KAVOR_TARGET_AVX512]] void compress_avx512(Sha256Lanes& lanes, std::size_t /*count*/) {
  Sha256Rounds<Avx512>::compress(lanes, 0);
}

}  // namespace kavor::engine::sha256_kernels

#endif
