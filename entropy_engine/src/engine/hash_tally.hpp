#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavor::engine {

// Accounting of the hashing a computation does, for the benchmarks: how
// many messages of each length each algorithm was given. Off (a null tally)
// unless a benchmark or test installs one; then every digest, every
// counter-mode block and both halves of every HMAC are recorded.
enum class HashAlgorithm : std::uint8_t { sha256 = 0, sha512 = 1 };

struct HashTally {
  static constexpr std::size_t TRACKED_LENGTHS = 4096;
  // calls[algorithm][length]: messages of that many bytes (below 4096).
  std::array<std::array<std::uint64_t, TRACKED_LENGTHS>, 2> calls{};
  // Longer messages: how many, and the message blocks they took.
  std::array<std::uint64_t, 2> long_calls{};
  std::array<std::uint64_t, 2> long_blocks{};
};

// Compression-function calls one message of `length` bytes costs: the
// message, the 0x80 byte and the length field (16 bytes for SHA-512, 8 for
// SHA-256), rounded up to whole message blocks (128 and 64 bytes).
std::uint64_t compression_blocks(HashAlgorithm algorithm, std::uint64_t length);

// Total compression blocks in a tally for one algorithm.
std::uint64_t tally_blocks(const HashTally& tally, HashAlgorithm algorithm);

// Installs the tally that receives the records (nullptr: none). The caller
// keeps it alive until it installs nullptr again.
void set_hash_tally(HashTally* tally);

// Records `calls` messages of `length` bytes in the installed tally, if any.
void record_hash_calls(HashAlgorithm algorithm, std::uint64_t length, std::uint64_t calls = 1);

}  // namespace kavor::engine
