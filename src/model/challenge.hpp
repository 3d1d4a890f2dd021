#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "circuit.hpp"
#include "entropy_engine/derivation_stream.hpp"
#include "entropy_engine/etp_artifact.hpp"
#include "entropy_engine/horner_domain.hpp"
#include "tool_types.hpp"

namespace kavor {

struct IssuedChallenge {
  std::string nonce;  // tau as 16 lowercase hex digits
  std::string tau;    // tau in decimal
  std::array<std::uint32_t, COLUMNS> offsets{};
  std::array<std::uint32_t, COLUMNS> witnesses{};

  bool operator==(const IssuedChallenge&) const = default;
};

// The pool point the challenge with this issue counter binds: (c mod 155),
// then mod n when that is not below n.
std::size_t challenge_point_index(std::uint64_t issue_counter, std::size_t point_count);

// Issues, validates and returns the next challenge, then advances tau and
// issue_counter by one. On an error the circuit is left exactly as it was.
Result<IssuedChallenge> issue_challenge(Circuit& circuit);

// issue_challenge in its two halves, for a caller that hashes several
// consecutive challenges together (see ChallengeIssuer).
//
// Everything a challenge hashes is a function of its counters, its pool
// point and the circuit's fixed data, so it can be computed ahead; nothing in
// it is checked or shown until the challenge is finished.
struct HashedChallenge {
  u128 tau = 0;
  std::uint64_t issue_counter = 0;
  std::size_t point = 0;
  // Whether the challenge's artifact verified.
  bool etp_ok = false;
  // The domain, the same derivation again for validation, and the mask.
  std::array<engine::RotatedSeed, 3> seeds{};
  std::optional<engine::DerivationStream> domain_stream;
  std::optional<engine::DerivationStream> again_stream;
  std::optional<engine::DerivationStream> mask_stream;
};

// The most challenges hashed together: their three chains each fill the
// SHA-512 lanes exactly three times per step.
inline constexpr std::size_t MAX_CHALLENGES_HASHED_TOGETHER = 8;

// The counter checks that come before anything else, with their messages.
Result<void> check_challenge_counter(u128 tau);

// Hashes the challenges with counters (tau + k, issue_counter + k) into out[k]
// for every k below out.size() (at most MAX_CHALLENGES_HASHED_TOGETHER), all
// side by side, issuing challenge k's artifact into artifacts[k] (a caller
// that keeps them reuses their storage). Every tau + k must pass
// check_challenge_counter.
void hash_challenges(const Circuit& circuit, u128 tau, std::uint64_t issue_counter,
                     std::span<HashedChallenge> out, std::span<engine::EtpArtifact> artifacts);

// Whether some pool point has this id: the scan the validation makes.
bool pool_has_id(const Circuit& circuit, std::string_view id);

// The second half: draws the domain and the mask, computes the witnesses and
// validates them, with id_ok as pool_has_id gives it for the challenge's
// payload. The hashed challenge must be the circuit's next one; on success
// the circuit advances by one, on an error it is left exactly as it was. The
// streams are read, so each hashed challenge is finished at most once.
Result<IssuedChallenge> finish_challenge(Circuit& circuit, HashedChallenge& hashed, bool id_ok);
// The same into a record the caller keeps from one challenge to the next,
// so that its texts' room is reused; on an error the record is left as it
// was.
Result<void> finish_challenge_into(Circuit& circuit, HashedChallenge& hashed, bool id_ok,
                                   IssuedChallenge& out);

}  // namespace kavor
