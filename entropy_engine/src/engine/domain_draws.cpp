#include "engine/domain_draws.hpp"

#include "engine/dispatch.hpp"
#include "entropy_engine/byte_order.hpp"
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
    const std::uint32_t x = load_le32(p);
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

bool draw_domain_words(std::span<const std::uint8_t, DOMAIN_DRAW_BYTES> bytes,
                       std::array<TrackDescriptor, DOMAIN_COLUMNS>& tracks,
                       std::array<std::uint32_t, DOMAIN_COLUMNS>& symbols) {
  // The processor is asked once; every domain after that goes straight to
  // the kernel.
  static DomainDrawFn* const kernel = best_kernel(DOMAIN_DRAW_KERNELS).entry();
  return kernel(bytes, tracks, symbols);
}

}  // namespace kavor::engine
