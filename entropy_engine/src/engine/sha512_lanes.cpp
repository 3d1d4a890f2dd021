// The library's compression function on its own is reachable only through
// its older, deprecated interface; it is stable and still exported.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "engine/sha512_lanes.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/hash_tally.hpp"
#include "engine/message_padding.hpp"
#include "entropy_engine/byte_order.hpp"
#include "entropy_engine/hashing.hpp"

namespace kavor::engine {
namespace sha512_kernels {

void compress_portable(Sha512Lanes& lanes, std::size_t count) {
  SHA512_CTX context{};
  std::array<std::uint8_t, SHA512_MESSAGE_BLOCK_BYTES> block{};
  for (std::size_t lane = 0; lane < count; ++lane) {
    for (std::size_t t = 0; t < 16; ++t) store_be64(block.data() + 8 * t, lanes.message[t][lane]);
    for (std::size_t j = 0; j < 8; ++j) context.h[j] = lanes.state[j][lane];
    SHA512_Transform(&context, block.data());
    for (std::size_t j = 0; j < 8; ++j) lanes.state[j][lane] = context.h[j];
  }
}

void store_portable(const Sha512Lanes& lanes, std::size_t count, std::uint8_t* const* out) {
  for (std::size_t lane = 0; lane < count; ++lane) {
    for (std::size_t j = 0; j < 8; ++j) store_be64(out[lane] + 8 * j, lanes.state[j][lane]);
  }
}

void load_portable(Sha512Lanes& lanes, std::size_t count, const std::uint8_t* const* blocks) {
  for (std::size_t lane = 0; lane < count; ++lane) {
    for (std::size_t t = 0; t < 16; ++t) lanes.message[t][lane] = load_be64(blocks[lane] + 8 * t);
  }
}

namespace {

// The round loops in general registers, one lane at a time.
struct Scalar {
  using V = std::uint64_t;
  template <int N>
  static V ror(V x) {
    return std::rotr(x, N);
  }
  template <int N>
  static V shr(V x) {
    return x >> N;
  }
  static V xor3(V a, V b, V c) { return a ^ b ^ c; }
  static V choose(V e, V f, V g) { return (e & f) ^ (~e & g); }
  static V majority(V a, V b, V c) { return (a & b) | (c & (a | b)); }
  static V pick(const std::uint64_t* low, const std::uint64_t* high, V index) {
    return (index < SHA512_MAX_LANES ? low : high)[index % SHA512_MAX_LANES];
  }
  static V settle(V x) {
    __asm__("" : "+r"(x));
    return x;
  }
};

#define KAVOR_SHA512_ROUNDS_TARGET gnu::hot
#include "engine/sha512_rounds.inc"
#undef KAVOR_SHA512_ROUNDS_TARGET

}  // namespace

void counter_prefix_portable(const Sha512Lanes& seeds, std::size_t count,
                             Sha512CounterPrefixes& out) {
  for (std::size_t lane = 0; lane < count; ++lane) {
    Sha512Rounds<Scalar>::counter_prefix(seeds, out, lane);
  }
}

void counter_blocks_portable(const Sha512CounterPrefixes* prefixes, const Sha512CounterPass& pass,
                             std::size_t count, Sha512Lanes& lanes) {
  for (std::size_t lane = 0; lane < count; ++lane) {
    Sha512Rounds<Scalar>::counter_blocks(prefixes, pass, lanes, lane);
  }
}

}  // namespace sha512_kernels

namespace {

// A kernel chosen for the passes: its row, and its entry point, taken once
// when it is chosen.
struct Chosen {
  const Kernel<Sha512CompressFn>* kernel;
  Sha512CompressFn* entry;
  // How its lanes' digests are written out and its message blocks read in.
  Sha512StoreFn* store;
  Sha512LoadFn* load;
  // How it computes counter-mode blocks.
  Sha512CounterPrefixFn* counter_prefix;
  Sha512CounterFn* counter_blocks;
};

Chosen choose(const Kernel<Sha512CompressFn>& kernel) {
  Sha512CompressFn* const entry = kernel.entry();
  assert(entry != nullptr && "a SHA-512 kernel this processor lacks cannot be chosen");
  const InstructionSet set = kernel.instruction_set();
  return {&kernel,
          entry,
          companion_kernel(SHA512_STORE_KERNELS, set),
          companion_kernel(SHA512_LOAD_KERNELS, set),
          companion_kernel(SHA512_COUNTER_PREFIX_KERNELS, set),
          companion_kernel(SHA512_COUNTER_KERNELS, set)};
}

// The family's best kernel, unless an override has chosen another. The
// processor is asked once; every pass after that reads one pointer.
Chosen& chosen() {
  static Chosen current = choose(best_kernel(SHA512_COMPRESS_KERNELS));
  return current;
}

constexpr std::size_t PREFIX_SETS = 3;

struct CounterWorkspace {
  std::array<Sha512CounterPrefixes, PREFIX_SETS> prefixes;
  Sha512Lanes lanes;
  Sha512CounterPass pass;
};

// Room for a message of up to four message blocks in each lane of
// sha512_digests.
constexpr std::size_t DIGEST_LANE_BYTES = 4 * SHA512_MESSAGE_BLOCK_BYTES;

// Whether a pass over `lanes` lanes goes through the library's one-block
// function, lane by lane: with the portable kernel, and for a lone block,
// which costs less that way than a vector pass with the other lanes idle.
bool one_by_one(const Chosen& kernel, std::size_t lanes) {
  return lanes <= 1 || kernel.kernel->instruction_set() == InstructionSet::portable;
}

// The digest of a message already padded to whole message blocks, through
// the library's compression function alone.
void compress_message(const std::uint8_t* padded, std::size_t message_blocks,
                      std::uint8_t* digest) {
  SHA512_CTX context{};
  std::copy(SHA512_INITIAL_STATE.begin(), SHA512_INITIAL_STATE.end(), context.h);
  for (std::size_t b = 0; b < message_blocks; ++b) {
    SHA512_Transform(&context, padded + SHA512_MESSAGE_BLOCK_BYTES * b);
  }
  for (std::size_t j = 0; j < 8; ++j) store_be64(digest + 8 * j, context.h[j]);
}

}  // namespace

const Kernel<Sha512CompressFn>& sha512_kernel() { return *chosen().kernel; }

void choose_sha512_kernel(const Kernel<Sha512CompressFn>& kernel) { chosen() = choose(kernel); }

void sha512_counter_blocks(std::span<const std::uint8_t, 64> seed, std::uint64_t first,
                           std::span<std::uint8_t> out) {
  const CounterBlocksJob job{seed, first, out};
  sha512_counter_blocks(std::span(&job, 1));
}

void sha512_counter_blocks(std::span<const CounterBlocksJob> jobs) {
  const Chosen kernel = chosen();
  std::size_t total = 0;
  for (const CounterBlocksJob& job : jobs) total += job.out.size() / COUNTER_BLOCK_BYTES;
  if (one_by_one(kernel, total)) {
    // One block at a time straight from a padded message in memory, with no
    // detour through the lanes' word layout.
    for (const CounterBlocksJob& job : jobs) {
      assert(job.seed.size() == 64 && job.out.size() % COUNTER_BLOCK_BYTES == 0);
      std::array<std::uint8_t, SHA512_MESSAGE_BLOCK_BYTES> message{};
      std::memcpy(message.data(), job.seed.data(), 64);
      message[72] = 0x80;
      store_be64(message.data() + SHA512_MESSAGE_BLOCK_BYTES - 8, COUNTER_MESSAGE_BITS);
      const std::size_t blocks = job.out.size() / COUNTER_BLOCK_BYTES;
      for (std::size_t i = 0; i < blocks; ++i) {
        store_le64(message.data() + 64, job.first + i);
        compress_message(message.data(), 1, job.out.data() + COUNTER_BLOCK_BYTES * i);
      }
      record_hash_calls(HashAlgorithm::sha512, 72, blocks);
    }
    return;
  }

  // Each stream's prefix is computed once, eight streams side by side; then
  // every block, eight side by side, starts from its stream's. The streams
  // are taken as many at a time as there are sets of prefixes, and a pass
  // reads two consecutive sets.
  constexpr std::size_t STREAMS_AT_ONCE = PREFIX_SETS * SHA512_MAX_LANES;
  // The passes' working space, kept from call to call: clearing 7 KiB for
  // every batch cost more than its passes' bookkeeping. Whatever a pass
  // reads of it was written by this call (lanes past a pass's count and
  // prefix sets past the streams are computed on and never read back).
  thread_local CounterWorkspace workspace;
  std::array<Sha512CounterPrefixes, PREFIX_SETS>& prefixes = workspace.prefixes;
  Sha512Lanes& lanes = workspace.lanes;
  Sha512CounterPass& pass = workspace.pass;
  std::array<std::uint8_t*, SHA512_MAX_LANES> targets{};
  std::size_t filled = 0;

  const auto run_pass = [&] {
    kernel.counter_blocks(prefixes.data(), pass, filled, lanes);
    kernel.store(lanes, filled, targets.data());
    record_hash_calls(HashAlgorithm::sha512, 72, filled);
    filled = 0;
  };

  for (std::size_t from = 0; from < jobs.size(); from += STREAMS_AT_ONCE) {
    const std::span<const CounterBlocksJob> streams =
        jobs.subspan(from, std::min(STREAMS_AT_ONCE, jobs.size() - from));
    // A pass still open reads the prefixes about to be replaced.
    if (filled > 0) run_pass();
    for (std::size_t set = 0; set * SHA512_MAX_LANES < streams.size(); ++set) {
      const std::size_t n = std::min(SHA512_MAX_LANES, streams.size() - set * SHA512_MAX_LANES);
      for (std::size_t lane = 0; lane < n; ++lane) {
        const CounterBlocksJob& job = streams[set * SHA512_MAX_LANES + lane];
        assert(job.seed.size() == 64 && job.out.size() % COUNTER_BLOCK_BYTES == 0);
        for (std::size_t t = 0; t < 8; ++t) {
          lanes.message[t][lane] = load_be64(job.seed.data() + 8 * t);
        }
      }
      kernel.counter_prefix(lanes, n, prefixes[set]);
    }
    for (std::size_t s = 0; s < streams.size(); ++s) {
      const CounterBlocksJob& job = streams[s];
      const std::size_t set = s / SHA512_MAX_LANES;
      const std::size_t blocks = job.out.size() / COUNTER_BLOCK_BYTES;
      for (std::size_t i = 0; i < blocks; ++i) {
        // Streams are taken in order, so a pass leaves its two sets only
        // past streams without blocks; it is run as it stands then.
        if (filled > 0 && set > pass.first_set + 1) run_pass();
        if (filled == 0) pass.first_set = std::min(set, PREFIX_SETS - 2);
        pass.stream[filled] = s - pass.first_set * SHA512_MAX_LANES;
        // The counter's little-endian bytes, read as a big-endian word.
        pass.counter[filled] = std::byteswap(job.first + i);
        targets[filled] = job.out.data() + COUNTER_BLOCK_BYTES * i;
        if (++filled == SHA512_MAX_LANES) run_pass();
      }
    }
  }
  if (filled > 0) run_pass();
}

void sha512_digests(std::span<const Sha512Parts> messages, std::span<Digest64> out) {
  assert(messages.size() <= SHA512_MAX_LANES && out.size() >= messages.size());
  const std::size_t count = messages.size();

  // Each lane's message, padded, in its own run of message blocks. A message
  // too long for the lanes' buffer is hashed on its own (none of the
  // engine's are).
  std::array<std::array<std::uint8_t, DIGEST_LANE_BYTES>, SHA512_MAX_LANES> padded;
  std::array<std::size_t, SHA512_MAX_LANES> last_block{};
  std::size_t passes = 0;
  std::array<std::size_t, SHA512_MAX_LANES> lane_of{};
  std::size_t lanes_used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = 0;
    for (ByteSpan part : messages[i]) length += part.size();
    const std::size_t blocks =
        (length + 17 + SHA512_MESSAGE_BLOCK_BYTES - 1) / SHA512_MESSAGE_BLOCK_BYTES;
    if (blocks * SHA512_MESSAGE_BLOCK_BYTES > DIGEST_LANE_BYTES) {
      // The library's streaming digest takes the parts in order.
      out[i] = sha512_of_parts(messages[i]);
      continue;
    }
    // The length field is 16 bytes; lengths below 2^61 leave its top eight 0.
    pad_message<SHA512_MESSAGE_BLOCK_BYTES, 16>(padded[lanes_used].data(), messages[i], length,
                                                blocks, std::uint64_t{length} * 8);
    last_block[lanes_used] = blocks - 1;
    lane_of[lanes_used] = i;
    passes = std::max(passes, blocks);
    record_hash_calls(HashAlgorithm::sha512, length);
    ++lanes_used;
  }
  if (lanes_used == 0) return;

