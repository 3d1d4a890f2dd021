#include "engine/domain_draws.hpp"

#include "engine/cpu_features.hpp"
#include "entropy_engine/derivation_stream.hpp"

namespace kavor::engine {

namespace domain_draw_kernels {

bool draw_portable(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                   std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                   std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols) {
  const std::uint8_t* p = bytes.data();
  bool accepted = true;
  // Spelled out so that every bound is a constant: the rejection zone and the
  // remainder then cost a multiplication, not a division.
  const auto draw = [&]<std::uint32_t BOUND>() {
    const std::uint32_t x =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    p += 4;
    accepted &= x < draw_zone(BOUND);
    return x % BOUND;
  };
  static_assert(FIBER_TRACKS.size() == 4);
  for (std::size_t column = 0; column < DOMAIN_COLUMNS; ++column) {
    TrackDescriptor& descriptor = tracks[column];
    descriptor[0] = static_cast<std::uint16_t>(draw.operator()<FIBER_TRACKS[0].size>());
    descriptor[1] = static_cast<std::uint16_t>(draw.operator()<FIBER_TRACKS[1].size>());
    descriptor[2] = static_cast<std::uint16_t>(draw.operator()<FIBER_TRACKS[2].size>());
    descriptor[3] = static_cast<std::uint16_t>(draw.operator()<FIBER_TRACKS[3].size>());
    symbols[column] = draw.operator()<ALPHABET_SIZE>();
  }
  return accepted;
}

}  // namespace domain_draw_kernels

namespace {

using Kernel = bool (*)(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES>,
                        std::array<TrackDescriptor, DOMAIN_COLUMNS>&,
                        std::array<std::uint32_t, DOMAIN_COLUMNS>&);

Kernel kernel_for(DomainDrawKernel kernel) {
#if defined(__x86_64__)
  if (kernel == DomainDrawKernel::avx512) return domain_draw_kernels::draw_avx512;
#endif
  (void)kernel;
  return domain_draw_kernels::draw_portable;
}

}  // namespace

bool domain_draw_kernel_supported(DomainDrawKernel kernel) {
  switch (kernel) {
    case DomainDrawKernel::portable:
      return true;
    case DomainDrawKernel::avx512:
      return cpu::has_avx512_bw_vl();
  }
  return false;
}

bool draw_domain_words(DomainDrawKernel kernel,
                       std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                       std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                       std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols) {
  return kernel_for(kernel)(bytes, tracks, symbols);
}

bool draw_domain_words(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                       std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                       std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols) {
  // The processor is asked once; every domain after that goes straight to
  // the kernel.
  static const Kernel kernel = kernel_for(domain_draw_kernel_supported(DomainDrawKernel::avx512)
                                              ? DomainDrawKernel::avx512
                                              : DomainDrawKernel::portable);
  return kernel(bytes, tracks, symbols);
}

}  // namespace kavor::engine
