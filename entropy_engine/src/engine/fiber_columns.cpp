#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/cpu_features.hpp"
#include "entropy_engine/fiber_projection.hpp"

namespace kavor::engine {
namespace {

using Row = std::array<std::uint32_t, DOMAIN_COLUMNS>;
using Descriptors = std::array<TrackDescriptor, DOMAIN_COLUMNS>;

// Columns side by side in 32-bit lanes of the register width the function is
// compiled for: four in 128 bits, eight in 256. The signed forms are the same
// bits read for the compare.
using Lanes4 = std::uint32_t __attribute__((vector_size(16)));
using Lanes8 = std::uint32_t __attribute__((vector_size(32)));
using Signed4 = std::int32_t __attribute__((vector_size(16)));
using Signed8 = std::int32_t __attribute__((vector_size(32)));

// The same steps as ct_fiber_50050, lane by lane. No branch, no division and
// no address depends on a symbol or a rotation; the loops' own counters are
// the only conditions.
template <class Lanes, class Signed>
[[gnu::always_inline]] inline void project_row(const Row& y, const Descriptors& r, Row& out) {
  constexpr std::size_t LANES = sizeof(Lanes) / sizeof(std::uint32_t);
  static_assert(DOMAIN_COLUMNS % LANES == 0);

  // The rotations by track, in column order, so that they load as vectors.
  std::array<Row, 4> rotations{};
  for (std::size_t j = 0; j < DOMAIN_COLUMNS; ++j) {
    for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) rotations[t][j] = r[j][t];
  }

