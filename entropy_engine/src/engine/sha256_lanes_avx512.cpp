// Sixteen SHA-256 compressions at once in the 32-bit lanes of 512-bit
// vectors, with the rotations and three-input logic of AVX-512.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/avx512_round_logic.hpp"
#include "engine/dispatch.hpp"
#include "engine/sha256_lanes.hpp"

namespace kavor::engine::sha256_kernels {
namespace {

// Every lane selected in the zero-masked forms (see sha512_lanes_avx512.cpp).
constexpr __mmask16 ALL_LANES = 0xffff;

using Words = std::uint32_t __attribute__((vector_size(64)));

struct Avx512 : Avx512RoundLogic<Avx512, Words> {
  using V = Words;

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
};

#define KAVOR_SHA256_ROUNDS_TARGET KAVOR_TARGET_AVX512
#include "engine/sha256_rounds.inc"
#undef KAVOR_SHA256_ROUNDS_TARGET

}  // namespace

[[KAVOR_TARGET_AVX512]] void compress_avx512(Sha256Lanes& lanes, std::size_t /*count*/) {
  Sha256Rounds<Avx512>::compress(lanes, 0);
}

namespace {

using Row = Avx512::V;

// Rows 0-15 of a 16 x 16 matrix of words become its columns: at each of four
// steps (blocks of 8, 4, 2 and 1 words) the upper right block of every pair
// of rows a block apart changes places with the lower left one, sixteen
// two-register shuffles a step.
template <int BLOCK>
[[KAVOR_TARGET_AVX512, gnu::always_inline]] inline void swap_blocks(Row (&rows)[16]) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    if ((i & BLOCK) != 0) continue;
    const Row upper = rows[i];
    const Row lower = rows[i + BLOCK];
    if constexpr (BLOCK == 8) {
      rows[i] = __builtin_shufflevector(upper, lower, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20,
                                        21, 22, 23);
      rows[i + BLOCK] = __builtin_shufflevector(upper, lower, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25,
                                                26, 27, 28, 29, 30, 31);
    } else if constexpr (BLOCK == 4) {
      rows[i] = __builtin_shufflevector(upper, lower, 0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24,
                                        25, 26, 27);
      rows[i + BLOCK] = __builtin_shufflevector(upper, lower, 4, 5, 6, 7, 20, 21, 22, 23, 12, 13,
                                                14, 15, 28, 29, 30, 31);
    } else if constexpr (BLOCK == 2) {
      rows[i] = __builtin_shufflevector(upper, lower, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12,
                                        13, 28, 29);
      rows[i + BLOCK] = __builtin_shufflevector(upper, lower, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11,
                                                26, 27, 14, 15, 30, 31);
    } else {
      rows[i] = __builtin_shufflevector(upper, lower, 0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12,
                                        28, 14, 30);
      rows[i + BLOCK] = __builtin_shufflevector(upper, lower, 1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11,
                                                27, 13, 29, 15, 31);
    }
  }
}

}  // namespace

[[KAVOR_TARGET_AVX512]] void load_avx512(Sha256Lanes& lanes, std::size_t count,
                                         const std::uint8_t* const* blocks) {
  // Each lane's block is a row of sixteen words; transposed, row t holds
  // word t of every lane. A lane past count reads nothing (its row is zero,
  // masked off in a load from lane 0's block) and its words are left as
  // they were.
  const auto used = static_cast<__mmask16>((1U << count) - 1);
  Row rows[16];
#pragma GCC unroll 16
  for (std::size_t lane = 0; lane < 16; ++lane) {
    const bool in_use = lane < count;
    const std::uint8_t* const block = blocks[in_use ? lane : 0];
    rows[lane] = (Row)_mm512_maskz_loadu_epi32(in_use ? 0xffff : 0, block);
  }
  swap_blocks<8>(rows);
  swap_blocks<4>(rows);
  swap_blocks<2>(rows);
  swap_blocks<1>(rows);
  // Reverses the four bytes of every word.
  const __m512i swap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
#pragma GCC unroll 16
  for (std::size_t t = 0; t < 16; ++t) {
    _mm512_mask_storeu_epi32(lanes.message[t].data(), used,
                             _mm512_shuffle_epi8((__m512i)rows[t], swap));
  }
}

}  // namespace kavor::engine::sha256_kernels

#endif
