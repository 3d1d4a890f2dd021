#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "entropy_engine/hashing.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// Up to eight independent SHA-512 compressions side by side. A lane is one
// message block and the chaining value it updates. Words are stored
// word-major, so a vector kernel loads word t of every lane with one load.
inline constexpr std::size_t SHA512_MAX_LANES = 8;

struct Sha512Lanes {
  using Words = std::array<std::uint64_t, SHA512_MAX_LANES>;
  // state[j][lane]: chaining word j of the lane.
  std::array<Words, 8> state{};
  // block[t][lane]: message word t of the lane's 128-byte block, read
  // big-endian, padding included.
  std::array<Words, 16> block{};
};

// The initial chaining value of SHA-512.
inline constexpr std::array<std::uint64_t, 8> SHA512_INITIAL_STATE{
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// The portable kernel is always there; the others when the processor and the
// operating system support their registers. The portable kernel is the
// library's own one-block compression function, lane after lane: the
// reference the vector kernels are held to, and the fastest way to compress
// a lone block.
enum class Sha512Kernel : std::uint8_t { portable, avx2, avx512 };

bool sha512_kernel_supported(Sha512Kernel kernel);

// The kernel counter-mode blocks are computed with: the widest one supported,
// unless set_sha512_kernel chose another.
Sha512Kernel sha512_kernel();

// Pins the kernel for the rest of the process (a supported one; an
// unsupported choice falls back to the portable kernel), or with nullopt
// returns to the automatic choice. Benchmarks and tests use it to compare the
// paths; the output never depends on it.
void set_sha512_kernel(std::optional<Sha512Kernel> kernel);

// One compression for each of the first `count` lanes (count <= 8); the other
// lanes' state is left as it is or recomputed, never read back by callers.
void sha512_compress_lanes(Sha512Kernel kernel, Sha512Lanes& lanes, std::size_t count);

// Blocks first, first + 1, ... of the counter-mode stream over seed, where
// block k is SHA-512(seed || k as 8 little-endian bytes), written back to back
// into out (whose size is a multiple of 64). With a vector kernel (that of
// sha512_kernel()) up to eight blocks are computed in one pass; a lone block
// is hashed on its own.
void sha512_counter_blocks(std::span<const std::uint8_t, 64> seed, std::uint64_t first,
                           std::span<std::uint8_t> out);

// The counter-mode blocks of several streams at once: for each job, as
// sha512_counter_blocks(seed, first, out). The blocks of all the jobs share
// the passes, so streams with few blocks each still fill the lanes.
struct CounterBlocksJob {
  ByteSpan seed;  // 64 bytes
  std::uint64_t first;
  std::span<std::uint8_t> out;
};
void sha512_counter_blocks(std::span<const CounterBlocksJob> jobs);

// The SHA-512 digests of up to eight independent messages, hashed side by
// side: out[i] is the digest of the concatenation of messages[i]'s parts.
// Messages of different lengths may be mixed; each lane stops being read
// after its own last block.
using Sha512Parts = std::span<const ByteSpan>;
void sha512_digests(std::span<const Sha512Parts> messages, std::span<Digest64> out);

}  // namespace kavor::engine
