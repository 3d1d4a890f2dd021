#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/domain_draws.hpp"
#include "entropy_engine/derivation_stream.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace kavor::domain_draw_kernels {
namespace {

// x mod b without a division, lane by lane: q = ((x >> p) * m) >> k with
// m = ceil(2^k / b'), b' = b >> p, then x - q * b.
//
// Why q is exact: let e = m * b' - 2^k, so 0 <= e < b'. For y = x >> p below
// 2^n (n = 32 - p), y * m / 2^k = y / b' + y * e / (b' * 2^k). With
// y = q * b' + r that is q + (r + y * e / 2^k) / b', and its floor is q
// whenever y * e < 2^k, because then r + y * e / 2^k < r + 1 <= b'. So
// e * (2^n - 1) < 2^k makes q exact for every y, and floor(y / b') is
// floor(x / b) when 2^p divides b. divisor_for searches the p and k for
// which m fits 32 bits and that condition holds, and the build fails
// where there are none. Shifting first is what lets the symbol bound
// (50050 = 2 * 25025) have a 32-bit m at all.
struct Divisor {
  std::uint32_t bound = 0;
  std::uint32_t zone = 0;  // words from here up are rejected
  std::uint32_t pre_shift = 0;
  std::uint32_t magic = 0;  // 0: none found
  std::uint32_t shift = 0;  // 32..63, so q lies in the high half of the product
};

constexpr Divisor divisor_for(std::uint32_t bound) {
  Divisor divisor{bound, static_cast<std::uint32_t>(draw_zone(bound))};
  for (std::uint32_t pre = 0; pre < 32 && (bound >> pre) << pre == bound; ++pre) {
    const std::uint64_t reduced = bound >> pre;
    const std::uint64_t largest = (std::uint64_t{1} << (32 - pre)) - 1;
    for (std::uint32_t shift = 32; shift < 64; ++shift) {
      const std::uint64_t power = std::uint64_t{1} << shift;
      const std::uint64_t magic = (power - 1) / reduced + 1;
      if (magic >> 32 != 0) break;
      const std::uint64_t excess = magic * reduced - power;
      if (excess * largest < power) {
        divisor.pre_shift = pre;
        divisor.magic = static_cast<std::uint32_t>(magic);
        divisor.shift = shift;
        return divisor;
      }
    }
  }
  return divisor;
}

// A column's five words in order: the four track rotations, then the symbol.
constexpr std::size_t DRAWS_PER_COLUMN = 5;
static_assert(FIBER_TRACKS.size() + 1 == DRAWS_PER_COLUMN);
constexpr std::array<Divisor, DRAWS_PER_COLUMN> DIVISORS{
    divisor_for(FIBER_TRACKS[0].size), divisor_for(FIBER_TRACKS[1].size),
    divisor_for(FIBER_TRACKS[2].size), divisor_for(FIBER_TRACKS[3].size),
    divisor_for(ALPHABET_SIZE)};
static_assert(DIVISORS[0].magic != 0 && DIVISORS[1].magic != 0 && DIVISORS[2].magic != 0 &&
              DIVISORS[3].magic != 0 && DIVISORS[4].magic != 0);

// Sixteen words per register, so the bounds repeat every five registers
// (80 words, 16 columns) and five patterns of lane constants cover all 20.
constexpr std::size_t LANES = 16;
constexpr std::size_t WORDS = DOMAIN_DRAW_BYTES / 4;
constexpr std::size_t REGISTERS = WORDS / LANES;
constexpr std::size_t PATTERNS = DRAWS_PER_COLUMN;
static_assert(WORDS % (LANES * PATTERNS) == 0);

// The products are formed in 64-bit lanes from the even and the odd words
// separately, so the multipliers and shifts come in an even and an odd form.
struct Pattern {
  alignas(64) std::array<std::uint32_t, LANES> bound{};
  alignas(64) std::array<std::uint32_t, LANES> zone{};
  alignas(64) std::array<std::uint32_t, LANES> pre_shift{};
  alignas(64) std::array<std::uint32_t, LANES> magic_even{};  // in the low word of each pair
  alignas(64) std::array<std::uint32_t, LANES> magic_odd{};
  alignas(64) std::array<std::uint64_t, LANES / 2> shift_even{};
  alignas(64) std::array<std::uint64_t, LANES / 2> shift_odd{};  // less 32: q to the high word
};

constexpr std::array<Pattern, PATTERNS> LANE_PATTERNS = [] {
  std::array<Pattern, PATTERNS> patterns{};
  for (std::size_t p = 0; p < PATTERNS; ++p) {
    Pattern& pattern = patterns[p];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const Divisor& d = DIVISORS[(p * LANES + lane) % DRAWS_PER_COLUMN];
      pattern.bound[lane] = d.bound;
      pattern.zone[lane] = d.zone;
      pattern.pre_shift[lane] = d.pre_shift;
      if (lane % 2 == 0) {
        pattern.magic_even[lane] = d.magic;
        pattern.shift_even[lane / 2] = d.shift;
      } else {
        pattern.magic_odd[lane - 1] = d.magic;
        pattern.shift_odd[lane / 2] = d.shift - 32;
      }
    }
  }
  return patterns;
}();

