/*
 * Drives run_driver with command lines built in memory and captures its status, standard output
 * and error text. Status 2 covers usage and count problems, 5 a guarded path, 1 a failing stage
 * and 0 a good run. Each case also checks what reached the disk: no files at all when the command
 * line ends the run, and an earlier output left alone when the engine refuses its inputs. The last
 * two tests call produce directly to check its count range and what a failure partway through
 * leaves in the output.
 */
#include "driver.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_texts.hpp"
#include "default_seed.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "integer_text.hpp"
#include "output_writer.hpp"
#include "produce.hpp"
#include "temp_dir.hpp"

namespace kavor {

using namespace engine;
namespace {

using test_support::open_for_writing;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

using test_support::COUNT_MESSAGE;
using test_support::REFUSAL;
using test_support::USAGE;

struct Driven {
  int status;
  std::string out;
  std::string err;
};

// The program name is prepended as the first word, so cases list only the arguments.
Driven drive(std::vector<std::string> words) {
  words.insert(words.begin(), "kavor-observe");
  std::ostringstream out, err;
  const int status = run_driver(words, out, err);
  return {status, out.str(), err.str()};
}

// Counts every entry in the directory; zero proves that an early exit created no file.
std::size_t entry_count(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// Every way the command line ends the run before any file is made.
TEST(Driver, CommandLineOutcomes) {
  TempDir dir;
  const std::string out = dir / "c.jsonl";
  const std::string stats = dir / "s.json";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  // Exits happen in a set order: the UTF-8 check first, then the guard, then unknown words, then
  // missing values, then the count, and last the required paths. An argument with a newline is
  // echoed with the newline escaped.
  const std::vector<Case> cases = {
      {{}, 2, COUNT_MESSAGE},
      {{"--help"}, 2, USAGE},
      {{"-h"}, 2, USAGE},
      {{"--count", "5", "--help"}, 2, "unknown argument: --help\n" + USAGE},
      {{"-h", "--count", "5"}, 2, "unknown argument: -h\n" + USAGE},
      {{"--count=5"}, 2, "unknown argument: --count=5\n" + USAGE},
      {{"--count\n5"}, 2, "unknown argument: --count\\n5\n" + USAGE},
      {{"--Count", "5"}, 2, "unknown argument: --Count\n" + USAGE},
      // The scan stops at the first unknown word, before later problems.
      {{"--count", "5", "--oops", "--tau0", "x"}, 2, "unknown argument: --oops\n" + USAGE},
      {{"--count"}, 2, USAGE},
      {{"--count", "5", "--out"}, 2, USAGE},
      {{"--self-test", "--evidence"}, 2, USAGE},
      {{"--tau0", "-1", "--count", "5"}, 2, USAGE},
      {{"--tau0", "", "--count", "5"}, 2, USAGE},
      {{"--tau0", "340282366920938463463374607431768211456"}, 2, USAGE},
      {{"--count", "0", "--out", out, "--stats", stats}, 2, COUNT_MESSAGE},
      {{"--count", "200001", "--out", out, "--stats", stats}, 2, COUNT_MESSAGE},
      {{"--count", "4294967296", "--out", out, "--stats", stats}, 2, COUNT_MESSAGE},
      {{"--count", "-1", "--out", out, "--stats", stats}, 2, COUNT_MESSAGE},
      {{"--count", "", "--out", out, "--stats", stats}, 2, COUNT_MESSAGE},
      {{"--count", "5", "--count", "abc", "--out", out, "--stats", stats}, 2, COUNT_MESSAGE},
      {{"--self-test", "--count", "0"}, 2, COUNT_MESSAGE},
      {{"--count", "5"}, 2, "--out PATH required\n"},
      {{"--count", "5", "--stats", stats}, 2, "--out PATH required\n"},
      {{"--count", "5", "--out", out}, 2, "--stats PATH required\n"},
      // The guard comes before every other check.
      {{"--out", dir / "grader/c.jsonl"}, 5, REFUSAL},
      {{"--count", "0", "--stats", dir / "enrollment.json"}, 5, REFUSAL},
      {{"--evidence", dir / "grader"}, 5, REFUSAL},
      {{"--self-test", "--evidence", dir / "x/grader/"}, 5, REFUSAL},
      {{"--out", out, "--stats", dir / "grader/s.json", "--evidence", dir / "grader"}, 5, REFUSAL},
      // Nothing is judged before every argument is known to be text.
      {{"\xc0\xaf"}, 2, "argument is not valid UTF-8\n"},
      {{"--count", "1", "--out", dir / "c\xff", "--stats", stats},
       2,
       "argument is not valid UTF-8\n"},
      {{"--help", "\xed\xa0\x80"}, 2, "argument is not valid UTF-8\n"},
  };
  // Besides status and message, each case must write nothing to standard output and leave the
  // temporary directory empty.
  for (const Case& c : cases) {
    const Driven got = drive(c.words);
    std::string shown;
    for (const std::string& w : c.words) shown += w + ' ';
    EXPECT_EQ(got.status, c.status) << shown;
    EXPECT_EQ(got.err, c.err) << shown;
    EXPECT_EQ(got.out, "") << shown;
    EXPECT_EQ(entry_count(dir.path()), 0u) << shown;
  }
}

TEST(Driver, StageFailuresNameTheStage) {
  TempDir dir;
  const std::string out = dir / "c.jsonl";

  // The missing parent directory fails at opening the output, and the message carries the system
  // error text and number.
  Driven got = drive({"--count", "1", "--out", dir / "missing/c.jsonl", "--stats", dir / "s"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "open out: No such file or directory (os error 2)\n");

  // What the engine refuses is found before the output file is created or
  // emptied: an earlier file stays as it was.
  write_file(out, "earlier\n");
  // A zero tau0 is refused under the produce stage before the output is truncated, and no
  // statistics file appears.
  got = drive({"--count", "2", "--tau0", "0", "--out", out, "--stats", dir / "s.json"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "produce: tau0 must be nonzero\n");
  EXPECT_EQ(read_file(out), "earlier\n");
  EXPECT_FALSE(fs::exists(dir / "s.json"));

  got = drive({"--count", "2", "--seed", "xyz", "--out", out, "--stats", dir / "s.json"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "produce: seed must be hex\n");
  EXPECT_EQ(read_file(out), "earlier\n");

  // A directory as the statistics path fails only after the lines are written, so both lines
  // remain in the output.
  fs::create_directory(dir / "stats-dir");
  got = drive({"--count", "2", "--out", out, "--stats", dir / "stats-dir"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "write stats: Is a directory (os error 21)\n");
  const std::string lines = read_file(out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

// Lines for the counters tau0, tau0+1, ... each with its newline, and a
// report counting them, followed by one newline in the statistics file.
TEST(Driver, GoodRunWritesLinesAndReportSilently) {
  TempDir dir;
  const std::string out = dir / "c.jsonl";
  const std::string stats = dir / "s.json";
  // The leading "--out" takes "--stats" as its value and is later overridden, so the last value of
  // each flag wins; "+0000002" counts as 2 and the zero-padded tau0 as 41.
  const Driven got = drive({"--out", "--stats", "--count", "+0000002", "--stats", stats, "--out",
                            out, "--tau0", "00000000000000000000000041"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, "");
  const std::string lines = read_file(out);
  const std::string prefix = "{\"challenge\":{\"nonce\":\"";
  // The nonce is the counter as 16 hexadecimal digits (41 is 0x29, 42 is 0x2a), while tau keeps it
  // in decimal.
  ASSERT_EQ(lines.find(prefix + "0000000000000029\",\"tau\":\"41\","), 0u);
  const std::size_t second = lines.find('\n') + 1;
  EXPECT_EQ(lines.find(prefix + "000000000000002a\",\"tau\":\"42\",", second), second);
  // Exactly two lines, the last ending the file with its newline.
  EXPECT_EQ(lines.find('\n', second), lines.size() - 1);
  const std::string report = read_file(stats);
  EXPECT_TRUE(report.starts_with("{\"lines\":2,")) << report;
  EXPECT_TRUE(report.ends_with("]}\n")) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1);
  // Created with mode 0666 before the umask.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  for (const std::string& path : {out, stats}) {
    EXPECT_EQ(static_cast<mode_t>(fs::status(path).permissions()), 0666 & ~umask) << path;
  }
}

// The cap only shortens production: the count is still checked as given.
TEST(Driver, ChallengeCapShortensProductionOnly) {
  TempDir dir;
  const std::string out = dir / "c.jsonl";
  const std::string stats = dir / "s.json";
  std::vector<std::string> words = {"kavor-observe", "--count", "200000", "--out", out,
                                    "--stats",       stats};
  std::ostringstream sink, err;
  // The fourth argument caps how many challenges are produced; the count 200000, the top of the
  // allowed range, still passes its check.
  EXPECT_EQ(run_driver(words, sink, err, 2), 0) << err.str();
  const std::string lines = read_file(out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_TRUE(read_file(stats).starts_with("{\"lines\":2,"));

  words[2] = "200001";
  // 200001 is refused with status 2 even under the cap; err keeps earlier text, so only its end is
  // compared.
  EXPECT_EQ(run_driver(words, sink, err, 2), 2);
  EXPECT_TRUE(err.str().ends_with(COUNT_MESSAGE));
}

TEST(Produce, RefusesCountsOutsideTheRangeBeforeBuilding) {
  TempDir dir;
  OutputWriter writer(open_for_writing(dir / "c"));
  for (const std::uint32_t count : {0u, MAX_COUNT + 1}) {
    // The count is checked before the seed, so the non-hex seed never produces its own error.
    const Result<std::string> r = produce(count, DEFAULT_TAU0, "not even hex", writer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "count must be 1..=200000");
  }
}

// The artifact counter is 64 bits: with tau0 at its top value the first
// challenge is issued and the second fails, leaving exactly one whole line.
TEST(Produce, FailureMidRunKeepsTheLinesBeforeIt) {
  TempDir dir;
  const std::string path = dir / "c.jsonl";
  std::string message;
  {
    // The writer's scope ends before the file is read back.
    OutputWriter writer(open_for_writing(path));
    const Result<std::string> r =
        produce(3, *parse_u128_decimal("18446744073709551615"), DEFAULT_SEED_HEX, writer);
    ASSERT_FALSE(r);
    message = r.error().message;
  }
  EXPECT_EQ(message, "tau exceeds u64 ETP bound");
  const std::string lines = read_file(path);
  // Only the first challenge's complete line is present.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  EXPECT_TRUE(lines.ends_with("}}\n"));
  EXPECT_NE(lines.find("\"tau\":\"18446744073709551615\""), std::string::npos);
}

}  // namespace
}  // namespace kavor
