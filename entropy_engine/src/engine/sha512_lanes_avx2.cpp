// Four SHA-512 compressions at once in the 64-bit lanes of 256-bit vectors.
// Compiled for AVX2 by function attribute, so the rest of the program keeps
// the baseline instruction set; called only after a run-time check.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/sha512_lanes_kernels.hpp"

#define KAVOR_AVX2 __attribute__((target("avx2")))

namespace kavor::engine::sha512_kernels {
namespace {

using V = __m256i;

KAVOR_AVX2 inline V load(const Sha512Lanes::Words& words, std::size_t first) {
  return _mm256_loadu_si256(reinterpret_cast<const V*>(words.data() + first));
}

KAVOR_AVX2 inline void store(Sha512Lanes::Words& words, std::size_t first, V value) {
  _mm256_storeu_si256(reinterpret_cast<V*>(words.data() + first), value);
}

// AVX2 has no 64-bit rotate: two shifts and an or.
template <int N>
KAVOR_AVX2 inline V rotr(V x) {
  return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}

KAVOR_AVX2 inline V xor3(V a, V b, V c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }

KAVOR_AVX2 inline V big_sigma0(V x) { return xor3(rotr<28>(x), rotr<34>(x), rotr<39>(x)); }
KAVOR_AVX2 inline V big_sigma1(V x) { return xor3(rotr<14>(x), rotr<18>(x), rotr<41>(x)); }
KAVOR_AVX2 inline V small_sigma0(V x) {
  return xor3(rotr<1>(x), rotr<8>(x), _mm256_srli_epi64(x, 7));
}
KAVOR_AVX2 inline V small_sigma1(V x) {
  return xor3(rotr<19>(x), rotr<61>(x), _mm256_srli_epi64(x, 6));
}

// (e & f) ^ (~e & g)
KAVOR_AVX2 inline V choose(V e, V f, V g) {
  return _mm256_xor_si256(_mm256_and_si256(e, f), _mm256_andnot_si256(e, g));
}

// (a & b) | (c & (a | b)), the majority of three.
KAVOR_AVX2 inline V majority(V a, V b, V c) {
  return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)));
}

KAVOR_AVX2 void compress_four(Sha512Lanes& lanes, std::size_t first) {
  V w[16];
  for (std::size_t t = 0; t < 16; ++t) w[t] = load(lanes.block[t], first);
  V v[8];
  for (std::size_t j = 0; j < 8; ++j) v[j] = load(lanes.state[j], first);
  V a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];

  for (std::size_t t = 0; t < 80; ++t) {
    V& wt = w[t % 16];
    if (t >= 16) {
      wt = _mm256_add_epi64(_mm256_add_epi64(wt, small_sigma1(w[(t + 14) % 16])),
                            _mm256_add_epi64(w[(t + 9) % 16], small_sigma0(w[(t + 1) % 16])));
    }
    const V k = _mm256_set1_epi64x(static_cast<long long>(ROUND_CONSTANTS[t]));
    const V t1 =
        _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(h, big_sigma1(e)), choose(e, f, g)),
                         _mm256_add_epi64(k, wt));
    const V t2 = _mm256_add_epi64(big_sigma0(a), majority(a, b, c));
    h = g;
    g = f;
    f = e;
    e = _mm256_add_epi64(d, t1);
    d = c;
    c = b;
    b = a;
    a = _mm256_add_epi64(t1, t2);
  }

  const V out[8] = {a, b, c, d, e, f, g, h};
  for (std::size_t j = 0; j < 8; ++j) {
    store(lanes.state[j], first, _mm256_add_epi64(v[j], out[j]));
  }
}

}  // namespace

void compress_avx2(Sha512Lanes& lanes, std::size_t count) {
  compress_four(lanes, 0);
  if (count > 4) compress_four(lanes, 4);
}

}  // namespace kavor::engine::sha512_kernels

#endif
