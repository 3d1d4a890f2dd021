/*
 * Tests for issuing and verifying ETP artifacts: issue_artifact turns a payload, a pool hash text
 * and a tau into an artifact, and verify_artifact checks that artifact against a pool hash.
 * Known-answer figures pin the payload digest, the mac and the binding under the default engine
 * constants. The remaining tests cover determinism, the effect of tau on every text, the rejection
 * of any single altered field or verifying hash, and the batch call issue_and_verify_artifacts
 * agreeing with lone issues. The helpers issued and verifies supply the shared defaults.
 */
#include "entropy_engine/etp_artifact.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "default_seed.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hex.hpp"

namespace kavor::engine {
namespace {

// The default pool hash, 64 lowercase hex characters; the tamper cases drop its last character,
// append one, or swap the last one for a text of equal length.
constexpr std::string_view POOL_HASH =
    "29a93bb89867f940a0b31a676b8e147bf9ed41481466a11f41f104b25c7b458c";
constexpr std::uint64_t TAU = 1700000000000000;

// With no arguments this gives the artifact the known-answer test pins; tests that vary one input
// pass the others through unchanged.
EtpArtifact issued(std::string_view payload = "abc", std::string_view pool_hash = POOL_HASH,
                   std::uint64_t tau = TAU) {
  return issue_artifact(as_bytes(payload), pool_hash, tau);
}

bool verifies(const EtpArtifact& artifact, std::string_view pool_hash = POOL_HASH) {
  return verify_artifact(artifact, pool_hash);
}

// Figures computed independently from the byte layout of the digest chain.
TEST(EtpArtifact, DigestChainKnownAnswer) {
  // The hex figures below hold only for the default ETP_CONSTANT, so any other build skips rather
  // than fails.
  if (!ENGINE_CONSTANTS_ARE_DEFAULT) GTEST_SKIP() << "figures depend on the default ETP_CONSTANT";
  // The MAC key: SHA-256 of the 8 big-endian bytes of ETP_CONSTANT.
  const auto key = from_hex("aad5cad23b0dee20bfdf4474cd30f27a3f1718ca75051e5f23cb7cd90e0b823b");
  ASSERT_TRUE(key.has_value());
  // For both the empty and a non-empty message, the engine's keyed mac must equal plain
  // HMAC-SHA-256 under the key above.
  for (const char* message : {"", "abc"}) {
    EXPECT_EQ(etp_keyed_mac({as_bytes(message)}), hmac_sha256(*key, {as_bytes(message)}))
        << message;
  }
  const EtpArtifact artifact = issued();
  EXPECT_EQ(artifact.payload, "abc");
  EXPECT_EQ(artifact.payload_digest,
            "caa44d5fe89d19e232797ce33d63b31f808b47b3d435baf601fb7ff3583d4857");
  EXPECT_EQ(artifact.mac, "05cb51147390dbd09d7fe72f0c4c5961a20e4184240a2d6869a1460156fd7e1e");
  EXPECT_EQ(artifact.binding, "f3047f88d88ccec716d9441c4d2e2bad9f78aaaeff2de50ba38a9f6562271897");
  EXPECT_EQ(artifact.pool_hash, POOL_HASH);
  EXPECT_EQ(artifact.etp_constant, "11400714819323198485");
  EXPECT_EQ(artifact.tau, TAU);
}

TEST(EtpArtifact, EmptyPayloadDigestsConstantAndTauOnly) {
  if (!ENGINE_CONSTANTS_ARE_DEFAULT) GTEST_SKIP() << "figure depends on the default ETP_CONSTANT";
  // SHA-256 of 9e3779b97f4a7c15 0000000000000000: the 16 bytes and nothing else.
  EXPECT_EQ(etp_payload_digest({}, 0),
            "111589737bc52607165a0ae33fc88d598c07e4d0557dc7d87b17538f009a2b8d");
  // An empty payload with tau 0 is still issued, digested as etp_payload_digest gives it, and
  // verified.
  const EtpArtifact artifact = issued("", POOL_HASH, 0);
  EXPECT_TRUE(artifact.payload.empty());
  EXPECT_EQ(artifact.payload_digest, etp_payload_digest({}, 0));
  EXPECT_TRUE(verifies(artifact));
}

TEST(EtpArtifact, IssueIsDeterministicAndTauSeparates) {
  const EtpArtifact a = issued();
  EXPECT_EQ(issued(), a);
  EXPECT_EQ(a.etp_constant, ETP_CONSTANT_TEXT);
  EXPECT_EQ(a.etp_constant.size(), 20u);
  // Each digest text is exactly 64 lowercase hex characters, which is why the upper-cased mac case
  // below must fail.
  for (const std::string* text : {&a.payload_digest, &a.mac, &a.binding}) {
    EXPECT_EQ(text->size(), 64u);
    EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Only tau differs from a, yet all three texts change, so tau reaches every link of the chain.
  const EtpArtifact next = issued("abc", POOL_HASH, TAU + 1);
  EXPECT_NE(next.payload_digest, a.payload_digest);
  EXPECT_NE(next.mac, a.mac);
  EXPECT_NE(next.binding, a.binding);
}

TEST(EtpArtifact, AnyPoolHashTextIsAcceptedAtIssue) {
  // Issue does not check the pool hash text: empty and one-character texts are stored as given and
  // verify against themselves.
  for (std::string_view pool_hash : {std::string_view{}, std::string_view{"x"}, POOL_HASH}) {
    const EtpArtifact artifact = issued("payload", pool_hash, 7);
    EXPECT_EQ(artifact.pool_hash, pool_hash);
    EXPECT_TRUE(verifies(artifact, pool_hash)) << pool_hash;
  }
}

TEST(EtpArtifact, VerifyAnswersFalseForEveryTamperedOrMismatchedArtifact) {
  struct Case {
    const char* name;
    std::function<void(EtpArtifact&)> tamper;
    // Defaults to the issuing hash, so the first four cases leave the artifact intact and vary
    // only the hash passed to verify.
    std::string verify_with{POOL_HASH};
  };
  // Same length as POOL_HASH with only the last character changed.
  const std::string other_hash = std::string(POOL_HASH.substr(0, 63)) + "d";
  const std::vector<Case> cases = {
      {"other pool hash", [](EtpArtifact&) {}, other_hash},
      {"shorter pool hash", [](EtpArtifact&) {}, std::string(POOL_HASH.substr(0, 63))},
      {"longer pool hash", [](EtpArtifact&) {}, std::string(POOL_HASH) + "0"},
      {"empty pool hash", [](EtpArtifact&) {}, ""},
      {"stored pool hash changed", [](EtpArtifact& a) { a.pool_hash[0] = '3'; }},
      {"etp_constant of 19 characters", [](EtpArtifact& a) { a.etp_constant.pop_back(); }},
      {"etp_constant digit changed", [](EtpArtifact& a) { a.etp_constant[19] ^= 1; }},
      {"payload byte changed", [](EtpArtifact& a) { a.payload[1] = 'B'; }},
      {"payload byte appended", [](EtpArtifact& a) { a.payload.push_back('\0'); }},
      {"tau changed", [](EtpArtifact& a) { ++a.tau; }},
      {"payload_digest changed", [](EtpArtifact& a) { a.payload_digest[63] ^= 1; }},
      {"mac alone changed", [](EtpArtifact& a) { a.mac[0] = a.mac[0] == '0' ? '1' : '0'; }},
      {"mac upper-cased",
       [](EtpArtifact& a) {
         for (char& c : a.mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"binding alone changed", [](EtpArtifact& a) { a.binding[10] ^= 1; }},
      {"binding truncated", [](EtpArtifact& a) { a.binding.pop_back(); }},
  };
  const EtpArtifact original = issued();
  // The untouched artifact must verify first, or every false below would prove nothing.
  ASSERT_TRUE(verifies(original));
  for (const Case& c : cases) {
    // A fresh copy per case keeps the tampering from piling up.
    EtpArtifact artifact = original;
    c.tamper(artifact);
    EXPECT_FALSE(verifies(artifact, c.verify_with)) << c.name;
  }
}

// A payload tampered together with a matching payload digest still fails,
// because the mac covers the digest under the engine's key.
TEST(EtpArtifact, ForgedDigestWithoutKeyIsCaughtByMac) {
  EtpArtifact artifact = issued();
  artifact.payload = "abd";
  artifact.payload_digest = etp_payload_digest(as_bytes(artifact.payload), artifact.tau);
  // The binding is recomputed as well, so only the mac is left stale.
  artifact.binding = etp_binding(artifact.payload_digest, artifact.mac);
  EXPECT_FALSE(verifies(artifact));
}

// Issued and verified together, every artifact is what issue_artifact and
// verify_artifact give one at a time: payloads of every size (one too long
// for a vector lane among them), counters at both ends, pool hash texts of
// any length, and artifacts written over ones issued before.
TEST(EtpArtifact, IssuedTogetherEachIsTheLoneIssue) {
  const std::string long_payload(300, 'p');
  const std::vector<std::string_view> payloads = {
      "", "abc", "0123456789abcdef0123456789abcdef0123456789", long_payload, "x", "last"};
  const std::vector<std::uint64_t> taus = {0, 1, TAU, ~std::uint64_t{0}, 42, 7};
  const std::string long_pool_hash(500, 'h');
  // Slots start out holding another artifact, so each slot the batch writes must be overwritten in
  // full.
  std::vector<EtpArtifact> artifacts(ARTIFACTS_TOGETHER, issued(long_payload));
  for (const std::string_view pool_hash :
       {POOL_HASH, std::string_view{}, std::string_view(long_pool_hash)}) {
    // Batches of 1 to 6 take the first count payloads and taus by index, with taus at 0 and at the
    // largest 64-bit value.
    for (std::size_t count = 1; count <= payloads.size(); ++count) {
      std::vector<ByteSpan> spans;
      for (std::size_t k = 0; k < count; ++k) spans.push_back(as_bytes(payloads[k]));
      // All false, so any true must have been written by the call.
      bool verified[ARTIFACTS_TOGETHER] = {};
      issue_and_verify_artifacts(spans, std::span(taus.data(), count), pool_hash, artifacts,
                                 verified);
      for (std::size_t k = 0; k < count; ++k) {
        const EtpArtifact alone = issued(payloads[k], pool_hash, taus[k]);
        EXPECT_EQ(artifacts[k], alone) << count << " together, artifact " << k;
        // The batch's answer matches a lone verify of the lone issue, and it must be true.
        EXPECT_EQ(verified[k], verifies(alone, pool_hash)) << count << " together, artifact " << k;
        EXPECT_TRUE(verified[k]);
      }
    }
  }
}

}  // namespace
}  // namespace kavor::engine