  for (std::size_t base = 0; base < DOMAIN_COLUMNS; base += LANES) {
    Lanes symbol;
    std::memcpy(&symbol, &y[base], sizeof symbol);
    Lanes first{};
    Lanes size{};
    Lanes width{};
    Lanes rotation{};
    for (std::size_t t = 0; t < FIBER_TRACKS.size(); ++t) {
      const FiberTrack& track = FIBER_TRACKS[t];
      const Lanes below_end = 0U - ((symbol - (track.first + track.size)) >> 31);
      const Lanes from_start = ((symbol - track.first) >> 31) - 1U;
      const Lanes member = below_end & from_start;
      first |= member & track.first;
      size |= member & track.size;
      width |= member & track.width;
      Lanes rotation_t;
      std::memcpy(&rotation_t, &rotations[t][base], sizeof rotation_t);
      rotation |= member & rotation_t;
    }
    Lanes a = symbol - first - rotation;
    a += (0U - (a >> 31)) & size;

    // floor(a / width) as 69 minus the count of k in 1..69 whose threshold
    // k * width is above a. A lane compare gives all ones (-1) where it is,
    // so subtracting the compare counts: a compare and a subtract per
    // threshold where the sign-bit form takes a subtract, a shift and an add.
    // For valid inputs both sides are far below 2^31, so the signed compare
    // is exact. The thresholds grow by addition.
    Signed above{};
    Lanes threshold{};
    for (std::uint32_t k = 1; k < FIBER_POSITIONS; ++k) {
      threshold += width;
      above -= (Signed)threshold > (Signed)a;
    }
    const Lanes position = (FIBER_POSITIONS - 1) - (Lanes)above;
    std::memcpy(&out[base], &position, sizeof position);
  }
}

void project_row_portable(const Row& y, const Descriptors& r, Row& out) {
  project_row<Lanes4, Signed4>(y, r, out);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void project_row_avx2(const Row& y, const Descriptors& r, Row& out) {
  project_row<Lanes8, Signed8>(y, r, out);
}

// 512-bit vectors hold 32 columns at 16 bits each, so a row is two
// registers. Every value fits: symbols below 50050, rotations and rotated
// offsets below 39900, thresholds up to 69 * 570 = 39330. The differences of
// the 32-bit form do not fit a signed 16-bit lane, so comparisons are
// unsigned and land in mask registers; a masked add turns a mask into a
// count.
//
// Straight-line code: the loops below are fully unrolled, so the compiled
// kernel holds no conditional jump at all, and the symbols and rotations
// stay in vector and mask registers from load to store; nothing moves them
// into a general register where an address or a flag could depend on them.
// The instruction check holds the kernel to both, since valgrind cannot run
// 512-bit code and so cannot watch this kernel.
[[gnu::target("avx512f,avx512bw,avx512vl")]] void project_row_avx512(const Row& y,
                                                                     const Descriptors& r,
                                                                     Row& out) {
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
  const __m512i one = _mm512_set1_epi16(1);
  // Zero-masked forms with every lane selected: the same instructions,
  // without the undefined pass-through operand some compilers warn about.
  constexpr __mmask8 ALL_QWORDS = 0xff;
  constexpr __mmask8 HALF_QWORDS = 0x0f;
  constexpr __mmask16 ALL_DWORDS = 0xffff;

  __m512i a[CHUNKS];
  __m512i width[CHUNKS];
#pragma GCC unroll 2
  for (std::size_t c = 0; c < CHUNKS; ++c) {
    const std::uint32_t* ys = &y[c * LANES];
    const __m512i symbol =
        _mm512_permutex2var_epi16(_mm512_loadu_si512(ys), low_words, _mm512_loadu_si512(ys + 16));

    // Rotations by track, in column order: transpose 32 descriptors, which
    // lie packed as eight bytes per column.
    static_assert(sizeof(Descriptors) == DOMAIN_COLUMNS * 4 * sizeof(std::uint16_t));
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
    __m512i w = _mm512_setzero_si512();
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
      w = _mm512_mask_mov_epi16(w, member,
                                _mm512_set1_epi16(static_cast<std::int16_t>(track.width)));
      rotation = _mm512_mask_mov_epi16(rotation, member, rotations[t]);
    }

    // Rotate within the track; where the offset in the track is below the
    // rotation the difference has wrapped, and the track size brings it back.
    const __m512i offset = _mm512_sub_epi16(symbol, first);
    const __mmask32 wrapped = _mm512_cmp_epu16_mask(offset, rotation, _MM_CMPINT_LT);
    const __m512i rotated = _mm512_sub_epi16(offset, rotation);
    a[c] = _mm512_mask_add_epi16(rotated, wrapped, rotated, size);
    width[c] = w;
  }

  // floor(a / width) as 69 minus the count of k in 1..69 whose threshold
  // k * width is above a; all 69 compared in every lane, thresholds grown by
  // addition, both halves of the row side by side.
  __m512i threshold[CHUNKS];
  __m512i above[CHUNKS];
#pragma GCC unroll 2
  for (std::size_t c = 0; c < CHUNKS; ++c) {
    threshold[c] = _mm512_setzero_si512();
    above[c] = _mm512_setzero_si512();
  }
#pragma GCC unroll 69
  for (std::uint32_t k = 1; k < FIBER_POSITIONS; ++k) {
#pragma GCC unroll 2
    for (std::size_t c = 0; c < CHUNKS; ++c) {
      threshold[c] = _mm512_add_epi16(threshold[c], width[c]);
      const __mmask32 is_above = _mm512_cmp_epu16_mask(threshold[c], a[c], _MM_CMPINT_NLE);
      above[c] = _mm512_mask_add_epi16(above[c], is_above, above[c], one);
    }
  }

#pragma GCC unroll 2
  for (std::size_t c = 0; c < CHUNKS; ++c) {
    const __m512i position = _mm512_sub_epi16(_mm512_set1_epi16(FIBER_POSITIONS - 1), above[c]);
    _mm512_storeu_si512(&out[c * LANES],
                        _mm512_maskz_cvtepu16_epi32(
                            ALL_DWORDS, _mm512_maskz_extracti64x4_epi64(HALF_QWORDS, position, 0)));
    _mm512_storeu_si512(&out[c * LANES + 16],
                        _mm512_maskz_cvtepu16_epi32(
                            ALL_DWORDS, _mm512_maskz_extracti64x4_epi64(HALF_QWORDS, position, 1)));
  }
}
#endif

using RowKernel = void (*)(const Row&, const Descriptors&, Row&);

RowKernel row_kernel(FiberKernel kernel) {
#if defined(__x86_64__)
  if (kernel == FiberKernel::avx512) return project_row_avx512;
  if (kernel == FiberKernel::avx2) return project_row_avx2;
#endif
  (void)kernel;
  return project_row_portable;
}

}  // namespace

bool fiber_kernel_supported(FiberKernel kernel) {
  switch (kernel) {
    case FiberKernel::portable:
      return true;
    case FiberKernel::avx2:
      return cpu::has_avx2();
    case FiberKernel::avx512:
      return cpu::has_avx512_bw_vl();
  }
  return false;
}

void ct_fiber_50050_columns(FiberKernel kernel, const Row& y, const Descriptors& r, Row& out) {
  row_kernel(kernel)(y, r, out);
}

void ct_fiber_50050_columns(const Row& y, const Descriptors& r, Row& out) {
  static const RowKernel kernel =
      row_kernel(fiber_kernel_supported(FiberKernel::avx512) ? FiberKernel::avx512
                 : fiber_kernel_supported(FiberKernel::avx2) ? FiberKernel::avx2
                                                             : FiberKernel::portable);
  kernel(y, r, out);
}

}  // namespace kavor::engine
