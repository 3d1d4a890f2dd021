// Four SHA-512 compressions at once in the 64-bit lanes of 256-bit vectors,
// for processors with AVX2 but not AVX-512.
#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/dispatch.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor::engine::sha512_kernels {
namespace {

// Plain vector operations, which the compiler turns into AVX2 instructions
// in the functions compiled for it.
struct Avx2 {
  using V = std::uint64_t __attribute__((vector_size(32)));
  static constexpr std::size_t LANES = 4;

  // AVX2 has no 64-bit rotate: two shifts and an or.
  template <int N>
  [[KAVOR_TARGET_AVX2]] static V ror(V x) {
    return (x >> N) | (x << (64 - N));
  }
  template <int N>
  [[KAVOR_TARGET_AVX2]] static V shr(V x) {
    return x >> N;
  }
  [[KAVOR_TARGET_AVX2]] static V xor3(V a, V b, V c) { return a ^ b ^ c; }
  [[KAVOR_TARGET_AVX2]] static V choose(V e, V f, V g) { return (e & f) ^ (~e & g); }
  // The majority of three.
  [[KAVOR_TARGET_AVX2]] static V majority(V a, V b, V c) { return (a & b) | (c & (a | b)); }
};

#define KAVOR_SHA512_ROUNDS_TARGET KAVOR_TARGET_AVX2
#include "engine/sha512_rounds.inc"
#undef KAVOR_SHA512_ROUNDS_TARGET

[[KAVOR_TARGET_AVX2]] void compress_four(Sha512Lanes& lanes, std::size_t first) {
  Sha512Rounds<Avx2>::compress(lanes, first);
}

}  // namespace

[[KAVOR_TARGET_AVX2]] void compress_avx2(Sha512Lanes& lanes, std::size_t count) {
  compress_four(lanes, 0);
  if (count > Avx2::LANES) compress_four(lanes, Avx2::LANES);
}

}  // namespace kavor::engine::sha512_kernels

#endif
