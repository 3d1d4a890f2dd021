#include "entropy_engine/derivation_stream.hpp"

#include <algorithm>
#include <cassert>

#include "entropy_engine/hashing.hpp"

namespace kavor {

DerivationStream::DerivationStream(std::span<const std::uint8_t, 64> seed) {
  std::copy(seed.begin(), seed.end(), seed_.begin());
}

std::uint8_t DerivationStream::next_byte() {
  if (position_ == block_.size()) {
    std::array<std::uint8_t, 8> counter{};
    for (std::size_t i = 0; i < counter.size(); ++i) {
      counter[i] = static_cast<std::uint8_t>(block_counter_ >> (8 * i));
    }
    block_ = sha512({seed_, counter});
    ++block_counter_;
    position_ = 0;
  }
  return block_[position_++];
}

std::uint32_t DerivationStream::draw_below(std::uint32_t bound) {
  // A zero bound has no value to return; every caller passes a constant or a
  // loop bound of at least 2.
  assert(bound >= 1);
  const std::uint64_t zone = draw_zone(bound);
  for (;;) {
    std::uint32_t x = 0;
    for (unsigned i = 0; i < 4; ++i) {
      x |= static_cast<std::uint32_t>(next_byte()) << (8 * i);
    }
    // Words at or above the zone would make the low residues more likely.
    if (x < zone) return x % bound;
  }
}

}  // namespace kavor
