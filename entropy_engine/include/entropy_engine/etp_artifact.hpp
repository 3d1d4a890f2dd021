#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "entropy_engine/hashing.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// Binds a payload, a challenge counter and a pool hash under a digest chain.
struct EtpArtifact {
  std::string payload;
  std::string payload_digest;
  std::string mac;
  std::string binding;
  std::string pool_hash;
  std::string etp_constant;
  std::uint64_t tau = 0;

  bool operator==(const EtpArtifact&) const = default;
};

// HMAC-SHA-256 of the concatenated parts under the engine's MAC key, the
// SHA-256 of ETP_CONSTANT's 8 big-endian bytes. The key is built for the call
// and wiped before it returns, so it never outlives one mac: every keyed
// digest of the engine (the artifact's mac, the pool's signature) goes
// through here.
Digest32 etp_keyed_mac(std::initializer_list<ByteSpan> parts);

std::string etp_payload_digest(ByteSpan payload, std::uint64_t tau);
std::string etp_mac(std::string_view payload_digest, std::string_view pool_hash);
std::string etp_binding(std::string_view payload_digest, std::string_view mac);

// Any payload, pool hash and counter are accepted.
EtpArtifact issue_artifact(ByteSpan payload, std::string_view pool_hash, std::uint64_t tau);
// The same, written over out: its strings keep their storage, so a caller
// that reuses one artifact for many issues allocates only for the first.
void issue_artifact_into(EtpArtifact& out, ByteSpan payload, std::string_view pool_hash,
                         std::uint64_t tau);
// true: intact and bound to pool_hash. false: not.
bool verify_artifact(const EtpArtifact& artifact, std::string_view pool_hash);

// Several artifacts over one pool hash, issued and verified at once: for
// every k, issue_artifact_into(out[k], payloads[k], pool_hash, taus[k]),
// then verified[k] = verify_artifact(out[k], pool_hash). Issuing and
// verifying stay two separate chains of digests per artifact; each step of
// all the chains is hashed side by side in vector lanes. At most
// ARTIFACTS_TOGETHER artifacts; a lone one goes through the functions above.
inline constexpr std::size_t ARTIFACTS_TOGETHER = 8;
void issue_and_verify_artifacts(std::span<const ByteSpan> payloads,
                                std::span<const std::uint64_t> taus, std::string_view pool_hash,
                                std::span<EtpArtifact> out, std::span<bool> verified);

}  // namespace kavor::engine
