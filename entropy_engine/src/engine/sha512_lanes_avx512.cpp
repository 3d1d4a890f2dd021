// Up to eight SHA-512 compressions at once in the 64-bit lanes of 512-bit
// vectors (or four in 256-bit ones), with the rotations and three-input logic
// of AVX-512.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/avx512_round_logic.hpp"
#include "engine/dispatch.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor::engine::sha512_kernels {
namespace {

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
struct Avx512 : Avx512RoundLogic<Avx512<BITS>, typename Register<BITS>::V> {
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
  // Sixteen words in two registers, each lane's chosen by its index; the
  // narrower registers take the lanes they hold from the wide result.
  [[KAVOR_TARGET_AVX512]] static V pick(const std::uint64_t* low, const std::uint64_t* high,
                                        V index) {
    const __m512i a = _mm512_loadu_si512(low);
    const __m512i b = _mm512_loadu_si512(high);
    if constexpr (WIDE) {
      return (V)_mm512_permutex2var_epi64(a, (I)index, b);
    } else {
      // The index twice over fills the wide register; the upper lanes'
      // results are not taken.
      using Wide = Register<512>::V;
      const Wide wide_index = __builtin_shufflevector(index, index, 0, 1, 2, 3, 4, 5, 6, 7);
      const auto picked = (Wide)_mm512_permutex2var_epi64(a, (__m512i)wide_index, b);
      return __builtin_shufflevector(picked, picked, 0, 1, 2, 3);
    }
  }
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

[[KAVOR_TARGET_AVX512]] void counter_prefix_avx512(const Sha512Lanes& seeds, std::size_t count,
                                                   Sha512CounterPrefixes& out) {
  if (count <= Avx512<256>::LANES) {
    Sha512Rounds<Avx512<256>>::counter_prefix(seeds, out, 0);
  } else {
    Sha512Rounds<Avx512<512>>::counter_prefix(seeds, out, 0);
  }
}

[[KAVOR_TARGET_AVX512]] void counter_blocks_avx512(const Sha512CounterPrefixes* prefixes,
                                                   const Sha512CounterPass& pass, std::size_t count,
                                                   Sha512Lanes& lanes) {
  if (count <= Avx512<256>::LANES) {
    Sha512Rounds<Avx512<256>>::counter_blocks(prefixes, pass, lanes, 0);
  } else {
    Sha512Rounds<Avx512<512>>::counter_blocks(prefixes, pass, lanes, 0);
  }
}

namespace {

using Row = Register<512>::V;

// Rows 0-7 of an 8 x 8 matrix of words become its columns: at each of three
// steps (blocks of 4, 2 and 1 words) the upper right block of every pair of
// rows a block apart changes places with the lower left one. Each step is
// eight two-register shuffles, where gathering a column at a time would
// read every word on its own.
template <int BLOCK>
[[KAVOR_TARGET_AVX512, gnu::always_inline]] inline void swap_blocks(Row (&rows)[8]) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    if ((i & BLOCK) != 0) continue;
    const Row upper = rows[i];
    const Row lower = rows[i + BLOCK];
    if constexpr (BLOCK == 4) {
      rows[i] = __builtin_shufflevector(upper, lower, 0, 1, 2, 3, 8, 9, 10, 11);
      rows[i + BLOCK] = __builtin_shufflevector(upper, lower, 4, 5, 6, 7, 12, 13, 14, 15);
    } else if constexpr (BLOCK == 2) {
      rows[i] = __builtin_shufflevector(upper, lower, 0, 1, 8, 9, 4, 5, 12, 13);
      rows[i + BLOCK] = __builtin_shufflevector(upper, lower, 2, 3, 10, 11, 6, 7, 14, 15);
    } else {
      rows[i] = __builtin_shufflevector(upper, lower, 0, 8, 2, 10, 4, 12, 6, 14);
      rows[i + BLOCK] = __builtin_shufflevector(upper, lower, 1, 9, 3, 11, 5, 13, 7, 15);
    }
  }
}

[[KAVOR_TARGET_AVX512, gnu::always_inline]] inline void transpose(Row (&rows)[8]) {
  swap_blocks<4>(rows);
  swap_blocks<2>(rows);
  swap_blocks<1>(rows);
}

// Reverses the eight bytes of every word.
[[KAVOR_TARGET_AVX512, gnu::always_inline]] inline Row byte_swapped(Row row) {
  const __m512i swap = _mm512_set4_epi32(0x08090a0b, 0x0c0d0e0f, 0x00010203, 0x04050607);
  return (Row)_mm512_shuffle_epi8((__m512i)row, swap);
}

}  // namespace

[[KAVOR_TARGET_AVX512]] void store_avx512(const Sha512Lanes& lanes, std::size_t count,
                                          std::uint8_t* const* out) {
  // The word-major state, turned lane-major in registers: row j holds word j
  // of every lane, and after the transposition row i holds lane i's words.
  Row rows[8];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < 8; ++j) std::memcpy(&rows[j], lanes.state[j].data(), sizeof(Row));
  transpose(rows);
  for (std::size_t lane = 0; lane < count; ++lane) {
    _mm512_storeu_si512(out[lane], (__m512i)byte_swapped(rows[lane]));
  }
}

[[KAVOR_TARGET_AVX512]] void load_avx512(Sha512Lanes& lanes, std::size_t count,
                                         const std::uint8_t* const* blocks) {
  // Each lane's block is two rows of eight words, transposed into words 0-7
  // and 8-15 of every lane. A lane past count reads nothing (its row is
  // zero, masked off in a load from lane 0's block) and its words are left
  // as they were.
  const auto used = static_cast<__mmask8>((1U << count) - 1);
#pragma GCC unroll 2
  for (std::size_t half = 0; half < 2; ++half) {
    Row rows[8];
#pragma GCC unroll 8
    for (std::size_t lane = 0; lane < 8; ++lane) {
      const bool in_use = lane < count;
      const std::uint8_t* const block = blocks[in_use ? lane : 0];
      rows[lane] = (Row)_mm512_maskz_loadu_epi64(in_use ? 0xff : 0, block + 64 * half);
    }
    transpose(rows);
#pragma GCC unroll 8
    for (std::size_t t = 0; t < 8; ++t) {
      _mm512_mask_storeu_epi64(lanes.message[8 * half + t].data(), used,
                               (__m512i)byte_swapped(rows[t]));
    }
  }
}

}  // namespace kavor::engine::sha512_kernels

#endif
