// The row projection in 16-bit lanes of 512-bit vectors.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/dispatch.hpp"
#include "engine/fiber_row_kernels.hpp"

namespace kavor::engine::fiber_row_kernels {

// 512-bit vectors hold 32 columns at 16 bits each, so a row is two
// registers. Every value fits: symbols below 50050, rotations and rotated
// offsets below 39900, widths times 64 up to 36480. The differences of the
// 32-bit form do not fit a signed 16-bit lane, so comparisons are unsigned
// and land in mask registers.
//
// The division is the schoolbook one, a bit of the quotient per step, rather
// than the other kernels' multiply: a 512-bit multiply is one of the
// instructions that make the core lower its clock for a while, and this
// kernel runs between the SHA-512 passes, which then ran slower too (the
// whole run took longer with it, although the kernel itself was faster).
//
// Straight-line code: the loops below are fully unrolled, so the compiled
// kernel holds no conditional jump at all, and the symbols and rotations
// stay in vector and mask registers from load to store; nothing moves them
// into a general register where an address or a flag could depend on them.
// The instruction check holds the kernel to both, since valgrind cannot run
// 512-bit code and so cannot watch this kernel.
[[KAVOR_TARGET_AVX512]] void project_row_avx512(const FiberRow& y, const FiberRowDescriptors& r,
                                                FiberRow& out) {
  constexpr std::size_t LANES = 32;
  constexpr std::size_t CHUNKS = DOMAIN_COLUMNS / LANES;
  static_assert(DOMAIN_COLUMNS % LANES == 0);

  // Word indices for the permutes. A two-register permute numbers the words
  // of its first source 0..31 and of its second 32..63.
  alignas(64) static constexpr std::array<std::uint16_t, LANES> LOW_WORDS = [] {
    std::array<std::uint16_t, LANES> words{};
    for (std::size_t i = 0; i < LANES; ++i) words[i] = static_cast<std::uint16_t>(2 * i);
    return words;
  }();
  // Descriptors are four words per column; these gather, for 16 columns in
  // two registers, the words of tracks 0 and 1 (or 2 and 3) into the low and
  // high halves of one register.
  alignas(64) static constexpr std::array<std::array<std::uint16_t, LANES>, 2> TRACK_WORDS = [] {
    std::array<std::array<std::uint16_t, LANES>, 2> words{};
    for (std::size_t pair = 0; pair < 2; ++pair) {
      for (std::size_t i = 0; i < LANES; ++i) {
        words[pair][i] = static_cast<std::uint16_t>(4 * (i % 16) + 2 * pair + i / 16);
      }
    }
    return words;
  }();

  const __m512i low_words = _mm512_load_si512(LOW_WORDS.data());
  const __m512i tracks01 = _mm512_load_si512(TRACK_WORDS[0].data());
  const __m512i tracks23 = _mm512_load_si512(TRACK_WORDS[1].data());
  const __m512i last_position = _mm512_set1_epi16(FIBER_POSITIONS - 1);
  // Zero-masked forms with every lane selected: the same instructions,
  // without the undefined pass-through operand some compilers warn about.
  constexpr __mmask8 ALL_QWORDS = 0xff;
  constexpr __mmask8 HALF_QWORDS = 0x0f;
  constexpr __mmask16 ALL_DWORDS = 0xffff;
  constexpr __mmask32 ALL_WORDS = 0xffffffff;

  // The quotient's bits: enough for every position, and the largest
  // width * 2^(bits - 1) still fits a 16-bit lane.
  constexpr int QUOTIENT_BITS = 7;
  static_assert(FIBER_POSITIONS <= (1U << QUOTIENT_BITS));
  static_assert([] {
    for (const FiberTrack& track : FIBER_TRACKS) {
      if ((track.width << (QUOTIENT_BITS - 1)) > 0xffff) return false;
    }
    return true;
  }());

#pragma GCC unroll 2
  for (std::size_t c = 0; c < CHUNKS; ++c) {
    const std::uint32_t* ys = &y[c * LANES];
    const __m512i symbol =
        _mm512_permutex2var_epi16(_mm512_loadu_si512(ys), low_words, _mm512_loadu_si512(ys + 16));

    // Rotations by track, in column order: transpose 32 descriptors, which
    // lie packed as eight bytes per column.
    static_assert(sizeof(FiberRowDescriptors) == DOMAIN_COLUMNS * 4 * sizeof(std::uint16_t));
    const auto* ds = reinterpret_cast<const unsigned char*>(&r[c * LANES]);
    const __m512i d0 = _mm512_loadu_si512(ds);
    const __m512i d1 = _mm512_loadu_si512(ds + 64);
    const __m512i d2 = _mm512_loadu_si512(ds + 128);
    const __m512i d3 = _mm512_loadu_si512(ds + 192);
    const __m512i low01 = _mm512_permutex2var_epi16(d0, tracks01, d1);
    const __m512i low23 = _mm512_permutex2var_epi16(d0, tracks23, d1);
    const __m512i high01 = _mm512_permutex2var_epi16(d2, tracks01, d3);
    const __m512i high23 = _mm512_permutex2var_epi16(d2, tracks23, d3);
    const __m512i rotations[4] = {_mm512_maskz_shuffle_i64x2(ALL_QWORDS, low01, high01, 0x44),
                                  _mm512_maskz_shuffle_i64x2(ALL_QWORDS, low01, high01, 0xee),
                                  _mm512_maskz_shuffle_i64x2(ALL_QWORDS, low23, high23, 0x44),
                                  _mm512_maskz_shuffle_i64x2(ALL_QWORDS, low23, high23, 0xee)};

    // Every track examined; the one whose range holds the symbol is selected
    // by a mask.
    __m512i first = _mm512_setzero_si512();
    __m512i size = _mm512_setzero_si512();
    __m512i rotation = _mm512_setzero_si512();
    __m512i width = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) {
      const FiberTrack& track = FIBER_TRACKS[t];
      const __mmask32 from_start = _mm512_cmp_epu16_mask(
          symbol, _mm512_set1_epi16(static_cast<std::int16_t>(track.first)), _MM_CMPINT_NLT);
      const __mmask32 below_end = _mm512_cmp_epu16_mask(
          symbol, _mm512_set1_epi16(static_cast<std::int16_t>(track.first + track.size)),
          _MM_CMPINT_LT);
      const __mmask32 member = _kand_mask32(from_start, below_end);
      first = _mm512_mask_mov_epi16(first, member,
                                    _mm512_set1_epi16(static_cast<std::int16_t>(track.first)));
      size = _mm512_mask_mov_epi16(size, member,
                                   _mm512_set1_epi16(static_cast<std::int16_t>(track.size)));
      width = _mm512_mask_mov_epi16(width, member,
                                    _mm512_set1_epi16(static_cast<std::int16_t>(track.width)));
      rotation = _mm512_mask_mov_epi16(rotation, member, rotations[t]);
    }

    // Rotate within the track; where the offset in the track is below the
    // rotation the difference has wrapped, and the track size brings it back.
    const __m512i offset = _mm512_sub_epi16(symbol, first);
    const __mmask32 wrapped = _mm512_cmp_epu16_mask(offset, rotation, _MM_CMPINT_LT);
    const __m512i rotated = _mm512_sub_epi16(offset, rotation);
    const __m512i a = _mm512_mask_add_epi16(rotated, wrapped, rotated, size);

    // floor(a / width), below 70 and so seven bits, from the top bit down:
    // where width * 2^bit still fits in what is left of a, it is taken off
    // and the bit set. Held to the last position for inputs no caller passes
    // (a symbol outside the alphabet, a rotation outside its track), so that
    // the result always indexes a 70-entry table; valid inputs never exceed
    // it.
    __m512i rest = a;
    __m512i quotient = _mm512_setzero_si512();
    __m512i step = _mm512_maskz_slli_epi16(ALL_WORDS, width, QUOTIENT_BITS - 1);
#pragma GCC unroll 7
    for (int bit = QUOTIENT_BITS - 1; bit >= 0; --bit) {
      const __mmask32 fits = _mm512_cmp_epu16_mask(rest, step, _MM_CMPINT_NLT);
      rest = _mm512_mask_sub_epi16(rest, fits, rest, step);
      quotient = _mm512_mask_add_epi16(quotient, fits, quotient,
                                       _mm512_set1_epi16(static_cast<std::int16_t>(1 << bit)));
      step = _mm512_maskz_srli_epi16(ALL_WORDS, step, 1);
    }
    const __m512i position = _mm512_min_epu16(quotient, last_position);
    _mm512_storeu_si512(&out[c * LANES],
                        _mm512_maskz_cvtepu16_epi32(
                            ALL_DWORDS, _mm512_maskz_extracti64x4_epi64(HALF_QWORDS, position, 0)));
    _mm512_storeu_si512(&out[c * LANES + 16],
                        _mm512_maskz_cvtepu16_epi32(
                            ALL_DWORDS, _mm512_maskz_extracti64x4_epi64(HALF_QWORDS, position, 1)));
  }
}

}  // namespace kavor::engine::fiber_row_kernels

#endif
