/*
 * Hands out challenges one at a time by first hashing a batch of consecutive ones with
 * hash_challenges, then finishing one per call with finish_challenge_into. batch_ holds the hashed
 * records, next_ is the one to finish and hashed_ is how many are valid. id_known_ caches
 * pool_has_id for each pool point across batches.
 */
#include "challenge_issuer.hpp"

#include <algorithm>
#include <span>

namespace kavor {

ChallengeIssuer::ChallengeIssuer(Circuit& circuit, std::uint64_t wanted)
    : circuit_(circuit),
      wanted_(wanted),
      batch_(std::make_unique<Batch>()),
      id_known_(circuit.pool.points.size(), 0) {}

Result<void> ChallengeIssuer::hash_next_batch() {
  next_ = 0;
  hashed_ = 0;
  const u128 tau = circuit_.tau;
  Result<void> counter_ok = check_challenge_counter(tau);
  if (!counter_ok) return counter_ok;
  // The counters still allowed, counting this one: tau is below 2^64 here.
  const u128 allowed = (u128{1} << 64) - tau;
  // The batch size is clamped as follows: a wanted_ of 0 still hashes one challenge, and 20 is
  // capped to 8. With tau = 2^64 - 3 only 3 counters remain, so at most 3 are hashed.
  std::uint64_t count = std::max<std::uint64_t>(wanted_, 1);
  count = std::min<std::uint64_t>(count, MAX_CHALLENGES_HASHED_TOGETHER);
  if (allowed < count) count = static_cast<std::uint64_t>(allowed);
  hash_challenges(circuit_, tau, circuit_.issue_counter, std::span(batch_->data(), count),
                  artifacts_);
  hashed_ = count;
  return {};
}

bool ChallengeIssuer::point_id_known(std::size_t point) {
  std::uint8_t& known = id_known_[point];
  if (known == 0) known = pool_has_id(circuit_, circuit_.pool.points[point].id) ? 1 : 2;
  return known == 1;
}

Result<IssuedChallenge> ChallengeIssuer::next() {
  IssuedChallenge challenge;
  Result<void> issued = next_into(challenge);
  if (!issued) return issued.error();
  return challenge;
}

Result<void> ChallengeIssuer::next_into(IssuedChallenge& out) {
  // A hashed entry is finished only while its counters equal the circuit's. A drained batch, or a
  // circuit that changed in between, makes the issuer hash afresh.
  const bool in_step = next_ < hashed_ && (*batch_)[next_].tau == circuit_.tau &&
                       (*batch_)[next_].issue_counter == circuit_.issue_counter;
  if (!in_step) {
    const Result<void> hashed = hash_next_batch();
    if (!hashed) return hashed.error();
  }
  HashedChallenge& challenge = (*batch_)[next_++];
  Result<void> issued =
      finish_challenge_into(circuit_, challenge, point_id_known(challenge.point), out);
  if (!issued) {
    // Nothing hashed for a later challenge may outlive a failure.
    next_ = 0;
    hashed_ = 0;
    return issued;
  }
  // Counting down shrinks later batches to what the caller still wants; at 0, batches hold one
  // challenge.
  if (wanted_ > 0) --wanted_;
  return issued;
}

}  // namespace kavor
