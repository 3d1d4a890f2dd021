// Runs the built program as a separate process in a fresh directory and
// checks its exit status, both output streams and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli_texts.hpp"
#include "default_seed.hpp"
#include "entropy_engine/engine_constants.hpp"
#include "entropy_engine/hashing.hpp"
#include "entropy_engine/hex.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace kavor {

using namespace engine;
namespace {

using test_support::entries;
using test_support::line_count;
using test_support::Outcome;
using test_support::read_file;
using test_support::run_program;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

using test_support::COUNT_MESSAGE;
using test_support::REFUSAL;
using test_support::USAGE;
// The four check lines the self-test prints after its "disk_len" line and before "self-test ok";
// several tests match them as an exact suffix, so a change in the wording of any check changes
// every one of those tests.
const std::string SELF_TEST_CHECKS =
    "[PASS] horner-rotation same disk point at tau and tau+1 produced different offsets\n"
    "[PASS] etp-verify issued artifact verifies\n"
    "[PASS] etp-verify wrong pool hash rejected\n"
    "[PASS] wrong-tau offsets from tau+1 do not validate at tau\n";

// Hashes the text's bytes as a one-piece list through the engine's own sha256 and renders the
// digest with to_hex, so it can be compared with a fixed digest string.
std::string sha256_hex(const std::string& text) { return to_hex(sha256({as_bytes(text)})); }

// What a case expects of a file the run made: exact bytes, or for engine
// output the number of whole lines.
struct Made {
  // Relative to the run's directory and may hold a '/'; only the part before the first '/' counts
  // as a new entry of that directory.
  std::string name;
  // When set, the file must match these bytes exactly; when empty, only the line count and the
  // closing "}\n" are checked.
  std::optional<std::string> bytes;
  // Read only when bytes is empty.
  std::size_t lines = 0;
};

// One row of the table: the arguments, an optional setup run in the fresh directory beforehand,
// and the exact exit status, standard output and standard error the program must give.
struct Case {
  const char* what;
  std::vector<std::string> args;
  // May be nullptr; the guard rows pass make_dirs.
  std::function<void(const fs::path&)> setup;
  int status;
  std::string out;
  std::string err;
  // Every file the run must leave; any other new entry fails the final comparison of directory
  // listings.
  std::vector<Made> made;
};

// Builds the withheld directory "grader", a near name "graders", and "results" as a relative link
// to "grader", so a path can reach "grader" without naming it.
void make_dirs(const fs::path& dir) {
  fs::create_directories(dir / "grader");
  fs::create_directories(dir / "graders");
  fs::create_directory_symlink("grader", dir / "results");
}

TEST(EndToEnd, CommandLineTable) {
  const std::string c = "c.jsonl";
  const std::string s = "s.json";
  const std::vector<Case> cases = {
      {"no arguments", {}, nullptr, 2, "", COUNT_MESSAGE, {}},
      {"help alone", {"--help"}, nullptr, 2, "", USAGE, {}},
      {"short help alone", {"-h"}, nullptr, 2, "", USAGE, {}},
      {"help after an option",
       {"--count", "5", "--help"},
       nullptr,
       2,
       "",
       "unknown argument: --help\n" + USAGE,
       {}},
      {"value missing", {"--count", "5", "--stats"}, nullptr, 2, "", USAGE, {}},
      {"count 0", {"--count", "0", "--out", c, "--stats", s}, nullptr, 2, "", COUNT_MESSAGE, {}},
      {"count 200001",
       {"--count", "200001", "--out", c, "--stats", s},
       nullptr,
       2,
       "",
       COUNT_MESSAGE,
       {}},
      {"count 2^32",
       {"--count", "4294967296", "--out", c, "--stats", s},
       nullptr,
       2,
       "",
       COUNT_MESSAGE,
       {}},
      // The largest count passes the check; a bad seed then ends the run
      // quickly, before any file is made.
      {"count 200000",
       {"--count", "200000", "--seed", "zz", "--out", c, "--stats", s},
       nullptr,
       1,
       "",
       "produce: seed must be hex\n",
       {}},
      {"later bad count",
       {"--count", "5", "--out", c, "--stats", s, "--count", "5x"},
       nullptr,
       2,
       "",
       COUNT_MESSAGE,
       {}},
      {"count with plus",
       {"--count", "+7", "--out", c, "--stats", s},
       nullptr,
       0,
       "",
       "",
       {{c, {}, 7}, {s, {}, 1}}},
      {"count with leading zeros",
       {"--count", "0000000000001", "--out", c, "--stats", s},
       nullptr,
       0,
       "",
       "",
       {{c, {}, 1}, {s, {}, 1}}},
      {"out missing", {"--count", "1", "--stats", s}, nullptr, 2, "", "--out PATH required\n", {}},
      {"stats missing",
       {"--count", "1", "--out", c},
       nullptr,
       2,
       "",
       "--stats PATH required\n",
       {}},
      {"tau0 -1",
       {"--count", "1", "--tau0", "-1", "--out", c, "--stats", s},
       nullptr,
       2,
       "",
       USAGE,
       {}},
      {"tau0 empty",
       {"--count", "1", "--tau0", "", "--out", c, "--stats", s},
       nullptr,
       2,
       "",
       USAGE,
       {}},
      {"tau0 0 is refused before the output is created",
       {"--count", "1", "--tau0", "0", "--out", c, "--stats", s},
       nullptr,
       1,
       "",
       "produce: tau0 must be nonzero\n",
       {}},
      {"tau0 beyond 64 bits is refused before the output is created",
       {"--count", "1", "--tau0", "18446744073709551616", "--out", c, "--stats", s},
       nullptr,
       1,
       "",
       "produce: tau exceeds u64 ETP bound\n",
       {}},
      {"issue fails mid-run",
       {"--count", "3", "--tau0", "18446744073709551615", "--out", c, "--stats", s},
       nullptr,
       1,
       "",
       "produce: tau exceeds u64 ETP bound\n",
       {{c, {}, 1}}},
      {"out takes the word --stats as its value",
       {"--out", "--stats", "--count", "1", "--stats", s},
       nullptr,
       0,
       "",
       "",
       {{"--stats", {}, 1}, {s, {}, 1}}},
      {"self-test with count 0",
       {"--self-test", "--count", "0"},
       nullptr,
       2,
       "",
       COUNT_MESSAGE,
       {}},
      {"guard: directory named grader, count missing",
       {"--out", "grader/c.jsonl"},
       make_dirs,
       5,
       "",
       REFUSAL,
       {}},
      {"guard: stats named enrollment.json",
       {"--count", "1", "--out", c, "--stats", "enrollment.json"},
       nullptr,
       5,
       "",
       REFUSAL,
       {}},
      {"guard: evidence named grader",
       {"--self-test", "--evidence", "grader"},
       nullptr,
       5,
       "",
       REFUSAL,
       {}},
      {"guard: symbolic link into grader",
       {"--count", "1", "--out", "results/c.jsonl", "--stats", s},
       make_dirs,
       5,
       "",
       REFUSAL,
       {}},
      {"guard: near names are accepted",
       {"--count", "1", "--out", "graders/c.jsonl", "--stats", "enrollment.json.bak"},
       make_dirs,
       0,
       "",
       "",
       {{"graders/c.jsonl", {}, 1}, {"enrollment.json.bak", {}, 1}}},
      {"argument not UTF-8",
       {"--count", "1", "--out", "c\xc3(", "--stats", s},
       nullptr,
       2,
       "",
       "argument is not valid UTF-8\n",
       {}},
      {"statistics file cannot be written",
       {"--count", "2", "--out", c, "--stats", "missing/s.json"},
       nullptr,
       1,
       "",
       "write stats: No such file or directory (os error 2)\n",
       {{c, {}, 2}}},
  };
  // Each row gets its own TempDir, so files left by one row cannot change the outcome of the next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    if (k.setup) k.setup(dir.path());
    // Taken after setup, so what setup made is not counted as made by the run.
    const std::set<std::string> before = entries(dir.path());
    const Outcome run = run_program(k.args, dir.path());
    EXPECT_EQ(run.status, k.status);
    EXPECT_EQ(run.out, k.out);
    EXPECT_EQ(run.err, k.err);
    std::set<std::string> expected = before;
    for (const Made& m : k.made) {
      // For "graders/c.jsonl" this inserts "graders"; for "--stats" find returns npos and substr
      // keeps the whole name.
      expected.insert(m.name.substr(0, m.name.find('/')));
      const std::string path = dir.path().string() + "/" + m.name;
      const std::string bytes = read_file(path);
      if (m.bytes) {
        EXPECT_EQ(bytes, *m.bytes) << m.name;
      } else {
        EXPECT_EQ(line_count(bytes), m.lines) << m.name;
        // Engine lines end in a closing brace, so this also checks that the last line is whole.
        EXPECT_TRUE(bytes.ends_with("}\n")) << m.name;
      }
    }
    // The directory must hold exactly what was there before plus the made names, so a row with no
    // made files, such as "count 200000", proves the run created nothing.
    EXPECT_EQ(entries(dir.path()), expected);
  }
}

