// Whole-run benchmark: what one full run of the tool costs against what its
// hashing alone would cost.
//
// 1. The real binary runs --count N with the default seed as a child process;
//    its wall time and peak resident memory come from wait4. A short run
//    (N / 100) shows whether memory grows with the count.
// 2. The scalar hashing floor, timed in rounds that alternate with the
//    binary's runs, so that both see the machine in the same state: the
//    speed of a shared machine drifts by a fifth from one minute to the next,
//    and a floor timed at another moment than the run moves the ratio as
//    much. A round times the library's bare compression functions over long
//    runs of blocks (the stricter floor: every block charged, without any
//    per-message work) and, for every message length in the tally below, the
//    library's standard digest interface, one message after another with a
//    reused context. The fastest of the rounds counts for each figure, as
//    the fastest run counts for the binary; the report prints the per-block
//    figures it used and the ratio of each alternation, so a reader sees the
//    state the machine was in and how steady it was. A ratio of 1.0 means
//    the run costs what its hashing costs done one block (or one message) at
//    a time.
// 3. The same run in this process, through the program's own driver, with
//    the SHA-512 kernel pinned: once to the portable path (while a hashing
//    tally counts every digest the run makes, by algorithm and length) and
//    once to each vector kernel the processor has. The SHA-256 lanes (the
//    artifacts of challenges hashed together) are pinned to the kernel of
//    the same instruction set; the row projection keeps the processor's
//    widest kernel.
// Each run is repeated (five times unless --runs says otherwise) and the
// fastest counts: on a shared machine a single run can be slowed by other
// work by a tenth or more. All runs must write the same bytes; the report
// says whether they did.
//
// 4. The observer's report (kavor-report) on the binary's own output, side by
//    side with the run that wrote it: reading, checking and measuring the
//    file, and the same with every challenge re-issued by the engine.
//
// Usage: kavor-run-report [--count N] [--binary PATH] [--runs N]
// [--binary-only]; anything else, a missing value or a number out of
// range gets the usage text and status 2. --binary-only leaves out the rows
// of step 3 and 4: the binary against its floor alone, in a fifth of the
// time.
#define OPENSSL_SUPPRESS_DEPRECATED  // the bare compression functions
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "default_seed.hpp"
#include "driver.hpp"
#include "engine/hash_tally.hpp"
#include "engine/sha256_lanes.hpp"
#include "engine/sha512_lanes.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"
#include "program_runner.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using Sha512Kernel = kavor::engine::Kernel<kavor::engine::Sha512CompressFn>;

constexpr const char* USAGE =
    "usage: kavor-run-report [--count N] [--binary PATH] [--runs N] [--binary-only]\n"
    "  --count N          challenges per run, 100 to 200000 (default 200000)\n"
    "  --binary PATH      the kavor-observe binary to run as a child\n"
    "  --runs N           runs per row, the fastest counts, 1 to 100 (default 5);\n"
    "                     the binary's runs alternate with as many rounds of the floor\n"
    "  --binary-only      only the binary against the floor, no in-process rows\n";

