// Eight SHA-256 compressions at once in the 32-bit lanes of 256-bit vectors,
// for processors with AVX2 but not AVX-512.
#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/dispatch.hpp"
#include "engine/sha256_lanes.hpp"

namespace kavor::engine::sha256_kernels {
namespace {

// Plain vector operations, which the compiler turns into AVX2 instructions
// in the functions compiled for it.
struct Avx2 {
  using V = std::uint32_t __attribute__((vector_size(32)));
  static constexpr std::size_t LANES = 8;

  // AVX2 has no rotate: two shifts and an or.
  template <int N>
  [[KAVOR_TARGET_AVX2]] static V ror(V x) {
    return (x >> N) | (x << (32 - N));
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

#define KAVOR_SHA256_ROUNDS_TARGET KAVOR_TARGET_AVX2
#include "engine/sha256_rounds.inc"
#undef KAVOR_SHA256_ROUNDS_TARGET

[[KAVOR_TARGET_AVX2]] void compress_eight(Sha256Lanes& lanes, std::size_t first) {
  Sha256Rounds<Avx2>::compress(lanes, first);
}

}  // namespace

[[KAVOR_TARGET_AVX2]] void compress_avx2(Sha256Lanes& lanes, std::size_t count) {
  compress_eight(lanes, 0);
  if (count > Avx2::LANES) compress_eight(lanes, Avx2::LANES);
}

}  // namespace kavor::engine::sha256_kernels

#endif
