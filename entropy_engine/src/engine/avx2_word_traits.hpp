#pragma once

// The register traits the SHA-2 round loops (sha256_rounds.inc,
// sha512_rounds.inc) take for AVX2: plain vector operations on words of one
// size, which the compiler turns into AVX2 instructions in the functions
// compiled for it. Only the AVX2 kernels instantiate them.
#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>

#include "engine/dispatch.hpp"

namespace kavor::engine {

template <class Word>
struct Avx2WordTraits {
  using V [[gnu::vector_size(32)]] = Word;
  static constexpr std::size_t LANES = 32 / sizeof(Word);
  static constexpr int WORD_BITS = 8 * sizeof(Word);

  // AVX2 has no rotate: two shifts and an or.
  template <int N>
  [[KAVOR_TARGET_AVX2]] static V ror(V x) {
    return (x >> N) | (x << (WORD_BITS - N));
  }
  template <int N>
  [[KAVOR_TARGET_AVX2]] static V shr(V x) {
    return x >> N;
  }
  // The sums as the compiler groups them: with sixteen registers, holding
  // the rounds' order spills more than it saves.
  [[KAVOR_TARGET_AVX2, gnu::always_inline]] static V settle(V x) { return x; }
  [[KAVOR_TARGET_AVX2]] static V xor3(V a, V b, V c) { return a ^ b ^ c; }
  [[KAVOR_TARGET_AVX2]] static V choose(V e, V f, V g) { return (e & f) ^ (~e & g); }
  // The majority of three.
  [[KAVOR_TARGET_AVX2]] static V majority(V a, V b, V c) { return (a & b) | (c & (a | b)); }
};

}  // namespace kavor::engine

#endif
