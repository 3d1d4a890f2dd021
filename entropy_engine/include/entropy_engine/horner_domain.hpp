#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "entropy_engine/derivation_stream.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

struct HornerCoefficients {
  std::array<std::uint64_t, 8> m{};
};

// The record every caller passes: ETP_CONSTANT followed by seven zero words.
HornerCoefficients engine_coefficients();

struct HornerDomain {
  std::array<TrackDescriptor, DOMAIN_COLUMNS> tracks{};
  std::array<std::uint32_t, DOMAIN_COLUMNS> offsets{};
  u128 rotation = 0;
};

// A labelled SHA-512 digest of `digest` read as eight 64-bit words and
// evaluated by Horner's rule modulo enhanced_tau.
u128 mod_u128_horner(std::span<const std::uint8_t, 64> digest, const HornerCoefficients& m,
                     u128 tau, std::string_view label);

// The domain of one challenge: per column a track descriptor and an offset,
// plus the rotation. A pure function of its inputs.
HornerDomain derive_horner_domain(ByteSpan payload, const HornerCoefficients& m, u128 tau,
                                  ByteSpan context);

// The chain a domain and a challenge's mask both follow: a first digest over
// `message` (its parts in order), that digest's mod_u128_horner under
// `rotation_label` (the rotation), and then a stream seed, the digest of
// `seed_label`, the rotation and tau (16 little-endian bytes each) and
// `context`.
struct RotatedSeedRecipe {
  std::array<ByteSpan, 3> message{};
  std::string_view rotation_label;
  std::string_view seed_label;
  u128 tau = 0;
  ByteSpan context;
};

struct RotatedSeed {
  u128 rotation = 0;
  Digest64 seed{};
};

// Follows the recipes together: each digest step of up to eight of them is
// computed side by side in vector lanes, so callers with many chains pass
// them all at once. out[i] is what recipe i gives alone.
void rotated_seeds(std::span<const RotatedSeedRecipe> recipes, const HornerCoefficients& m,
                   std::span<RotatedSeed> out);

// derive_horner_domain in its two halves, for callers that run several
// chains together: the recipe of the domain's stream seed, and the domain
// drawn from a stream over that seed. HORNER_DOMAIN_STREAM_BLOCKS is how
// many stream blocks the draws always read.
inline constexpr std::size_t HORNER_DOMAIN_STREAM_BLOCKS = 20;
RotatedSeedRecipe horner_domain_recipe(ByteSpan payload, u128 tau, ByteSpan context);
HornerDomain draw_horner_domain(u128 rotation, DerivationStream& stream);

}  // namespace kavor::engine
