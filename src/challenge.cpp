#include "challenge.hpp"

#include <cassert>
#include <string_view>

#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/ct_permutation.hpp"
#include "entropy_engine/derivation_stream.hpp"
#include "entropy_engine/etp_artifact.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/horner_domain.hpp"
#include "integer_text.hpp"

namespace kavor {
namespace {

// Only the first 155 points of a pool are ever bound to challenges.
constexpr std::uint64_t POINT_CYCLE = 155;

constexpr std::string_view MASK_LABEL = "MASK";
constexpr std::string_view MASK_ROTATION_LABEL = "MASK_ROTATION";
constexpr std::string_view MASK_SEED_LABEL = "KAVOR-UTF8-50050-MASK-V2";

// Mask bytes above 209 are rejected so that b mod 70 is uniform (210 = 3 x 70).
constexpr std::uint8_t MASK_BYTE_LIMIT = 209;

// The mask reads at least one block and, with about one byte in five
// rejected, nearly always a second: both are computed together.
constexpr std::size_t MASK_STREAM_BLOCKS = 2;

using Columns = std::array<std::uint32_t, COLUMNS>;

const char* text_of(bool value) { return value ? "true" : "false"; }

// The second, independent computation of a challenge: the payload must be a
// pool point's id, the artifact must have verified, the domain derivation
// must repeat, and unmasking each witness through the inverse permutation
// must land on the credential symbol's fiber position.
//
// The second derivation's hashing was started together with the first (see
// issue_challenge): its own seed and stream arrive here, unread, and the
// domain is drawn and projected from them afresh.
Result<void> validate(const Circuit& circuit, std::string_view payload, bool etp_ok,
                      const engine::HornerDomain& domain, u128 again_rotation,
                      engine::DerivationStream& again_stream, const Columns& mask,
                      const Columns& witnesses) {
  bool id_ok = false;
  for (const PoolPoint& point : circuit.pool.points) {
    if (point.id == payload) {
      id_ok = true;
      break;
    }
  }

  const engine::HornerDomain again = engine::draw_horner_domain(again_rotation, again_stream);
  const bool horner_ok = again.offsets == domain.offsets;

  // The credential's positions are projected afresh, not taken from the
  // computation of the witnesses.
  Columns projected{};
  engine::ct_fiber_50050_columns(circuit.credential, domain.tracks, projected);
  const bool proof_ok =
      engine::ct_masked_columns_match(circuit.inverse_bijection, witnesses, mask, projected);

  if (id_ok && etp_ok && horner_ok && proof_ok) return {};
  return fail(std::string("validation failed: id_ok=") + text_of(id_ok) +
              " etp_ok=" + text_of(etp_ok) + " horner_ok=" + text_of(horner_ok) +
              " proof_ok=" + text_of(proof_ok));
}

}  // namespace

std::size_t challenge_point_index(std::uint64_t issue_counter, std::size_t point_count) {
  auto index = static_cast<std::size_t>(issue_counter % POINT_CYCLE);
  if (index >= point_count) index %= point_count;
  return index;
}

Result<IssuedChallenge> issue_challenge(Circuit& circuit) {
  const u128 tau = circuit.tau;
  if (tau == 0) return fail("tau must be nonzero");
  if ((tau >> 64) != 0) return fail("tau exceeds u64 ETP bound");
  const auto tau64 = static_cast<std::uint64_t>(tau);

  const std::vector<PoolPoint>& points = circuit.pool.points;
  // build_circuit refuses an empty pool, so the modulo below is safe.
  assert(!points.empty());
  const std::string& payload =
      points[challenge_point_index(circuit.issue_counter, points.size())].id;
  const std::string& pool_hash = circuit.pool.pool_hash;

  const engine::EtpArtifact artifact = engine::issue_artifact(as_bytes(payload), pool_hash, tau64);
  const bool etp_ok = engine::verify_artifact(artifact, pool_hash);

  // Three chains of digests follow from here: the challenge's domain, the
  // same derivation once more for validation, and the mask. They are
  // independent, so each of their steps is hashed side by side in vector
  // lanes, and so are their streams' first blocks.
  const engine::HornerCoefficients coefficients = engine::engine_coefficients();
  const auto tau_le = engine::le128_bytes(tau);
  const engine::RotatedSeedRecipe domain_recipe =
      engine::horner_domain_recipe(as_bytes(payload), tau, as_bytes(artifact.binding));
  engine::RotatedSeedRecipe mask_recipe;
  mask_recipe.message = {as_bytes(MASK_LABEL), as_bytes(payload), tau_le};
  mask_recipe.rotation_label = MASK_ROTATION_LABEL;
  mask_recipe.seed_label = MASK_SEED_LABEL;
  mask_recipe.tau = tau;
  const std::array<engine::RotatedSeedRecipe, 3> recipes{domain_recipe, domain_recipe, mask_recipe};
  std::array<engine::RotatedSeed, 3> seeds;
  engine::rotated_seeds(recipes, coefficients, seeds);

  engine::DerivationStream domain_stream(seeds[0].seed, engine::HORNER_DOMAIN_STREAM_BLOCKS);
  engine::DerivationStream again_stream(seeds[1].seed, engine::HORNER_DOMAIN_STREAM_BLOCKS);
  engine::DerivationStream mask_stream(seeds[2].seed, MASK_STREAM_BLOCKS);
  const std::array<engine::DerivationStream*, 3> streams{&domain_stream, &again_stream,
                                                         &mask_stream};
  engine::DerivationStream::fill_together(streams);

  const engine::HornerDomain domain = engine::draw_horner_domain(seeds[0].rotation, domain_stream);

  Columns mask{};
  for (std::uint32_t& value : mask) {
    std::uint8_t byte = mask_stream.next_byte();
    while (byte > MASK_BYTE_LIMIT) byte = mask_stream.next_byte();
    value = byte % COLUMN_MODULUS;
  }

  Columns positions{};
  engine::ct_fiber_50050_columns(circuit.credential, domain.tracks, positions);
  Columns witnesses{};
  engine::ct_permute_masked_columns(circuit.bijection, positions, mask, witnesses);

  auto valid =
      validate(circuit, payload, etp_ok, domain, seeds[1].rotation, again_stream, mask, witnesses);
  if (!valid) return valid.error();

  IssuedChallenge challenge{u128_to_hex16(tau), u128_to_decimal(tau), domain.offsets, witnesses};
  circuit.issue_counter += 1;
  // tau is below 2^64 here, so the 128-bit counter cannot overflow.
  circuit.tau += 1;
  return challenge;
}

}  // namespace kavor
