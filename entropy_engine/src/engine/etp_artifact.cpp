#include "entropy_engine/etp_artifact.hpp"

#include <openssl/crypto.h>

#include <array>
#include <string_view>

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

namespace {

// A digest's 64 hexadecimal digits, kept on the stack: issuing and verifying
// an artifact write and compare them without allocating.
struct DigestHex {
  std::array<char, 64> digits;
  explicit DigestHex(const Digest32& digest) { write_hex(digits.data(), digest); }
  std::string_view text() const { return {digits.data(), digits.size()}; }
};

DigestHex payload_digest_hex(ByteSpan payload, std::uint64_t tau) {
  const auto constant = be64_bytes(ETP_CONSTANT);
  const auto tau_bytes = be64_bytes(tau);
  return DigestHex(sha256({constant, tau_bytes, payload}));
}

DigestHex mac_hex(std::string_view payload_digest, std::string_view pool_hash) {
  return DigestHex(etp_keyed_mac({as_bytes(payload_digest), as_bytes(pool_hash)}));
}

DigestHex binding_hex(std::string_view payload_digest, std::string_view mac) {
  return DigestHex(sha256({as_bytes(payload_digest), as_bytes(mac)}));
}

}  // namespace

std::string etp_payload_digest(ByteSpan payload, std::uint64_t tau) {
  return std::string(payload_digest_hex(payload, tau).text());
}

std::string etp_mac(std::string_view payload_digest, std::string_view pool_hash) {
  return std::string(mac_hex(payload_digest, pool_hash).text());
}

std::string etp_binding(std::string_view payload_digest, std::string_view mac) {
  return std::string(binding_hex(payload_digest, mac).text());
}

EtpArtifact issue_artifact(ByteSpan payload, std::string_view pool_hash, std::uint64_t tau) {
  EtpArtifact artifact;
  issue_artifact_into(artifact, payload, pool_hash, tau);
  return artifact;
}

void issue_artifact_into(EtpArtifact& out, ByteSpan payload, std::string_view pool_hash,
                         std::uint64_t tau) {
  const DigestHex payload_digest = payload_digest_hex(payload, tau);
  const DigestHex mac = mac_hex(payload_digest.text(), pool_hash);
  const DigestHex binding = binding_hex(payload_digest.text(), mac.text());

  out.payload.assign(payload.begin(), payload.end());
  out.payload_digest.assign(payload_digest.text());
  out.mac.assign(mac.text());
  out.binding.assign(binding.text());
  out.pool_hash.assign(pool_hash);
  out.etp_constant.assign(ETP_CONSTANT_TEXT);
  out.tau = tau;
}

bool verify_artifact(const EtpArtifact& artifact, std::string_view pool_hash) {
  // The cheap checks come first: a mismatched pool hash or constant text is
  // answered without computing any digest.
  if (artifact.pool_hash != pool_hash) return false;
  if (artifact.etp_constant != ETP_CONSTANT_TEXT) return false;

  const DigestHex payload_digest = payload_digest_hex(as_bytes(artifact.payload), artifact.tau);
  if (payload_digest.text() != artifact.payload_digest) return false;

  const DigestHex mac = mac_hex(payload_digest.text(), pool_hash);
  if (mac.text() != artifact.mac) return false;

  return binding_hex(payload_digest.text(), mac.text()).text() == artifact.binding;
}

}  // namespace kavor::engine
