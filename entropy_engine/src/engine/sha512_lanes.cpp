#include "entropy_engine/sha512_lanes.hpp"

#include <bit>
#include <cassert>
#include <cstring>

#include "engine/sha512_lanes_kernels.hpp"
#include "entropy_engine/hashing.hpp"

namespace kavor {
namespace sha512_kernels {

void compress_portable(Sha512Lanes& lanes, std::size_t count) {
  const auto big_sigma0 = [](std::uint64_t x) {
    return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39);
  };
  const auto big_sigma1 = [](std::uint64_t x) {
    return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41);
  };
  const auto small_sigma0 = [](std::uint64_t x) {
    return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7);
  };
  const auto small_sigma1 = [](std::uint64_t x) {
    return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6);
  };

  for (std::size_t lane = 0; lane < count; ++lane) {
    std::array<std::uint64_t, 16> w{};
    for (std::size_t t = 0; t < 16; ++t) w[t] = lanes.block[t][lane];
    std::array<std::uint64_t, 8> v{};
    for (std::size_t j = 0; j < 8; ++j) v[j] = lanes.state[j][lane];
    auto [a, b, c, d, e, f, g, h] = v;

    for (std::size_t t = 0; t < 80; ++t) {
      // The schedule is kept as a ring of the last sixteen words.
      std::uint64_t& wt = w[t % 16];
      if (t >= 16) {
        wt += small_sigma1(w[(t + 14) % 16]) + w[(t + 9) % 16] + small_sigma0(w[(t + 1) % 16]);
      }
      const std::uint64_t t1 = h + big_sigma1(e) + ((e & f) ^ (~e & g)) + ROUND_CONSTANTS[t] + wt;
      const std::uint64_t t2 = big_sigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }

    const std::array<std::uint64_t, 8> out{a, b, c, d, e, f, g, h};
    for (std::size_t j = 0; j < 8; ++j) lanes.state[j][lane] += out[j];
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
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}

void store_be64(std::uint64_t value, std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
  std::memcpy(p, &value, sizeof value);
}

// The bit length of a 72-byte message: seed and counter.
constexpr std::uint64_t COUNTER_MESSAGE_BITS = std::uint64_t{72} * 8;

}  // namespace

bool sha512_kernel_supported(Sha512Kernel kernel) {
  switch (kernel) {
    case Sha512Kernel::portable:
      return true;
#if defined(__x86_64__)
    case Sha512Kernel::avx2:
      return __builtin_cpu_supports("avx2");
    case Sha512Kernel::avx512:
      return __builtin_cpu_supports("avx512f");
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
      sha512_kernels::compress_avx512(lanes);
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
  assert(out.size() % 64 == 0);
  const Sha512Kernel kernel = sha512_kernel();
  std::size_t remaining = out.size() / 64;
  std::uint8_t* next = out.data();
  std::uint64_t counter = first;

  // Every lane hashes the same 72-byte message but for the counter: words 0-7
  // are the seed, word 8 the counter's little-endian bytes read big-endian,
  // then the padding bit and the message length.
  Sha512Lanes lanes;
  for (std::size_t t = 0; t < 8; ++t) lanes.block[t].fill(load_be64(seed.data() + 8 * t));
  lanes.block[9].fill(std::uint64_t{1} << 63);
  lanes.block[15].fill(COUNTER_MESSAGE_BITS);

  while (remaining > 0) {
    // A lone block costs less through the library's one-block code than a
    // vector pass with the other lanes idle; so does every block when no
    // vector kernel is in use.
    if (remaining == 1 || kernel == Sha512Kernel::portable) {
      const std::array<std::uint8_t, 8> counter_le = [&] {
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          bytes[i] = static_cast<std::uint8_t>(counter >> (8 * i));
        }
        return bytes;
      }();
      const Digest64 block = sha512({seed, counter_le});
      std::memcpy(next, block.data(), block.size());
      next += block.size();
      ++counter;
      --remaining;
      continue;
    }
    const std::size_t count = remaining < SHA512_MAX_LANES ? remaining : SHA512_MAX_LANES;
    for (std::size_t lane = 0; lane < SHA512_MAX_LANES; ++lane) {
      lanes.block[8][lane] = std::byteswap(counter + lane);
      for (std::size_t j = 0; j < 8; ++j) lanes.state[j][lane] = SHA512_INITIAL_STATE[j];
    }
    sha512_compress_lanes(kernel, lanes, count);
    for (std::size_t lane = 0; lane < count; ++lane) {
      for (std::size_t j = 0; j < 8; ++j) store_be64(lanes.state[j][lane], next + 8 * j);
      next += 64;
    }
    record_hash_calls(HashAlgorithm::sha512, 72, count);
    counter += count;
    remaining -= count;
  }
}

}  // namespace kavor
