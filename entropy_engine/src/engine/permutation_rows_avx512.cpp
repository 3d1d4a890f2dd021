// The permutation of a row by whole-register byte permutes.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "engine/dispatch.hpp"
#include "engine/permutation_row_kernels.hpp"

namespace kavor::engine::permutation_row_kernels {

// The 64 positions fill one register, a byte each. A two-register byte
// permute reads its index's low seven bits, numbering the bytes of its first
// table 0..63 and of its second 64..127: with entries 0..63 in the first and
// 64..69 at the start of the second, every position below 70 selects its own
// image. The positions travel from memory to the permute's index register and
// the images back to memory; no general register, flag or address ever holds
// them, which the instruction check verifies, since valgrind cannot run this
// code.
[[KAVOR_TARGET_AVX512VBMI]] void permute_row_avx512vbmi(const FiberPermutation& permutation,
                                                        const PositionRow& in, PositionRow& out) {
  constexpr std::size_t LOW = 64;
  static_assert(FIBER_POSITIONS > LOW && FIBER_POSITIONS <= 2 * LOW);
  constexpr __mmask64 HIGH_ENTRIES = (__mmask64{1} << (FIBER_POSITIONS - LOW)) - 1;
  const __m512i low = _mm512_loadu_si512(permutation.data());
  const __m512i high = _mm512_maskz_loadu_epi8(HIGH_ENTRIES, permutation.data() + LOW);
  const __m512i positions = _mm512_loadu_si512(in.data());
  _mm512_storeu_si512(out.data(), _mm512_permutex2var_epi8(low, positions, high));
}

}  // namespace kavor::engine::permutation_row_kernels

#endif
