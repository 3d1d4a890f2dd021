// Up to eight SHA-512 compressions at once in the 64-bit lanes of 512-bit
// vectors (or four in 256-bit ones), with the rotations and three-input logic
// of AVX-512.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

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

// The SHA-512 functions from the rotations, shifts and three-input logic of
// a register width P.
template <class P>
struct Avx512 : P {
  using V = typename P::V;
  [[KAVOR_TARGET_AVX512]] static V big_sigma0(V x) {
    return P::template logic<XOR3>(P::template ror<28>(x), P::template ror<34>(x),
                                   P::template ror<39>(x));
  }
  [[KAVOR_TARGET_AVX512]] static V big_sigma1(V x) {
    return P::template logic<XOR3>(P::template ror<14>(x), P::template ror<18>(x),
                                   P::template ror<41>(x));
  }
  [[KAVOR_TARGET_AVX512]] static V small_sigma0(V x) {
    return P::template logic<XOR3>(P::template ror<1>(x), P::template ror<8>(x),
                                   P::template shr<7>(x));
  }
  [[KAVOR_TARGET_AVX512]] static V small_sigma1(V x) {
    return P::template logic<XOR3>(P::template ror<19>(x), P::template ror<61>(x),
                                   P::template shr<6>(x));
  }
  [[KAVOR_TARGET_AVX512]] static V choose(V e, V f, V g) {
    return P::template logic<CHOOSE>(e, f, g);
  }
  [[KAVOR_TARGET_AVX512]] static V majority(V a, V b, V c) {
    return P::template logic<MAJORITY>(a, b, c);
  }
};

// Eight lanes in 512-bit registers, or four in 256-bit ones: with few
// lanes in use the narrower registers finish sooner, since the processor
// issues them on more execution ports.
struct Wide {
  using V = __m512i;
  static constexpr std::size_t LANES = 8;
  [[KAVOR_TARGET_AVX512]] static V load(const std::uint64_t* p) { return _mm512_loadu_si512(p); }
  [[KAVOR_TARGET_AVX512]] static void store(std::uint64_t* p, V x) { _mm512_storeu_si512(p, x); }
  [[KAVOR_TARGET_AVX512]] static V add(V a, V b) { return _mm512_add_epi64(a, b); }
  [[KAVOR_TARGET_AVX512]] static V broadcast(std::uint64_t x) {
    return _mm512_set1_epi64(static_cast<long long>(x));
  }
  template <int N>
  [[KAVOR_TARGET_AVX512]] static V ror(V x) {
    return _mm512_maskz_ror_epi64(ALL_LANES, x, N);
  }
  template <int N>
  [[KAVOR_TARGET_AVX512]] static V shr(V x) {
    return _mm512_maskz_srli_epi64(ALL_LANES, x, N);
  }
  template <int TABLE>
  [[KAVOR_TARGET_AVX512]] static V logic(V a, V b, V c) {
    return _mm512_ternarylogic_epi64(a, b, c, TABLE);
  }
};

struct Narrow {
  using V = __m256i;
  static constexpr std::size_t LANES = 4;
  [[KAVOR_TARGET_AVX512]] static V load(const std::uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[KAVOR_TARGET_AVX512]] static void store(std::uint64_t* p, V x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
  }
  [[KAVOR_TARGET_AVX512]] static V add(V a, V b) { return _mm256_add_epi64(a, b); }
  [[KAVOR_TARGET_AVX512]] static V broadcast(std::uint64_t x) {
    return _mm256_set1_epi64x(static_cast<long long>(x));
  }
  template <int N>
  [[KAVOR_TARGET_AVX512]] static V ror(V x) {
    return _mm256_maskz_ror_epi64(ALL_LANES, x, N);
  }
  template <int N>
  [[KAVOR_TARGET_AVX512]] static V shr(V x) {
    return _mm256_maskz_srli_epi64(ALL_LANES, x, N);
  }
  template <int TABLE>
  [[KAVOR_TARGET_AVX512]] static V logic(V a, V b, V c) {
    return _mm256_ternarylogic_epi64(a, b, c, TABLE);
  }
};

#define KAVOR_SHA512_ROUNDS_TARGET KAVOR_TARGET_AVX512
#include "engine/sha512_rounds.inc"
#undef KAVOR_SHA512_ROUNDS_TARGET

}  // namespace

[[KAVOR_TARGET_AVX512]] void compress_avx512(Sha512Lanes& lanes, std::size_t count) {
  if (count <= Narrow::LANES) {
    compress_rounds<Avx512<Narrow>>(lanes, 0);
  } else {
    compress_rounds<Avx512<Wide>>(lanes, 0);
  }
}

}  // namespace kavor::engine::sha512_kernels

#endif