// Figures computed by an independent implementation with the default seed
// and engine constant.
TEST(EndToEnd, PublishedOutputsOfTheDefaultSeed) {
  // The expected figures hold only for the default constants.
  if (!ENGINE_CONSTANTS_ARE_DEFAULT) GTEST_SKIP() << "built with non-default engine constants";
  TempDir dir;
  const Outcome run =
      run_program({"--count", "3", "--out", "c.jsonl", "--stats", "s.json"}, dir.path());
  // ASSERT stops the test here, so no file is read after a failed run.
  ASSERT_EQ(run.status, 0) << run.err;
  // One comparison checks that both streams are empty.
  EXPECT_EQ(run.out + run.err, "");
  // The first line in full, so a change shows which piece moved; the digest
  // holds the other two.
  const std::string challenges = read_file(dir / "c.jsonl");
  // Keeps the text through the first newline; with no newline, npos + 1 wraps to 0 and the empty
  // result fails the comparison.
  EXPECT_EQ(
      challenges.substr(0, challenges.find('\n') + 1),
      "{\"challenge\":{\"nonce\":\"00060a24181e4000\",\"tau\":\"1700000000000000\","
      "\"offsets\":[13,64,33,10,1,57,14,55,69,11,45,66,56,11,6,47,17,55,21,50,29,15,15,11,36,"
      "38,14,40,24,65,30,41,45,19,46,11,12,29,52,17,45,45,31,3,24,25,48,2,64,17,39,1,42,66,42,"
      "47,69,12,54,51,59,36,60,37]},\"response\":{\"witnesses\":[13,62,43,20,8,65,9,29,3,2,"
      "6,4,20,28,41,0,65,63,38,38,57,19,11,18,20,27,51,47,25,61,55,68,8,8,55,3,2,66,14,69,31,"
      "21,44,49,16,60,8,28,24,64,39,29,41,16,9,12,10,15,27,40,13,13,55,69]},"
      "\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}\n");
  // The digest covers the whole file, all three lines.
  EXPECT_EQ(sha256_hex(challenges),
            "b2f0548b879f7821da7e580303c241172f2d3f900fbcf1f3d64c59966fdd3dfd");
  // Exact bytes, so any change in how the floating-point figures are printed shows up here as
  // well.
  EXPECT_EQ(
      read_file(dir / "s.json"),
      "{\"lines\":3,\"max_position_chi_square\":113.66666666666676,"
      "\"mean_position_chi_square\":69.18750000000004,\"position_chi_square_threshold\":160,"
      "\"max_lag1_abs_r\":1,\"max_pair_abs_r\":0.9964093882183631,"
      "\"pearson_threshold\":4.618802153517007,\"gate_applied\":false,\"inside_null\":false,"
      "\"extractor_whole_word_hits\":0,\"extractor_mean_position_match\":0.020833333333333332,"
      "\"null_match_rate\":0.014285714285714264,\"chi_square_expectation\":69,"
      "\"detection_scale\":4.83045891539648,\"profile\":\"KAVOR-POISSON-ETP-HORNER-V1\","
      "\"column_moduli\":[70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,"
      "70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,"
      "70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70,70]}\n");

  // Runs in the same directory after production; the "disk_len" figure is fixed only because the
  // default constants were checked above.
  const Outcome self_test = run_program({"--self-test"}, dir.path());
  EXPECT_EQ(self_test.status, 0);
  EXPECT_EQ(self_test.out, "disk_len 256\n" + SELF_TEST_CHECKS + "self-test ok\n");
}

