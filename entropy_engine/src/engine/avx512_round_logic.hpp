#pragma once

// The logic steps of the SHA-2 round loops (sha256_rounds.inc,
// sha512_rounds.inc) for AVX-512 register traits: each of the three is one
// three-input logic instruction (vpternlog), whose truth tables are these.
// Traits gives the register type V and logic<TABLE>(a, b, c); only the
// AVX-512 kernels instantiate this.
#if defined(__x86_64__)

#include "engine/dispatch.hpp"

namespace kavor::engine {

inline constexpr int XOR3 = 0x96;      // a ^ b ^ c
inline constexpr int CHOOSE = 0xca;    // (a & b) | (~a & c)
inline constexpr int MAJORITY = 0xe8;  // the majority of a, b, c

template <class Traits, class V>
struct Avx512RoundLogic {
  // With thirty-two registers the sums keep the rounds' own order: the
  // empty statement hides the value from the compiler's regrouping.
  [[KAVOR_TARGET_AVX512, gnu::always_inline]] static V settle(V x) {
    __asm__("" : "+v"(x));
    return x;
  }
  [[KAVOR_TARGET_AVX512]] static V xor3(V a, V b, V c) {
    return Traits::template logic<XOR3>(a, b, c);
  }
  [[KAVOR_TARGET_AVX512]] static V choose(V e, V f, V g) {
    return Traits::template logic<CHOOSE>(e, f, g);
  }
  [[KAVOR_TARGET_AVX512]] static V majority(V a, V b, V c) {
    return Traits::template logic<MAJORITY>(a, b, c);
  }
};

}  // namespace kavor::engine

#endif
