#include "entropy_engine/derivation_stream.hpp"

#include <algorithm>

#include "entropy_engine/sha512_lanes.hpp"

namespace kavor {

DerivationStream::DerivationStream(std::span<const std::uint8_t, 64> seed, std::size_t batch_blocks)
    : batch_blocks_(std::clamp<std::size_t>(batch_blocks, 1, MAX_BATCH_BLOCKS)) {
  std::copy(seed.begin(), seed.end(), seed_.begin());
}

void DerivationStream::refill() {
  // The announced blocks come in one batch; after that the stream reads
  // further only when a rejected draw needs more, one block at a time.
  const std::size_t blocks = batch_blocks_;
  batch_blocks_ = 1;
  sha512_counter_blocks(seed_, next_block_, std::span(buffer_.data(), blocks * BLOCK_SIZE));
  next_block_ += blocks;
  filled_ = blocks * BLOCK_SIZE;
  offset_ = 0;
}

}  // namespace kavor
