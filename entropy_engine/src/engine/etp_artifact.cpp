#include "entropy_engine/etp_artifact.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <string_view>

#include "engine/sha256_lanes.hpp"
#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hex.hpp"

namespace kavor::engine {

Digest32 etp_keyed_mac(std::initializer_list<ByteSpan> parts) {
  // The key is rebuilt for every mac and wiped straight after, so it never
  // outlives the computation that needs it (issue_and_verify_artifacts keeps
  // to the same rule for its batch of macs).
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

namespace {

constexpr std::size_t MAX_CHAINS = 2 * ARTIFACTS_TOGETHER;
constexpr std::size_t HMAC_BLOCK = 64;
constexpr std::uint8_t INNER_PAD = 0x36;
constexpr std::uint8_t OUTER_PAD = 0x5c;

// One chain's digests, step by step: the payload digest, the mac and the
// binding.
struct Chain {
  std::array<std::uint8_t, 8> tau{};
  std::array<ByteSpan, 3> payload_message{};
  std::optional<DigestHex> payload_digest;
  std::optional<DigestHex> mac;
  std::optional<DigestHex> binding;
  std::array<ByteSpan, 2> inner_message{};
  std::array<ByteSpan, 1> outer_message{};
  std::array<ByteSpan, 2> binding_message{};
};

// Where the two halves of every mac of a batch stand after their pad block:
// all the batch's macs have the one key, so the key and its pads are worked
// out once for the batch. The key and pads are wiped as soon as the
// midstates are known, the midstates when the batch's macs are.
struct MacMidstates {
  Sha256Midstate inner;
  Sha256Midstate outer;

  MacMidstates() {
    const auto constant = be64_bytes(ETP_CONSTANT);
    // The key's own digest leaves the key as the library's chaining state:
    // the keyed form wipes it.
    const std::array<ByteSpan, 1> key_message{constant};
    Digest32 key = sha256_of_keyed_parts(key_message);
    std::array<std::uint8_t, HMAC_BLOCK> pad{};
    std::copy(key.begin(), key.end(), pad.begin());
    OPENSSL_cleanse(key.data(), key.size());
    for (std::uint8_t& byte : pad) byte ^= INNER_PAD;
    inner = sha256_midstate(pad);
    for (std::uint8_t& byte : pad) byte ^= INNER_PAD ^ OUTER_PAD;
    outer = sha256_midstate(pad);
    OPENSSL_cleanse(pad.data(), pad.size());
  }
  ~MacMidstates() {
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
  }
  MacMidstates(const MacMidstates&) = delete;
  MacMidstates& operator=(const MacMidstates&) = delete;
};

}  // namespace

void issue_and_verify_artifacts(std::span<const ByteSpan> payloads,
                                std::span<const std::uint64_t> taus, std::string_view pool_hash,
                                std::span<EtpArtifact> out, std::span<bool> verified) {
  const std::size_t n = payloads.size();
  assert(n <= ARTIFACTS_TOGETHER && taus.size() == n && out.size() >= n && verified.size() >= n);
  if (n == 1) {
    issue_artifact_into(out[0], payloads[0], pool_hash, taus[0]);
    verified[0] = verify_artifact(out[0], pool_hash);
    return;
  }

  // The issued artifacts' fixed fields first: the verifying chains read
  // their payload and counter from the artifact, as verify_artifact does.
  for (std::size_t k = 0; k < n; ++k) {
    EtpArtifact& artifact = out[k];
    artifact.payload.assign(payloads[k].begin(), payloads[k].end());
    artifact.pool_hash.assign(pool_hash);
    artifact.etp_constant.assign(ETP_CONSTANT_TEXT);
    artifact.tau = taus[k];
  }

  // Chain k issues artifact k, chain n + k verifies it.
  const auto constant = be64_bytes(ETP_CONSTANT);
  std::array<Chain, MAX_CHAINS> chains;
  std::array<Sha256Parts, MAX_CHAINS> messages{};
  std::array<Digest32, MAX_CHAINS> digests;
  const std::size_t count = 2 * n;
  for (std::size_t c = 0; c < count; ++c) {
    Chain& chain = chains[c];
    const EtpArtifact& artifact = out[c % n];
    const bool issuing = c < n;
    chain.tau = be64_bytes(issuing ? taus[c] : artifact.tau);
    chain.payload_message = {constant, chain.tau,
                             issuing ? payloads[c] : as_bytes(artifact.payload)};
    messages[c] = chain.payload_message;
  }
  sha256_digests(std::span(messages.data(), count), digests, Sha256Secrecy::plain);

  std::array<Digest32, MAX_CHAINS> macs;
  {
    const MacMidstates mac_key;

    // The inner half of each mac.
    for (std::size_t c = 0; c < count; ++c) {
      Chain& chain = chains[c];
      chain.payload_digest.emplace(digests[c]);
      chain.inner_message = {as_bytes(chain.payload_digest->text()), as_bytes(pool_hash)};
      messages[c] = chain.inner_message;
    }
    sha256_digests_after(mac_key.inner, std::span(messages.data(), count), digests,
                         Sha256Secrecy::keyed);

    // The outer half.
    for (std::size_t c = 0; c < count; ++c) {
      Chain& chain = chains[c];
      chain.outer_message = {digests[c]};
      messages[c] = chain.outer_message;
    }
    sha256_digests_after(mac_key.outer, std::span(messages.data(), count), macs,
                         Sha256Secrecy::keyed);
  }

  // The bindings.
  for (std::size_t c = 0; c < count; ++c) {
    Chain& chain = chains[c];
    OPENSSL_cleanse(digests[c].data(), digests[c].size());
    chain.mac.emplace(macs[c]);
    chain.binding_message = {as_bytes(chain.payload_digest->text()), as_bytes(chain.mac->text())};
    messages[c] = chain.binding_message;
  }
  sha256_digests(std::span(messages.data(), count), digests, Sha256Secrecy::plain);

  for (std::size_t k = 0; k < n; ++k) {
    EtpArtifact& artifact = out[k];
    const Chain& issue = chains[k];
    artifact.payload_digest.assign(issue.payload_digest->text());
    artifact.mac.assign(issue.mac->text());
    artifact.binding.assign(DigestHex(digests[k]).text());

    // What verify_artifact checks, in its order.
    const Chain& verify = chains[n + k];
    verified[k] = artifact.pool_hash == pool_hash && artifact.etp_constant == ETP_CONSTANT_TEXT &&
                  verify.payload_digest->text() == artifact.payload_digest &&
                  verify.mac->text() == artifact.mac &&
                  DigestHex(digests[n + k]).text() == artifact.binding;
  }
}

}  // namespace kavor::engine
