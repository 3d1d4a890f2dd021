// The library's compression function on its own is reachable only through
// its older, deprecated interface; it is stable and still exported.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "engine/sha256_lanes.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/hash_tally.hpp"
#include "engine/message_padding.hpp"
#include "entropy_engine/byte_order.hpp"

namespace kavor::engine {
namespace sha256_kernels {

void compress_portable(Sha256Lanes& lanes, std::size_t count) {
  SHA256_CTX context{};
  std::array<std::uint8_t, SHA256_MESSAGE_BLOCK_BYTES> block{};
  for (std::size_t lane = 0; lane < count; ++lane) {
    for (std::size_t t = 0; t < 16; ++t) store_be32(block.data() + 4 * t, lanes.message[t][lane]);
    for (std::size_t j = 0; j < 8; ++j) context.h[j] = lanes.state[j][lane];
    SHA256_Transform(&context, block.data());
    for (std::size_t j = 0; j < 8; ++j) lanes.state[j][lane] = context.h[j];
  }
}

void load_portable(Sha256Lanes& lanes, std::size_t count, const std::uint8_t* const* blocks) {
  for (std::size_t lane = 0; lane < count; ++lane) {
    for (std::size_t t = 0; t < 16; ++t) lanes.message[t][lane] = load_be32(blocks[lane] + 4 * t);
  }
}

}  // namespace sha256_kernels

namespace {

// Room for a message of up to four message blocks in each lane; a longer
// one is hashed on its own (none of the engine's are).
constexpr std::size_t LANE_BYTES = 4 * SHA256_MESSAGE_BLOCK_BYTES;

// A kernel chosen for the passes: its row, and its entry point, taken once
// when it is chosen.
struct Chosen {
  const Kernel<Sha256CompressFn>* kernel;
  Sha256CompressFn* entry;
  // How its lanes' message blocks are read in.
  Sha256LoadFn* load;
};

Chosen choose(const Kernel<Sha256CompressFn>& kernel) {
  Sha256CompressFn* const entry = kernel.entry();
  assert(entry != nullptr && "a SHA-256 kernel this processor lacks cannot be chosen");
  return {&kernel, entry, companion_kernel(SHA256_LOAD_KERNELS, kernel.instruction_set())};
}

// The family's best kernel, unless an override has chosen another. The
// processor is asked once; every pass after that reads one pointer.
Chosen& chosen() {
  static Chosen current = choose(best_kernel(SHA256_COMPRESS_KERNELS));
  return current;
}

// The digest of a message already padded to whole message blocks, from
// `start`, through the library's compression function alone.
void compress_message(const Sha256Midstate& start, const std::uint8_t* padded,
                      std::size_t message_blocks, std::uint8_t* digest, Sha256Secrecy secrecy) {
  SHA256_CTX context{};
  std::copy(start.state.begin(), start.state.end(), context.h);
  for (std::size_t b = 0; b < message_blocks; ++b) {
    SHA256_Transform(&context, padded + SHA256_MESSAGE_BLOCK_BYTES * b);
  }
  for (std::size_t j = 0; j < 8; ++j) store_be32(digest + 4 * j, context.h[j]);
  if (secrecy == Sha256Secrecy::keyed) OPENSSL_cleanse(&context, sizeof context);
}

// The digest of one message of any length from `start`, through the
// library's incremental digest.
Digest32 digest_after(const Sha256Midstate& start, Sha256Parts parts, Sha256Secrecy secrecy) {
  if (start.length == 0) {
    return secrecy == Sha256Secrecy::keyed ? sha256_of_keyed_parts(parts) : sha256_of_parts(parts);
  }
  SHA256_CTX context{};
  SHA256_Init(&context);
  std::copy(start.state.begin(), start.state.end(), context.h);
  const std::uint64_t bits = start.length * 8;
  context.Nl = static_cast<SHA_LONG>(bits);
  context.Nh = static_cast<SHA_LONG>(bits >> 32);
  std::uint64_t length = start.length;
  for (ByteSpan part : parts) {
    length += part.size();
    if (!part.empty()) SHA256_Update(&context, part.data(), part.size());
  }
  Digest32 out{};
  SHA256_Final(out.data(), &context);
  if (secrecy == Sha256Secrecy::keyed) OPENSSL_cleanse(&context, sizeof context);
  record_hash_calls(HashAlgorithm::sha256, length);
  return out;
}

// Up to SHA256_MAX_LANES messages, each continuing from `start`, in one set
// of passes.
void digests_in_lanes(const Sha256Midstate& start, std::span<const Sha256Parts> messages,
                      std::span<Digest32> out, Sha256Secrecy secrecy) {
  std::array<std::array<std::uint8_t, LANE_BYTES>, SHA256_MAX_LANES> padded;
  std::array<std::size_t, SHA256_MAX_LANES> last_block{};
  std::array<std::size_t, SHA256_MAX_LANES> lane_of{};
  std::size_t passes = 0;
  std::size_t lanes_used = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::size_t length = 0;
    for (ByteSpan part : messages[i]) length += part.size();
    const std::size_t blocks =
        (length + 9 + SHA256_MESSAGE_BLOCK_BYTES - 1) / SHA256_MESSAGE_BLOCK_BYTES;
    if (blocks * SHA256_MESSAGE_BLOCK_BYTES > LANE_BYTES) {
      out[i] = digest_after(start, messages[i], secrecy);
      continue;
    }
    const std::uint64_t total = start.length + length;
    pad_message<SHA256_MESSAGE_BLOCK_BYTES, 8>(padded[lanes_used].data(), messages[i], length,
                                               blocks, total * 8);
    last_block[lanes_used] = blocks - 1;
    lane_of[lanes_used] = i;
    passes = std::max(passes, blocks);
    record_hash_calls(HashAlgorithm::sha256, total);
    ++lanes_used;
  }
  if (lanes_used == 0) return;

