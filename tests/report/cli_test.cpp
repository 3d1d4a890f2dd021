// kavor-report as a user runs it: the default stream measured and compared,
// the engine check, and every way a run can be refused or fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "default_seed.hpp"
#include "program_runner.hpp"
#include "sanitizers.hpp"
#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::contains;
using test_support::default_stream;
using test_support::observe;
using test_support::Outcome;
using test_support::read_file;
using test_support::report;
using test_support::run_with_limit;
using test_support::RunAs;
using test_support::SANITIZED;
using test_support::TempDir;
using test_support::unprivileged;
using test_support::write_file;
namespace fs = std::filesystem;

// The default stream is read from outside dir, so after the run dir holds only what the report
// wrote; the entry count at the end depends on that.
TEST(ReportCli, DefaultStreamMatchesItsStatisticsAndPasses) {
  const auto& files = default_stream();
  TempDir dir;
  const Outcome run = report(
      {"--in", files.challenges, "--stats", files.stats, "--html", "r.html", "--json", "r.json"},
      dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(contains(run.out, ": 200000 lines, counters 1700000000000000 to 1700000000199999\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "credential positions from the built-in seed\n"));
  EXPECT_TRUE(contains(run.out, "statistics: identical to " + files.stats + "\n"));
  EXPECT_TRUE(contains(run.out, "engine: not checked (no --seed)\n"));
  EXPECT_TRUE(contains(run.out, "verdict: pass,")) << run.out;
  // Without --seed the extractor is left out: 20 decisions at 200000 lines.
  EXPECT_TRUE(contains(run.out, "20 decisions at 5e-05 each")) << run.out;
  EXPECT_TRUE(contains(run.out, "extractor: left out: without --seed")) << run.out;
  EXPECT_TRUE(contains(run.out, "wrote r.html and r.json\n"));
  const std::string json = read_file(dir / "r.json");
  EXPECT_TRUE(contains(json, "\"tier\":\"pass\""));
  EXPECT_TRUE(contains(json, "\"identical\":true"));
  EXPECT_TRUE(contains(read_file(dir / "r.html"), "Verdict: pass"));
  // The outputs get the usual mode; no temporary is left behind.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "r.html").c_str(), &st), 0);
  // ::umask returns the previous mask, which the report inherited, so the expected mode is 0666
  // without those bits; with a mask of 022 that is 0644. The call also sets this process's mask to
  // 022.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>(::umask(022)));
  // The JSON report ends with a newline.
  EXPECT_EQ(test_support::read_file(dir / "r.json").back(), '\n');
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // Exactly r.html and r.json: a leftover temporary would make this 3.
  EXPECT_EQ(entries, 2u);
}

TEST(ReportCli, ChecksAStreamAgainstTheEngine) {
  TempDir dir;
  // A fresh 300-line run with its statistics, so the engine check below has a known stream to
  // recompute.
  ASSERT_EQ(observe({"--count", "300", "--out", "c.jsonl", "--stats", "s.json"}, dir.path()).status,
            0);
  const std::string seed(DEFAULT_SEED_HEX);
  Outcome run = report({"--in", "c.jsonl", "--stats", "s.json", "--seed", seed}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The seed is named by its fingerprint: the seed itself is written
  // nowhere.
  EXPECT_TRUE(contains(run.out, "credential positions from --seed with fingerprint "));
  // Neither standard output nor the checked text may contain the hex seed itself.
  EXPECT_FALSE(contains(run.out, seed));
  EXPECT_TRUE(contains(run.out,
                       "engine: 300 lines identical to the engine's (run from counter "
                       "1700000000000000)\n"))
      << run.out;

  // An output named through a symbolic link replaces the file the link
  // leads to and leaves the link in place.
  fs::create_symlink("real.json", dir.path() / "link.json");
  // The report writes through the link; the link must survive and real.json must receive the
  // content.
  ASSERT_EQ(report({"--in", "c.jsonl", "--json", "link.json"}, dir.path()).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
  // Thirteen characters are exactly {"lines":300, which shows the whole run of 300 lines landed in
  // the link's target.
  EXPECT_EQ(read_file(dir / "real.json").substr(0, 13), "{\"lines\":300,");

  // The last 200 lines alone: the run's first counter must be given, since a
  // challenge depends on how many the run issued before it.
  const std::string all = read_file(dir / "c.jsonl");
  std::size_t at = 0;
  for (int i = 0; i < 100; ++i) at = all.find('\n', at) + 1;
  write_file(dir / "tail.jsonl", all.substr(at));
  // With the run's first counter given, the report can place the tail's first line after the 100
  // lines before it.
  run = report({"--in", "tail.jsonl", "--seed", seed, "--tau0", "1700000000000000"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "engine: 200 lines identical"));
  run = report({"--in", "tail.jsonl", "--seed", seed}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "engine: tail.jsonl:1: differs from the engine's line at column "))
      << run.err;
  // The tail's first line carries counter …100, one below the given --tau0, so the file is refused
  // as starting before it.
  run = report({"--in", "tail.jsonl", "--seed", seed, "--tau0", "1700000000000101"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err,
                       "engine: tail.jsonl:1: the file starts at counter 1700000000000100, "
                       "before --tau0 1700000000000101\n"))
      << run.err;

  // One witness changed on line 7, the grammar intact: the statistics and
  // the engine both disagree, and say where.
  std::string tampered = all;
  std::size_t line7 = 0;
  for (int i = 0; i < 6; ++i) line7 = tampered.find('\n', line7) + 1;
  // Thirteen is the length of "witnesses":[, so w indexes the first character of the first
  // witness.
  const std::size_t w = tampered.find("\"witnesses\":[", line7) + 13;
  // A '1' becomes '2' and any other digit becomes '1'. One digit changes and the line still
  // parses.
  tampered[w] = tampered[w] == '1' ? '2' : '1';
  write_file(dir / "t.jsonl", tampered);
  run = report({"--in", "t.jsonl", "--stats", "s.json", "--seed", seed, "--html", "t.html"},
               dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "stats: s.json: \"")) << run.err;
  EXPECT_TRUE(contains(run.err, "in the statistics file,")) << run.err;
  // Columns are 1-based within the line, so the differing byte at offset w shows as column w -
  // line7 + 1.
  EXPECT_TRUE(contains(run.err, "engine: t.jsonl:7: differs from the engine's line at column " +
                                    std::to_string(w - line7 + 1) + "\n  file:   {"))
      << run.err;
  EXPECT_TRUE(contains(run.out, "statistics: DIFFER from s.json\n"));
  EXPECT_TRUE(contains(run.out, "engine: line 7 DIFFERS from the engine's\n"));
  EXPECT_TRUE(contains(read_file(dir / "t.html"), "line 7 differs from the engine"));
}

// A stream whose column 0 always shows position 0: the verdict fails, names
// the culprit, and --fail-on-reject makes that the exit status; a short
// stream has no verdict at all.
TEST(ReportCli, AFailedVerdictNamesItsCulpritAndCanBeTheStatus) {
  TempDir dir;
  ASSERT_EQ(
      observe({"--count", "7000", "--out", "c.jsonl", "--stats", "s.json"}, dir.path()).status, 0);
  std::string text = read_file(dir / "c.jsonl");
  std::string fixed;
  for (std::size_t at = 0; at < text.size();) {
    // end is one past this line's newline, so each pass takes a whole line including its
    // terminator.
    const std::size_t end = text.find('\n', at) + 1;
    std::string line = text.substr(at, end - at);
    const std::size_t w = line.find("\"witnesses\":[") + 13;
    // The text from the opening bracket up to the next comma becomes "0", so the first witness of
    // every line reads 0.
    line.replace(w, line.find(',', w) - w, "0");
    fixed += line;
    at = end;
  }
  write_file(dir / "fixed.jsonl", fixed);
  Outcome run = report({"--in", "fixed.jsonl", "--json", "r.json", "--html", "r.html"}, dir.path());
  // Without --fail-on-reject a failed verdict is only reported; the status stays 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "verdict: FAIL, the stream is distinguishable")) << run.out;
  EXPECT_TRUE(contains(read_file(dir / "r.html"), "Verdict: FAIL")) << "the page of a leak";
  EXPECT_TRUE(contains(run.out,
                       "culprit: witness positions, worst column (Sidak over 64): column 0, "
                       "position 0 over-represented (70 x expected), p < 1e-300\n"))
      << run.out;
  EXPECT_TRUE(contains(read_file(dir / "r.json"), "\"tier\":\"FAIL\""));
  run = report({"--in", "fixed.jsonl", "--fail-on-reject"}, dir.path());
  // With --fail-on-reject a FAIL verdict becomes status 3, and standard error stays empty because
  // nothing went wrong in the run.
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.err, "");
  // The stream as written passes or is weak; either way not status 3.
  run = report({"--in", "c.jsonl", "--fail-on-reject"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(contains(run.out, "verdict: FAIL")) << run.out;
  // A statistics mismatch keeps its own status 1.
  run = report({"--in", "fixed.jsonl", "--stats", "s.json", "--fail-on-reject"}, dir.path());
  EXPECT_EQ(run.status, 1);

  // Only the first line is kept, far below the 7000 the verdict needs.
  write_file(dir / "short.jsonl", text.substr(0, text.find('\n') + 1));
  run = report({"--in", "short.jsonl", "--fail-on-reject"}, dir.path());
  // Too few lines gives no verdict rather than a failed one, so --fail-on-reject leaves the status
  // at 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, "verdict: not enough lines (7000 needed, the stream has 1)\n"))
      << run.out;
}

// The usage and version on request; a stream from standard input, gzip from
// a file or a pipe (members joined as cat joins them), all read as the
// plain file; a line that is JSON in another form says so.
TEST(ReportCli, HelpVersionAndInputFromAnywhere) {
  TempDir dir;
  // Both spellings must print usage on standard output with status 0.
  for (const char* help : {"--help", "-h"}) {
    const Outcome run = report({help}, dir.path());
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_TRUE(run.out.starts_with("usage: kavor-report --in CHALLENGES")) << help;
    EXPECT_EQ(run.err, "") << help;
  }
  Outcome run = report({"--version"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "kavor-report 0.1.0\n");

  ASSERT_EQ(observe({"--count", "300", "--out", "c.jsonl", "--stats", "s.json"}, dir.path()).status,
            0);
  // A baseline JSON from the plain file, against which every other way of reading the same stream
  // is compared byte for byte.
  ASSERT_EQ(
      report({"--in", "c.jsonl", "--json", "plain.json", "--stats", "s.json"}, dir.path()).status,
      0);
  const std::string plain = read_file(dir / "plain.json");
  // sh -c receives the binary's path as $0, so each script can exec or pipe into "$0" with its own
  // redirections.
  const auto in_shell = [&dir](const std::string& script) {
    return run_with_limit("/bin/sh", {"-c", script, KAVOR_REPORT_BINARY}, dir.path(), 300);
  };
  // The script builds four gzip inputs: the whole file, two members concatenated (100 and 200
  // lines), the first 9000 compressed bytes only, and a full stream followed by the bytes junk.
  ASSERT_EQ(in_shell("gzip -c c.jsonl > c.jsonl.gz && (head -n 100 c.jsonl | gzip -c; "
                     "tail -n +101 c.jsonl | gzip -c) > joined.gz && head -c 9000 c.jsonl.gz > "
                     "cut.gz && printf 'junk' | cat c.jsonl.gz - > trailing.gz")
                .status,
            0);
  // Each script is paired with the name the summary should show after read; input from a pipe or
  // redirection is shown as standard input.
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"exec \"$0\" --in - --json r.json --stats s.json < c.jsonl", "standard input"},
      {"exec \"$0\" --in c.jsonl.gz --json r.json --stats s.json", "c.jsonl.gz"},
      {"gzip -c c.jsonl | \"$0\" --in - --json r.json --stats s.json", "standard input"},
      {"exec \"$0\" --in joined.gz --json r.json --stats s.json", "joined.gz"},
  };
  for (const auto& [script, name] : sources) {
    run = in_shell(script);
    ASSERT_EQ(run.status, 0) << script << ": " << run.err;
    EXPECT_TRUE(contains(run.out, "read " + name + ": 300 lines")) << run.out;
    EXPECT_TRUE(contains(run.out, "statistics: identical to s.json")) << run.out;
    // Every source must yield exactly the JSON that the plain file yielded.
    EXPECT_EQ(read_file(dir / "r.json"), plain) << script;
  }

  // A read that lasts past two seconds shows its progress when standard
  // error is a terminal (script gives the run one), and clears it at the
  // end; elsewhere standard error stays empty (every other test).
  if (::access("/usr/bin/script", X_OK) == 0) {
    // The sleep of 3.5 seconds stalls the pipe after 100 lines, longer than the two seconds after
    // which progress is shown.
    run = in_shell(
        "exec script -qec \"sh -c '(head -n 100 c.jsonl; sleep 3.5; tail -n 200 c.jsonl) | "
        "\\\"$0\\\" --in - >/dev/null'\" /dev/null");
    EXPECT_EQ(run.status, 0) << run.err;
    // The progress line starts with a carriage return and ends with ESC [ K, which erases the rest
    // of the terminal line.
    EXPECT_TRUE(contains(run.out, "\rkavor-report: 100 lines read, 0 MiB\x1b[K")) << run.out;
    // The last output clears the progress line.
    EXPECT_TRUE(run.out.ends_with("\r\x1b[K")) << run.out;
  }

  // The engine check of the built-in seed, by its word.
  run = report({"--in", "c.jsonl.gz", "--seed", "builtin"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "engine: 300 lines identical to the engine's")) << run.out;

  const std::string text = read_file(dir / "c.jsonl");
  const std::string first = text.substr(0, text.find('\n'));
  const std::size_t response = first.find(",\"response\":");
  const std::size_t validation = first.find(",\"validation\":");
  // This moves the response member to the front: {"response":…,"challenge":…,"validation":…}. The
  // mismatch is at the r of response, column 3.
  const std::string reordered = "{" + first.substr(response + 1, validation - response - 1) + "," +
                                first.substr(1, response - 1) + first.substr(validation);
  std::string spaced = first;
  // The space goes after {"challenge":, which is 13 characters long, so the fault is reported at
  // column 14.
  spaced.insert(spaced.find(':') + 1, " ");
  // The carriage return sits right after the line's content, at column first.size() + 1.
  write_file(dir / "crlf.jsonl", first + "\r\n");
  write_file(dir / "spaced.jsonl", spaced + "\n");
  write_file(dir / "reordered.jsonl", reordered + "\n");
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"crlf.jsonl",
       "crlf.jsonl:1: valid JSON, but not the exact line form (CRLF line endings): a carriage "
       "return before the newline (column " +
           std::to_string(first.size() + 1) + ")\n"},
      {"spaced.jsonl",
       "spaced.jsonl:1: valid JSON, but not the exact line form (spaces between tokens): "
       "expected the opening {\"challenge\":{\"nonce\":\" (column 14)\n"},
      {"reordered.jsonl",
       "reordered.jsonl:1: valid JSON, but not the exact line form (another key order): expected "
       "the opening {\"challenge\":{\"nonce\":\" (column 3)\n"},
      {"cut.gz", "read in: cut.gz: damaged gzip data (the compressed stream ends early)\n"},
      {"trailing.gz",
       "read in: trailing.gz: damaged gzip data (other bytes after the compressed stream)\n"},
  };
  for (const auto& [file, error] : faults) {
    run = report({"--in", file}, dir.path());
    EXPECT_EQ(run.status, 1) << file;
    // Each fault must produce exactly this one message on standard error.
    EXPECT_EQ(run.err, error);
  }
}

TEST(ReportCli, RefusalsAndFailures) {
  TempDir dir;
  ASSERT_EQ(observe({"--count", "3", "--out", "c.jsonl", "--stats", "s.json"}, dir.path()).status,
            0);
  // A directory named grader counts as withheld data: paths into it are refused with status 5.
  fs::create_directory(dir.path() / "grader");
  fs::create_directory(dir.path() / "sub");
  write_file(dir / "bad.jsonl", read_file(dir / "c.jsonl") + "{}\n");
  write_file(dir / "keep.html", "earlier report");
  // A hard link is the same file as c.jsonl under another name; the same-file check must see
  // through it.
  fs::create_hard_link(dir.path() / "c.jsonl", dir.path() / "link.html");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;  // a prefix of standard error
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, 2, "usage: kavor-report --in CHALLENGES"},
      {"unknown", {"--in", "c.jsonl", "--verbose"}, 2, "unknown argument: --verbose\nusage:"},
      {"value missing", {"--in"}, 2, "--in needs a value\nusage:"},
      {"no input", {"--html", "r.html"}, 2, "--in PATH required\n"},
      {"tau0 alone", {"--in", "c.jsonl", "--tau0", "5"}, 2, "--tau0 N needs --seed HEX64\n"},
      {"tau0 not a number",
       {"--in", "c.jsonl", "--tau0", "-5"},
       2,
       "--tau0 N needs an unsigned decimal counter\n"},
      {"bad seed", {"--in", "c.jsonl", "--seed", "xyz"}, 2, "--seed: seed must be hex\n"},
      {"withheld output",
       {"--in", "c.jsonl", "--html", "grader/r.html"},
       5,
       "refusing withheld-field path\n"},
      {"withheld input", {"--in", "sub/enrollment.json"}, 5, "refusing withheld-field path\n"},
      {"output is the input",
       {"--in", "c.jsonl", "--html", "c.jsonl"},
       2,
       "--in and --html name the same file\n"},
      {"output is a link to the input",
       {"--in", "c.jsonl", "--json", "link.html"},
       2,
       "--in and --json name the same file\n"},
      {"output is the stats",
       {"--in", "c.jsonl", "--stats", "s.json", "--json", "s.json"},
       2,
       "--stats and --json name the same file\n"},
      {"two outputs one file",
       {"--in", "c.jsonl", "--html", "x", "--json", "./sub/../x"},
       2,
       "--html and --json name the same file\n"},
      {"missing input",
       {"--in", "none.jsonl"},
       1,
       "open in: none.jsonl: No such file or directory (os error 2)\n"},
      {"directory input", {"--in", "sub"}, 1, "sub: is a directory, not a challenge file\n"},
      {"bad line keeps the old report",
       {"--in", "bad.jsonl", "--html", "keep.html"},
       1,
       "bad.jsonl:4: expected the opening"},
      {"missing stats",
       {"--in", "c.jsonl", "--stats", "none.json"},
       1,
       "read stats: none.json: No such file or directory (os error 2)\n"},
      {"full disk",
       {"--in", "c.jsonl", "--json", "/dev/full"},
       1,
       "write json: No space left on device (os error 28)\n"},
      {"output directory",
       {"--in", "c.jsonl", "--html", "sub"},
       1,
       "write html: Is a directory (os error 21)\n"},
      {"output in a missing directory",
       {"--in", "c.jsonl", "--html", "none/r.html"},
       1,
       "write html: No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = report(c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.what;
    // Usage errors and refusals print nothing to standard output; statuses 0 and 1 may have
    // printed a summary.
    if (c.status != 0 && c.status != 1) {
      EXPECT_EQ(run.out, "") << c.what;
    }
  }
  // A run that failed on bad input left the earlier report untouched.
  EXPECT_EQ(read_file(dir / "keep.html"), "earlier report");
  // Failed or refused runs create neither r.html nor x.
  EXPECT_FALSE(fs::exists(dir.path() / "r.html"));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    // rfind with position 0 tests for a prefix: no .kavor-report- temporary may be left behind.
    EXPECT_NE(e.path().filename().string().rfind(".kavor-report-", 0), 0u) << e.path();
  }
}

