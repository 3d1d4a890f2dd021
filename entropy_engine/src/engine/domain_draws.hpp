#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/dispatch.hpp"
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

// The kernel family behind draw_domain_words, with its contract.
using DomainDrawFn = bool(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                          std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                          std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols);

// The kernels, declared by the family's signature.
namespace domain_draw_kernels {
// The AVX-512 instructions on 256-bit registers, eight words each: the
// 512-bit registers would lower the processor's clock for the rest of the
// run.
DomainDrawFn draw_avx512_256;
// Plain C++, one word after another: the reference, and what runs
// everywhere.
DomainDrawFn draw_portable;
}  // namespace domain_draw_kernels

inline constexpr Kernel<DomainDrawFn> DOMAIN_DRAW_KERNELS[] = {
#if defined(__x86_64__)
    {"avx512_256", InstructionSet::avx512, domain_draw_kernels::draw_avx512_256},
#endif
    {"portable", InstructionSet::portable, domain_draw_kernels::draw_portable},
};
static_assert(well_formed_kernel_table(DOMAIN_DRAW_KERNELS));

}  // namespace kavor::engine
