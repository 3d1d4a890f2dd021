#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/dispatch.hpp"
#include "engine/position_draws.hpp"

namespace kavor::engine::position_draw_kernels {

[[KAVOR_TARGET_AVX512]] std::size_t draw_avx512(std::span<const std::uint8_t> bytes,
                                                Positions& out) {
  constexpr std::size_t GROUP = 16;
  // The accepted positions packed in order; a group's sixteen lanes are
  // stored whole, so there is room for one group past the last position.
  alignas(64) std::array<std::uint32_t, DOMAIN_COLUMNS + GROUP> packed;
  const __m512i zone = _mm512_set1_epi32(POSITION_BYTE_ZONE);
  const __m512i positions = _mm512_set1_epi32(FIBER_POSITIONS);
  const __m512i twice = _mm512_set1_epi32(2 * FIBER_POSITIONS);
  std::size_t taken = 0;
  for (std::size_t read = 0; read < bytes.size(); read += GROUP) {
    // The last group may be short: its missing lanes are neither read nor
    // accepted.
    const std::size_t left = bytes.size() - read;
    const auto present = static_cast<__mmask16>(left >= GROUP ? 0xffff : (1U << left) - 1);
    const __m512i b =
        _mm512_maskz_cvtepu8_epi32(0xffff, _mm_maskz_loadu_epi8(present, bytes.data() + read));
    const __mmask16 accepted = _mm512_mask_cmplt_epu32_mask(present, b, zone);
    // b mod 70 for b below 210: less 70 from 70 on, less 70 again from 140 on.
    __m512i r = _mm512_mask_sub_epi32(b, _mm512_cmpge_epu32_mask(b, positions), b, positions);
    r = _mm512_mask_sub_epi32(r, _mm512_cmpge_epu32_mask(b, twice), r, positions);
    _mm512_storeu_si512(packed.data() + taken, _mm512_maskz_compress_epi32(accepted, r));
    const auto count = static_cast<std::size_t>(std::popcount(static_cast<unsigned>(accepted)));
    if (taken + count >= DOMAIN_COLUMNS) {
      // The group's accepted byte that completes the positions: the bytes
      // up to it are what the draws read.
      unsigned rest = accepted;
      for (std::size_t need = DOMAIN_COLUMNS - taken; need > 1; --need) rest &= rest - 1;
      for (std::size_t k = 0; k < DOMAIN_COLUMNS; ++k) out[k] = packed[k];
      return read + static_cast<std::size_t>(std::countr_zero(rest)) + 1;
    }
    taken += count;
  }
  return 0;
}

}  // namespace kavor::engine::position_draw_kernels

#endif
