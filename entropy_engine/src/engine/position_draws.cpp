#include "engine/position_draws.hpp"

namespace kavor::engine {

namespace position_draw_kernels {

std::size_t draw_portable(std::span<const std::uint8_t> bytes, Positions& out) {
  // Without a branch on each rejection: every byte's position is written to
  // the next free column, and the column is taken only when the byte was
  // accepted.
  std::size_t taken = 0;
  std::size_t read = 0;
  while (read < bytes.size() && taken < out.size()) {
    const std::uint8_t byte = bytes[read++];
    out[taken] = byte % FIBER_POSITIONS;
    taken += byte < POSITION_BYTE_ZONE ? 1 : 0;
  }
  return taken == out.size() ? read : 0;
}

}  // namespace position_draw_kernels

std::size_t draw_position_bytes(std::span<const std::uint8_t> bytes, Positions& out) {
  static PositionDrawFn* const kernel = best_kernel(POSITION_DRAW_KERNELS).entry();
  return kernel(bytes, out);
}

}  // namespace kavor::engine
