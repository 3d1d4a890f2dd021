// The library's compression function on its own is reachable only through
// its older, deprecated interface; it is stable and still exported.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "entropy_engine/sha512_lanes.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/cpu_features.hpp"
#include "engine/sha512_lanes_kernels.hpp"
#include "entropy_engine/hashing.hpp"

namespace kavor::engine {
namespace sha512_kernels {

void compress_portable(Sha512Lanes& lanes, std::size_t count) {
  SHA512_CTX context{};
  std::array<std::uint8_t, 128> block{};
  for (std::size_t lane = 0; lane < count; ++lane) {
    for (std::size_t t = 0; t < 16; ++t) {
      std::uint64_t word = lanes.block[t][lane];
      if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
      std::memcpy(block.data() + 8 * t, &word, sizeof word);
    }
    for (std::size_t j = 0; j < 8; ++j) context.h[j] = lanes.state[j][lane];
    SHA512_Transform(&context, block.data());
    for (std::size_t j = 0; j < 8; ++j) lanes.state[j][lane] = context.h[j];
  }
}

}  // namespace sha512_kernels

namespace {

// Which kernel was pinned, if any. The tool is single-threaded; tests and
// benchmarks pin and unpin around the code they measure.
std::optional<Sha512Kernel>& pinned_kernel() {
  static std::optional<Sha512Kernel> pinned;
  return pinned;
}

Sha512Kernel widest_supported() {
  static const Sha512Kernel widest = [] {
    if (sha512_kernel_supported(Sha512Kernel::avx512)) return Sha512Kernel::avx512;
    if (sha512_kernel_supported(Sha512Kernel::avx2)) return Sha512Kernel::avx2;
    return Sha512Kernel::portable;
  }();
  return widest;
}

std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
  return value;
}

void store_be64(std::uint64_t value, std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
  std::memcpy(p, &value, sizeof value);
}

// The bit length of a 72-byte message: seed and counter.
constexpr std::uint64_t COUNTER_MESSAGE_BITS = std::uint64_t{72} * 8;

// Room for a message of up to four blocks in each lane of sha512_digests.
constexpr std::size_t DIGEST_LANE_BYTES = 4 * 128;

// A lone block costs less through the library's one-block function than a
// vector pass with the other lanes idle.
Sha512Kernel kernel_for(Sha512Kernel kernel, std::size_t lanes) {
  return lanes <= 1 ? Sha512Kernel::portable : kernel;
}

// The digest of a message already padded to `blocks` whole blocks, through
// the library's compression function alone.
void compress_message(const std::uint8_t* padded, std::size_t blocks, std::uint8_t* digest) {
  SHA512_CTX context{};
  std::copy(SHA512_INITIAL_STATE.begin(), SHA512_INITIAL_STATE.end(), context.h);
  for (std::size_t b = 0; b < blocks; ++b) SHA512_Transform(&context, padded + 128 * b);
  for (std::size_t j = 0; j < 8; ++j) store_be64(context.h[j], digest + 8 * j);
}

}  // namespace

bool sha512_kernel_supported(Sha512Kernel kernel) {
  switch (kernel) {
    case Sha512Kernel::portable:
      return true;
#if defined(__x86_64__)
    case Sha512Kernel::avx2:
      return cpu::has_avx2();
    case Sha512Kernel::avx512:
      return cpu::has_avx512_vl();
#endif
    default:
      return false;
  }
}

Sha512Kernel sha512_kernel() {
  const std::optional<Sha512Kernel>& pinned = pinned_kernel();
  return pinned ? *pinned : widest_supported();
}

void set_sha512_kernel(std::optional<Sha512Kernel> kernel) {
  if (kernel && !sha512_kernel_supported(*kernel)) kernel = Sha512Kernel::portable;
  pinned_kernel() = kernel;
}

void sha512_compress_lanes(Sha512Kernel kernel, Sha512Lanes& lanes, std::size_t count) {
  assert(count <= SHA512_MAX_LANES);
  // A kernel the processor lacks would fault; take the portable one instead.
  if (!sha512_kernel_supported(kernel)) kernel = Sha512Kernel::portable;
  switch (kernel) {
#if defined(__x86_64__)
    case Sha512Kernel::avx512:
      sha512_kernels::compress_avx512(lanes, count);
      return;
    case Sha512Kernel::avx2:
      sha512_kernels::compress_avx2(lanes, count);
      return;
#endif
    default:
      sha512_kernels::compress_portable(lanes, count);
      return;
  }
}

void sha512_counter_blocks(std::span<const std::uint8_t, 64> seed, std::uint64_t first,
                           std::span<std::uint8_t> out) {
  const CounterBlocksJob job{seed, first, out};
  sha512_counter_blocks(std::span(&job, 1));
}

