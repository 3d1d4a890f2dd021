#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/types.hpp"

namespace kavor::engine {

// The bytes a domain's draws read when no word is rejected: 64 columns of
// five four-byte words.
inline constexpr std::size_t DOMAIN_DRAW_BYTES = DOMAIN_COLUMNS * 5 * 4;

// The draws of a domain taken from its 1280 stream bytes at once: per column
// a rotation of each track, below that track's size and in track order, then
// a symbol below the alphabet size; each word read little-endian and reduced
// modulo its bound. Answers false when any word lies in its bound's rejection
// zone: the draws would then read further, and the caller draws one by one.
// The outputs are written either way, each word reduced modulo its bound.
bool draw_domain_words(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                       std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                       std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols);

// The implementations behind draw_domain_words: plain C++, which is the
// reference and runs everywhere, and vectors with the AVX-512F/BW/VL
// instructions, chosen once at run time where the processor has them. Both give the same answer
// and the same outputs for every block; tests and benchmarks pick one.
enum class DomainDrawKernel : std::uint8_t { portable, avx512 };
bool domain_draw_kernel_supported(DomainDrawKernel kernel);
// Runs the given kernel, which must be supported.
bool draw_domain_words(DomainDrawKernel kernel,
                       std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                       std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                       std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols);

namespace domain_draw_kernels {

bool draw_portable(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                   std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                   std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols);

#if defined(__x86_64__)
bool draw_avx512(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                 std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                 std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols);
#endif

}  // namespace domain_draw_kernels

}  // namespace kavor::engine