// The results are packed to 16-bit words, 32 to a register, before they are
// placed: every one is below 50050. A two-register permute numbers the words
// of its first source 0..31 and of its second 32..63; the dword permutes
// likewise 0..15 and 16..31.
constexpr std::size_t WORD_LANES = 32;
constexpr std::size_t PACKED = REGISTERS / 2;

alignas(64) constexpr std::array<std::uint16_t, WORD_LANES> LOW_HALVES = [] {
  std::array<std::uint16_t, WORD_LANES> words{};
  for (std::size_t i = 0; i < WORD_LANES; ++i) words[i] = static_cast<std::uint16_t>(2 * i);
  return words;
}();

// The track rotations, four words per column, fill eight registers of 32
// words; register j holds columns 8j..8j+7, whose draws are words 40j..40j+39
// of the packed results: within packed registers floor(40j / 32) and the one
// after. Those offsets repeat every four registers.
constexpr std::size_t TRACK_REGISTERS = COLUMNS * FIBER_TRACKS.size() / WORD_LANES;
constexpr std::size_t TRACK_PATTERNS = 4;
constexpr std::size_t track_source(std::size_t j) {
  return j * COLUMNS / TRACK_REGISTERS * DRAWS_PER_COLUMN / WORD_LANES;
}
static_assert(track_source(TRACK_REGISTERS - 1) + 1 < PACKED);

// Lane i of track register j: its result word, counted from the first word
// of its first source register.
constexpr std::size_t track_word(std::size_t j, std::size_t i) {
  const std::size_t t = j * WORD_LANES + i;
  return t / 4 * DRAWS_PER_COLUMN + t % 4 - track_source(j) * WORD_LANES;
}
constexpr bool track_words_repeat_within_two_registers() {
  for (std::size_t j = 0; j < TRACK_REGISTERS; ++j) {
    for (std::size_t i = 0; i < WORD_LANES; ++i) {
      const std::size_t word = track_word(j, i);
      if (word >= 2 * WORD_LANES || word != track_word(j % TRACK_PATTERNS, i)) return false;
    }
  }
  return true;
}
static_assert(track_words_repeat_within_two_registers());

struct TrackWords {
  alignas(64) std::array<std::array<std::uint16_t, WORD_LANES>, TRACK_PATTERNS> words{};
};
constexpr TrackWords TRACK_WORDS = [] {
  TrackWords table{};
  for (std::size_t j = 0; j < TRACK_PATTERNS; ++j) {
    for (std::size_t i = 0; i < WORD_LANES; ++i) {
      table.words[j][i] = static_cast<std::uint16_t>(track_word(j, i));
    }
  }
  return table;
}();

// The symbols, one 32-bit word per column, fill four registers; register k
// holds columns 16k..16k+15, whose symbols are result words 80k + 5i + 4,
// spread over the five result registers 5k..5k+4. Two two-register permutes
// gather those from the first four, a blend joins them and a masked permute
// adds the fifth's. The index is the word's place modulo 32: a two-register
// permute reads its low five bits, a one-register permute its low four.
alignas(64) constexpr std::array<std::uint32_t, LANES> SYMBOL_WORDS = [] {
  std::array<std::uint32_t, LANES> words{};
  for (std::size_t i = 0; i < LANES; ++i) {
    words[i] = static_cast<std::uint32_t>((DRAWS_PER_COLUMN * i + 4) % (2 * LANES));
  }
  return words;
}();
constexpr __mmask16 symbols_from(std::size_t first_register) {
  unsigned mask = 0;
  for (std::size_t i = 0; i < LANES; ++i) {
    const std::size_t from = (DRAWS_PER_COLUMN * i + 4) / LANES;
    if (from >= first_register && from < first_register + 2) mask |= 1U << i;
  }
  return static_cast<__mmask16>(mask);
}
constexpr __mmask16 SYMBOLS_FROM_SECOND_PAIR = symbols_from(2);
constexpr __mmask16 SYMBOLS_FROM_FIFTH = symbols_from(4);
static_assert((symbols_from(0) | SYMBOLS_FROM_SECOND_PAIR | SYMBOLS_FROM_FIFTH) == 0xffff);

// Zero-masked forms with every lane selected: the same instructions,
// without the undefined pass-through operand some compilers warn about.
constexpr __mmask16 ALL_DWORDS = 0xffff;
constexpr __mmask8 ALL_QWORDS = 0xff;
constexpr __mmask16 ODD_DWORDS = 0xaaaa;
constexpr __mmask32 LOW_WORDS = 0x55555555;

}  // namespace

