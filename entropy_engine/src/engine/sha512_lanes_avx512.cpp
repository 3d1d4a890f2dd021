// Up to eight SHA-512 compressions at once in the 64-bit lanes of 512-bit
// vectors (or four in 256-bit ones), with the rotations and three-input logic
// of AVX-512. Compiled for AVX-512F and VL by function attribute, so the rest
// of the program keeps the baseline instruction set; called only after a
// run-time check.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/sha512_lanes_kernels.hpp"

#define KAVOR_AVX512 __attribute__((target("avx512f,avx512vl")))

namespace kavor::engine::sha512_kernels {
namespace {

// Truth tables for three-input logic: a ^ b ^ c, (a & b) | (~a & c) and the
// majority of a, b, c.
constexpr int XOR3 = 0x96;
constexpr int CHOOSE = 0xca;
constexpr int MAJORITY = 0xe8;

// Rotate and shift through their zero-masked forms with every lane selected:
// the same instructions, without the undefined pass-through operand that
// some compilers warn about.
constexpr __mmask8 ALL_LANES = 0xff;

// Eight lanes in 512-bit registers, or four in 256-bit ones: with few
// lanes in use the narrower registers finish sooner, since the processor
// issues them on more execution ports.
struct Wide {
  using V = __m512i;
  KAVOR_AVX512 static V load(const std::uint64_t* p) { return _mm512_loadu_si512(p); }
  KAVOR_AVX512 static void store(std::uint64_t* p, V x) { _mm512_storeu_si512(p, x); }
  KAVOR_AVX512 static V add(V a, V b) { return _mm512_add_epi64(a, b); }
  KAVOR_AVX512 static V broadcast(std::uint64_t x) {
    return _mm512_set1_epi64(static_cast<long long>(x));
  }
  template <int N>
  KAVOR_AVX512 static V ror(V x) {
    return _mm512_maskz_ror_epi64(ALL_LANES, x, N);
  }
  template <int N>
  KAVOR_AVX512 static V shr(V x) {
    return _mm512_maskz_srli_epi64(ALL_LANES, x, N);
  }
  template <int TABLE>
  KAVOR_AVX512 static V logic(V a, V b, V c) {
    return _mm512_ternarylogic_epi64(a, b, c, TABLE);
  }
};

struct Narrow {
  using V = __m256i;
  KAVOR_AVX512 static V load(const std::uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  KAVOR_AVX512 static void store(std::uint64_t* p, V x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
  }
  KAVOR_AVX512 static V add(V a, V b) { return _mm256_add_epi64(a, b); }
  KAVOR_AVX512 static V broadcast(std::uint64_t x) {
    return _mm256_set1_epi64x(static_cast<long long>(x));
  }
  template <int N>
  KAVOR_AVX512 static V ror(V x) {
    return _mm256_maskz_ror_epi64(ALL_LANES, x, N);
  }
  template <int N>
  KAVOR_AVX512 static V shr(V x) {
    return _mm256_maskz_srli_epi64(ALL_LANES, x, N);
  }
  template <int TABLE>
  KAVOR_AVX512 static V logic(V a, V b, V c) {
    return _mm256_ternarylogic_epi64(a, b, c, TABLE);
  }
};

template <class R>
KAVOR_AVX512 inline typename R::V big_sigma0(typename R::V x) {
  return R::template logic<XOR3>(R::template ror<28>(x), R::template ror<34>(x),
                                 R::template ror<39>(x));
}

template <class R>
KAVOR_AVX512 inline typename R::V big_sigma1(typename R::V x) {
  return R::template logic<XOR3>(R::template ror<14>(x), R::template ror<18>(x),
                                 R::template ror<41>(x));
}

template <class R>
KAVOR_AVX512 inline typename R::V small_sigma0(typename R::V x) {
  return R::template logic<XOR3>(R::template ror<1>(x), R::template ror<8>(x),
                                 R::template shr<7>(x));
}

template <class R>
KAVOR_AVX512 inline typename R::V small_sigma1(typename R::V x) {
  return R::template logic<XOR3>(R::template ror<19>(x), R::template ror<61>(x),
                                 R::template shr<6>(x));
}

template <class R>
KAVOR_AVX512 inline void compress(Sha512Lanes& lanes) {
  using V = typename R::V;
  V w[16];
  for (std::size_t t = 0; t < 16; ++t) w[t] = R::load(lanes.block[t].data());
  V v[8];
  for (std::size_t j = 0; j < 8; ++j) v[j] = R::load(lanes.state[j].data());
  V a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];

  for (std::size_t t = 0; t < 80; ++t) {
    V& wt = w[t % 16];
    if (t >= 16) {
      wt = R::add(R::add(wt, small_sigma1<R>(w[(t + 14) % 16])),
                  R::add(w[(t + 9) % 16], small_sigma0<R>(w[(t + 1) % 16])));
    }
    const V k = R::broadcast(ROUND_CONSTANTS[t]);
    const V t1 = R::add(R::add(R::add(h, big_sigma1<R>(e)), R::template logic<CHOOSE>(e, f, g)),
                        R::add(k, wt));
    const V t2 = R::add(big_sigma0<R>(a), R::template logic<MAJORITY>(a, b, c));
    h = g;
    g = f;
    f = e;
    e = R::add(d, t1);
    d = c;
    c = b;
    b = a;
    a = R::add(t1, t2);
  }

  const V out[8] = {a, b, c, d, e, f, g, h};
  for (std::size_t j = 0; j < 8; ++j) R::store(lanes.state[j].data(), R::add(v[j], out[j]));
}

}  // namespace

KAVOR_AVX512 void compress_avx512(Sha512Lanes& lanes, std::size_t count) {
  if (count <= 4) {
    compress<Narrow>(lanes);
  } else {
    compress<Wide>(lanes);
  }
}

}  // namespace kavor::engine::sha512_kernels

#endif