  const Chosen kernel = chosen();
  if (kernel.kernel->instruction_set() == InstructionSet::portable) {
    // Lane by lane, each message straight from its padded blocks, with no
    // detour through the lanes' word layout.
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      compress_message(start, padded[lane].data(), last_block[lane] + 1, out[lane_of[lane]].data(),
                       secrecy);
      if (secrecy == Sha256Secrecy::keyed) {
        OPENSSL_cleanse(padded[lane].data(), SHA256_MESSAGE_BLOCK_BYTES * (last_block[lane] + 1));
      }
    }
    return;
  }
  Sha256CompressFn* const entry = kernel.entry;
  // Kept from call to call rather than cleared for each: every lane's words
  // are written before they count, and keyed ones are wiped below.
  thread_local Sha256Lanes lanes;
  for (std::size_t j = 0; j < 8; ++j) lanes.state[j].fill(start.state[j]);
  std::array<const std::uint8_t*, SHA256_MAX_LANES> blocks{};
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      // A lane whose message has ended keeps being compressed over its last
      // block; its digest was taken already and nothing reads the lane again.
      blocks[lane] =
          padded[lane].data() + SHA256_MESSAGE_BLOCK_BYTES * std::min(pass, last_block[lane]);
    }
    kernel.load(lanes, lanes_used, blocks.data());
    entry(lanes, lanes_used);
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      if (last_block[lane] != pass) continue;
      for (std::size_t j = 0; j < 8; ++j) {
        store_be32(out[lane_of[lane]].data() + 4 * j, lanes.state[j][lane]);
      }
    }
  }
  if (secrecy == Sha256Secrecy::plain) return;
  // The C library's wipe, which the compiler may not drop either, clears a
  // few kilobytes at the speed of its fill; the crypto library's goes a word
  // at a time, ten times slower on the lanes. The lanes' rows of padded
  // messages are cleared whole, in one call.
  explicit_bzero(&lanes, sizeof lanes);
  explicit_bzero(padded.data(), lanes_used * sizeof padded[0]);
}

}  // namespace

const Kernel<Sha256CompressFn>& sha256_kernel() { return *chosen().kernel; }

void choose_sha256_kernel(const Kernel<Sha256CompressFn>& kernel) { chosen() = choose(kernel); }

void sha256_digests_after(const Sha256Midstate& start, std::span<const Sha256Parts> messages,
                          std::span<Digest32> out, Sha256Secrecy secrecy) {
  assert(out.size() >= messages.size() && start.length % SHA256_MESSAGE_BLOCK_BYTES == 0);
  for (std::size_t first = 0; first < messages.size(); first += SHA256_MAX_LANES) {
    const std::size_t n = std::min(SHA256_MAX_LANES, messages.size() - first);
    digests_in_lanes(start, messages.subspan(first, n), out.subspan(first, n), secrecy);
  }
}

void sha256_digests(std::span<const Sha256Parts> messages, std::span<Digest32> out,
                    Sha256Secrecy secrecy) {
  static constexpr Sha256Midstate START{SHA256_INITIAL_STATE, 0};
  sha256_digests_after(START, messages, out, secrecy);
}

Sha256Midstate sha256_midstate(std::span<const std::uint8_t, SHA256_MESSAGE_BLOCK_BYTES> block) {
  SHA256_CTX context{};
  std::copy(SHA256_INITIAL_STATE.begin(), SHA256_INITIAL_STATE.end(), context.h);
  SHA256_Transform(&context, block.data());
  Sha256Midstate midstate;
  std::copy(context.h, context.h + 8, midstate.state.begin());
  midstate.length = SHA256_MESSAGE_BLOCK_BYTES;
  OPENSSL_cleanse(&context, sizeof context);
  return midstate;
}

}  // namespace kavor::engine
