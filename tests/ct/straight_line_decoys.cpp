// Row kernels that break the straight-line rule, each in its own way, listed
// as a 512-bit row kernel would be (the indexed permutation as a 512-bit
// kernel of its own family). The instruction check is run on each and
// must refuse it; that keeps the check's patterns honest as compilers and the
// kernels change. Only listed, never called.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/dispatch.hpp"
#include "engine/fiber_row_kernels.hpp"
#include "engine/permutation_row_kernels.hpp"
#include "kernel_listing.hpp"
#include "path_decoys.hpp"

namespace kavor::engine {
namespace {

// What the lookup and mask decoys read from.
[[maybe_unused]] alignas(64) constexpr std::array<std::uint32_t, 64> TABLE = [] {
  std::array<std::uint32_t, 64> table{};
  for (std::uint32_t i = 0; i < 64; ++i) table[i] = (i * 37) % 70;
  return table;
}();

#if defined(KAVOR_DECOY_BRANCH)
// Division by repeated subtraction: the loop runs as often as the symbol says.
void decoy(const FiberRow& y, const FiberRowDescriptors& r, FiberRow& out) {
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
void decoy(const FiberRow& y, const FiberRowDescriptors& r, FiberRow& out) {
#pragma GCC unroll 64
  for (std::size_t j = 0; j < 64; ++j) out[j] = TABLE[(y[j] + r[j][1]) & 63U];
}
#elif defined(KAVOR_DECOY_MASK)
// Vector compares, but the mask leaves for a general register and picks an
// address.
[[KAVOR_TARGET_AVX512]] void decoy(const FiberRow& y, const FiberRowDescriptors& /*r*/,
                                   FiberRow& out) {
  const __m512i symbols = _mm512_loadu_si512(y.data());
  const __mmask16 low = _mm512_cmp_epu32_mask(symbols, _mm512_set1_epi32(1400), _MM_CMPINT_LT);
  out[0] = TABLE[static_cast<unsigned>(low) & 63U];
}
#endif

#if defined(KAVOR_DECOY_INDEXED)
constexpr std::string_view FAMILY = "permutation_row";
constexpr Kernel<PermutationRowFn> DECOYS[] = {
    {"decoy", InstructionSet::avx512vbmi, test_support::indexed_permutation}};
#else
constexpr std::string_view FAMILY = "fiber_row";
constexpr Kernel<FiberRowFn> DECOYS[] = {{"decoy", InstructionSet::avx512, decoy}};
#endif

}  // namespace
}  // namespace kavor::engine

int main() {
  kavor::test_support::list_kernels(kavor::engine::FAMILY, kavor::engine::DECOYS);
  return 0;
}
