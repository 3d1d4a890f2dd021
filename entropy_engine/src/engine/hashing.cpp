#include "entropy_engine/hashing.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>

namespace kavor {
namespace {

[[noreturn]] void crypto_abort(const char* what) {
  std::fprintf(stderr, "libcrypto: %s failed\n", what);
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

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::initializer_list<ByteSpan> parts) {
  thread_local DigestContext context;
  std::array<std::uint8_t, N> out{};
  if (EVP_DigestInit_ex2(context.ctx, md, nullptr) != 1) crypto_abort("EVP_DigestInit_ex2");
  for (ByteSpan part : parts) {
    if (!part.empty() && EVP_DigestUpdate(context.ctx, part.data(), part.size()) != 1) {
      crypto_abort("EVP_DigestUpdate");
    }
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.ctx, out.data(), &length) != 1 || length != N) {
    crypto_abort("EVP_DigestFinal_ex");
  }
  return out;
}

struct MacContext {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  ~MacContext() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
  MacContext() = default;
  MacContext(const MacContext&) = delete;
  MacContext& operator=(const MacContext&) = delete;
};

}  // namespace

Digest32 sha256(std::initializer_list<ByteSpan> parts) { return digest<32>(sha256_md(), parts); }

Digest64 sha512(std::initializer_list<ByteSpan> parts) { return digest<64>(sha512_md(), parts); }

Result<Digest32> hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> parts) {
  thread_local MacContext context;
  if (context.ctx == nullptr) return fail("HMAC-SHA-256 is not available");

  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(context.ctx, key.data(), key.size(), params) != 1) {
    return fail("HMAC-SHA-256 key set-up failed");
  }
  for (ByteSpan part : parts) {
    if (!part.empty() && EVP_MAC_update(context.ctx, part.data(), part.size()) != 1) {
      return fail("HMAC-SHA-256 update failed");
    }
  }
  Digest32 out{};
  std::size_t length = 0;
  if (EVP_MAC_final(context.ctx, out.data(), &length, out.size()) != 1 || length != out.size()) {
    return fail("HMAC-SHA-256 final failed");
  }
  return out;
}

}  // namespace kavor
