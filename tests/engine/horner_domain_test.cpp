/*
 * Tests the Horner-domain derivation against independent rebuilds of its steps. These are the
 * 128-bit modulus from tau and the first two coefficients, and the scaled coefficients. They also
 * include the hash-then-reduce rotation, checked with OpenSSL bignum division, and the per-column
 * track and offset draws from a seeded derivation stream. The rotation enters the seed message
 * whose stream yields the draws, so the reference helpers follow that order. Batched rotated seeds
 * are checked on every SHA-512 kernel against one-at-a-time results, and a stream with a rejected
 * word checks that the batched draw skips it as single draws do.
 */
#include "entropy_engine/horner_domain.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/fiber_row_kernels.hpp"
#include "engine/horner_arithmetic.hpp"
#include "engine/sha512_lanes.hpp"
#include "entropy_engine/derivation_stream.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hashing.hpp"
#include "kernel_variants.hpp"
#include "test_values.hpp"

namespace kavor::engine {
namespace {

using test_support::make_u128;

// Builds a coefficient record from eight words; a shorter list is zero-filled, so
// coefficients({3}) sets only m[0].
HornerCoefficients coefficients(std::array<std::uint64_t, 8> m) { return HornerCoefficients{m}; }

// Writes the lowest `bytes` bytes of value, least significant first: 4 for a label length, 8 for a
// word, 16 for tau or e.
void append_le(std::vector<std::uint8_t>& out, u128 value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_bytes(std::vector<std::uint8_t>& out, ByteSpan bytes) {
  for (std::uint8_t b : bytes) out.push_back(b);
}

// An independent reference for mod_u128_horner: the message assembled as one
// buffer, and the 512-bit-plus number sum (w_j + (j+1) s_j) 2^(64(7-j))
// reduced by arbitrary-precision division.
u128 reference_horner(const Digest64& digest, const HornerCoefficients& m, u128 tau,
                      std::string_view label) {
  // The modulus mixes tau with its products by m[0] and m[1], each wrapped to 128 bits; a zero
  // result becomes 1 so the reduction below never divides by zero.
  u128 e = tau ^ (tau * m.m[0]) ^ (tau * m.m[1]);
  if (e == 0) e = 1;
  std::array<std::uint64_t, 8> s{};
  for (std::size_t i = 0; i < 8; ++i) {
    // s_i = m_i + (e mod m_i) m_i, wrapped to 64 bits; a zero coefficient leaves s_i zero and is
    // never used as a divisor.
    if (m.m[i] != 0) s[i] = m.m[i] + static_cast<std::uint64_t>(e % m.m[i]) * m.m[i];
  }
  std::vector<std::uint8_t> message;
  const std::string_view prefix = "KAVOR-HORNER-DOMAIN-V2";
  append_bytes(message, as_bytes(prefix));
  append_le(message, label.size(), 4);
  append_bytes(message, as_bytes(label));
  append_bytes(message, digest);
  for (std::uint64_t si : s) append_le(message, si, 8);
  // The message is 22 prefix bytes, a 4-byte length, the label, the 64-byte digest, 64 bytes of
  // words and 16 bytes of e, which makes the 170 + label bytes checked next.
  append_le(message, e, 16);
  EXPECT_EQ(message.size(), 170 + label.size());
  const Digest64 h = sha512({message});

  using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  // BN_bin2bn reads big-endian bytes, so the value is laid out most significant byte first.
  auto from_u128 = [](u128 v) {
    std::array<std::uint8_t, 16> be{};
    for (std::size_t i = 0; i < 16; ++i) be[15 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    return Bn(BN_bin2bn(be.data(), 16, nullptr), &BN_free);
  };
  Bn total(BN_new(), &BN_free);
  BN_zero(total.get());
  for (std::size_t j = 0; j < 8; ++j) {
    std::uint64_t w = 0;
    // Word j is read little-endian from bytes 56 - 8j to 63 - 8j, so j = 0 takes the digest's last
    // eight bytes and j = 7 its first.
    for (std::size_t b = 0; b < 8; ++b) w |= std::uint64_t{h[56 - 8 * j + b]} << (8 * b);
    // A 64-bit word plus up to 8 times a 64-bit coefficient exceeds 64 bits, so terms overlap
    // their neighbours and the sum needs a bignum.
    const Bn term = from_u128(static_cast<u128>(w) + static_cast<u128>(j + 1) * s[j]);
    // Shifting and then adding is Horner's rule: after eight steps term j carries the weight
    // 2^(64(7-j)).
    EXPECT_EQ(BN_lshift(total.get(), total.get(), 64), 1);
    EXPECT_EQ(BN_add(total.get(), total.get(), term.get()), 1);
  }
  const Bn modulus = from_u128(e);
  Bn rem(BN_new(), &BN_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  EXPECT_EQ(BN_mod(rem.get(), total.get(), modulus.get(), ctx.get()), 1);
  std::array<std::uint8_t, 16> be{};
  // The remainder is below e, which is below 2^128, so it fits the 16 bytes read back most
  // significant first.
  EXPECT_EQ(BN_bn2binpad(rem.get(), be.data(), 16), 16);
  u128 out = 0;
  for (std::uint8_t byte : be) out = out << 8 | byte;
  return out;
}

TEST(EnhancedTau, CombinesTauWithTheFirstTwoWords) {
  struct Case {
    const char* name;
    u128 tau;
    HornerCoefficients m;
    u128 expected;
  };
  const u128 t = make_u128(0x0123456789abcdef, 0xfedcba9876543210);
  // Worked cases: 1 ^ 3 ^ 0 = 2. Also, 2^127 times 2 wraps to 0, which leaves tau. Finally, (2^64
  // + 1)(2^64 - 1) = 2^128 - 1, all ones, so the result is tau's complement.
  const Case cases[] = {
      {"zero tau is never a zero modulus", 0, engine_coefficients(), 1},
      {"zero coefficients leave tau", t, coefficients({}), t},
      {"zero tau and coefficients", 0, coefficients({}), 1},
      {"small product", 1, coefficients({3}), 2},
      {"m1 enters like m0", 1, coefficients({0, 3}), 2},
      {"equal m0 and m1 cancel", t, coefficients({77, 77, 5}), t},
      {"product truncated to 128 bits", make_u128(1ULL << 63, 0), coefficients({2}),
       make_u128(1ULL << 63, 0)},
      {"product wraps to all ones", make_u128(1, 1), coefficients({~0ULL}), ~make_u128(1, 1)},
      {"later words never enter", t, coefficients({0, 0, 9, 9, 9, 9, 9, 9}), t},
  };
  for (const Case& c : cases) EXPECT_TRUE(enhanced_tau(c.tau, c.m) == c.expected) << c.name;
}

TEST(ScaledCoefficients, ZeroWordsStayZeroAndOthersWrap) {
  const HornerCoefficients engine = engine_coefficients();
  const u128 e = enhanced_tau(1700000000000000, engine);
  const auto s = scaled_coefficients(e, engine);
  EXPECT_EQ(s[0], ETP_CONSTANT + static_cast<std::uint64_t>(e % ETP_CONSTANT) * ETP_CONSTANT);
  for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(s[i], 0U) << i;

  // 10 mod 7 = 3: 7 + 3 * 7 = 28. The products wrap modulo 2^64: with
  // m = 2^64 - 1, 10 mod m = 10 gives 11 m = -11, and e mod m = m - 1 gives
  // m + (m - 1) m = m^2 = 1.
  const auto small = scaled_coefficients(10, coefficients({7, 0, ~0ULL}));
  EXPECT_EQ(small[0], 28U);
  EXPECT_EQ(small[1], 0U);
  EXPECT_EQ(small[2], 18446744073709551605U);
  EXPECT_EQ(scaled_coefficients(make_u128(0, ~0ULL - 1), coefficients({~0ULL}))[0], 1U);

  // The remainder by words agrees with 128-bit division for every size of
  // e and of the coefficient.
  std::mt19937_64 rng(17);
  for (int i = 0; i < 2000; ++i) {
    // A random 128-bit value is shifted right by 0 to 127 bits so that every width of e is drawn;
    // the divisor is shortened the same way and kept at least 1.
    const u128 wide = make_u128(rng(), rng()) >> (rng() % 128);
    const std::uint64_t mi = std::max<std::uint64_t>(rng() >> (rng() % 64), 1);
    const std::uint64_t expected = mi + static_cast<std::uint64_t>(wide % mi) * mi;
    ASSERT_EQ(scaled_coefficients(wide, coefficients({mi}))[0], expected);
  }
}

TEST(ModU128Horner, MatchesArbitraryPrecisionReference) {
  const Digest64 digest = sha512({as_bytes("payload")});
  const u128 near_top = ~static_cast<u128>(0);
  struct Case {
    const char* name;
    u128 tau;
    HornerCoefficients m;
  };
  // Equal m0 and m1 cancel in enhanced_tau, so these make the modulus exactly
  // tau while the scaled coefficients stay large.
  const Case cases[] = {
      {"engine record, issue-sized tau", 1700000000000000, engine_coefficients()},
      {"engine record, tau 1", 1, engine_coefficients()},
      {"engine record, tau near 2^64", ~0ULL, engine_coefficients()},
      {"zero record, modulus 2", 2, coefficients({})},
      {"zero record, modulus 2^64", make_u128(1, 0), coefficients({})},
      {"modulus 2^128 - 1, large scaled words", near_top,
       coefficients({~0ULL, ~0ULL, ~0ULL - 2, 1ULL << 63, 3, ~0ULL, 12345, ~0ULL})},
      {"modulus 2^128 - 159", near_top - 158, coefficients({5, 5, 0, 0, 0, 0, 0, ~0ULL})},
      {"modulus 2^127 + 1", make_u128(1ULL << 63, 1), coefficients({9, 9, ~0ULL})},
      {"modulus just above 2^64", make_u128(1, 7), coefficients({~0ULL, ~0ULL, 1, 2, 3, 4, 5, 6})},
  };
  for (const Case& c : cases) {
    // The empty label still adds its 4-byte zero length.
    for (std::string_view label : {"CHALLENGE_ROTATION", "MASK_ROTATION", ""}) {
      const u128 got = mod_u128_horner(digest, c.m, c.tau, label);
      EXPECT_TRUE(got == reference_horner(digest, c.m, c.tau, label)) << c.name << " / " << label;
      // The rotation is a remainder, so it must lie strictly below the modulus.
      EXPECT_TRUE(got < enhanced_tau(c.tau, c.m)) << c.name;
    }
  }
}

TEST(ModU128Horner, ZeroTauGivesZeroAndLabelsSeparate) {
  const Digest64 digest = sha512({as_bytes("payload")});
  const HornerCoefficients m = engine_coefficients();
  // With zero tau both products are zero, so e = 0 becomes 1, and any remainder by 1 is 0.
  EXPECT_TRUE(mod_u128_horner(digest, m, 0, "CHALLENGE_ROTATION") == 0);

  const u128 tau = 1700000000000000;
  const u128 challenge = mod_u128_horner(digest, m, tau, "CHALLENGE_ROTATION");
  EXPECT_FALSE(challenge == mod_u128_horner(digest, m, tau, "MASK_ROTATION"));
  // The length prefix separates a label from the same bytes moved into it.
  EXPECT_FALSE(mod_u128_horner(digest, m, tau, "AB") == mod_u128_horner(digest, m, tau, "ABC"));
  EXPECT_FALSE(challenge ==
               mod_u128_horner(sha512({as_bytes("other")}), m, tau, "CHALLENGE_ROTATION"));
}

// The domain rebuilt from its steps: seed message, draw order and bounds.
HornerDomain reference_domain(ByteSpan payload, const HornerCoefficients& m, u128 tau,
                              ByteSpan context) {
  HornerDomain d;
  // Only the payload digest and tau decide the rotation; the context enters later, in the seed
  // message.
  d.rotation = mod_u128_horner(sha512({payload}), m, tau, "CHALLENGE_ROTATION");
  std::vector<std::uint8_t> message;
  const std::string_view label = "KAVOR-UTF8-50050-CHALLENGE-V2";
  append_bytes(message, as_bytes(label));
  append_le(message, d.rotation, 16);
  append_le(message, tau, 16);
  append_bytes(message, context);
  // All draws come from one stream in a fixed order, so a change in one bound or one draw shifts
  // every later value.
  DerivationStream stream(sha512({message}));
  for (std::size_t i = 0; i < DOMAIN_COLUMNS; ++i) {
    for (std::size_t t = 0; t < 4; ++t) {
      // Each column draws its four tracks first, each below that track's size. It then draws one
      // symbol below ALPHABET_SIZE, which fiber_position_reference turns into an offset from those
      // tracks.
      d.tracks[i][t] = static_cast<std::uint16_t>(stream.draw_below(FIBER_TRACKS[t].size));
    }
    d.offsets[i] = fiber_position_reference(stream.draw_below(ALPHABET_SIZE), d.tracks[i]);
  }
  return d;
}

void expect_same_domain(const HornerDomain& a, const HornerDomain& b) {
  EXPECT_EQ(a.tracks, b.tracks);
  EXPECT_EQ(a.offsets, b.offsets);
  EXPECT_TRUE(a.rotation == b.rotation);
}

TEST(DeriveHornerDomain, FollowsItsStepsAndStaysInRange) {
  const HornerCoefficients m = engine_coefficients();
  const std::string context(64, 'c');
  for (const std::string& payload :
       {std::string(), std::string("point-0"), std::string(200, 'p')}) {
    for (u128 tau : {u128{1}, u128{1700000000000000}, u128{~0ULL}}) {
      const HornerDomain d = derive_horner_domain(as_bytes(payload), m, tau, as_bytes(context));
      expect_same_domain(d, reference_domain(as_bytes(payload), m, tau, as_bytes(context)));
      // Deriving twice with the same inputs must give the same domain.
      expect_same_domain(d, derive_horner_domain(as_bytes(payload), m, tau, as_bytes(context)));
      for (std::size_t i = 0; i < DOMAIN_COLUMNS; ++i) {
        for (std::size_t t = 0; t < 4; ++t) EXPECT_LT(d.tracks[i][t], FIBER_TRACKS[t].size);
        EXPECT_LT(d.offsets[i], FIBER_POSITIONS);
      }
    }
  }
}

// Chains followed side by side give what each gives alone: the domain's
// own recipe and a mask-like recipe of three parts, no context and another
// label, at three counters in turn (chains with one counter share what it
// decides), more of them than three sets of lanes hold, on every SHA-512
// kernel.
class RotatedSeeds
    : public test_support::KernelOverrideTest<Sha512CompressFn, Sha512KernelOverride> {};

TEST_P(RotatedSeeds, ChainsSideBySideMatchTheStepsOneByOne) {
  const HornerCoefficients m = engine_coefficients();
  const std::string payload(64, 'p');
  const std::string binding(64, 'b');
  // With 29 chains, five remain after three full groups of eight.
  constexpr std::size_t CHAINS = 3 * 8 + 5;
  std::array<std::vector<std::uint8_t>, 3> tau_le;
  std::vector<RotatedSeedRecipe> recipes;
  for (std::size_t i = 0; i < CHAINS; ++i) {
    // Since 7 is 1 mod 3, (i * 7) % 3 equals i % 3. For example, chain 4 gives 28 % 3 = 1, so the
    // mask chains (i % 3 == 1) all share the middle tau.
    const u128 tau = 1700000000000123 + (i * 7) % 3;
    // Each tau's bytes are written once into their own vector, which never grows again, so the
    // spans the recipes hold into it stay valid.
    if (tau_le[(i * 7) % 3].empty()) append_le(tau_le[(i * 7) % 3], tau, 16);
    if (i % 3 == 1) {
      RotatedSeedRecipe mask;
      mask.message = {as_bytes("MASK"), as_bytes(payload), tau_le[(i * 7) % 3]};
      mask.rotation_label = "MASK_ROTATION";
      mask.seed_label = "MASK-SEED";
      mask.tau = tau;
      recipes.push_back(mask);
    } else {
      recipes.push_back(horner_domain_recipe(as_bytes(payload), tau, as_bytes(binding)));
    }
  }

  std::vector<RotatedSeed> expected(CHAINS);
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    const RotatedSeedRecipe& r = recipes[i];
    // The first digest joins the recipe's three message parts. Its reduction gives the rotation,
    // which then enters the seed message with tau and the context.
    const Digest64 first = sha512({r.message[0], r.message[1], r.message[2]});
    expected[i].rotation = mod_u128_horner(first, m, r.tau, r.rotation_label);
    std::vector<std::uint8_t> message;
    append_bytes(message, as_bytes(r.seed_label));
    append_le(message, expected[i].rotation, 16);
    append_le(message, r.tau, 16);
    append_bytes(message, r.context);
    expected[i].seed = sha512({message});
  }
  std::vector<RotatedSeed> seeds(CHAINS);
  rotated_seeds(recipes, m, seeds);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    EXPECT_TRUE(seeds[i].rotation == expected[i].rotation) << i;
    EXPECT_EQ(seeds[i].seed, expected[i].seed) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RotatedSeeds, testing::ValuesIn(SHA512_COMPRESS_KERNELS),
                         test_support::KernelName{});

// A stream whose first 320 words hold a rejected one: the domain's draws
// must then read past it exactly as one draw after another would, and leave
// the stream at the same place.
TEST(DrawHornerDomain, ARejectedWordIsSkippedAsSingleDrawsSkipIt) {
  const std::uint32_t bounds[] = {FIBER_TRACKS[0].size, FIBER_TRACKS[1].size, FIBER_TRACKS[2].size,
                                  FIBER_TRACKS[3].size, ALPHABET_SIZE};
  // About one stream in 1,500 has such a word; search deterministically.
  std::optional<Digest64> seed;
  // Seeds are tried in order, at most 100,000 of them, until one stream holds a rejected word
  // within the domain's draws.
  for (std::uint32_t i = 0; i < 100000 && !seed; ++i) {
    const Digest64 candidate = sha512({as_bytes("rejection"), as_bytes(std::to_string(i))});
    DerivationStream words(candidate);
    for (std::size_t draw = 0; draw < DOMAIN_COLUMNS * 5; ++draw) {
      std::uint32_t x = 0;
      // Four stream bytes, least significant first, form the 32-bit word a bounded draw tests; a
      // word at or above draw_zone of its bound is one the draw rejects.
      for (int b = 0; b < 4; ++b) x |= static_cast<std::uint32_t>(words.next_byte()) << (8 * b);
      // draw % 5 follows the draw order: four track bounds, then the alphabet.
      if (x >= draw_zone(bounds[draw % 5])) {
        seed = candidate;
        break;
      }
    }
  }
  ASSERT_TRUE(seed.has_value());

  DerivationStream one_by_one(*seed);
  HornerDomain expected;
  for (std::size_t column = 0; column < DOMAIN_COLUMNS; ++column) {
    for (std::size_t t = 0; t < 4; ++t) {
      expected.tracks[column][t] = static_cast<std::uint16_t>(one_by_one.draw_below(bounds[t]));
    }
    expected.offsets[column] =
        fiber_position_reference(one_by_one.draw_below(ALPHABET_SIZE), expected.tracks[column]);
  }
  // The batched draw reads a stream built with HORNER_DOMAIN_STREAM_BLOCKS, while the reference
  // reads a plain one; both must end at the same block, position and next byte.
  DerivationStream stream(*seed, HORNER_DOMAIN_STREAM_BLOCKS);
  // The rotation 7 must come back unchanged in the result.
  const HornerDomain domain = draw_horner_domain(7, stream);
  EXPECT_EQ(domain.tracks, expected.tracks);
  EXPECT_EQ(domain.offsets, expected.offsets);
  EXPECT_TRUE(domain.rotation == 7);
  EXPECT_EQ(stream.block_counter(), one_by_one.block_counter());
  EXPECT_EQ(stream.position(), one_by_one.position());
  EXPECT_EQ(stream.next_byte(), one_by_one.next_byte());
}

TEST(DeriveHornerDomain, ContextChangesTheDrawsButNotTheRotation) {
  const HornerCoefficients m = engine_coefficients();
  const u128 tau = 1700000000000000;
  const HornerDomain a = derive_horner_domain(as_bytes("point"), m, tau, as_bytes("binding-a"));
  const HornerDomain b = derive_horner_domain(as_bytes("point"), m, tau, as_bytes("binding-b"));
  // The context is only in the seed message, so the rotation stays the same while the draws
  // change.
  EXPECT_TRUE(a.rotation == b.rotation);
  EXPECT_NE(a.offsets, b.offsets);
  EXPECT_NE(a.tracks, b.tracks);
}

TEST(DeriveHornerDomain, ConsecutiveTausGiveDifferentOffsets) {
  const HornerCoefficients m = engine_coefficients();
  for (u128 tau : {u128{1}, u128{1700000000000000}}) {
    const HornerDomain a = derive_horner_domain(as_bytes("point"), m, tau, as_bytes("ctx"));
    const HornerDomain b = derive_horner_domain(as_bytes("point"), m, tau + 1, as_bytes("ctx"));
    // Tau enters both the rotation's modulus and the seed message, so tau + 1 must change both.
    EXPECT_NE(a.offsets, b.offsets);
    EXPECT_FALSE(a.rotation == b.rotation);
  }
}

TEST(DeriveHornerDomain, OffsetsSpreadOverAllPositions) {
  // 64 columns over many domains: a projection stuck on a few positions, or
  // a draw that ignored its bound, would leave positions unused.
  std::set<std::uint32_t> seen;
  // 20 domains of 64 columns give 1,280 offsets, which must cover every one of the FIBER_POSITIONS
  // values.
  for (std::uint64_t tau = 1; tau <= 20; ++tau) {
    const HornerDomain d =
        derive_horner_domain(as_bytes("spread"), engine_coefficients(), tau, as_bytes("ctx"));
    seen.insert(d.offsets.begin(), d.offsets.end());
  }
  EXPECT_EQ(seen.size(), FIBER_POSITIONS);
}

}  // namespace
}  // namespace kavor::engine
