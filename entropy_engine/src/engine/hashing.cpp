#include "entropy_engine/hashing.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kavor {
namespace {

[[noreturn]] void crypto_abort(const char* what) {
  (void)std::fprintf(stderr, "libcrypto: %s failed\n", what);
  std::abort();
}

// The algorithm objects are fetched once per process; looking them up on
// every call costs more than hashing a short message.
const EVP_MD* fetched_md(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) crypto_abort(name);
  return md;
}

const EVP_MD* sha256_md() {
  static const EVP_MD* md = fetched_md("SHA256");
  return md;
}

const EVP_MD* sha512_md() {
  static const EVP_MD* md = fetched_md("SHA512");
  return md;
}

// One digest context per thread, reused by every call.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  DigestContext() {
    if (ctx == nullptr) crypto_abort("EVP_MD_CTX_new");
  }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
};

HashTally* installed_tally = nullptr;

// The digest of prefix followed by the parts. HMAC hashes its pad block
// ahead of the caller's parts; everyone else passes an empty prefix.
template <std::size_t N>
std::array<std::uint8_t, N> digest(HashAlgorithm algorithm, ByteSpan prefix,
                                   std::initializer_list<ByteSpan> parts) {
  thread_local DigestContext context;
  const EVP_MD* md = algorithm == HashAlgorithm::sha512 ? sha512_md() : sha256_md();
  std::array<std::uint8_t, N> out{};
  if (EVP_DigestInit_ex2(context.ctx, md, nullptr) != 1) crypto_abort("EVP_DigestInit_ex2");
  std::uint64_t length = prefix.size();
  if (!prefix.empty() && EVP_DigestUpdate(context.ctx, prefix.data(), prefix.size()) != 1) {
    crypto_abort("EVP_DigestUpdate");
  }
  for (ByteSpan part : parts) {
    length += part.size();
    if (!part.empty() && EVP_DigestUpdate(context.ctx, part.data(), part.size()) != 1) {
      crypto_abort("EVP_DigestUpdate");
    }
  }
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(context.ctx, out.data(), &written) != 1 || written != N) {
    crypto_abort("EVP_DigestFinal_ex");
  }
  if (installed_tally != nullptr) record_hash_calls(algorithm, length);
  return out;
}

constexpr std::size_t HMAC_BLOCK = 64;
constexpr std::uint8_t INNER_PAD = 0x36;
constexpr std::uint8_t OUTER_PAD = 0x5c;

}  // namespace

Digest32 sha256(std::initializer_list<ByteSpan> parts) {
  return digest<32>(HashAlgorithm::sha256, {}, parts);
}

Digest64 sha512(std::initializer_list<ByteSpan> parts) {
  return digest<64>(HashAlgorithm::sha512, {}, parts);
}

Result<Digest32> hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> parts) {
  // The construction is built here on the reused digest context rather than
  // through the library's MAC object, whose per-key set-up costs several
  // times the four compressions of a short mac. The pads are derived from
  // the key on every call and wiped afterwards: no keyed state outlives it.
  std::array<std::uint8_t, HMAC_BLOCK> pad{};
  if (key.size() > HMAC_BLOCK) {
    Digest32 hashed_key = digest<32>(HashAlgorithm::sha256, {}, {key});
    std::copy(hashed_key.begin(), hashed_key.end(), pad.begin());
    OPENSSL_cleanse(hashed_key.data(), hashed_key.size());
  } else if (!key.empty()) {
    std::copy(key.begin(), key.end(), pad.begin());
  }

  for (std::uint8_t& byte : pad) byte ^= INNER_PAD;
  Digest32 inner = digest<32>(HashAlgorithm::sha256, pad, parts);
  for (std::uint8_t& byte : pad) byte ^= INNER_PAD ^ OUTER_PAD;
  Digest32 mac = digest<32>(HashAlgorithm::sha256, pad, {inner});

  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  return mac;
}

std::uint64_t compression_blocks(HashAlgorithm algorithm, std::uint64_t length) {
  if (algorithm == HashAlgorithm::sha512) return (length + 17 + 127) / 128;
  return (length + 9 + 63) / 64;
}

std::uint64_t tally_blocks(const HashTally& tally, HashAlgorithm algorithm) {
  const auto a = static_cast<std::size_t>(algorithm);
  std::uint64_t blocks = tally.long_blocks[a];
  for (std::size_t length = 0; length < HashTally::TRACKED_LENGTHS; ++length) {
    blocks += tally.calls[a][length] * compression_blocks(algorithm, length);
  }
  return blocks;
}

void set_hash_tally(HashTally* tally) { installed_tally = tally; }

void record_hash_calls(HashAlgorithm algorithm, std::uint64_t length, std::uint64_t calls) {
  HashTally* tally = installed_tally;
  if (tally == nullptr) return;
  const auto a = static_cast<std::size_t>(algorithm);
  if (length < HashTally::TRACKED_LENGTHS) {
    tally->calls[a][length] += calls;
  } else {
    tally->long_calls[a] += calls;
    tally->long_blocks[a] += calls * compression_blocks(algorithm, length);
  }
}

}  // namespace kavor
