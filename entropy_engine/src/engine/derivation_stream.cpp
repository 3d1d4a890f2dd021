#include "entropy_engine/derivation_stream.hpp"

#include <algorithm>

#include "engine/position_draws.hpp"
#include "engine/sha512_lanes.hpp"

namespace kavor::engine {
namespace {

// Streams whose first blocks share one call to the block function (enough
// for eight challenges' three streams each); more are taken in several calls.
constexpr std::size_t MAX_STREAMS_TOGETHER = 24;

}  // namespace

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

void DerivationStream::draw_positions(std::array<std::uint32_t, DOMAIN_COLUMNS>& out) {
  const std::size_t used = draw_position_bytes(buffered(), out);
  if (used != 0) {
    consume(used);
    return;
  }
  // The computed bytes ran out first (rarely: a challenge's mask computes
  // two blocks, about 105 accepted bytes, for its 64): byte by byte.
  for (std::uint32_t& value : out) {
    std::uint8_t byte = next_byte();
    while (byte >= POSITION_BYTE_ZONE) byte = next_byte();
    value = byte % FIBER_POSITIONS;
  }
}

void DerivationStream::fill_together(std::span<DerivationStream* const> streams) {
  // Only a stream still before its first byte has its batch pending; a
  // caller that fills a stream it may already have read costs nothing more.
  const auto pending = [](const DerivationStream* stream) { return stream->next_block_ == 0; };
  if (std::none_of(streams.begin(), streams.end(), pending)) return;
  std::array<CounterBlocksJob, MAX_STREAMS_TOGETHER> jobs;
  std::size_t count = 0;
  for (DerivationStream* stream : streams) {
    if (!pending(stream)) continue;
    if (count == jobs.size()) {
      sha512_counter_blocks(jobs);
      count = 0;
    }
    jobs[count++] = CounterBlocksJob{
        stream->seed_, 0, std::span(stream->buffer_.data(), stream->batch_blocks_ * BLOCK_SIZE)};
    stream->next_block_ = stream->batch_blocks_;
    stream->filled_ = stream->batch_blocks_ * BLOCK_SIZE;
    stream->offset_ = 0;
    stream->batch_blocks_ = 1;
  }
  if (count > 0) sha512_counter_blocks(std::span(jobs.data(), count));
}

}  // namespace kavor::engine