// Limits and closed streams, set up by a shell that then becomes the
// program: each ends in a message and status 1, never in a signal, and
// leaves no temporary file behind.
TEST(ReportCli, LimitsAndClosedStreams) {
  TempDir dir;
  ASSERT_EQ(observe({"--count", "50", "--out", "c.jsonl", "--stats", "s.json"}, dir.path()).status,
            0);
  const auto in_shell = [&dir](const std::string& script) {
    return run_with_limit("/bin/sh", {"-c", script, KAVOR_REPORT_BINARY}, dir.path(), 300);
  };
  const auto no_temporary = [&dir] {
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_NE(e.path().filename().string().rfind(".kavor-report-", 0), 0u) << e.path();
    }
  };

  // The report outgrows a file-size limit of 10 blocks.
  Outcome run = in_shell("ulimit -f 10; exec \"$0\" --in c.jsonl --html r.html");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "write html: File too large (os error 27)\n");
  // The oversized report must not be left behind, even in part.
  EXPECT_FALSE(fs::exists(dir.path() / "r.html"));
  no_temporary();

  // Standard output closed: reopening it by name must not find a file that
  // takes the report.
  run = in_shell("exec \"$0\" --in c.jsonl --html /dev/stdout >&-");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(contains(run.err, "write html: Is a directory (os error 21)\n")) << run.err;

  // Out of memory: address-space limits from the smallest at which the usage
  // text still comes out, upwards, until a run succeeds. Every run that
  // fails says so in one line.
  if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  const auto limited = [&](unsigned long kib, const std::string& args) {
    return in_shell("ulimit -v " + std::to_string(kib) + "; exec \"$0\" " + args);
  };
  // Binary search for the lowest address-space limit at which --help still succeeds; high always
  // holds a limit that works, and the search stops within 16 KiB.
  unsigned long low = 1024;
  unsigned long high = 1024 * 1024;
  ASSERT_EQ(limited(high, "--help").status, 0);
  while (high - low > 16) {
    const unsigned long middle = (low + high) / 2;
    (limited(middle, "--help").status == 0 ? high : low) = middle;
  }
  int out_of_memory = 0;
  bool succeeded = false;
  // From that limit upwards in 1 MiB steps, for at most 64 MiB, until a real run succeeds.
  for (unsigned long kib = high; kib < high + 64 * 1024 && !succeeded; kib += 1024) {
    run = limited(kib, "--in c.jsonl --json r.json");
    if (run.status == 0) {
      succeeded = true;
      continue;
    }
    // If usage itself fails at this limit, the failure is not the report running out of memory, so
    // the run is not counted.
    if (limited(kib, "--help").status != 0) continue;
    ++out_of_memory;
    EXPECT_EQ(run.status, 1) << kib << " KiB: " << run.err;
    EXPECT_EQ(run.err, "out of memory\n") << kib << " KiB";
  }
  EXPECT_TRUE(succeeded);
  // At least one limit must have hit the out-of-memory path, or the message was never tested.
  EXPECT_GT(out_of_memory, 0);
  no_temporary();
}

TEST(ReportCli, UnreadableInputAsAnotherUser) {
  const RunAs as = unprivileged(KAVOR_REPORT_BINARY);
  if (!as.why_not.empty()) GTEST_SKIP() << as.why_not;
  // Without a user to switch to, the permission check cannot run.
  if (!as.user) GTEST_SKIP() << "needs root to run the program as another user";
  TempDir dir;
  // The directory is open to everyone, so the other user reaches the file. The file is readable
  // only by its owner, so opening it gives Permission denied.
  fs::permissions(dir.path(), fs::perms::all);
  write_file(dir / "c.jsonl", "x\n");
  fs::permissions(dir.path() / "c.jsonl", fs::perms::owner_read);
  // 60 is the limit handed to run_with_limit, and as.user runs the program as the unprivileged
  // user.
  const Outcome run = run_with_limit(as.program, {"--in", "c.jsonl"}, dir.path(), 60, as.user);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "open in: c.jsonl: Permission denied (os error 13)\n");
}

}  // namespace
}  // namespace kavor
