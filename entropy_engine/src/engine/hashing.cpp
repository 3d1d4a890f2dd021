// The plain digest functions are declared deprecated by the library, which
// still exports and maintains them; see `digest` below for why they are used.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "entropy_engine/hashing.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

#include "engine/hash_tally.hpp"

namespace kavor::engine {
namespace {

// The library's plain digest functions, not its provider-dispatched
// interface: for messages of a few blocks the dispatch and context set-up
// cost more than the hashing. The state lives on the stack of each call.
template <class Context, std::size_t N>
struct PlainDigest;

template <>
struct PlainDigest<SHA256_CTX, 32> {
  static void init(SHA256_CTX& c) { SHA256_Init(&c); }
  static void update(SHA256_CTX& c, ByteSpan b) { SHA256_Update(&c, b.data(), b.size()); }
  static void final(SHA256_CTX& c, std::uint8_t* out) { SHA256_Final(out, &c); }
};

template <>
struct PlainDigest<SHA512_CTX, 64> {
  static void init(SHA512_CTX& c) { SHA512_Init(&c); }
  static void update(SHA512_CTX& c, ByteSpan b) { SHA512_Update(&c, b.data(), b.size()); }
  static void final(SHA512_CTX& c, std::uint8_t* out) { SHA512_Final(out, &c); }
};

// The digest of prefix followed by the parts. HMAC hashes its pad block
// ahead of the caller's parts; everyone else passes an empty prefix.
template <class Context, std::size_t N>
std::array<std::uint8_t, N> digest(HashAlgorithm algorithm, ByteSpan prefix,
                                   std::span<const ByteSpan> parts, bool keyed = false) {
  using Plain = PlainDigest<Context, N>;
  Context context;
  Plain::init(context);
  std::uint64_t length = prefix.size();
  if (!prefix.empty()) Plain::update(context, prefix);
  for (ByteSpan part : parts) {
    length += part.size();
    if (!part.empty()) Plain::update(context, part);
  }
  std::array<std::uint8_t, N> out{};
  Plain::final(context, out.data());
  // Behind an HMAC pad the chaining state is keyed: it goes with the call.
  if (keyed || !prefix.empty()) OPENSSL_cleanse(&context, sizeof context);
  record_hash_calls(algorithm, length);
  return out;
}

Digest32 sha256_digest(ByteSpan prefix, std::initializer_list<ByteSpan> parts) {
  return digest<SHA256_CTX, 32>(HashAlgorithm::sha256, prefix, {parts.begin(), parts.size()});
}

constexpr std::size_t HMAC_BLOCK = 64;
constexpr std::uint8_t INNER_PAD = 0x36;
constexpr std::uint8_t OUTER_PAD = 0x5c;

}  // namespace

Digest32 sha256(std::initializer_list<ByteSpan> parts) { return sha256_digest({}, parts); }

Digest64 sha512(std::initializer_list<ByteSpan> parts) {
  return sha512_of_parts({parts.begin(), parts.size()});
}

Digest32 sha256_of_parts(std::span<const ByteSpan> parts) {
  return digest<SHA256_CTX, 32>(HashAlgorithm::sha256, {}, parts);
}

Digest32 sha256_of_keyed_parts(std::span<const ByteSpan> parts) {
  return digest<SHA256_CTX, 32>(HashAlgorithm::sha256, {}, parts, true);
}

Digest64 sha512_of_parts(std::span<const ByteSpan> parts) {
  return digest<SHA512_CTX, 64>(HashAlgorithm::sha512, {}, parts);
}

Digest32 hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> parts) {
  // The construction is built here on the plain digest rather than through
  // the library's MAC object, whose per-key set-up costs several times the
  // four compressions of a short mac. The pads are derived from
  // the key on every call and wiped afterwards: no keyed state outlives it.
  std::array<std::uint8_t, HMAC_BLOCK> pad{};
  if (key.size() > HMAC_BLOCK) {
    Digest32 hashed_key = sha256_digest({}, {key});
    std::copy(hashed_key.begin(), hashed_key.end(), pad.begin());
    OPENSSL_cleanse(hashed_key.data(), hashed_key.size());
  } else if (!key.empty()) {
    std::copy(key.begin(), key.end(), pad.begin());
  }

  for (std::uint8_t& byte : pad) byte ^= INNER_PAD;
  Digest32 inner = sha256_digest(pad, parts);
  for (std::uint8_t& byte : pad) byte ^= INNER_PAD ^ OUTER_PAD;
  Digest32 mac = sha256_digest(pad, {inner});

  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  return mac;
}

}  // namespace kavor::engine
