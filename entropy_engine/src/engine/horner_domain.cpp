#include "entropy_engine/horner_domain.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <optional>

#include "engine/domain_draws.hpp"
#include "engine/horner_arithmetic.hpp"
#include "engine/sha512_lanes.hpp"
#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/derivation_stream.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hashing.hpp"

namespace kavor::engine {
namespace {

constexpr std::string_view HORNER_LABEL = "KAVOR-HORNER-DOMAIN-V2";
constexpr std::string_view ROTATION_LABEL = "CHALLENGE_ROTATION";
constexpr std::string_view DOMAIN_SEED_LABEL = "KAVOR-UTF8-50050-CHALLENGE-V2";

// (a + b) mod e for a, b < e. The sum wraps past e exactly when a >= e - b,
// and a - (e - b) is then the answer without ever forming a + b, which need
// not fit in 128 bits when e is close to 2^128.
u128 add_mod(u128 a, u128 b, u128 e) { return a < e - b ? a + b : a - (e - b); }

// The blocks of the domain stream the draws always read: 64 columns of five
// four-byte draws. Only a rejected word (rarer than one in 160,000) reads on.
static_assert(HORNER_DOMAIN_STREAM_BLOCKS * DerivationStream::BLOCK_SIZE == DOMAIN_DRAW_BYTES);

// (high * 2^64 + low) / divisor for high < divisor, where the quotient fits
// in 64 bits. The processor divides that in one instruction; the compiler's
// general 128-bit division is a library call with its own case analysis.
std::uint64_t divide_128_by_64(std::uint64_t high, std::uint64_t low, std::uint64_t divisor) {
  assert(high < divisor);
#if defined(__x86_64__)
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  __asm__("divq %[divisor]"
          : "=a"(quotient), "=d"(remainder)
          : [divisor] "rm"(divisor), "a"(low), "d"(high));
  return quotient;
#else
  return static_cast<std::uint64_t>(((u128{high} << 64) | low) / divisor);
#endif
}

// When the 1280 stream bytes a domain's draws read without a rejection are
// already computed, the draws are taken from the buffer all at once; a
// rejected word (rarer than one in 160,000) sends the caller back to drawing
// one by one from the start, with nothing read.
bool draw_from_buffer(DerivationStream& stream, std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                      std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols) {
  DerivationStream* const pending[] = {&stream};
  DerivationStream::fill_together(pending);  // a stream not yet read fills now
  const std::span<const std::uint8_t> bytes = stream.buffered();
  if (bytes.size() < DOMAIN_DRAW_BYTES) return false;
  if (!draw_domain_words(bytes.first<DOMAIN_DRAW_BYTES>(), tracks, symbols)) return false;
  stream.consume(DOMAIN_DRAW_BYTES);
  return true;
}

}  // namespace

namespace {

// floor((2^192 - 1) / (d1 * 2^64 + d0)) - 2^64 for d1's top bit set, which
// fits in one word. Starts from the reciprocal of d1 alone (one division)
// and corrects it by d0, at most twice downwards in each of two steps.
std::uint64_t reciprocal_of_two_words(std::uint64_t d1, std::uint64_t d0) {
  // floor((2^128 - 1) / d1) - 2^64: the numerator less 2^64 * d1 is
  // (2^64 - 1 - d1) * 2^64 + 2^64 - 1, whose top word is below d1.
  std::uint64_t v = divide_128_by_64(~d1, ~std::uint64_t{0}, d1);
  std::uint64_t p = d1 * v + d0;
  if (p < d0) {
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const u128 t = u128{v} * d0;
  const auto t1 = static_cast<std::uint64_t>(t >> 64);
  const auto t0 = static_cast<std::uint64_t>(t);
  p += t1;
  if (p < t1) {
    --v;
    if (p > d1 || (p == d1 && t0 >= d0)) --v;
  }
  return v;
}

}  // namespace

MulPow64Mod::MulPow64Mod(u128 e) : e_(e) {
  const auto e_high = static_cast<std::uint64_t>(e >> 64);
  // A modulus below 2^64 is reduced by plain division (see below).
  if (e_high == 0) return;
  shift_ = std::countl_zero(e_high);
  const u128 en = e << shift_;
  d1_ = static_cast<std::uint64_t>(en >> 64);
  d0_ = static_cast<std::uint64_t>(en);
  inverse_ = reciprocal_of_two_words(d1_, d0_);
}

u128 mul_2_64_mod(u128 acc, u128 e) { return MulPow64Mod(e)(acc); }

HornerCoefficients engine_coefficients() {
  HornerCoefficients m;
  m.m[0] = ETP_CONSTANT;
  return m;
}

u128 enhanced_tau(u128 tau, const HornerCoefficients& m) {
  const u128 e = tau ^ (tau * m.m[0]) ^ (tau * m.m[1]);
  // The result is a modulus: zero would leave nothing to reduce by.
  return e == 0 ? 1 : e;
}

std::array<std::uint64_t, 8> scaled_coefficients(u128 e, const HornerCoefficients& m) {
  std::array<std::uint64_t, 8> s{};
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::uint64_t mi = m.m[i];
    if (mi == 0) continue;
    // e mod mi, by the processor's own divisions rather than the general
    // 128-bit library one: the high word's remainder, then that remainder
    // and the low word, whose quotient fits in 64 bits. The remainder is
    // below mi; the product and sum wrap.
    const auto e_low = static_cast<std::uint64_t>(e);
    const std::uint64_t high_rest = static_cast<std::uint64_t>(e >> 64) % mi;
    const std::uint64_t rest = e_low - divide_128_by_64(high_rest, e_low, mi) * mi;
    s[i] = mi + rest * mi;
  }
  return s;
}

namespace {

// What mod_u128_horner derives from tau and the coefficients alone: the
// modulus, the scaled coefficients, both as the labelled message holds
// them, and the reducer by the modulus. A challenge's chains all have its
// tau, so they share one.
struct HornerModulus {
  u128 e;
  std::array<std::uint64_t, 8> s;
  std::array<std::uint8_t, 64> s_bytes{};
  std::array<std::uint8_t, 16> e_bytes{};
  MulPow64Mod times_2_64;

