/*
 * Builds a run's circuit from a seed and a starting counter. The seed keys a master stream, whose
 * first draw keys the pool stream for Bridson sampling. The sampled points become a signed record,
 * which is then round-tripped through its value form. From that record's pool hash, two labelled
 * SHA-512 streams draw the credential and a permutation of a column's positions.
 * check_engine_arguments reuses the seed checks and adds the challenge counter check, without
 * building anything.
 */
#include "circuit.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include "challenge.hpp"
#include "entropy_engine/derivation_stream.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"
#include "entropy_engine/keyed_stream.hpp"
#include "entropy_engine/poisson.hpp"
#include "entropy_engine/pool_key.hpp"
#include "float_text.hpp"
#include "pool_hash.hpp"
#include "pool_value.hpp"

namespace kavor {
namespace {

constexpr std::string_view CREDENTIAL_LABEL = "ENROLL_UTF8_50050_CRED";
constexpr std::string_view BIJECTION_LABEL = "ENROLL_UTF8_50050_BIJECTION";

// The message reports the sampling parameters that produced no points.
std::string empty_pool_message() {
  return "bridson snapshot empty (d_min=" + format_f32_short(engine::POOL_MIN_DIST) +
         " w=" + format_f32_short(engine::POOL_WIDTH) +
         " h=" + format_f32_short(engine::POOL_HEIGHT) +
         " k=" + std::to_string(engine::POOL_ATTEMPTS) +
         " point_limit=" + std::to_string(engine::POOL_POINT_LIMIT) + ")";
}

// The unsigned, then signed record of a freshly sampled pool.
PoolSnapshot signed_pool_record(std::span<const std::uint8_t, 32> seed,
                                const std::vector<engine::Point2>& sampled) {
  PoolSnapshot record;
  record.version = 1;
  record.seed = engine::to_hex(seed);
  record.params = PoolParams{engine::POOL_MIN_DIST, engine::POOL_WIDTH, engine::POOL_HEIGHT,
                             engine::POOL_ATTEMPTS, engine::POOL_POINT_LIMIT};
  record.points.reserve(sampled.size());
  for (std::size_t i = 0; i < sampled.size(); ++i) {
    const engine::Point2 p = sampled[i];
    // Each id depends on the seed, the point's index and the exact bit patterns of its
    // coordinates.
    record.points.push_back(PoolPoint{p.x, p.y, point_id(seed, i, p.x, p.y)});
  }
  // The pool hash is set before signing, so the signature covers it; sig is still empty at this
  // point.
  record.pool_hash = pool_hash(record.points);
  record.embedded = false;

  // The signature covers the record as it will be kept, with sig still empty.
  record.sig = pool_signature(pool_canonical_json(record));
  return record;
}

// The seed's 32 bytes, once the counter and the seed text are found good.
Result<std::array<std::uint8_t, 32>> checked_seed(std::string_view seed_text, u128 tau0) {
  // The counter is checked before the seed, so tau0 = 0 with a bad seed reports the counter.
  if (tau0 == 0) return fail("tau0 must be nonzero");
  const auto decoded = engine::from_hex(seed_text);
  if (!decoded) return fail("seed must be hex");
  // The decoded seed must be 32 bytes, which means 64 hex digits.
  if (decoded->size() != 32) return fail("seed must be 32 bytes");
  std::array<std::uint8_t, 32> seed{};
  std::copy(decoded->begin(), decoded->end(), seed.begin());
  return seed;
}

}  // namespace

Result<void> check_engine_arguments(std::string_view seed_text, u128 tau0) {
  // The seed and zero checks run first. Only then is the counter's range checked, which matches
  // the order that building and issuing would report.
  const Result<std::array<std::uint8_t, 32>> seed = checked_seed(seed_text, tau0);
  if (!seed) return seed.error();
  return check_challenge_counter(tau0);
}

Result<Circuit> build_circuit(std::string_view seed_text, u128 tau0) {
  const Result<std::array<std::uint8_t, 32>> checked = checked_seed(seed_text, tau0);
  if (!checked) return checked.error();
  const std::array<std::uint8_t, 32>& seed = *checked;

  // One draw from the seed-keyed master stream keys the pool stream.
  engine::KeyedStream master(seed, 20);
  const std::uint64_t pool_key_source = master.next_u64();
  engine::KeyedStream pool_stream(engine::expand_pool_key(pool_key_source), 12);
  const std::vector<engine::Point2> sampled = engine::bridson_sample(pool_stream);

  const PoolSnapshot record = signed_pool_record(seed, sampled);

  // The engine keeps the record as read back from its value form, so what it
  // works with is exactly what the value form carries.
  auto pool = pool_from_value(pool_to_value(record));
  if (!pool) return pool.error();

  Circuit circuit;
  circuit.pool = std::move(*pool);
  // Emptiness is checked on the record as read back, which is the copy the circuit keeps.
  if (circuit.pool.points.empty()) return fail(empty_pool_message());

  // The credential and the permutation depend on the seed only through this hash text.
  const ByteSpan pool_hash_text = as_bytes(circuit.pool.pool_hash);

  engine::DerivationStream credential_stream(
      engine::sha512({as_bytes(CREDENTIAL_LABEL), pool_hash_text}));
  for (std::uint32_t& symbol : circuit.credential) {
    symbol = credential_stream.draw_below(engine::ALPHABET_SIZE);
  }

  // Fisher-Yates from the top, bounds 70, 69, ..., 2.
  engine::DerivationStream bijection_stream(
      engine::sha512({as_bytes(BIJECTION_LABEL), pool_hash_text}));
  std::iota(circuit.bijection.begin(), circuit.bijection.end(), std::uint8_t{0});
  // i is unsigned and the loop stops once i reaches 0, so j ranges over 0..i and never goes out of
  // range.
  for (std::uint32_t i = COLUMN_MODULUS - 1; i >= 1; --i) {
    const std::uint32_t j = bijection_stream.draw_below(i + 1);
    std::swap(circuit.bijection[i], circuit.bijection[j]);
  }
  // This inverts the permutation: if bijection[3] is 10, then inverse_bijection[10] is 3.
  for (std::uint32_t k = 0; k < COLUMN_MODULUS; ++k) {
    circuit.inverse_bijection[circuit.bijection[k]] = static_cast<std::uint8_t>(k);
  }
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    // Each symbol is reduced modulo the column size and then permuted. For example, symbol 75
    // becomes 5, and its position is bijection[5].
    circuit.credential_positions[j] = circuit.bijection[circuit.credential[j] % COLUMN_MODULUS];
  }

  // The first challenge uses tau0 and issue counter 0.
  circuit.tau = tau0;
  circuit.issue_counter = 0;
  return circuit;
}

}  // namespace kavor