TEST(EndToEnd, SelfTestIgnoresSeedTau0AndUnreadableCount) {
  TempDir dir;
  // The bare run is the reference the other argument lists must match byte for byte.
  const Outcome alone = run_program({"--self-test"}, dir.path());
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.err, "");
  // The "disk_len" value is not fixed here, as this test does not require the default constants.
  EXPECT_TRUE(alone.out.starts_with("disk_len "));
  EXPECT_TRUE(alone.out.ends_with(SELF_TEST_CHECKS + "self-test ok\n"));
  // Each list adds options that would be errors or outputs without --self-test: an unreadable
  // count, a bad seed with a counter, and an output path.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--self-test", "--count", "abc"},
                                             {"--seed", "zz", "--tau0", "5", "--self-test"},
                                             {"--self-test", "--out", "c.jsonl"}}) {
    const Outcome run = run_program(args, dir.path());
    // args[1] differs across the three lists, so it names the failing one.
    EXPECT_EQ(run.status, 0) << args[1];
    EXPECT_EQ(run.out, alone.out) << args[1];
    EXPECT_EQ(run.err, "") << args[1];
  }
  // No run left anything, not even the c.jsonl named by --out, since no evidence directory was
  // asked for either.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(EndToEnd, SelfTestAfterProductionWritesEvidence) {
  TempDir dir;
  const Outcome run = run_program({"--count", "2", "--out", "c.jsonl", "--stats", "s.json",
                                   "--self-test", "--evidence", "deep/er/logs"},
                                  dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The first output line, newline included, is the "disk_len" line.
  const std::string disk_len = run.out.substr(0, run.out.find('\n') + 1);
  EXPECT_TRUE(disk_len.starts_with("disk_len "));
  EXPECT_EQ(run.out, disk_len + SELF_TEST_CHECKS + "self-test ok\n");
  // Ends in a separator so log names can be appended; "deep" and "er" do not exist beforehand, so
  // the run must create all three levels.
  const std::string logs = dir / "deep/er/logs/";
  // The five result lines are split across the logs two, two and one, and this log starts with the
  // "disk_len" line.
  EXPECT_EQ(read_file(logs + "horner-rotation.log.txt"),
            disk_len +
                "[PASS] horner-rotation same disk point at tau and tau+1 produced different "
                "offsets\n");
  EXPECT_EQ(read_file(logs + "etp-verify.log.txt"),
            "[PASS] etp-verify issued artifact verifies\n"
            "[PASS] etp-verify wrong pool hash rejected\n");
  EXPECT_EQ(read_file(logs + "wrong-tau.log.txt"),
            "[PASS] wrong-tau offsets from tau+1 do not validate at tau\n");
  // Exactly the three logs, nothing else.
  EXPECT_EQ(entries(logs), (std::set<std::string>{"etp-verify.log.txt", "horner-rotation.log.txt",
                                                  "wrong-tau.log.txt"}));
  // Production finished before the self-test ran.
  EXPECT_EQ(line_count(read_file(dir / "c.jsonl")), 2u);
}