struct RunResult {
  double seconds = 0;
  long peak_kib = 0;  // 0 when not measured
  std::string out_digest;
  std::string stats_digest;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string file_digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex2(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  kavor::engine::Digest32 digest{};
  EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
  return kavor::engine::to_hex(digest);
}

std::vector<std::string> run_arguments(const std::string& program, std::uint32_t count,
                                       const fs::path& dir) {
  return {program,
          "--count",
          std::to_string(count),
          "--out",
          (dir / "c.jsonl").string(),
          "--stats",
          (dir / "s.json").string()};
}

void finish(RunResult& result, const fs::path& dir) {
  result.out_digest = file_digest(dir / "c.jsonl");
  result.stats_digest = file_digest(dir / "s.json");
  fs::remove(dir / "c.jsonl");
  fs::remove(dir / "s.json");
}

// The real binary as a child; its own peak memory.
RunResult run_child(const std::string& binary, std::uint32_t count, const fs::path& dir) {
  const std::vector<std::string> args = run_arguments(binary, count, dir);
  RunResult result;
  const Clock::time_point start = Clock::now();
  const kavor::test_support::Outcome run = kavor::test_support::run_program(
      {args.begin() + 1, args.end()}, dir, kavor::test_support::Stdout::captured, std::nullopt, {},
      binary);
  if (run.status != 0) {
    std::cerr << "run-report: " << binary << " failed\n" << run.err;
    std::exit(1);
  }
  result.seconds = seconds_since(start);
  result.peak_kib = run.peak_kib;
  finish(result, dir);
  return result;
}

// The SHA-256 lanes' kernel of the same instruction set as a SHA-512 row,
// or the portable one.
const kavor::engine::Kernel<kavor::engine::Sha256CompressFn>& sha256_row_like(
    const Sha512Kernel& kernel) {
  const std::span<const kavor::engine::Kernel<kavor::engine::Sha256CompressFn>> rows(
      kavor::engine::SHA256_COMPRESS_KERNELS);
  for (const auto& row : rows) {
    if (row.instruction_set() == kernel.instruction_set() && row.supported()) return row;
  }
  return rows.back();
}

// The whole program in this process, with the given SHA-512 kernel and the
// SHA-256 lanes' kernel of the same instruction set.
RunResult run_in_process(const Sha512Kernel& kernel, std::uint32_t count, const fs::path& dir) {
  const std::vector<std::string> args = run_arguments("kavor-observe", count, dir);
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  int status = 0;
  {
    const kavor::engine::Sha512KernelOverride chosen(kernel);
    const kavor::engine::Sha256KernelOverride chosen_sha256(sha256_row_like(kernel));
    const Clock::time_point start = Clock::now();
    status = kavor::run_driver(args, out, err);
    result.seconds = seconds_since(start);
  }
  if (status != 0) {
    std::cerr << "run-report: in-process run failed: " << err.str();
    std::exit(1);
  }
  finish(result, dir);
  return result;
}

// Seconds per call of f over one round of `calls` calls.
template <typename F>
double seconds_per_call(std::uint64_t calls, F&& f) {
  const Clock::time_point start = Clock::now();
  for (std::uint64_t i = 0; i < calls; ++i) f(i);
  return seconds_since(start) / static_cast<double>(calls);
}

constexpr std::array<kavor::engine::HashAlgorithm, 2> ALGORITHMS = {
    kavor::engine::HashAlgorithm::sha256, kavor::engine::HashAlgorithm::sha512};

// Blocks per round of the bare compression function: long enough (about a
// quarter of a second for SHA-512) that a round sees the machine as a run
// does, not a moment of it.
constexpr std::uint64_t BARE_ROUND_BLOCKS = 2000000;
// Blocks per round of the library's digest of one message length.
constexpr std::uint64_t LIBRARY_ROUND_BLOCKS = 250000;
// Long messages (the pool record, once per run) are charged at the
// per-block rate of a message this long.
constexpr std::size_t LONG_LENGTH = 16384;

// One message length of the tally, timed through the library's digest.
struct LengthFloor {
  kavor::engine::HashAlgorithm algorithm{};
  std::size_t length = 0;
  // Messages of this length in the run, or for the long messages, blocks
  // charged at this length's per-block rate.
  std::uint64_t calls = 0;
  bool per_block = false;
  double seconds = 1e9;  // per message: the fastest round
};

// The floor's figures: the fastest round of each.
struct Floor {
  std::array<double, 2> bare_block{1e9, 1e9};  // seconds per block, by algorithm
  std::vector<LengthFloor> lengths;

