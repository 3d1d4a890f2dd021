// Row kernels that break the straight-line rule, each in its own way, under
// the name of the real 512-bit kernel. The instruction check is run on each
// and must refuse it; that keeps the check's patterns honest as compilers
// and the kernel change. Never linked into anything.
#include <immintrin.h>

#include <array>
#include <cstdint>

namespace kavor::engine {
namespace {

using Row = std::array<std::uint32_t, 64>;
using Descriptors = std::array<std::array<std::uint16_t, 4>, 64>;

alignas(64) constexpr std::array<std::uint32_t, 64> TABLE = [] {
  std::array<std::uint32_t, 64> table{};
  for (std::uint32_t i = 0; i < 64; ++i) table[i] = (i * 37) % 70;
  return table;
}();

#if defined(KAVOR_DECOY_BRANCH)
// Division by repeated subtraction: the loop runs as often as the symbol says.
[[gnu::used, gnu::noinline]] void project_row_avx512(const Row& y, const Descriptors& r, Row& out) {
  for (std::size_t j = 0; j < 64; ++j) {
    std::uint32_t a = y[j] + r[j][0];
    std::uint32_t q = 0;
    while (a >= 570) {
      a -= 570;
      ++q;
    }
    out[j] = q;
  }
}
#elif defined(KAVOR_DECOY_LOOKUP)
// A table read at an address the symbol picks, in otherwise straight code.
[[gnu::used, gnu::noinline]] void project_row_avx512(const Row& y, const Descriptors& r, Row& out) {
#pragma GCC unroll 64
  for (std::size_t j = 0; j < 64; ++j) out[j] = TABLE[(y[j] + r[j][1]) & 63U];
}
#elif defined(KAVOR_DECOY_MASK)
// Vector compares, but the mask leaves for a general register and picks an
// address.
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::used, gnu::noinline]] void project_row_avx512(
    const Row& y, const Descriptors& /*r*/, Row& out) {
  const __m512i symbols = _mm512_loadu_si512(y.data());
  const __mmask16 low = _mm512_cmp_epu32_mask(symbols, _mm512_set1_epi32(1400), _MM_CMPINT_LT);
  out[0] = TABLE[static_cast<unsigned>(low) & 63U];
}
#endif

}  // namespace
}  // namespace kavor::engine
