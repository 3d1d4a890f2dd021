#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "entropy_engine/error.hpp"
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

// SHA-256 of the 8 big-endian bytes of ETP_CONSTANT: the engine's HMAC key.
Digest32 etp_mac_key();

std::string etp_payload_digest(ByteSpan payload, std::uint64_t tau);
Result<std::string> etp_mac(std::string_view payload_digest, std::string_view pool_hash);
std::string etp_binding(std::string_view payload_digest, std::string_view mac);

Result<EtpArtifact> issue_artifact(ByteSpan payload, std::string_view pool_hash, std::uint64_t tau);
// true: intact and bound to pool_hash. false: not. An error only when the mac
// computation reports one.
Result<bool> verify_artifact(const EtpArtifact& artifact, std::string_view pool_hash);

}  // namespace kavor::engine