  HornerModulus(u128 tau, const HornerCoefficients& m)
      : e(enhanced_tau(tau, m)), s(scaled_coefficients(e, m)), times_2_64(e) {
    for (std::size_t i = 0; i < s.size(); ++i) store_le64(s_bytes.data() + 8 * i, s[i]);
    e_bytes = le128_bytes(e);
  }
  HornerModulus(const HornerModulus&) = delete;
  HornerModulus& operator=(const HornerModulus&) = delete;
};

// mod_u128_horner in its two halves: the labelled message (its parts point
// into the record and its modulus, which therefore stay where they were
// built) and the evaluation of the message's digest.
struct HornerEvaluation {
  const HornerModulus& modulus;
  std::array<std::uint8_t, 4> label_length{};
  std::array<ByteSpan, 6> parts{};

  HornerEvaluation(const HornerModulus& modulus_of_tau, std::span<const std::uint8_t, 64> digest,
                   std::string_view label)
      : modulus(modulus_of_tau) {
    assert(label.size() <= UINT32_MAX);
    const auto length = static_cast<std::uint32_t>(label.size());
    store_le32(label_length.data(), length);
    // The label's length goes in ahead of it so that no label can pose as a
    // prefix of another label followed by digest bytes.
    parts = {as_bytes(HORNER_LABEL), label_length,   as_bytes(label), digest,
             modulus.s_bytes,        modulus.e_bytes};
  }
  HornerEvaluation(const HornerEvaluation&) = delete;
  HornerEvaluation& operator=(const HornerEvaluation&) = delete;

