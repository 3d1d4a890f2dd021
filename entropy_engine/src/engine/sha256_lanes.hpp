#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/dispatch.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// SHA-256 reads its message in 64-byte message blocks, one compression each.
inline constexpr std::size_t SHA256_MESSAGE_BLOCK_BYTES = 64;

// Up to sixteen independent SHA-256 compressions side by side: a lane is one
// message block and the chaining value it updates, stored word-major so that
// a vector kernel loads word t of every lane with one load.
inline constexpr std::size_t SHA256_MAX_LANES = 16;

struct Sha256Lanes {
  using Words = std::array<std::uint32_t, SHA256_MAX_LANES>;
  // state[j][lane]: chaining word j of the lane.
  std::array<Words, 8> state{};
  // message[t][lane]: word t of the lane's message block, read big-endian,
  // padding included.
  std::array<Words, 16> message{};
};

// The initial chaining value of SHA-256.
inline constexpr std::array<std::uint32_t, 8> SHA256_INITIAL_STATE{
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// The 64 round constants of SHA-256.
inline constexpr std::array<std::uint32_t, 64> SHA256_ROUND_CONSTANTS{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The kernel family: one compression of each of the first `count` lanes
// (1 <= count <= 16). The other lanes' state is left as it is or recomputed,
// and never read back.
using Sha256CompressFn = void(Sha256Lanes& lanes, std::size_t count);

namespace sha256_kernels {
// All sixteen lanes in 512-bit registers.
Sha256CompressFn compress_avx512;
// Lanes 0..7, and 8..15 when count is above 8.
Sha256CompressFn compress_avx2;
// Lane after lane through the library's one-block compression function: the
// reference the vector kernels are held to. The library uses the
// processor's SHA instructions where it has them.
Sha256CompressFn compress_portable;
}  // namespace sha256_kernels

// A companion family: sets the message words of each of the first `count`
// lanes from blocks[lane], a 64-byte message block in memory (big-endian
// words), leaving the other lanes' words as they are. sha256_digests takes
// the row of the widest instruction set not wider than its compression
// kernel's.
using Sha256LoadFn = void(Sha256Lanes& lanes, std::size_t count, const std::uint8_t* const* blocks);

namespace sha256_kernels {
// Word t of every lane gathered into one register and byte-swapped there.
Sha256LoadFn load_avx512;
// Word by word.
Sha256LoadFn load_portable;
}  // namespace sha256_kernels

inline constexpr Kernel<Sha256LoadFn> SHA256_LOAD_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, sha256_kernels::load_avx512},
#endif
    {"portable", InstructionSet::portable, sha256_kernels::load_portable},
};
static_assert(well_formed_kernel_table(SHA256_LOAD_KERNELS));

inline constexpr Kernel<Sha256CompressFn> SHA256_COMPRESS_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, sha256_kernels::compress_avx512},
    {"avx2", InstructionSet::avx2, sha256_kernels::compress_avx2},
#endif
    {"portable", InstructionSet::portable, sha256_kernels::compress_portable},
};
static_assert(well_formed_kernel_table(SHA256_COMPRESS_KERNELS));

// The kernel sha256_digests uses: the family's best, unless an override is
// in place (KernelOverride, dispatch.hpp).
const Kernel<Sha256CompressFn>& sha256_kernel();

// Makes kernel, with its companion, the one sha256_digests uses; for the
// override alone.
void choose_sha256_kernel(const Kernel<Sha256CompressFn>& kernel);

using Sha256KernelOverride = KernelOverride<Sha256CompressFn, sha256_kernel, choose_sha256_kernel>;

// The SHA-256 digests of any number of independent messages: out[i] is the
// digest of the concatenation of messages[i]'s parts. Up to sixteen share
// each pass of the family's best kernel; messages of different lengths may
// be mixed. Used where many short messages are hashed at once: with fewer
// than a few lanes' worth, the library's digest one by one is faster.
//
// Keyed messages (an HMAC's halves, or a key being derived) leave keyed
// chaining values and message words behind in the lanes: with
// Sha256Secrecy::keyed the lanes and the padded messages are wiped before
// the call returns, as the library's digest is wiped behind an HMAC pad.
enum class Sha256Secrecy : std::uint8_t { plain, keyed };
using Sha256Parts = std::span<const ByteSpan>;
void sha256_digests(std::span<const Sha256Parts> messages, std::span<Digest32> out,
                    Sha256Secrecy secrecy);

// Where a SHA-256 computation stands after some whole message blocks: its
// chaining value and the number of bytes those blocks held. Many messages
// that start with the same block (an HMAC's pad, for one key) can start
// from its midstate instead of compressing that block each time.
struct Sha256Midstate {
  std::array<std::uint32_t, 8> state{};
  std::uint64_t length = 0;  // a multiple of 64
};

// The midstate after one message block from the start. The library's
// chaining state it passes through is wiped; a keyed midstate itself is the
// caller's to wipe once the messages that continue from it are hashed.
Sha256Midstate sha256_midstate(std::span<const std::uint8_t, SHA256_MESSAGE_BLOCK_BYTES> block);

// sha256_digests for messages that continue from `start`: out[i] is the
// digest of the bytes behind `start` followed by messages[i]'s parts. The
// hashing is recorded as of the whole messages, the bytes behind `start`
// included: that is the hashing the digests stand for.
void sha256_digests_after(const Sha256Midstate& start, std::span<const Sha256Parts> messages,
                          std::span<Digest32> out, Sha256Secrecy secrecy);

}  // namespace kavor::engine
