// Sixteen SHA-256 compressions at once in the 32-bit lanes of 512-bit
// vectors, with the rotations and three-input logic of AVX-512.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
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
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V settle(V x) {
    __asm__("" : "+v"(x));
    return x;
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

[[KAVOR_TARGET_AVX512]] void load_avx512(Sha256Lanes& lanes, std::size_t count,
                                         const std::uint8_t* const* blocks) {
  // The lanes' block addresses are the gathers' offsets from address zero,
  // eight lanes to a gather; lanes past count are masked off, so neither
  // their addresses nor their memory are ever read, and their words stay.
  const auto used = static_cast<unsigned>((1U << count) - 1);
  const std::array<__mmask8, 2> halves{static_cast<__mmask8>(used),
                                       static_cast<__mmask8>(used >> 8)};
  const __m512i addresses[2] = {_mm512_maskz_loadu_epi64(halves[0], blocks),
                                _mm512_maskz_loadu_epi64(halves[1], blocks + 8)};
  // Reverses the four bytes of every word.
  const __m256i swap = _mm256_set_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203, 0x0c0d0e0f,
                                        0x08090a0b, 0x04050607, 0x00010203);
  for (std::size_t t = 0; t < 16; ++t) {
    const __m512i offset = _mm512_set1_epi64(static_cast<long long>(4 * t));
    for (std::size_t half = 0; half < 2; ++half) {
      const __m256i words =
          _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), halves[half],
                                      _mm512_add_epi64(addresses[half], offset), nullptr, 1);
      _mm256_mask_storeu_epi32(lanes.message[t].data() + 8 * half, halves[half],
                               _mm256_shuffle_epi8(words, swap));
    }
  }
}

}  // namespace kavor::engine::sha256_kernels

#endif