  // Horner's step j: acc * 2^64 + w_j + (j + 1) * s_j, reduced.
  u128 step(u128 acc, const Digest64& h, std::size_t j) const {
    const u128 e = modulus.e;
    // w_0 is the most significant word of h read as one little-endian
    // number, so it comes from the last eight bytes.
    const std::uint64_t w = load_le64(h.data() + 56 - 8 * j);
    // w + (j + 1) * s_j needs at most 68 bits: exact in 128.
    const u128 term = static_cast<u128>(w) + static_cast<u128>(j + 1) * modulus.s[j];
    // acc stays below e throughout, so nothing overflows even when e is
    // close to 2^128.
    return add_mod(modulus.times_2_64(acc), term < e ? term : term % e, e);
  }

  u128 evaluate(const Digest64& h) const {
    u128 acc = 0;
    for (std::size_t j = 0; j < 8; ++j) acc = step(acc, h, j);
    return acc;
  }
};

// The evaluations of several digests, step by step side by side: each
// step waits on the one before it through a chain of multiplications, and
// the chains of other digests fill that wait.
template <std::size_t N>
void evaluate_together(const std::array<std::optional<HornerEvaluation>, N>& evaluations,
                       const std::array<Digest64, N>& digests, std::size_t n,
                       std::array<u128, N>& out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = 0;
  for (std::size_t j = 0; j < 8; ++j) {
    for (std::size_t i = 0; i < n; ++i) out[i] = evaluations[i]->step(out[i], digests[i], j);
  }
}

}  // namespace

u128 mod_u128_horner(std::span<const std::uint8_t, 64> digest, const HornerCoefficients& m,
                     u128 tau, std::string_view label) {
  const HornerModulus modulus(tau, m);
  const HornerEvaluation evaluation(modulus, digest, label);
  const auto& p = evaluation.parts;
  return evaluation.evaluate(sha512({p[0], p[1], p[2], p[3], p[4], p[5]}));
}

namespace {

// rotated_seeds for at most one pass's worth of recipes, each with the
// modulus of its tau.
void rotated_seeds_in_lanes(std::span<const RotatedSeedRecipe> recipes,
                            std::span<const HornerModulus* const> moduli,
                            std::span<RotatedSeed> out) {
  assert(recipes.size() <= SHA512_MAX_LANES && out.size() >= recipes.size());
  const std::size_t n = recipes.size();
  std::array<Sha512Parts, SHA512_MAX_LANES> messages{};
  // Written by each step before they are read.
  std::array<Digest64, SHA512_MAX_LANES> digests;

  // The first digests.
  for (std::size_t i = 0; i < n; ++i) messages[i] = recipes[i].message;
  sha512_digests(std::span(messages.data(), n), digests);

  // The rotations: the labelled Horner messages side by side, then their
  // evaluations.
  std::array<std::optional<HornerEvaluation>, SHA512_MAX_LANES> evaluations;
  for (std::size_t i = 0; i < n; ++i) {
    evaluations[i].emplace(*moduli[i], digests[i], recipes[i].rotation_label);
    messages[i] = evaluations[i]->parts;
  }
  sha512_digests(std::span(messages.data(), n), digests);
  std::array<u128, SHA512_MAX_LANES> rotations;
  evaluate_together(evaluations, digests, n, rotations);
  for (std::size_t i = 0; i < n; ++i) out[i].rotation = rotations[i];

  // The stream seeds.
  std::array<std::array<std::uint8_t, 16>, SHA512_MAX_LANES> rotation_bytes;
  std::array<std::array<std::uint8_t, 16>, SHA512_MAX_LANES> tau_bytes;
  std::array<std::array<ByteSpan, 4>, SHA512_MAX_LANES> seed_parts{};
  for (std::size_t i = 0; i < n; ++i) {
    rotation_bytes[i] = le128_bytes(out[i].rotation);
    tau_bytes[i] = le128_bytes(recipes[i].tau);
    seed_parts[i] = {as_bytes(recipes[i].seed_label), rotation_bytes[i], tau_bytes[i],
                     recipes[i].context};
    messages[i] = seed_parts[i];
  }
  sha512_digests(std::span(messages.data(), n), digests);
  for (std::size_t i = 0; i < n; ++i) out[i].seed = digests[i];
}

}  // namespace

void rotated_seeds(std::span<const RotatedSeedRecipe> recipes, const HornerCoefficients& m,
                   std::span<RotatedSeed> out) {
  assert(out.size() >= recipes.size());
  // The recipes are taken three sets of lanes at a time (a batch of
  // challenges' chains), and the chains among them with one tau share its
  // modulus. Every step of a chain needs the one before it, so each set of
  // lanes goes through all of its steps in turn.
  constexpr std::size_t SETS_AT_ONCE = 3;
  constexpr std::size_t AT_ONCE = SETS_AT_ONCE * SHA512_MAX_LANES;
  for (std::size_t from = 0; from < recipes.size(); from += AT_ONCE) {
    const std::span<const RotatedSeedRecipe> chunk =
        recipes.subspan(from, std::min(AT_ONCE, recipes.size() - from));
    std::array<std::optional<HornerModulus>, AT_ONCE> moduli;
    std::array<u128, AT_ONCE> modulus_tau;
    std::array<const HornerModulus*, AT_ONCE> modulus_of{};
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      std::size_t k = 0;
      while (k < distinct && modulus_tau[k] != chunk[i].tau) ++k;
      if (k == distinct) {
        modulus_tau[k] = chunk[i].tau;
        moduli[k].emplace(chunk[i].tau, m);
        ++distinct;
      }
      modulus_of[i] = &*moduli[k];
    }
    for (std::size_t first = 0; first < chunk.size(); first += SHA512_MAX_LANES) {
      const std::size_t n = std::min(SHA512_MAX_LANES, chunk.size() - first);
      rotated_seeds_in_lanes(chunk.subspan(first, n), std::span(modulus_of).subspan(first, n),
                             out.subspan(from + first, n));
    }
  }
}

