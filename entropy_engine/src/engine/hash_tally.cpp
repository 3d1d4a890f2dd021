/*
 * Counts messages per hash algorithm and length in a tally that a caller installs, and turns those
 * counts into compression-block totals on request; with no tally installed, recording does
 * nothing.
 */
#include "engine/hash_tally.hpp"

namespace kavor::engine {
namespace {

HashTally* installed_tally = nullptr;

}  // namespace

std::uint64_t compression_blocks(HashAlgorithm algorithm, std::uint64_t length) {
  // For example, 111 bytes plus 17 fits one 128-byte block, but 112 bytes needs two.
  if (algorithm == HashAlgorithm::sha512) return (length + 17 + 127) / 128;
  return (length + 9 + 63) / 64;
}

std::uint64_t tally_blocks(const HashTally& tally, HashAlgorithm algorithm) {
  const auto a = static_cast<std::size_t>(algorithm);
  std::uint64_t blocks = tally.long_blocks[a];
  // Short lengths store only counts, so their blocks are computed here.
  for (std::size_t length = 0; length < HashTally::TRACKED_LENGTHS; ++length) {
    blocks += tally.calls[a][length] * compression_blocks(algorithm, length);
  }
  return blocks;
}

void set_hash_tally(HashTally* tally) { installed_tally = tally; }

void record_hash_calls(HashAlgorithm algorithm, std::uint64_t length, std::uint64_t calls) {
  HashTally* tally = installed_tally;
  if (tally == nullptr) return;
  const auto a = static_cast<std::size_t>(algorithm);
  if (length < HashTally::TRACKED_LENGTHS) {
    tally->calls[a][length] += calls;
  } else {
    // Longer lengths are not kept individually, so their blocks are added when recorded.
    tally->long_calls[a] += calls;
    tally->long_blocks[a] += calls * compression_blocks(algorithm, length);
  }
}

}  // namespace kavor::engine