TEST(EndToEnd, EvidenceDirectoryForms) {
  TempDir dir;
  // A trailing separator is not doubled, and an existing directory is fine.
  const Outcome slash = run_program({"--self-test", "--evidence", "logs/"}, dir.path());
  // Prints the run's error text if the status is wrong.
  EXPECT_EQ(slash.status, 0) << slash.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "logs/horner-rotation.log.txt"));
  // Runs again with the existing directory and the same name without the separator.
  EXPECT_EQ(run_program({"--self-test", "--evidence", "logs"}, dir.path()).status, 0);

  // A regular file serves both as a name already taken and as a parent that is not a directory.
  write_file(dir / "plain", "x");
  struct Bad {
    const char* evidence;
    const char* err;
  };
  // "plain" fails with error 17 because a file already stands at the name; "plain/logs" fails with
  // error 20 because its parent is not a directory.
  for (const Bad& bad : {Bad{"plain", "evidence: File exists (os error 17)\n"},
                         Bad{"plain/logs", "evidence: Not a directory (os error 20)\n"}}) {
    const Outcome run = run_program({"--self-test", "--evidence", bad.evidence}, dir.path());
    EXPECT_EQ(run.status, 1) << bad.evidence;
    EXPECT_EQ(run.err, bad.err);
    // The five result lines come before any evidence is written.
    EXPECT_EQ(line_count(run.out), 5u) << bad.evidence;
    EXPECT_TRUE(run.out.ends_with(SELF_TEST_CHECKS)) << bad.evidence;
  }
  // Neither failed run touched the existing file.
  EXPECT_EQ(read_file(dir / "plain"), "x");
}

}  // namespace
}  // namespace kavor