void sha512_counter_blocks(std::span<const CounterBlocksJob> jobs) {
  const Sha512Kernel kernel = sha512_kernel();
  std::size_t total = 0;
  for (const CounterBlocksJob& job : jobs) total += job.out.size() / 64;
  if (kernel_for(kernel, total) == Sha512Kernel::portable) {
    // One block at a time straight from a padded message in memory, with no
    // detour through the lanes' word layout.
    for (const CounterBlocksJob& job : jobs) {
      assert(job.seed.size() == 64 && job.out.size() % 64 == 0);
      std::array<std::uint8_t, 128> message{};
      std::memcpy(message.data(), job.seed.data(), 64);
      message[72] = 0x80;
      store_be64(COUNTER_MESSAGE_BITS, message.data() + 120);
      const std::size_t blocks = job.out.size() / 64;
      for (std::size_t i = 0; i < blocks; ++i) {
        const std::uint64_t counter = job.first + i;
        for (std::size_t b = 0; b < 8; ++b) {
          message[64 + b] = static_cast<std::uint8_t>(counter >> (8 * b));
        }
        compress_message(message.data(), 1, job.out.data() + 64 * i);
      }
      record_hash_calls(HashAlgorithm::sha512, 72, blocks);
    }
    return;
  }

  // Every lane hashes a 72-byte message: words 0-7 are its stream's seed,
  // word 8 the counter's little-endian bytes read big-endian, then the
  // padding bit and the message length.
  Sha512Lanes lanes;
  lanes.block[9].fill(std::uint64_t{1} << 63);
  lanes.block[15].fill(COUNTER_MESSAGE_BITS);
  std::array<std::uint8_t*, SHA512_MAX_LANES> targets{};
  std::size_t filled = 0;

  const auto run_pass = [&] {
    for (std::size_t j = 0; j < 8; ++j) lanes.state[j].fill(SHA512_INITIAL_STATE[j]);
    sha512_compress_lanes(kernel_for(kernel, filled), lanes, filled);
    for (std::size_t lane = 0; lane < filled; ++lane) {
      for (std::size_t j = 0; j < 8; ++j) store_be64(lanes.state[j][lane], targets[lane] + 8 * j);
    }
    record_hash_calls(HashAlgorithm::sha512, 72, filled);
    filled = 0;
  };

  for (const CounterBlocksJob& job : jobs) {
    assert(job.seed.size() == 64 && job.out.size() % 64 == 0);
    std::array<std::uint64_t, 8> seed_words{};
    for (std::size_t t = 0; t < 8; ++t) seed_words[t] = load_be64(job.seed.data() + 8 * t);
    const std::size_t blocks = job.out.size() / 64;
    for (std::size_t i = 0; i < blocks; ++i) {
      for (std::size_t t = 0; t < 8; ++t) lanes.block[t][filled] = seed_words[t];
      lanes.block[8][filled] = std::byteswap(job.first + i);
      targets[filled] = job.out.data() + 64 * i;
      if (++filled == SHA512_MAX_LANES) run_pass();
    }
  }
  if (filled > 0) run_pass();
}

void sha512_digests(std::span<const Sha512Parts> messages, std::span<Digest64> out) {
  assert(messages.size() <= SHA512_MAX_LANES && out.size() >= messages.size());
  const std::size_t count = messages.size();

  // Each lane's message, padded, in its own run of blocks. A message too long
  // for the lanes' buffer is hashed on its own (none of the engine's are).
  std::array<std::array<std::uint8_t, DIGEST_LANE_BYTES>, SHA512_MAX_LANES> padded;
  std::array<std::size_t, SHA512_MAX_LANES> last_block{};
  std::size_t passes = 0;
  std::array<std::size_t, SHA512_MAX_LANES> lane_of{};
  std::size_t lanes_used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = 0;
    for (ByteSpan part : messages[i]) length += part.size();
    const std::size_t blocks = (length + 17 + 127) / 128;
    if (blocks * 128 > DIGEST_LANE_BYTES) {
      // The library's streaming digest takes the parts in order.
      out[i] = sha512_of_parts(messages[i]);
      continue;
    }
    std::uint8_t* bytes = padded[lanes_used].data();
    std::size_t at = 0;
    for (ByteSpan part : messages[i]) {
      if (!part.empty()) std::memcpy(bytes + at, part.data(), part.size());
      at += part.size();
    }
    std::memset(bytes + at, 0, blocks * 128 - at);
    bytes[at] = 0x80;
    store_be64(std::uint64_t{length} * 8, bytes + blocks * 128 - 8);
    last_block[lanes_used] = blocks - 1;
    lane_of[lanes_used] = i;
    passes = std::max(passes, blocks);
    record_hash_calls(HashAlgorithm::sha512, length);
    ++lanes_used;
  }
  if (lanes_used == 0) return;

  const Sha512Kernel kernel = kernel_for(sha512_kernel(), lanes_used);
  if (kernel == Sha512Kernel::portable) {
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      compress_message(padded[lane].data(), last_block[lane] + 1, out[lane_of[lane]].data());
    }
    return;
  }
  Sha512Lanes lanes;
  for (std::size_t j = 0; j < 8; ++j) lanes.state[j].fill(SHA512_INITIAL_STATE[j]);
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      // A lane whose message has ended keeps being compressed over its last
      // block; its digest was taken already and nothing reads the lane again.
      const std::size_t b = std::min(pass, last_block[lane]);
      for (std::size_t t = 0; t < 16; ++t) {
        lanes.block[t][lane] = load_be64(padded[lane].data() + 128 * b + 8 * t);
      }
    }
    sha512_compress_lanes(kernel, lanes, lanes_used);
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      if (last_block[lane] != pass) continue;
      for (std::size_t j = 0; j < 8; ++j) {
        store_be64(lanes.state[j][lane], out[lane_of[lane]].data() + 8 * j);
      }
    }
  }
}

}  // namespace kavor::engine
