#include "challenge.hpp"

#include <algorithm>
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

// The mask reads at least one block and, with about one byte in five
// rejected, nearly always a second: both are computed together.
constexpr std::size_t MASK_STREAM_BLOCKS = 2;

using Columns = std::array<std::uint32_t, COLUMNS>;

const char* text_of(bool value) { return value ? "true" : "false"; }

// The second, independent computation of a challenge: the payload must be a
// pool point's id (id_ok, see pool_has_id), the artifact must have verified,
// the domain derivation must repeat, and unmasking each witness through the
// inverse permutation must land on the credential symbol's fiber position.
//
// The second derivation's hashing was done together with the first (see
// hash_challenges): its own seed and stream arrive here, unread, and the
// domain is drawn and projected from them afresh.
Result<void> validate(const Circuit& circuit, bool id_ok, bool etp_ok,
                      const engine::HornerDomain& domain, u128 again_rotation,
                      engine::DerivationStream& again_stream, const Columns& mask,
                      const Columns& witnesses) {
  const engine::HornerDomain again = engine::draw_horner_domain(again_rotation, again_stream);
  const bool horner_ok = again.offsets == domain.offsets;

  // The credential's positions are projected afresh, not taken from the
  // computation of the witnesses.
  Columns projected;  // every column written below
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

Result<void> check_challenge_counter(u128 tau) {
  if (tau == 0) return fail("tau must be nonzero");
  if ((tau >> 64) != 0) return fail("tau exceeds u64 ETP bound");
  return {};
}

bool pool_has_id(const Circuit& circuit, std::string_view id) {
  for (const PoolPoint& point : circuit.pool.points) {
    if (point.id == id) return true;
  }
  return false;
}

void hash_challenges(const Circuit& circuit, u128 tau, std::uint64_t issue_counter,
                     std::span<HashedChallenge> out, std::span<engine::EtpArtifact> artifacts) {
  constexpr std::size_t MAX = MAX_CHALLENGES_HASHED_TOGETHER;
  static_assert(MAX <= engine::ARTIFACTS_TOGETHER);
  const std::size_t n = out.size();
  assert(n <= MAX && artifacts.size() >= n);
  const std::vector<PoolPoint>& points = circuit.pool.points;
  // build_circuit refuses an empty pool, so the modulo below is safe.
  assert(!points.empty());

  // The artifacts first: the domain chains read their bindings.
  std::array<engine::ByteSpan, MAX> payloads{};
  std::array<std::uint64_t, MAX> taus{};
  for (std::size_t k = 0; k < n; ++k) {
    HashedChallenge& hashed = out[k];
    hashed.tau = tau + k;
    // The issue counter wraps as the circuit's own does.
    hashed.issue_counter = issue_counter + k;
    assert(check_challenge_counter(hashed.tau));
    hashed.point = challenge_point_index(hashed.issue_counter, points.size());
    payloads[k] = as_bytes(points[hashed.point].id);
    taus[k] = static_cast<std::uint64_t>(hashed.tau);
  }
  std::array<bool, MAX> verified{};
  engine::issue_and_verify_artifacts(std::span(payloads.data(), n), std::span(taus.data(), n),
                                     circuit.pool.pool_hash, artifacts, verified);

  // Three chains of digests per challenge: its domain, the same derivation
  // once more for validation, and the mask. They are independent of each
  // other and of the other challenges' chains, so each of their steps is
  // hashed side by side in vector lanes, and so are their streams' first
  // blocks. Chains of one kind are kept together (chain c of challenge k at
  // c * n + k): a mask chain's last step is one message block shorter than
  // a domain chain's, and a set of lanes that holds only mask chains ends
  // that step a pass sooner.
  std::array<std::array<std::uint8_t, 16>, MAX> tau_le{};
  std::array<engine::RotatedSeedRecipe, 3 * MAX> recipes{};
  for (std::size_t k = 0; k < n; ++k) {
    HashedChallenge& hashed = out[k];
    hashed.etp_ok = verified[k];
    const engine::ByteSpan payload = payloads[k];
    tau_le[k] = engine::le128_bytes(hashed.tau);
    const engine::RotatedSeedRecipe domain_recipe =
        engine::horner_domain_recipe(payload, hashed.tau, as_bytes(artifacts[k].binding));
    engine::RotatedSeedRecipe mask_recipe;
    mask_recipe.message = {as_bytes(MASK_LABEL), payload, tau_le[k]};
    mask_recipe.rotation_label = MASK_ROTATION_LABEL;
    mask_recipe.seed_label = MASK_SEED_LABEL;
    mask_recipe.tau = hashed.tau;
    recipes[k] = domain_recipe;
    recipes[n + k] = domain_recipe;
    recipes[2 * n + k] = mask_recipe;
  }

  const std::size_t chains = 3 * out.size();
  std::array<engine::RotatedSeed, 3 * MAX> seeds;
  engine::rotated_seeds(std::span(recipes.data(), chains), engine::engine_coefficients(),
                        std::span(seeds.data(), chains));

  std::array<engine::DerivationStream*, 3 * MAX> streams{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    HashedChallenge& hashed = out[k];
    for (std::size_t c = 0; c < 3; ++c) hashed.seeds[c] = seeds[c * n + k];
    hashed.domain_stream.emplace(hashed.seeds[0].seed, engine::HORNER_DOMAIN_STREAM_BLOCKS);
    hashed.again_stream.emplace(hashed.seeds[1].seed, engine::HORNER_DOMAIN_STREAM_BLOCKS);
    hashed.mask_stream.emplace(hashed.seeds[2].seed, MASK_STREAM_BLOCKS);
    streams[3 * k] = &*hashed.domain_stream;
    streams[3 * k + 1] = &*hashed.again_stream;
    streams[3 * k + 2] = &*hashed.mask_stream;
  }
  engine::DerivationStream::fill_together(std::span(streams.data(), chains));
}

Result<IssuedChallenge> finish_challenge(Circuit& circuit, HashedChallenge& hashed, bool id_ok) {
  IssuedChallenge challenge;
  Result<void> finished = finish_challenge_into(circuit, hashed, id_ok, challenge);
  if (!finished) return finished.error();
  return challenge;
}

Result<void> finish_challenge_into(Circuit& circuit, HashedChallenge& hashed, bool id_ok,
                                   IssuedChallenge& out) {
  assert(hashed.tau == circuit.tau && hashed.issue_counter == circuit.issue_counter);
  engine::DerivationStream& domain_stream = *hashed.domain_stream;
  engine::DerivationStream& mask_stream = *hashed.mask_stream;

  const engine::HornerDomain domain =
      engine::draw_horner_domain(hashed.seeds[0].rotation, domain_stream);

  // Every column of these is written before it is read. The mask's bytes
  // above 209 are rejected so that b mod 70 is uniform (210 = 3 x 70).
  Columns mask;
  mask_stream.draw_positions(mask);

  Columns positions;
  engine::ct_fiber_50050_columns(circuit.credential, domain.tracks, positions);
  Columns witnesses;
  engine::ct_permute_masked_columns(circuit.bijection, positions, mask, witnesses);

  auto valid = validate(circuit, id_ok, hashed.etp_ok, domain, hashed.seeds[1].rotation,
                        *hashed.again_stream, mask, witnesses);
  if (!valid) return valid.error();

  assign_hex16(out.nonce, hashed.tau);
  out.tau.clear();
  append_decimal(out.tau, hashed.tau);
  out.offsets = domain.offsets;
  out.witnesses = witnesses;
  circuit.issue_counter += 1;
  // tau is below 2^64 here, so the 128-bit counter cannot overflow.
  circuit.tau += 1;
  return {};
}

Result<IssuedChallenge> issue_challenge(Circuit& circuit) {
  const Result<void> counter_ok = check_challenge_counter(circuit.tau);
  if (!counter_ok) return counter_ok.error();
  std::array<HashedChallenge, 1> hashed;
  std::array<engine::EtpArtifact, 1> artifact;
  hash_challenges(circuit, circuit.tau, circuit.issue_counter, hashed, artifact);
  const std::string& payload = circuit.pool.points[hashed[0].point].id;
  return finish_challenge(circuit, hashed[0], pool_has_id(circuit, payload));
}

}  // namespace kavor
