#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/dispatch.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// Two sizes meet here. SHA-512 reads its message in 128-byte message
// blocks, one compression each. The counter-mode stream's output comes in
// 64-byte output blocks, one digest each (a 72-byte message: one message
// block).
inline constexpr std::size_t SHA512_MESSAGE_BLOCK_BYTES = 128;
inline constexpr std::size_t COUNTER_BLOCK_BYTES = 64;

// Up to eight independent SHA-512 compressions side by side. A lane is one
// message block and the chaining value it updates. Words are stored
// word-major, so a vector kernel loads word t of every lane with one load.
inline constexpr std::size_t SHA512_MAX_LANES = 8;

struct Sha512Lanes {
  using Words = std::array<std::uint64_t, SHA512_MAX_LANES>;
  // state[j][lane]: chaining word j of the lane.
  std::array<Words, 8> state{};
  // message[t][lane]: word t of the lane's message block, read big-endian,
  // padding included.
  std::array<Words, 16> message{};
};

// The initial chaining value of SHA-512.
inline constexpr std::array<std::uint64_t, 8> SHA512_INITIAL_STATE{
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// The 80 round constants of SHA-512.
inline constexpr std::array<std::uint64_t, 80> SHA512_ROUND_CONSTANTS{
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// The kernel family: one compression of each of the first `count` lanes
// (1 <= count <= 8). The other lanes' state is left as it is or recomputed,
// and never read back.
using Sha512CompressFn = void(Sha512Lanes& lanes, std::size_t count);

// The kernels, declared by the family's signature.
namespace sha512_kernels {
// Lanes 0..3 in 256-bit registers when count is 4 or less, else all eight
// in 512-bit ones.
Sha512CompressFn compress_avx512;
// Lanes 0..3, and 4..7 when count is above 4.
Sha512CompressFn compress_avx2;
// Lane after lane through the library's one-block compression function: the
// reference the vector kernels are held to, and the fastest way to compress
// a lone block.
Sha512CompressFn compress_portable;
}  // namespace sha512_kernels

inline constexpr Kernel<Sha512CompressFn> SHA512_COMPRESS_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, sha512_kernels::compress_avx512},
    {"avx2", InstructionSet::avx2, sha512_kernels::compress_avx2},
#endif
    {"portable", InstructionSet::portable, sha512_kernels::compress_portable},
};
static_assert(well_formed_kernel_table(SHA512_COMPRESS_KERNELS));

// A companion family: writes the chaining value of each of the first
// `count` lanes (1 <= count <= 8) as 64 big-endian bytes to out[lane], the
// digest of a lane whose message has ended. The passes below take the row of
// the widest instruction set that is not wider than their compression
// kernel's, so a pinned kernel also pins how its lanes are written out.
using Sha512StoreFn = void(const Sha512Lanes& lanes, std::size_t count, std::uint8_t* const* out);

// And its counterpart: sets the message words of each of the first `count`
// lanes from blocks[lane], a 128-byte message block in memory (big-endian
// words), chosen the same way.
using Sha512LoadFn = void(Sha512Lanes& lanes, std::size_t count, const std::uint8_t* const* blocks);

namespace sha512_kernels {
// A lane's eight words gathered into one register and byte-swapped there.
Sha512StoreFn store_avx512;
// Word by word.
Sha512StoreFn store_portable;
// Word t of every lane gathered into one register and byte-swapped there.
Sha512LoadFn load_avx512;
// Word by word.
Sha512LoadFn load_portable;
}  // namespace sha512_kernels

inline constexpr Kernel<Sha512StoreFn> SHA512_STORE_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, sha512_kernels::store_avx512},
#endif
    {"portable", InstructionSet::portable, sha512_kernels::store_portable},
};
static_assert(well_formed_kernel_table(SHA512_STORE_KERNELS));

inline constexpr Kernel<Sha512LoadFn> SHA512_LOAD_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, sha512_kernels::load_avx512},
#endif
    {"portable", InstructionSet::portable, sha512_kernels::load_portable},
};
static_assert(well_formed_kernel_table(SHA512_LOAD_KERNELS));

// A counter-mode block is the SHA-512 of a 72-byte message: the stream's
// 64-byte seed (message words 0-7), the counter (word 8) and the padding
// (words 9-15, the same for every block). The first eight rounds read only
// the seed, and so does much of the message schedule: all of that is
// computed once per stream, and each block starts from it.
inline constexpr std::uint64_t COUNTER_MESSAGE_BITS = std::uint64_t{72} * 8;
inline constexpr std::array<std::uint64_t, 16> COUNTER_BLOCK_PADDING{
    0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint64_t{1} << 63, 0, 0, 0, 0, 0, COUNTER_MESSAGE_BITS};