  // Seconds for the whole tally, block by block through the bare function.
  double compression(const kavor::engine::HashTally& tally) const {
    double total = 0;
    for (const kavor::engine::HashAlgorithm algorithm : ALGORITHMS) {
      total += static_cast<double>(kavor::engine::tally_blocks(tally, algorithm)) *
               bare_block[static_cast<std::size_t>(algorithm)];
    }
    return total;
  }
  // Seconds for one algorithm's messages of the tally, message by message.
  double library(kavor::engine::HashAlgorithm algorithm) const {
    double total = 0;
    for (const LengthFloor& length : lengths) {
      if (length.algorithm != algorithm) continue;
      const double seconds =
          length.per_block
              ? length.seconds /
                    static_cast<double>(kavor::engine::compression_blocks(algorithm, length.length))
              : length.seconds;
      total += static_cast<double>(length.calls) * seconds;
    }
    return total;
  }
  double library() const { return library(ALGORITHMS[0]) + library(ALGORITHMS[1]); }
};

// The lengths the tally holds, each to be timed.
Floor floor_of(const kavor::engine::HashTally& tally) {
  Floor floor;
  for (const kavor::engine::HashAlgorithm algorithm : ALGORITHMS) {
    const auto a = static_cast<std::size_t>(algorithm);
    for (std::size_t length = 0; length < kavor::engine::HashTally::TRACKED_LENGTHS; ++length) {
      if (tally.calls[a][length] != 0) {
        floor.lengths.push_back({algorithm, length, tally.calls[a][length], false});
      }
    }
    if (tally.long_blocks[a] != 0) {
      floor.lengths.push_back({algorithm, LONG_LENGTH, tally.long_blocks[a], true});
    }
  }
  return floor;
}

// The library's time for one message of `length` bytes through its standard
// digest interface: algorithm fetched once, context reused, init, update,
// final. The tool itself avoids that interface's per-message set-up.
double library_message_time(kavor::engine::HashAlgorithm algorithm, std::size_t length) {
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  const EVP_MD* md = algorithm == kavor::engine::HashAlgorithm::sha512 ? sha512 : sha256;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::vector<std::uint8_t> message(length, 0x5a);
  std::array<std::uint8_t, 64> digest{};
  const std::uint64_t blocks = kavor::engine::compression_blocks(algorithm, length);
  return seconds_per_call(LIBRARY_ROUND_BLOCKS / blocks + 1, [&](std::uint64_t i) {
    if (!message.empty()) message[0] = static_cast<std::uint8_t>(i);
    EVP_DigestInit_ex2(ctx.get(), md, nullptr);
    EVP_DigestUpdate(ctx.get(), message.data(), message.size());
    EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
  });
}

// The library's bare compression function, seconds per block.
double compression_time(kavor::engine::HashAlgorithm algorithm) {
  std::array<std::uint8_t, 128> block{};
  if (algorithm == kavor::engine::HashAlgorithm::sha512) {
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    return seconds_per_call(BARE_ROUND_BLOCKS, [&](std::uint64_t i) {
      block[0] = static_cast<std::uint8_t>(i);
      SHA512_Transform(&ctx, block.data());
    });
  }
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  return seconds_per_call(BARE_ROUND_BLOCKS, [&](std::uint64_t i) {
    block[0] = static_cast<std::uint8_t>(i);
    SHA256_Transform(&ctx, block.data());
  });
}

// One round of every figure of the floor; each keeps its fastest round. The
// seconds of this round's bare floor for the tally are returned, for the
// ratio of this alternation.
double floor_round(Floor& floor, const kavor::engine::HashTally& tally) {
  std::array<double, 2> bare{};
  for (const kavor::engine::HashAlgorithm algorithm : ALGORITHMS) {
    const auto a = static_cast<std::size_t>(algorithm);
    bare[a] = compression_time(algorithm);
    floor.bare_block[a] = std::min(floor.bare_block[a], bare[a]);
  }
  for (LengthFloor& length : floor.lengths) {
    length.seconds =
        std::min(length.seconds, library_message_time(length.algorithm, length.length));
  }
  double seconds = 0;
  for (const kavor::engine::HashAlgorithm algorithm : ALGORITHMS) {
    seconds += static_cast<double>(kavor::engine::tally_blocks(tally, algorithm)) *
               bare[static_cast<std::size_t>(algorithm)];
  }
  return seconds;
}

// A whole decimal number within [low, high], or nothing.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t low,
                                          std::uint32_t high) {
  std::uint32_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || value < low || value > high) return std::nullopt;
  return value;
}

struct Options {
  std::uint32_t count = 200000;
  std::string binary = KAVOR_BINARY;
  int runs = 5;
  bool binary_only = false;
};

