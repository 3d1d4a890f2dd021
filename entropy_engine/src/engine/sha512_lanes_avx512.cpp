// Eight SHA-512 compressions at once in the 64-bit lanes of 512-bit vectors.
// Compiled for AVX-512F by function attribute, so the rest of the program
// keeps the baseline instruction set; called only after a run-time check.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/sha512_lanes_kernels.hpp"

#define KAVOR_AVX512 __attribute__((target("avx512f")))

namespace kavor::sha512_kernels {
namespace {

using V = __m512i;

// Truth tables for three-input logic: a ^ b ^ c, (a & b) | (~a & c) and the
// majority of a, b, c.
constexpr int XOR3 = 0x96;
constexpr int CHOOSE = 0xca;
constexpr int MAJORITY = 0xe8;

KAVOR_AVX512 inline V load(const Sha512Lanes::Words& words) {
  return _mm512_loadu_si512(words.data());
}

// Rotate and shift through their zero-masked forms with every lane selected:
// the same instructions, without the undefined pass-through operand that
// some compilers warn about.
constexpr __mmask8 ALL_LANES = 0xff;

template <int N>
KAVOR_AVX512 inline V ror(V x) {
  return _mm512_maskz_ror_epi64(ALL_LANES, x, N);
}

template <int N>
KAVOR_AVX512 inline V shr(V x) {
  return _mm512_maskz_srli_epi64(ALL_LANES, x, N);
}

KAVOR_AVX512 inline V big_sigma0(V x) {
  return _mm512_ternarylogic_epi64(ror<28>(x), ror<34>(x), ror<39>(x), XOR3);
}

KAVOR_AVX512 inline V big_sigma1(V x) {
  return _mm512_ternarylogic_epi64(ror<14>(x), ror<18>(x), ror<41>(x), XOR3);
}

KAVOR_AVX512 inline V small_sigma0(V x) {
  return _mm512_ternarylogic_epi64(ror<1>(x), ror<8>(x), shr<7>(x), XOR3);
}

KAVOR_AVX512 inline V small_sigma1(V x) {
  return _mm512_ternarylogic_epi64(ror<19>(x), ror<61>(x), shr<6>(x), XOR3);
}

}  // namespace

KAVOR_AVX512 void compress_avx512(Sha512Lanes& lanes) {
  V w[16];
  for (std::size_t t = 0; t < 16; ++t) w[t] = load(lanes.block[t]);
  V v[8];
  for (std::size_t j = 0; j < 8; ++j) v[j] = load(lanes.state[j]);
  V a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];

  for (std::size_t t = 0; t < 80; ++t) {
    V& wt = w[t % 16];
    if (t >= 16) {
      wt = _mm512_add_epi64(_mm512_add_epi64(wt, small_sigma1(w[(t + 14) % 16])),
                            _mm512_add_epi64(w[(t + 9) % 16], small_sigma0(w[(t + 1) % 16])));
    }
    const V k = _mm512_set1_epi64(static_cast<long long>(ROUND_CONSTANTS[t]));
    const V t1 = _mm512_add_epi64(_mm512_add_epi64(_mm512_add_epi64(h, big_sigma1(e)),
                                                   _mm512_ternarylogic_epi64(e, f, g, CHOOSE)),
                                  _mm512_add_epi64(k, wt));
    const V t2 = _mm512_add_epi64(big_sigma0(a), _mm512_ternarylogic_epi64(a, b, c, MAJORITY));
    h = g;
    g = f;
    f = e;
    e = _mm512_add_epi64(d, t1);
    d = c;
    c = b;
    b = a;
    a = _mm512_add_epi64(t1, t2);
  }

  const V out[8] = {a, b, c, d, e, f, g, h};
  for (std::size_t j = 0; j < 8; ++j) {
    _mm512_storeu_si512(lanes.state[j].data(), _mm512_add_epi64(v[j], out[j]));
  }
}

}  // namespace kavor::sha512_kernels

#endif