// What rounds 9-15 of a counter-mode block add to the round constant: the
// padding's message words, the same for every block (the round constants
// themselves elsewhere, so that a kernel reads each round's sum from one
// table).
inline constexpr std::array<std::uint64_t, 16> COUNTER_ROUND_WORDS = [] {
  std::array<std::uint64_t, 16> words{};
  for (std::size_t t = 0; t < words.size(); ++t) {
    words[t] = SHA512_ROUND_CONSTANTS[t] + COUNTER_BLOCK_PADDING[t];
  }
  return words;
}();

// What a stream's seed alone decides of its blocks, for up to eight seeds
// side by side (word-major, as in Sha512Lanes). Words 0-7: the chaining
// value after round 7. Words 8-14: message words 16-22, which do not depend
// on the counter. Words 15-29: of message words 23-37, the sum of the terms
// that do not depend on the counter.
inline constexpr std::size_t COUNTER_PREFIX_WORDS = 30;
struct Sha512CounterPrefixes {
  std::array<Sha512Lanes::Words, COUNTER_PREFIX_WORDS> words{};
};

// A pass of counter-mode blocks. Lane i is block number counter[i] of the
// stream numbered stream[i] in two consecutive sets of prefixes, the first
// and the one after it: 0-7 are the first set's lanes, 8-15 the second's.
// Both sets must exist, whichever the lanes read; unused lanes keep 0.
// A kernel picks each lane's words out of the two sets' registers where it
// can, which costs far less than a gather from anywhere.
struct Sha512CounterPass {
  std::size_t first_set = 0;
  std::array<std::uint64_t, SHA512_MAX_LANES> stream{};
  // The counter's eight little-endian bytes, read as a big-endian word.
  std::array<std::uint64_t, SHA512_MAX_LANES> counter{};
};
inline constexpr std::size_t COUNTER_PASS_STREAMS = 2 * SHA512_MAX_LANES;

// Two companion families of the compression kernels for those blocks. The
// first computes the prefixes of the seeds in message words 0-7 of the
// first `count` lanes (1 <= count <= 8). The second finishes the first
// `count` blocks of a pass from their prefixes: it leaves in lanes.state the
// chaining value after each block, the block's digest. Both are chosen as
// the loads and stores are, by the compression kernel in use.
using Sha512CounterPrefixFn = void(const Sha512Lanes& seeds, std::size_t count,
                                   Sha512CounterPrefixes& out);
using Sha512CounterFn = void(const Sha512CounterPrefixes* prefixes, const Sha512CounterPass& pass,
                             std::size_t count, Sha512Lanes& lanes);

namespace sha512_kernels {
// The round loops of the compression kernels, started and stopped where
// the prefix ends: eight lanes in 512-bit registers (four in 256-bit ones
// when count is 4 or less), four at a time in 256-bit ones, or one at a time
// in general registers.
Sha512CounterPrefixFn counter_prefix_avx512;
Sha512CounterPrefixFn counter_prefix_avx2;
Sha512CounterPrefixFn counter_prefix_portable;
Sha512CounterFn counter_blocks_avx512;
Sha512CounterFn counter_blocks_avx2;
Sha512CounterFn counter_blocks_portable;
}  // namespace sha512_kernels

inline constexpr Kernel<Sha512CounterPrefixFn> SHA512_COUNTER_PREFIX_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, sha512_kernels::counter_prefix_avx512},
    {"avx2", InstructionSet::avx2, sha512_kernels::counter_prefix_avx2},
#endif
    {"portable", InstructionSet::portable, sha512_kernels::counter_prefix_portable},
};
static_assert(well_formed_kernel_table(SHA512_COUNTER_PREFIX_KERNELS));

inline constexpr Kernel<Sha512CounterFn> SHA512_COUNTER_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512", InstructionSet::avx512, sha512_kernels::counter_blocks_avx512},
    {"avx2", InstructionSet::avx2, sha512_kernels::counter_blocks_avx2},
#endif
    {"portable", InstructionSet::portable, sha512_kernels::counter_blocks_portable},
};
static_assert(well_formed_kernel_table(SHA512_COUNTER_KERNELS));

// The kernel the passes below use: the family's best, unless an override is
// in place (KernelOverride, dispatch.hpp).
const Kernel<Sha512CompressFn>& sha512_kernel();

// Makes kernel, with its companions, the one the passes below use; for the
// override alone.
void choose_sha512_kernel(const Kernel<Sha512CompressFn>& kernel);

using Sha512KernelOverride = KernelOverride<Sha512CompressFn, sha512_kernel, choose_sha512_kernel>;

// Output blocks first, first + 1, ... of the counter-mode stream over seed,
// where block k is SHA-512(seed || k as 8 little-endian bytes), written back
// to back into out (whose size is a multiple of 64). With a vector kernel up
// to eight blocks are computed in one pass; a lone block is hashed on its
// own.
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
// after its own last message block.
using Sha512Parts = std::span<const ByteSpan>;
void sha512_digests(std::span<const Sha512Parts> messages, std::span<Digest64> out);

}  // namespace kavor::engine
