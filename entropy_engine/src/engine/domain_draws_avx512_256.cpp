#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/dispatch.hpp"
#include "engine/domain_draws.hpp"
#include "entropy_engine/derivation_stream.hpp"

namespace kavor::engine::domain_draw_kernels {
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
constexpr std::size_t WORDS = DOMAIN_DRAW_BYTES / 4;
constexpr std::size_t PATTERNS = DRAWS_PER_COLUMN;

// The lanes of one register width: LANES 32-bit words, or twice as many
// 16-bit ones. The bounds repeat every five registers, so five patterns of
// lane constants cover the draw bytes. They are taken a group of ten
// registers (2 * LANES columns) at a time: those give five registers of
// packed 16-bit results, four registers of track rotations and two of
// symbols, and what is live fits the register file.
template <std::size_t LANES_>
struct Shape {
  static constexpr std::size_t LANES = LANES_;
  static constexpr std::size_t WORD_LANES = 2 * LANES;
  static constexpr std::size_t GROUP = 2 * PATTERNS;
  static constexpr std::size_t GROUPS = WORDS / (GROUP * LANES);
  static constexpr std::size_t PACKED = GROUP / 2;
  static constexpr std::size_t TRACK_REGISTERS = 4;
  static constexpr std::size_t SYMBOL_REGISTERS = 2;
  static_assert(WORDS % (GROUP * LANES) == 0);
  static_assert(TRACK_REGISTERS * WORD_LANES == GROUP * LANES / PATTERNS * FIBER_TRACKS.size());
  static_assert(SYMBOL_REGISTERS * LANES == GROUP * LANES / PATTERNS);
};

// The products are formed in 64-bit lanes from the even and the odd words
// separately, so the multipliers and shifts come in an even and an odd form.
template <std::size_t LANES>
struct Pattern {
  alignas(64) std::array<std::uint32_t, LANES> bound{};
  alignas(64) std::array<std::uint32_t, LANES> zone{};
  alignas(64) std::array<std::uint32_t, LANES> pre_shift{};
  alignas(64) std::array<std::uint32_t, LANES> magic_even{};  // in the low word of each pair
  alignas(64) std::array<std::uint32_t, LANES> magic_odd{};
  alignas(64) std::array<std::uint64_t, LANES / 2> shift_even{};
  alignas(64) std::array<std::uint64_t, LANES / 2> shift_odd{};  // less 32: q to the high word
};

template <std::size_t LANES>
constexpr std::array<Pattern<LANES>, PATTERNS> lane_patterns() {
  std::array<Pattern<LANES>, PATTERNS> patterns{};
  for (std::size_t p = 0; p < PATTERNS; ++p) {
    Pattern<LANES>& pattern = patterns[p];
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
}

// The results are packed to 16-bit words before they are placed: every one
// is below 50050. A two-register permute numbers the lanes of its first
// source from 0 and of its second from the lane count on.
template <std::size_t LANES>
struct Tables {
  using S = Shape<LANES>;
  alignas(64) std::array<std::uint16_t, S::WORD_LANES> low_halves{};
  // Track register j of a group holds columns j * LANES / 2 onwards, whose
  // draws start at packed word 5 * j * LANES / 2: within packed registers
  // floor(5j / 4) and the one after.
  alignas(64) std::array<std::array<std::uint16_t, S::WORD_LANES>, S::TRACK_REGISTERS> tracks{};
  // Symbol register k of a group holds columns k * LANES onwards, whose
  // symbols are result words 5i + 4 of registers 5k..5k+4. Two two-register
  // permutes gather those from the first four, a blend joins them and a
  // masked permute adds the fifth's. The index is the word's place modulo
  // 2 * LANES; a one-register permute reads only the bits below LANES.
  alignas(64) std::array<std::uint32_t, LANES> symbols{};
  std::uint32_t from_second_pair = 0;  // lane masks
  std::uint32_t from_fifth = 0;
};

constexpr std::size_t track_source(std::size_t j) { return DRAWS_PER_COLUMN * j / 4; }

template <std::size_t LANES>
constexpr Tables<LANES> tables() {
  using S = Shape<LANES>;
  Tables<LANES> t{};
  for (std::size_t i = 0; i < S::WORD_LANES; ++i)
    t.low_halves[i] = static_cast<std::uint16_t>(2 * i);
  for (std::size_t j = 0; j < S::TRACK_REGISTERS; ++j) {
    for (std::size_t i = 0; i < S::WORD_LANES; ++i) {
      const std::size_t flat = j * S::WORD_LANES + i;
      const std::size_t word = flat / 4 * DRAWS_PER_COLUMN + flat % 4;
      const std::size_t index = word - track_source(j) * S::WORD_LANES;
      // Outside its two sources the lane would read the wrong register.
      if (index >= 2 * S::WORD_LANES) return Tables<LANES>{};
      t.tracks[j][i] = static_cast<std::uint16_t>(index);
    }
  }
  for (std::size_t i = 0; i < LANES; ++i) {
    const std::size_t word = DRAWS_PER_COLUMN * i + 4;
    t.symbols[i] = static_cast<std::uint32_t>(word % (2 * LANES));
    const std::size_t from = word / LANES;
    if (from == 2 || from == 3) t.from_second_pair |= 1U << i;
    if (from == 4) t.from_fifth |= 1U << i;
  }
  return t;
}

// tables() gives an empty table when a track lane falls outside its two
// source registers; the build stops here then.
template <std::size_t LANES>
constexpr bool tables_complete() {
  const Tables<LANES> t = tables<LANES>();
  return t.low_halves[1] == 2 && t.tracks[0][1] == 1;
}
static_assert(tables_complete<8>());

template <std::size_t LANES>
constexpr std::array<Pattern<LANES>, PATTERNS> LANE_PATTERNS = lane_patterns<LANES>();
template <std::size_t LANES>
constexpr Tables<LANES> TABLES = tables<LANES>();

// The instructions the kernel uses, on 256-bit registers: eight words each.
// The draw bytes would fit half as many 512-bit registers, and that kernel
// alone runs faster, but its 512-bit multiplications lower the processor's
// clock for everything around them: a whole run took longer with it than
// with the portable draws, and is shorter with these. The zero-masked forms
// with every lane selected are the same instructions, without the undefined
// pass-through operand some compilers warn about.
template <std::size_t LANES>
struct Ops;

template <>
struct Ops<8> {
  using V = __m256i;
  static constexpr __mmask8 ALL = 0xff;
  static constexpr __mmask8 ALL_PAIRS = 0x0f;
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V load(const void* p) {
    return _mm256_load_si256(static_cast<const V*>(p));
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V loadu(const void* p) {
    return _mm256_loadu_si256(static_cast<const V*>(p));
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static void storeu(void* p, V v) {
    _mm256_storeu_si256(static_cast<V*>(p), v);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static __mmask8 below(__mmask8 keep, V x, V zone) {
    return _mm256_mask_cmp_epu32_mask(keep, x, zone, _MM_CMPINT_LT);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V srlv32(V x, V s) {
    return _mm256_maskz_srlv_epi32(ALL, x, s);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V odd_words(V x) {
    return _mm256_maskz_shuffle_epi32(ALL, x, _MM_PERM_DDBB);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V mul_pairs(V x, V m) {
    return _mm256_maskz_mul_epu32(ALL_PAIRS, x, m);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V srlv64(V x, V s) {
    return _mm256_maskz_srlv_epi64(ALL_PAIRS, x, s);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V odd_from(V even, V odd) {
    return _mm256_mask_blend_epi32(0xaa, even, odd);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V low_word_difference(V x, V q, V b) {
    return _mm256_maskz_sub_epi16(0x5555, x, _mm256_maskz_mullo_epi16(0xffff, q, b));
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V permute16(V a, V index, V b) {
    return _mm256_permutex2var_epi16(a, index, b);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V permute32(V a, V index, V b) {
    return _mm256_permutex2var_epi32(a, index, b);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V blend32(std::uint32_t mask, V a, V b) {
    return _mm256_mask_blend_epi32(static_cast<__mmask8>(mask), a, b);
  }
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V mask_permute32(V src, std::uint32_t mask,
                                                                      V index, V a) {
    return _mm256_mask_permutexvar_epi32(src, static_cast<__mmask8>(mask), index, a);
  }
};

template <std::size_t LANES>
[[KAVOR_TARGET_AVX512, gnu::always_inline]] inline bool draw_lanes(
    std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
    std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
    std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols) {
  using S = Shape<LANES>;
  using O = Ops<LANES>;
  using V = typename O::V;
  constexpr std::size_t REGISTER_BYTES = sizeof(V);
  const Tables<LANES>& t = TABLES<LANES>;
  const V low_halves = O::load(t.low_halves.data());
  const V symbol_words = O::load(t.symbols.data());
  static_assert(sizeof(tracks) == S::GROUPS * S::TRACK_REGISTERS * REGISTER_BYTES);
  std::byte* const track_bytes = std::as_writable_bytes(std::span(tracks)).data();
  // Lanes still below their zone: each compare keeps only the lanes that
  // were, so the answer stays in a mask register.
  auto accepted = O::ALL;

  for (std::size_t group = 0; group < S::GROUPS; ++group) {
    V results[S::GROUP];
#pragma GCC unroll 10
    for (std::size_t i = 0; i < S::GROUP; ++i) {
      const Pattern<LANES>& pattern = LANE_PATTERNS<LANES>[i % PATTERNS];
      // Little-endian words, as the processor loads them.
      const V x = O::loadu(bytes.data() + (group * S::GROUP + i) * REGISTER_BYTES);
      accepted = O::below(accepted, x, O::load(pattern.zone.data()));

      const V y = O::srlv32(x, O::load(pattern.pre_shift.data()));
      const V even = O::mul_pairs(y, O::load(pattern.magic_even.data()));
      const V odd = O::mul_pairs(O::odd_words(y), O::load(pattern.magic_odd.data()));
      const V quotient = O::odd_from(O::srlv64(even, O::load(pattern.shift_even.data())),
                                     O::srlv64(odd, O::load(pattern.shift_odd.data())));
      // Every remainder is below 2^16, so its low 16 bits are all of it: the
      // product and the difference in 16-bit lanes, the high halves cleared.
      results[i] = O::low_word_difference(x, quotient, O::load(pattern.bound.data()));
    }

    V packed[S::PACKED];
#pragma GCC unroll 5
    for (std::size_t k = 0; k < S::PACKED; ++k) {
      packed[k] = O::permute16(results[2 * k], low_halves, results[2 * k + 1]);
    }

#pragma GCC unroll 4
    for (std::size_t j = 0; j < S::TRACK_REGISTERS; ++j) {
      const std::size_t source = track_source(j);
      O::storeu(track_bytes + (group * S::TRACK_REGISTERS + j) * REGISTER_BYTES,
                O::permute16(packed[source], O::load(t.tracks[j].data()), packed[source + 1]));
    }

#pragma GCC unroll 2
    for (std::size_t k = 0; k < S::SYMBOL_REGISTERS; ++k) {
      const V* from = &results[k * PATTERNS];
      const V first = O::permute32(from[0], symbol_words, from[1]);
      const V second = O::permute32(from[2], symbol_words, from[3]);
      const V joined = O::blend32(t.from_second_pair, first, second);
      O::storeu(&symbols[(group * S::SYMBOL_REGISTERS + k) * LANES],
                O::mask_permute32(joined, t.from_fifth, symbol_words, from[4]));
    }
  }
  return accepted == O::ALL;
}

}  // namespace

[[KAVOR_TARGET_AVX512]] bool draw_avx512_256(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                                             std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                                             std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols) {
  return draw_lanes<8>(bytes, tracks, symbols);
}

}  // namespace kavor::engine::domain_draw_kernels
#endif