// Half the block at a time: ten result registers (32 columns) give five
// packed registers, four registers of track rotations and two of symbols, so
// what is live fits the register file.
constexpr std::size_t HALVES = 2;
constexpr std::size_t HALF = REGISTERS / HALVES;
static_assert(HALF % PATTERNS == 0 && HALF % 2 == 0 && TRACK_REGISTERS % HALVES == 0 &&
              track_source(TRACK_REGISTERS / HALVES) == HALF / 2);

[[gnu::target("avx512f,avx512bw,avx512vl")]] bool draw_avx512(
    std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
    std::array<TrackDescriptor, COLUMNS>& tracks, std::array<std::uint32_t, COLUMNS>& symbols) {
  const __m512i low_halves = _mm512_load_si512(LOW_HALVES.data());
  const __m512i symbol_words = _mm512_load_si512(SYMBOL_WORDS.data());
  static_assert(sizeof(tracks) == TRACK_REGISTERS * 64);
  std::byte* const track_bytes = std::as_writable_bytes(std::span(tracks)).data();
  // Lanes still below their zone: each compare keeps only the lanes that
  // were, so the answer stays in a mask register.
  __mmask16 accepted = ALL_DWORDS;

  for (std::size_t half = 0; half < HALVES; ++half) {
    __m512i results[HALF];
#pragma GCC unroll 10
    for (std::size_t i = 0; i < HALF; ++i) {
      const Pattern& pattern = LANE_PATTERNS[i % PATTERNS];
      // Little-endian words, as the processor loads them.
      const __m512i x = _mm512_loadu_si512(bytes.data() + (half * HALF + i) * LANES * 4);
      accepted = _mm512_mask_cmp_epu32_mask(accepted, x, _mm512_load_si512(pattern.zone.data()),
                                            _MM_CMPINT_LT);

      const __m512i y =
          _mm512_maskz_srlv_epi32(ALL_DWORDS, x, _mm512_load_si512(pattern.pre_shift.data()));
      const __m512i even =
          _mm512_maskz_mul_epu32(ALL_QWORDS, y, _mm512_load_si512(pattern.magic_even.data()));
      const __m512i odd = _mm512_maskz_mul_epu32(
          ALL_QWORDS, _mm512_maskz_shuffle_epi32(ALL_DWORDS, y, _MM_PERM_DDBB),
          _mm512_load_si512(pattern.magic_odd.data()));
      const __m512i quotient = _mm512_mask_blend_epi32(
          ODD_DWORDS,
          _mm512_maskz_srlv_epi64(ALL_QWORDS, even, _mm512_load_si512(pattern.shift_even.data())),
          _mm512_maskz_srlv_epi64(ALL_QWORDS, odd, _mm512_load_si512(pattern.shift_odd.data())));
      // Every remainder is below 2^16, so its low 16 bits are all of it: the
      // product and the difference in 16-bit lanes, the high halves cleared.
      results[i] = _mm512_maskz_sub_epi16(
          LOW_WORDS, x, _mm512_mullo_epi16(quotient, _mm512_load_si512(pattern.bound.data())));
    }

    __m512i packed[HALF / 2];
#pragma GCC unroll 5
    for (std::size_t k = 0; k < HALF / 2; ++k) {
      packed[k] = _mm512_permutex2var_epi16(results[2 * k], low_halves, results[2 * k + 1]);
    }

#pragma GCC unroll 4
    for (std::size_t j = 0; j < TRACK_REGISTERS / HALVES; ++j) {
      const std::size_t source = track_source(j);
      _mm512_storeu_si512(
          track_bytes + (half * TRACK_REGISTERS / HALVES + j) * 64,
          _mm512_permutex2var_epi16(packed[source], _mm512_load_si512(TRACK_WORDS.words[j].data()),
                                    packed[source + 1]));
    }

#pragma GCC unroll 2
    for (std::size_t k = 0; k < HALF / PATTERNS; ++k) {
      const __m512i* from = &results[k * PATTERNS];
      const __m512i first = _mm512_permutex2var_epi32(from[0], symbol_words, from[1]);
      const __m512i second = _mm512_permutex2var_epi32(from[2], symbol_words, from[3]);
      const __m512i joined = _mm512_mask_blend_epi32(SYMBOLS_FROM_SECOND_PAIR, first, second);
      _mm512_storeu_si512(
          &symbols[(half * HALF / PATTERNS + k) * LANES],
          _mm512_mask_permutexvar_epi32(joined, SYMBOLS_FROM_FIFTH, symbol_words, from[4]));
    }
  }
  return accepted == ALL_DWORDS;
}

}  // namespace kavor::domain_draw_kernels
#endif
