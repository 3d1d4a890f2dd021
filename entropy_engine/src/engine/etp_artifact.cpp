#include "entropy_engine/etp_artifact.hpp"

#include <openssl/crypto.h>

#include <array>
#include <utility>

#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hex.hpp"

namespace kavor::engine {

Digest32 etp_keyed_mac(std::initializer_list<ByteSpan> parts) {
  // The key is rebuilt for every mac and wiped straight after, so it never
  // outlives the computation that needs it.
  const auto constant = be64_bytes(ETP_CONSTANT);
  Digest32 key = sha256({constant});
  const Digest32 mac = hmac_sha256(key, parts);
  OPENSSL_cleanse(key.data(), key.size());
  return mac;
}

std::string etp_payload_digest(ByteSpan payload, std::uint64_t tau) {
  const auto constant = be64_bytes(ETP_CONSTANT);
  const auto tau_bytes = be64_bytes(tau);
  return to_hex(sha256({constant, tau_bytes, payload}));
}

std::string etp_mac(std::string_view payload_digest, std::string_view pool_hash) {
  return to_hex(etp_keyed_mac({as_bytes(payload_digest), as_bytes(pool_hash)}));
}

std::string etp_binding(std::string_view payload_digest, std::string_view mac) {
  return to_hex(sha256({as_bytes(payload_digest), as_bytes(mac)}));
}

EtpArtifact issue_artifact(ByteSpan payload, std::string_view pool_hash, std::uint64_t tau) {
  std::string payload_digest = etp_payload_digest(payload, tau);
  std::string mac = etp_mac(payload_digest, pool_hash);
  std::string binding = etp_binding(payload_digest, mac);

  EtpArtifact artifact;
  artifact.payload.assign(payload.begin(), payload.end());
  artifact.payload_digest = std::move(payload_digest);
  artifact.mac = std::move(mac);
  artifact.binding = std::move(binding);
  artifact.pool_hash.assign(pool_hash);
  artifact.etp_constant.assign(ETP_CONSTANT_TEXT);
  artifact.tau = tau;
  return artifact;
}

bool verify_artifact(const EtpArtifact& artifact, std::string_view pool_hash) {
  // The cheap checks come first: a mismatched pool hash or constant text is
  // answered without computing any digest.
  if (artifact.pool_hash != pool_hash) return false;
  if (artifact.etp_constant != ETP_CONSTANT_TEXT) return false;

  const std::string payload_digest = etp_payload_digest(as_bytes(artifact.payload), artifact.tau);
  if (payload_digest != artifact.payload_digest) return false;

  const std::string mac = etp_mac(payload_digest, pool_hash);
  if (mac != artifact.mac) return false;

  return etp_binding(payload_digest, mac) == artifact.binding;
}

}  // namespace kavor::engine
