#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "challenge.hpp"
#include "circuit.hpp"
#include "tool_types.hpp"

namespace kavor {

// Hands out a circuit's challenges one by one in counter order, each exactly
// as issue_challenge would give it, but hashes several consecutive challenges
// together so that their chains fill the vector lanes. It decides how many:
// up to MAX_CHALLENGES_HASHED_TOGETHER, never more than the caller still
// wants, and never past the last counter a challenge may have.
//
// What is hashed ahead is invisible: a challenge is validated only when it is
// asked for, the circuit advances only by the challenges returned, and a
// failure drops whatever was hashed for the challenges after it. The circuit
// must outlive the issuer; if it is changed in between, the next call hashes
// afresh from its counters.
class ChallengeIssuer {
 public:
  // wanted: how many challenges the caller means to ask for. Asking for more
  // still works, one hashed at a time.
  ChallengeIssuer(Circuit& circuit, std::uint64_t wanted);

  // As issue_challenge(circuit).
  Result<IssuedChallenge> next();
  // The same into a record the caller keeps from one challenge to the next
  // (its texts' room is reused); on an error the record is left as it was.
  Result<void> next_into(IssuedChallenge& out);

 private:
  using Batch = std::array<HashedChallenge, MAX_CHALLENGES_HASHED_TOGETHER>;

  Result<void> hash_next_batch();
  bool point_id_known(std::size_t point);

  Circuit& circuit_;
  std::uint64_t wanted_;
  std::unique_ptr<Batch> batch_;
  // Where the batch's artifacts are issued, kept so their strings are reused.
  std::array<engine::EtpArtifact, MAX_CHALLENGES_HASHED_TOGETHER> artifacts_;
  std::size_t next_ = 0;
  std::size_t hashed_ = 0;
  // Per pool point: 0 not yet looked up, 1 its id is some point's id, 2 not.
  // The pool does not change, so each point's scan is made once.
  std::vector<std::uint8_t> id_known_;
};

}  // namespace kavor
