// Up to eight SHA-512 compressions at once in the 64-bit lanes of 512-bit
// vectors (or four in 256-bit ones), with the rotations and three-input logic
// of AVX-512.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/dispatch.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor::engine::sha512_kernels {
namespace {

// Truth tables for three-input logic: a ^ b ^ c, (a & b) | (~a & c) and the
// majority of a, b, c.
constexpr int XOR3 = 0x96;
constexpr int CHOOSE = 0xca;
constexpr int MAJORITY = 0xe8;

// Rotate and shift through their zero-masked forms with every lane selected:
// the same instructions, without the undefined pass-through operand that
// some compilers warn about.
constexpr __mmask8 ALL_LANES = 0xff;

// Eight lanes in 512-bit registers, or four in 256-bit ones: with few lanes
// in use the narrower registers finish sooner, since the processor issues
// them on more execution ports.
// The rounds' registers hold unsigned words; the instructions take the
// same bits as the intrinsics' own type (I).
template <std::size_t BITS>
struct Register;
template <>
struct Register<512> {
  using V = std::uint64_t __attribute__((vector_size(64)));
  using I = __m512i;
};
template <>
struct Register<256> {
  using V = std::uint64_t __attribute__((vector_size(32)));
  using I = __m256i;
};

template <std::size_t BITS>
struct Avx512 {
  using V = typename Register<BITS>::V;
  using I = typename Register<BITS>::I;
  static constexpr bool WIDE = BITS == 512;
  static constexpr std::size_t LANES = BITS / 64;

  template <int N>
  [[KAVOR_TARGET_AVX512]] static V ror(V x) {
    if constexpr (WIDE) {
      return (V)_mm512_maskz_ror_epi64(ALL_LANES, (I)x, N);
    } else {
      return (V)_mm256_maskz_ror_epi64(ALL_LANES, (I)x, N);
    }
  }
  template <int N>
  [[KAVOR_TARGET_AVX512]] static V shr(V x) {
    if constexpr (WIDE) {
      return (V)_mm512_maskz_srli_epi64(ALL_LANES, (I)x, N);
    } else {
      return (V)_mm256_maskz_srli_epi64(ALL_LANES, (I)x, N);
    }
  }
  template <int TABLE>
  [[KAVOR_TARGET_AVX512]] static V logic(V a, V b, V c) {
    if constexpr (WIDE) {
      return (V)_mm512_ternarylogic_epi64((I)a, (I)b, (I)c, TABLE);
    } else {
      return (V)_mm256_ternarylogic_epi64((I)a, (I)b, (I)c, TABLE);
    }
  }
  [[KAVOR_TARGET_AVX512]] static V xor3(V a, V b, V c) { return logic<XOR3>(a, b, c); }
  [[KAVOR_TARGET_AVX512]] static V choose(V e, V f, V g) { return logic<CHOOSE>(e, f, g); }
  [[KAVOR_TARGET_AVX512]] static V majority(V a, V b, V c) { return logic<MAJORITY>(a, b, c); }
};

#define KAVOR_SHA512_ROUNDS_TARGET KAVOR_TARGET_AVX512
#include "engine/sha512_rounds.inc"
#undef KAVOR_SHA512_ROUNDS_TARGET

}  // namespace

[[KAVOR_TARGET_AVX512]] void compress_avx512(Sha512Lanes& lanes, std::size_t count) {
  if (count <= Avx512<256>::LANES) {
    Sha512Rounds<Avx512<256>>::compress(lanes, 0);
  } else {
    Sha512Rounds<Avx512<512>>::compress(lanes, 0);
  }
}

}  // namespace kavor::engine::sha512_kernels

#endif