RotatedSeedRecipe horner_domain_recipe(ByteSpan payload, u128 tau, ByteSpan context) {
  RotatedSeedRecipe recipe;
  recipe.message = {payload};
  recipe.rotation_label = ROTATION_LABEL;
  recipe.seed_label = DOMAIN_SEED_LABEL;
  recipe.tau = tau;
  recipe.context = context;
  return recipe;
}

HornerDomain derive_horner_domain(ByteSpan payload, const HornerCoefficients& m, u128 tau,
                                  ByteSpan context) {
  const RotatedSeedRecipe recipe = horner_domain_recipe(payload, tau, context);
  std::array<RotatedSeed, 1> seed;
  rotated_seeds(std::span(&recipe, 1), m, seed);
  DerivationStream stream(seed[0].seed, HORNER_DOMAIN_STREAM_BLOCKS);
  return draw_horner_domain(seed[0].rotation, stream);
}

HornerDomain draw_horner_domain(u128 rotation, DerivationStream& stream) {
  HornerDomain domain;
  std::array<std::uint32_t, DOMAIN_COLUMNS> symbols;  // every column drawn below
  if (!draw_from_buffer(stream, domain.tracks, symbols)) {
    for (std::size_t column = 0; column < DOMAIN_COLUMNS; ++column) {
      TrackDescriptor& descriptor = domain.tracks[column];
      descriptor[0] = static_cast<std::uint16_t>(stream.draw_below(FIBER_TRACKS[0].size));
      descriptor[1] = static_cast<std::uint16_t>(stream.draw_below(FIBER_TRACKS[1].size));
      descriptor[2] = static_cast<std::uint16_t>(stream.draw_below(FIBER_TRACKS[2].size));
      descriptor[3] = static_cast<std::uint16_t>(stream.draw_below(FIBER_TRACKS[3].size));
      symbols[column] = stream.draw_below(ALPHABET_SIZE);
    }
  }
  // Each offset is the fiber position of its column's symbol under that
  // column's own descriptor; the row is projected in one pass.
  ct_fiber_50050_columns(symbols, domain.tracks, domain.offsets);
  domain.rotation = rotation;
  return domain;
}

}  // namespace kavor::engine