  const Chosen kernel = chosen();
  if (one_by_one(kernel, lanes_used)) {
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      compress_message(padded[lane].data(), last_block[lane] + 1, out[lane_of[lane]].data());
    }
    return;
  }
  // Kept from call to call, as the counter-mode passes' space is.
  thread_local Sha512Lanes lanes;
  for (std::size_t j = 0; j < 8; ++j) lanes.state[j].fill(SHA512_INITIAL_STATE[j]);
  std::array<const std::uint8_t*, SHA512_MAX_LANES> blocks{};
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      // A lane whose message has ended keeps being compressed over its last
      // block; its digest was taken already and nothing reads the lane again.
      const std::size_t b = std::min(pass, last_block[lane]);
      blocks[lane] = padded[lane].data() + SHA512_MESSAGE_BLOCK_BYTES * b;
    }
    kernel.load(lanes, lanes_used, blocks.data());
    kernel.entry(lanes, lanes_used);
    // The digests of the lanes whose messages end here. When all of them do
    // (the common case: a set of chains at one step), the store kernel
    // writes them at once.
    std::array<std::uint8_t*, SHA512_MAX_LANES> targets{};
    bool all_end = true;
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      targets[lane] = out[lane_of[lane]].data();
      all_end = all_end && last_block[lane] == pass;
    }
    if (all_end) {
      kernel.store(lanes, lanes_used, targets.data());
      continue;
    }
    for (std::size_t lane = 0; lane < lanes_used; ++lane) {
      if (last_block[lane] != pass) continue;
      for (std::size_t j = 0; j < 8; ++j) store_be64(targets[lane] + 8 * j, lanes.state[j][lane]);
    }
  }
}

}  // namespace kavor::engine