// The options, or nothing when an argument is not one of them, lacks its
// value or has a value out of range.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--binary-only") {
      options.binary_only = true;
      --i;  // a flag: no value follows
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[i + 1];
    if (option == "--count") {
      const std::optional<std::uint32_t> count = parse_number(value, 100, 200000);
      if (!count) return std::nullopt;
      options.count = *count;
    } else if (option == "--binary" && !value.empty()) {
      options.binary = value;
    } else if (option == "--runs") {
      const std::optional<std::uint32_t> runs = parse_number(value, 1, 100);
      if (!runs) return std::nullopt;
      options.runs = static_cast<int>(*runs);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// ---------------------------------------------------------------------------
// The observer's report, measured beside the run. Kept apart from the rows
// above: it times another program on the files the binary writes.

// Wall seconds of one child process; exits the report if it fails.
double time_child(const std::vector<std::string>& args) {
  const Clock::time_point start = Clock::now();
  const kavor::test_support::Outcome run = kavor::test_support::run_program(
      {args.begin() + 1, args.end()}, fs::current_path(), kavor::test_support::Stdout::captured,
      std::nullopt, {}, args[0]);
  const double seconds = seconds_since(start);
  if (run.status != 0) {
    std::cerr << "run-report: " << args[0] << " failed\n" << run.err;
    std::exit(1);
  }
  return seconds;
}

void report_rows(const std::string& observe_binary, const std::string& report_binary,
                 std::uint32_t count, int runs, double observe_seconds, const fs::path& dir) {
  const std::string challenges = (dir / "c.jsonl").string();
  const std::string stats = (dir / "s.json").string();
  (void)time_child(
      {observe_binary, "--count", std::to_string(count), "--out", challenges, "--stats", stats});
  const auto fastest = [&](const std::vector<std::string>& args) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, time_child(args));
    return best;
  };
  const double measure = fastest({report_binary, "--in", challenges, "--stats", stats});
  const double reissue = fastest({report_binary, "--in", challenges, "--stats", stats, "--seed",
                                  std::string(kavor::DEFAULT_SEED_HEX)});
  fs::remove(challenges);
  fs::remove(stats);
  std::printf("\nkavor-report on the binary's %u lines (%s)\n", count, report_binary.c_str());
  std::printf("%-34s %8s %20s\n", "run", "wall s", "ratio to the run");
  std::printf("%-34s %8.3f %20.3f\n", "kavor-observe, child (from above)", observe_seconds, 1.0);
  std::printf("%-34s %8.3f %20.3f\n", "read, check and measure", measure,
              measure / observe_seconds);
  std::printf("%-34s %8.3f %20.3f\n", "the same and re-issue (--seed)", reissue,
              reissue / observe_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << USAGE;
    return 0;
  }
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << USAGE;
    return 2;
  }
  const std::uint32_t count = options->count;
  const std::string& binary = options->binary;
  const int runs = options->runs;

  char dir_template[] = "/tmp/kavor-run-report-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = dir_template;

  // The fastest of `runs` runs; outputs that differ between them, or a peak
  // memory that grows, show in the result.
  bool same = true;
  const auto keep_fastest = [&](RunResult& best, RunResult next) {
    same = same && next.out_digest == best.out_digest && next.stats_digest == best.stats_digest;
    next.peak_kib = std::max(next.peak_kib, best.peak_kib);
    if (next.seconds < best.seconds) {
      best = std::move(next);
    } else {
      best.peak_kib = next.peak_kib;
    }
  };
  const auto fastest = [&](auto&& run) {
    RunResult best = run();
    for (int i = 1; i < runs; ++i) keep_fastest(best, run());
    return best;
  };

  const RunResult small = run_child(binary, count / 100, dir);

  // The family's table ends with its portable kernel; the rows before it
  // are the vector kernels, widest first.
  const std::span<const Sha512Kernel> kernels(kavor::engine::SHA512_COMPRESS_KERNELS);
  const Sha512Kernel& portable_kernel = kernels.back();

  // The tally counts the hashing of one run.
  auto tally = std::make_unique<kavor::engine::HashTally>();
  kavor::engine::set_hash_tally(tally.get());
  RunResult portable = run_in_process(portable_kernel, count, dir);
  kavor::engine::set_hash_tally(nullptr);

  // The floor and the binary, alternately. The floor is timed while this
  // process is still fresh: the library's per-message set-up allocates, and
  // after many runs in this process the heap makes it measurably slower,
  // which would flatter every ratio.
  Floor floor = floor_of(*tally);
  std::vector<double> alternation_ratios;
  RunResult child;
  for (int i = 0; i < runs; ++i) {
    const double bare = floor_round(floor, *tally);
    RunResult next = run_child(binary, count, dir);
    alternation_ratios.push_back(next.seconds / bare);
    if (i == 0) {
      child = std::move(next);
    } else {
      keep_fastest(child, std::move(next));
    }
  }

  std::vector<std::pair<const Sha512Kernel*, RunResult>> vector_runs;
  if (!options->binary_only) {
    for (int i = 1; i < runs; ++i) {
      const RunResult next = run_in_process(portable_kernel, count, dir);
      same = same && next.out_digest == portable.out_digest;
      if (next.seconds < portable.seconds) portable = next;
    }
    for (const Sha512Kernel& kernel : kernels.first(kernels.size() - 1)) {
      if (kernel.supported()) {
        vector_runs.emplace_back(&kernel,
                                 fastest([&] { return run_in_process(kernel, count, dir); }));
      }
    }
  }
  const Sha512Kernel& widest = kavor::engine::sha512_kernel();
  const double n = count;
  const auto per_challenge_us = [&](double seconds) { return seconds / n * 1e6; };

  const auto sha512 = static_cast<std::size_t>(kavor::engine::HashAlgorithm::sha512);
  const auto sha256 = static_cast<std::size_t>(kavor::engine::HashAlgorithm::sha256);
  std::uint64_t calls512 = tally->long_calls[sha512];
  std::uint64_t calls256 = tally->long_calls[sha256];
  for (std::size_t length = 0; length < kavor::engine::HashTally::TRACKED_LENGTHS; ++length) {
    calls512 += tally->calls[sha512][length];
    calls256 += tally->calls[sha256][length];
  }
  const std::uint64_t blocks512 =
      kavor::engine::tally_blocks(*tally, kavor::engine::HashAlgorithm::sha512);
  const std::uint64_t blocks256 =
      kavor::engine::tally_blocks(*tally, kavor::engine::HashAlgorithm::sha256);
  const double bare_floor = floor.compression(*tally);
  const double library_floor = floor.library();

  std::printf("kavor-observe --count %u, default seed (%s)\n", count, binary.c_str());
  std::printf(
      "hashing per challenge, counted: SHA-512 %.2f blocks in %.2f messages, "
      "SHA-256 %.2f blocks in %.2f messages\n",
      static_cast<double>(blocks512) / n, static_cast<double>(calls512) / n,
      static_cast<double>(blocks256) / n, static_cast<double>(calls256) / n);
  std::printf("floor per block, the fastest of %d rounds taken between the binary's runs:\n", runs);
  std::printf(
      "  bare compression function: SHA-512 %.1f ns, SHA-256 %.1f ns (%llu blocks a round)\n",
      floor.bare_block[sha512] * 1e9, floor.bare_block[sha256] * 1e9,
      static_cast<unsigned long long>(BARE_ROUND_BLOCKS));
  std::printf(
      "  library digest, message by message: SHA-512 %.1f ns, SHA-256 %.1f ns "
      "(the counted messages' time over their blocks)\n",
      floor.library(kavor::engine::HashAlgorithm::sha512) / static_cast<double>(blocks512) * 1e9,
      floor.library(kavor::engine::HashAlgorithm::sha256) / static_cast<double>(blocks256) * 1e9);
  std::printf(
      "scalar floor per challenge: %.2f us (library, message by message), "
      "%.2f us (bare compression function)\n",
      per_challenge_us(library_floor), per_challenge_us(bare_floor));
  std::printf("binary against the bare floor of the same alternation:");
  for (const double ratio : alternation_ratios) std::printf(" %.3f", ratio);
  std::printf("\n");

  std::printf("\n%-34s %8s %14s %16s %18s\n", "run", "wall s", "us/challenge", "ratio to floor",
              "ratio to bare");
  const auto row = [&](const std::string& name, const RunResult& r) {
    std::printf("%-34s %8.3f %14.2f %16.3f %18.3f\n", name.c_str(), r.seconds,
                per_challenge_us(r.seconds), r.seconds / library_floor, r.seconds / bare_floor);
  };
  std::printf("(the fastest of %d runs each)\n", runs);
  row("binary, child process (" + std::string(widest.name()) + ")", child);
  for (const auto& [kernel, run] : vector_runs) {
    row("in process, SHA-512 " + std::string(kernel->name()), run);
    same = same && run.out_digest == child.out_digest && run.stats_digest == child.stats_digest;
  }
  if (!options->binary_only) {
    row("in process, SHA-512 " + std::string(portable_kernel.name()), portable);
  }

  std::printf("\npeak memory of the binary: %ld KiB at --count %u, %ld KiB at --count %u\n",
              small.peak_kib, count / 100, child.peak_kib, count);
  same = same && child.out_digest == portable.out_digest &&
         child.stats_digest == portable.stats_digest;
  std::printf("outputs of all runs identical: %s (challenges sha256 %s)\n", same ? "yes" : "NO",
              child.out_digest.c_str());

  if (!options->binary_only) {
    report_rows(binary, KAVOR_REPORT_BINARY, count, runs, child.seconds, dir);
  }
  std::printf(
      "\nthe binary costs %.3f of the bare floor (its fastest run, the floor's fastest round)\n",
      child.seconds / bare_floor);
  fs::remove_all(dir);
  return same ? 0 : 1;
}
