/*
 * Benchmarks SHA-256 three ways: each kernel in SHA256_COMPRESS_KERNELS compressing 1, 8 or 16
 * lanes of fixed message words; sixteen 128-byte messages digested side by side while a chosen
 * kernel is held in place; and the library's sha256 hashing the same sixteen messages one call at
 * a time, for comparison. The first counts blocks as items, the other two count messages.
 */
#include <benchmark/benchmark.h>

#include <array>

#include "engine/sha256_lanes.hpp"
#include "entropy_engine/hashing.hpp"
#include "kernel_benchmarks.hpp"

namespace {

using kavor::engine::ByteSpan;
using kavor::engine::Kernel;
using kavor::engine::Sha256CompressFn;

// One pass of a kernel over `lanes` lanes: the cost of that many blocks.
const bool compress_lanes = register_kernel_benchmarks(
    "BM_Sha256CompressLanes", kavor::engine::SHA256_COMPRESS_KERNELS,
    [](benchmark::State& state, const Kernel<Sha256CompressFn>& kernel) {
      Sha256CompressFn* const compress = kernel.entry();
      const auto count = static_cast<std::size_t>(state.range(0));
      kavor::engine::Sha256Lanes lanes;
      for (std::size_t t = 0; t < 16; ++t) {
        // Word t holds the same value in every lane, t times the constant, so word 0 is zero in
        // all lanes.
        lanes.message[t].fill(static_cast<std::uint32_t>(t * 0x01234567U));
      }
      for (auto _ : state) {
        // The lane state is never reset, so each pass compresses onto the previous pass's result.
        compress(lanes, count);
        // Reading lane 0's state keeps the compression from being optimised away.
        benchmark::DoNotOptimize(lanes.state[0][0]);
      }
      // Items are lanes per pass, so the reported rate is blocks per second.
      state.SetItemsProcessed(state.iterations() * state.range(0));
    },
    [](benchmark::internal::Benchmark* b) { b->ArgName("lanes")->Arg(1)->Arg(8)->Arg(16); });

// Sixteen 128-byte messages (three blocks each, as an artifact's bindings):
// side by side per kernel, against the library one message at a time below.
constexpr std::size_t MESSAGES = 16;
// Value-initialised, so all 128 bytes are zero; only the length matters for cost.
const std::array<std::uint8_t, 128> MESSAGE{};

const bool digests = register_kernel_benchmarks(
    "BM_Sha256Digests16x128", kavor::engine::SHA256_COMPRESS_KERNELS,
    [](benchmark::State& state, const Kernel<Sha256CompressFn>& kernel) {
      // Held for the whole lambda, so the override covers every timed sha256_digests call.
      const kavor::engine::Sha256KernelOverride chosen(kernel);
      const std::array<ByteSpan, 1> parts{ByteSpan(MESSAGE)};
      std::array<kavor::engine::Sha256Parts, MESSAGES> messages;
      // Every message is the same single span over MESSAGE.
      messages.fill(parts);
      std::array<kavor::engine::Digest32, MESSAGES> out;
      for (auto _ : state) {
        kavor::engine::sha256_digests(messages, out, kavor::engine::Sha256Secrecy::plain);
        benchmark::DoNotOptimize(out.data());
      }
      state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * MESSAGES));
    },
    [](benchmark::internal::Benchmark* /*b*/) {});

void BM_Sha256Library16x128(benchmark::State& state) {
  for (auto _ : state) {
    for (std::size_t i = 0; i < MESSAGES; ++i) {
      // Sixteen calls per iteration, matching the MESSAGES items counted below.
      benchmark::DoNotOptimize(kavor::engine::sha256({ByteSpan(MESSAGE)}));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * MESSAGES));
}
BENCHMARK(BM_Sha256Library16x128);

}  // namespace
