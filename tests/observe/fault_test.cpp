// The real program against a hostile environment: full devices and file
// systems, unwritable and missing directories, paths that are the wrong kind
// of file, two outputs on one file, links into withheld data that appear
// while the run works, closed standard streams, resource limits and a run
// killed mid-way. Each ends with its message and status, and leaves no file
// the user did not name, no torn line, and nothing where it must not write.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_texts.hpp"
#include "link_flipper.hpp"
#include "program_runner.hpp"
#include "sanitizers.hpp"
#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::entries;
using test_support::finish_program;
using test_support::line_count;
using test_support::LinkFlipper;
using test_support::Outcome;
using test_support::read_file;
using test_support::REFUSAL;
using test_support::RefusedOrDone;
using test_support::run_program;
using test_support::RunAs;
using test_support::SANITIZED;
using test_support::start_program;
using test_support::Stdout;
using test_support::TempDir;
using test_support::unprivileged;
using test_support::USAGE;
using test_support::write_file;
namespace fs = std::filesystem;

// Something left in the directory afterwards.
struct Left {
  enum class Kind { directory, empty_directory, bytes, lines, whole_lines };
  Kind kind;
  std::string name;
  std::string bytes;
  std::size_t lines = 0;
};

Left directory(std::string name) { return {Left::Kind::directory, std::move(name), {}, 0}; }
Left empty_directory(std::string name) {
  return {Left::Kind::empty_directory, std::move(name), {}, 0};
}
Left file(std::string name, std::string bytes) {
  return {Left::Kind::bytes, std::move(name), std::move(bytes), 0};
}
Left lines(std::string name, std::size_t count) {
  return {Left::Kind::lines, std::move(name), {}, count};
}
// Some lines, each whole with its newline: what a failed run must leave.
Left whole_lines(std::string name) { return {Left::Kind::whole_lines, std::move(name), {}, 0}; }

void check_left(const fs::path& dir, const std::vector<Left>& left) {
  std::set<std::string> expected;
  for (const Left& l : left) {
    expected.insert(l.name.substr(0, l.name.find('/')));
    const std::string path = (dir / l.name).string();
    switch (l.kind) {
      case Left::Kind::directory:
        EXPECT_TRUE(fs::is_directory(path)) << l.name;
        break;
      case Left::Kind::empty_directory:
        EXPECT_TRUE(fs::is_directory(path) && fs::is_empty(path)) << l.name;
        break;
      case Left::Kind::bytes:
        EXPECT_EQ(read_file(path), l.bytes) << l.name;
        break;
      case Left::Kind::lines: {
        const std::string bytes = read_file(path);
        EXPECT_EQ(line_count(bytes), l.lines) << l.name;
        EXPECT_TRUE(bytes.ends_with('\n')) << l.name;
        break;
      }
      case Left::Kind::whole_lines: {
        const std::string bytes = read_file(path);
        EXPECT_GT(line_count(bytes), 0u) << l.name;
        EXPECT_TRUE(bytes.ends_with('\n')) << l.name << " ends in a torn line";
        break;
      }
    }
  }
  EXPECT_EQ(entries(dir), expected);
}

struct Fault {
  const char* what;
  std::function<void(const fs::path&)> scene;  // what is there before the run
  std::vector<std::string> args;
  Stdout stdout_mode;
  std::function<void()> in_child;  // set up in the program's process before it starts
  int status;
  std::string err;
  bool prints_self_test_lines;  // the five result lines come before the failure
  std::vector<Left> left;       // everything in the directory afterwards
};

// The five result lines of the self-test, which do not depend on anything
// the command line says.
const std::string& self_test_lines() {
  static const std::string lines = [] {
    TempDir dir;
    const Outcome run = run_program({"--self-test"}, dir.path());
    return run.out.substr(0, run.out.rfind("self-test ok\n"));
  }();
  return lines;
}

// count lines of the self-test's output from line first on (0-based).
std::string self_test_lines(std::size_t first, std::size_t count) {
  const std::string& all = self_test_lines();
  std::size_t begin = 0;
  for (std::size_t i = 0; i < first; ++i) begin = all.find('\n', begin) + 1;
  std::size_t end = begin;
  for (std::size_t i = 0; i < count; ++i) end = all.find('\n', end) + 1;
  return all.substr(begin, end - begin);
}

// The three evidence logs of a passing self-test inside dir.
std::vector<Left> evidence_logs(const std::string& dir) {
  return {file(dir + "/horner-rotation.log.txt", self_test_lines(0, 2)),
          file(dir + "/etp-verify.log.txt", self_test_lines(2, 2)),
          file(dir + "/wrong-tau.log.txt", self_test_lines(4, 1))};
}

void check_outcome(const Outcome& run, int status, const std::string& err,
                   bool self_test_lines_first) {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.out, self_test_lines_first ? self_test_lines() : "");
}

void run_faults(const std::vector<Fault>& faults,
                const RunAs& as = {std::nullopt, KAVOR_BINARY, {}}) {
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    TempDir dir;
    if (f.scene) f.scene(dir.path());
    const Outcome run =
        run_program(f.args, dir.path(), f.stdout_mode, as.user, f.in_child, as.program);
    check_outcome(run, f.status, f.err, f.prints_self_test_lines);
    check_left(dir.path(), f.left);
  }
}

void plain_file(const fs::path& dir) { write_file((dir / "plain").string(), "x"); }

// Withheld data, and what it holds before every run.
void grader_key(const fs::path& dir) {
  fs::create_directory(dir / "grader");
  write_file((dir / "grader/key").string(), "secret");
}

TEST(Faults, OutputLocationsAndStreams) {
  ASSERT_FALSE(self_test_lines().empty());
  const auto make_d = [](const fs::path& dir) { fs::create_directory(dir / "d"); };
  const auto keep_output = [](const fs::path& dir) { write_file(dir / "c.jsonl", "keep\n"); };
  const std::string no_space = "No space left on device (os error 28)\n";
  const std::vector<Fault> faults = {
      // 2 lines fit the buffer and fail at the final flush; 50 lines fill it
      // and fail inside production. No statistics either way.
      {"full device, final flush",
       nullptr,
       {"--count", "2", "--out", "/dev/full", "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "flush out: " + no_space,
       false,
       {}},
      {"full device, inside production",
       nullptr,
       {"--count", "50", "--out", "/dev/full", "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "produce: " + no_space,
       false,
       {}},
      {"missing parent directory",
       nullptr,
       {"--count", "2", "--out", "missing/c.jsonl", "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "open out: No such file or directory (os error 2)\n",
       false,
       {}},
      {"output path is a directory",
       make_d,
       {"--count", "2", "--out", "d", "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "open out: Is a directory (os error 21)\n",
       false,
       {directory("d")}},
      {"output path under a regular file",
       plain_file,
       {"--count", "2", "--out", "plain/c.jsonl", "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "open out: Not a directory (os error 20)\n",
       false,
       {file("plain", "x")}},
      // The statistics would be written over the finished challenge file.
      {"statistics path equal to the output path",
       nullptr,
       {"--count", "2", "--out", "c.jsonl", "--stats", "./c.jsonl"},
       Stdout::captured,
       {},
       2,
       "--out and --stats name the same file\n",
       false,
       {}},
      {"statistics path a link to the existing output file",
       [](const fs::path& dir) {
         write_file((dir / "c.jsonl").string(), "keep\n");
         fs::create_symlink("c.jsonl", dir / "s.json");
       },
       {"--count", "2", "--out", "c.jsonl", "--stats", "s.json"},
       Stdout::captured,
       {},
       2,
       "--out and --stats name the same file\n",
       false,
       {file("c.jsonl", "keep\n"), file("s.json", "keep\n")}},
      // Evidence logs and standard output are outputs too: one of them on
      // the challenge file would replace or interleave its lines.
      {"output path is an evidence log",
       [](const fs::path& dir) { fs::create_directory(dir / "logs"); },
       {"--count", "2", "--out", "logs/etp-verify.log.txt", "--stats", "s.json", "--self-test",
        "--evidence", "logs"},
       Stdout::captured,
       {},
       2,
       "--out and --evidence name the same file\n",
       false,
       {empty_directory("logs")}},
      {"output path is standard output, with the self-test",
       nullptr,
       {"--count", "2", "--out", "c.jsonl", "--stats", "s.json", "--self-test"},
       Stdout::captured,
       [] {
         const int fd = ::open("c.jsonl", O_WRONLY | O_CREAT | O_TRUNC, 0666);
         if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(126);
       },
       2,
       "--out and standard output name the same file\n",
       false,
       {file("c.jsonl", "")}},
      // What the engine will refuse is found before any file is created or
      // emptied: a mistyped seed or counter leaves an earlier run's file.
      {"mistyped seed, existing output",
       keep_output,
       {"--count", "2", "--seed",
        "5da8f311e1b1505f7f3e98a7894b3e8bb6c89bc2d27add7462c3bb4c9f1eaf1g", "--out", "c.jsonl",
        "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "produce: seed must be hex\n",
       false,
       {file("c.jsonl", "keep\n")}},
      {"counter 0, existing output",
       keep_output,
       {"--count", "2", "--tau0", "0", "--out", "c.jsonl", "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "produce: tau0 must be nonzero\n",
       false,
       {file("c.jsonl", "keep\n")}},
      {"counter beyond 64 bits, existing output",
       keep_output,
       {"--count", "2", "--tau0", "18446744073709551616", "--out", "c.jsonl", "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "produce: tau exceeds u64 ETP bound\n",
       false,
       {file("c.jsonl", "keep\n")}},
      {"statistics path is a directory",
       make_d,
       {"--count", "2", "--out", "c.jsonl", "--stats", "d"},
       Stdout::captured,
       {},
       1,
       "write stats: Is a directory (os error 21)\n",
       false,
       {lines("c.jsonl", 2), directory("d")}},
      {"evidence path under a regular file",
       plain_file,
       {"--self-test", "--evidence", "plain/logs"},
       Stdout::captured,
       {},
       1,
       "evidence: Not a directory (os error 20)\n",
       true,
       {file("plain", "x")}},
      // The guard holds for each file the self-test writes, not only for
      // the directory named on the command line.
      {"evidence log a link into withheld data",
       [](const fs::path& dir) {
         grader_key(dir);
         fs::create_directory(dir / "logs");
         fs::create_symlink("../grader/key", dir / "logs/etp-verify.log.txt");
       },
       {"--self-test", "--evidence", "logs"},
       Stdout::captured,
       {},
       5,
       REFUSAL,
       false,
       {file("grader/key", "secret"), file("logs/etp-verify.log.txt", "secret")}},
      // The missing directory would be created, and ".." then leads back to
      // where the link is followed.
      {"missing directory, then .., then a link into withheld data",
       [](const fs::path& dir) {
         fs::create_directory(dir / "grader");
         fs::create_directory_symlink("grader", dir / "link");
       },
       {"--self-test", "--evidence", "missing/../link/f"},
       Stdout::captured,
       {},
       5,
       REFUSAL,
       false,
       {empty_directory("grader"), directory("link")}},
      // Standard output is where the self-test reports; when that fails the
      // evidence asked for is still written.
      {"standard output closed, self-test alone",
       nullptr,
       {"--self-test", "--evidence", "logs"},
       Stdout::closed,
       {},
       1,
       "self-test: Bad file descriptor (os error 9)\n",
       false,
       evidence_logs("logs")},
      {"standard output a pipe nobody reads",
       nullptr,
       {"--self-test", "--evidence", "logs"},
       Stdout::closed_pipe,
       {},
       1,
       "self-test: Broken pipe (os error 32)\n",
       false,
       evidence_logs("logs")},
      {"standard output closed, self-test after production",
       nullptr,
       {"--count", "1", "--out", "c.jsonl", "--stats", "s.json", "--self-test"},
       Stdout::closed,
       {},
       1,
       "self-test: Bad file descriptor (os error 9)\n",
       false,
       {lines("c.jsonl", 1), lines("s.json", 1)}},
      // The descriptor kept in place of a closed standard output cannot be
      // opened again for writing by its name.
      {"standard output closed, output path /dev/stdout",
       nullptr,
       {"--count", "2", "--out", "/dev/stdout", "--stats", "s.json"},
       Stdout::closed,
       {},
       1,
       "open out: Is a directory (os error 21)\n",
       false,
       {}},
      // An argument echoed back stays one line and cannot steer the
      // terminal; printable text, UTF-8 included, is shown as it is.
      {"unknown argument with a newline",
       nullptr,
       {"--cou\nnt", "5"},
       Stdout::captured,
       {},
       2,
       "unknown argument: --cou\\nnt\n" + USAGE,
       false,
       {}},
      {"unknown argument with a terminal escape",
       nullptr,
       {"\x1b]0;x\x07"},
       Stdout::captured,
       {},
       2,
       "unknown argument: \\x1b]0;x\\x07\n" + USAGE,
       false,
       {}},
      {"unknown argument with other controls and UTF-8",
       nullptr,
       {"caf\xc3\xa9\t\x7f\xc2\x9b\r\\\x01\xe2\x86\x92"},
       Stdout::captured,
       {},
       2,
       "unknown argument: caf\xc3\xa9\\t\\x7f\\xc2\\x9b\\r\\\\x01\xe2\x86\x92\n" + USAGE,
       false,
       {}},
  };
  run_faults(faults);
}

TEST(Faults, ReadOnlyDirectory) {
  const RunAs as = unprivileged();
  if (!as.why_not.empty()) GTEST_SKIP() << as.why_not;

  // "ro" cannot be written; the directory around it can.
  const auto read_only = [](const fs::path& dir) {
    fs::permissions(dir, fs::perms::all);
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  };
  const std::string denied = "Permission denied (os error 13)\n";
  const std::vector<Fault> faults = {
      {"output file",
       read_only,
       {"--count", "2", "--out", "ro/c.jsonl", "--stats", "s.json"},
       Stdout::captured,
       {},
       1,
       "open out: " + denied,
       false,
       {empty_directory("ro")}},
      {"statistics file",
       read_only,
       {"--count", "2", "--out", "c.jsonl", "--stats", "ro/s.json"},
       Stdout::captured,
       {},
       1,
       "write stats: " + denied,
       false,
       {empty_directory("ro"), lines("c.jsonl", 2)}},
      {"evidence directory",
       read_only,
       {"--self-test", "--evidence", "ro/logs"},
       Stdout::captured,
       {},
       1,
       "evidence: " + denied,
       true,
       {empty_directory("ro")}},
  };
  run_faults(faults, as);
}

// Runs the program and stops it (SIGSTOP) once the challenge file exists,
// that is once the start-time checks are behind it; then `change` is made
// and the run goes on. The change must come before the run opens `later`:
// if that already exists when the run is stopped, the run was too quick and
// is started again. Returns the outcome of the run that was changed midway.
std::optional<Outcome> run_changed_midway(const std::vector<std::string>& args, const fs::path& dir,
                                          const std::string& later,
                                          const std::function<void()>& change) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const pid_t pid = start_program(args, dir);
    if (pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(dir / "c.jsonl") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGSTOP);
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, WUNTRACED) != pid || !WIFSTOPPED(wstatus)) continue;  // ended
    const bool in_time = !fs::exists(dir / later);
    if (in_time) change();
    ::kill(pid, SIGCONT);
    const Outcome run = finish_program(pid);
    if (in_time) return run;
  }
  return std::nullopt;
}

// Links that appear while the run works: every file is judged again where
// it is opened, by what stands there then.
TEST(Faults, ChangesWhileTheRunWorks) {
  const std::string count = "20000";  // long enough to be stopped midway
  struct Midway {
    const char* what;
    std::function<void(const fs::path&)> scene;
    std::vector<std::string> args;
    std::string later;  // opened by the run only after the change
    std::function<void(const fs::path&)> change;
    int status;
    std::string err;
    bool prints_self_test_lines;
    std::vector<Left> left;
  };
  const auto with_logs = [](const fs::path& dir) {
    grader_key(dir);
    fs::create_directory(dir / "logs");
  };
  const std::vector<Midway> cases = {
      {"statistics directory replaced by a link into withheld data",
       [](const fs::path& dir) {
         fs::create_directory(dir / "grader");
         fs::create_directory(dir / "sd");
       },
       {"--count", count, "--out", "c.jsonl", "--stats", "sd/s.json"},
       "sd/s.json",
       [](const fs::path& dir) {
         fs::rename(dir / "sd", dir / "sd.old");
         fs::create_directory_symlink("grader", dir / "sd");
       },
       5,
       REFUSAL,
       false,
       {lines("c.jsonl", 20000), empty_directory("grader"), empty_directory("sd.old"),
        directory("sd")}},
      {"statistics name turned into a link to the challenge file",
       nullptr,
       {"--count", count, "--out", "c.jsonl", "--stats", "s.json"},
       "s.json",
       [](const fs::path& dir) { fs::create_symlink("c.jsonl", dir / "s.json"); },
       1,
       "write stats: --out and --stats name the same file\n",
       false,
       {lines("c.jsonl", 20000), lines("s.json", 20000)}},
      {"evidence log turned into a link to the challenge file",
       with_logs,
       {"--count", count, "--out", "c.jsonl", "--stats", "s.json", "--self-test", "--evidence",
        "logs"},
       "s.json",
       [](const fs::path& dir) {
         fs::create_symlink("../c.jsonl", dir / "logs/wrong-tau.log.txt");
       },
       1,
       "evidence: --out and --evidence name the same file\n",
       true,
       {lines("c.jsonl", 20000), lines("s.json", 1), file("grader/key", "secret"),
        file("logs/horner-rotation.log.txt", self_test_lines(0, 2)),
        file("logs/etp-verify.log.txt", self_test_lines(2, 2))}},
      {"evidence log turned into a link into withheld data",
       with_logs,
       {"--count", count, "--out", "c.jsonl", "--stats", "s.json", "--self-test", "--evidence",
        "logs"},
       "s.json",
       [](const fs::path& dir) {
         fs::create_symlink("../grader/key", dir / "logs/etp-verify.log.txt");
       },
       5,
       REFUSAL,
       true,
       {lines("c.jsonl", 20000), lines("s.json", 1), file("grader/key", "secret"),
        file("logs/horner-rotation.log.txt", self_test_lines(0, 2))}},
  };
  for (const Midway& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.scene) c.scene(dir.path());
    const std::optional<Outcome> run =
        run_changed_midway(c.args, dir.path(), c.later, [&] { c.change(dir.path()); });
    ASSERT_TRUE(run) << "the run could not be stopped before it opened " << c.later;
    check_outcome(*run, c.status, c.err, c.prints_self_test_lines);
    check_left(dir.path(), c.left);
  }
}

// A link that flips between a safe file and withheld data while runs start:
// each run writes where the link led when the file was opened, or is
// refused, and never writes into the withheld directory.
TEST(Faults, LinkFlippingWhileRunsStart) {
  TempDir dir;
  grader_key(dir.path());
  LinkFlipper flipper(dir.path(), {{"link", "safe", "grader/key"}});
  ASSERT_TRUE(flipper.started());
  RefusedOrDone runs;
  for (int i = 0; i < 40; ++i) {
    // The challenge file is opened at once, the statistics file only once
    // production is over.
    runs.count(run_program(
        i % 2 == 0
            ? std::vector<std::string>{"--count", "1", "--out", "link", "--stats", "s.json"}
            : std::vector<std::string>{"--count", "1", "--out", "c.jsonl", "--stats", "link"},
        dir.path()));
  }
  flipper.stop();
  EXPECT_EQ(read_file(dir / "grader/key"), "secret");
  EXPECT_EQ(entries(dir.path() / "grader"), std::set<std::string>{"key"});
  EXPECT_GT(runs.done, 0);
  EXPECT_GT(runs.refused, 0);
}

// An output that another run (or any process) holds locked is not written:
// the second run fails where it opens it, having changed nothing there.
TEST(Faults, TwoRunsOnOneFile) {
  {
    SCOPED_TRACE("two runs on one challenge file");
    TempDir dir;
    const pid_t first =
        start_program({"--count", "20000", "--out", "c.jsonl", "--stats", "s1.json"}, dir.path());
    ASSERT_GT(first, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code missing;
    while ((fs::file_size(dir / "c.jsonl", missing) == 0 || missing) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Outcome second =
        run_program({"--count", "3", "--out", "c.jsonl", "--stats", "s2.json"}, dir.path());
    const Outcome run = finish_program(first);
    ASSERT_EQ(run.status, 0) << run.err;
    check_outcome(second, 1, "open out: locked by another process\n", false);
    check_left(dir.path(), {lines("c.jsonl", 20000), lines("s1.json", 1)});
  }
  // A lock held by another process on the statistics file or an evidence
  // log stops the run there alike.
  struct Held {
    const char* what;
    std::vector<std::string> args;
    std::string locked;
    std::string err;
    bool prints_self_test_lines;
    std::vector<Left> left;
  };
  const std::vector<Held> cases = {
      {"statistics file",
       {"--count", "2", "--out", "c.jsonl", "--stats", "s.json"},
       "s.json",
       "write stats: locked by another process\n",
       false,
       {lines("c.jsonl", 2), file("s.json", "kept\n"), empty_directory("logs")}},
      {"evidence log",
       {"--self-test", "--evidence", "logs"},
       "logs/etp-verify.log.txt",
       "evidence: locked by another process\n",
       true,
       {file("logs/horner-rotation.log.txt", self_test_lines(0, 2)),
        file("logs/etp-verify.log.txt", "kept\n")}},
  };
  for (const Held& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir / "logs");
    write_file(dir / c.locked, "kept\n");
    const int held = ::open((dir / c.locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Outcome run = run_program(c.args, dir.path());
    ::close(held);
    check_outcome(run, 1, c.err, c.prints_self_test_lines);
    check_left(dir.path(), c.left);
  }
}

// A chain of directories below a directory, together longer than PATH_MAX.
constexpr int DEEP_LEVELS = 50;
const std::string DEEP_NAME(100, 'd');

// Makes the chain below base and returns the deepest directory, open.
int make_deep_chain(const fs::path& base) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < DEEP_LEVELS && fd >= 0; ++i) {
    (void)::mkdirat(fd, DEEP_NAME.c_str(), 0777);
    const int next = ::openat(fd, DEEP_NAME.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Removes name inside parent with everything below it, however deep: by
// descriptors, as paths that long cannot be named whole.
void remove_tree_at(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR* listing = ::fdopendir(::dup(fd));
    std::vector<std::string> names;
    while (listing != nullptr) {
      const dirent* e = ::readdir(listing);
      if (e == nullptr) break;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    if (listing != nullptr) ::closedir(listing);
    for (const std::string& n : names) remove_tree_at(fd, n.c_str());
    ::close(fd);
    (void)::unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    (void)::unlinkat(parent, name, 0);
  }
}

// The child's working directory: the end of the chain below its start.
void enter_deep_chain() {
  for (int i = 0; i < DEEP_LEVELS; ++i) {
    if (::chdir(DEEP_NAME.c_str()) != 0) ::_exit(126);
  }
}

// The names inside a directory given by its descriptor.
std::set<std::string> entries_at(int fd) {
  std::set<std::string> names;
  DIR* listing = ::fdopendir(::dup(fd));
  while (listing != nullptr) {
    const dirent* e = ::readdir(listing);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.insert(e->d_name);
    }
  }
  if (listing != nullptr) ::closedir(listing);
  return names;
}

// A working directory deeper than PATH_MAX: the guard follows links by
// hand from it, and where it cannot tell where it works it refuses.
TEST(Faults, DeepWorkingDirectory) {
  {
    SCOPED_TRACE("a link into withheld data, from deep down");
    TempDir dir;
    fs::create_directory(dir / "grader");
    const int deepest = make_deep_chain(dir.path());
    ASSERT_GE(deepest, 0);
    ASSERT_EQ(::symlinkat((dir / "grader").c_str(), deepest, "link"), 0);
    const Outcome run = run_program({"--count", "2", "--out", "link/c.jsonl", "--stats", "s.json"},
                                    dir.path(), Stdout::captured, std::nullopt, enter_deep_chain);
    check_outcome(run, 5, REFUSAL, false);
    EXPECT_TRUE(fs::is_empty(dir / "grader"));
    EXPECT_EQ(entries_at(deepest), std::set<std::string>{"link"});
    ::close(deepest);
    remove_tree_at(AT_FDCWD, (dir / DEEP_NAME).c_str());
  }

  const RunAs as = unprivileged();
  if (!as.why_not.empty()) GTEST_SKIP() << as.why_not;
  {
    // The chain lies inside withheld data whose listing the user may not
    // read: the system cannot name the working directory, and the guard
    // does not guess.
    SCOPED_TRACE("an unreadable ancestor");
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directory(dir / "grader");
    const int deepest = make_deep_chain(dir / "grader");
    ASSERT_GE(deepest, 0);
    ASSERT_EQ(::fchmod(deepest, 0777), 0);
    fs::permissions(dir / "grader",
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const Outcome run =
        run_program({"--count", "2", "--out", "c.jsonl", "--stats", "s.json"}, dir / "grader",
                    Stdout::captured, as.user, enter_deep_chain, as.program);
    check_outcome(run, 5, REFUSAL, false);
    EXPECT_TRUE(entries_at(deepest).empty());
    ::close(deepest);
    remove_tree_at(AT_FDCWD, (dir / "grader").c_str());
  }
}

// Mounts made for one test, in a mount namespace of the test's own process,
// so that they cannot outlive it; each is also taken down when the object
// goes.
class PrivateMounts {
 public:
  PrivateMounts() {
    if (::geteuid() != 0) {
      why_not_ = "mounting needs root";
      return;
    }
    static const int unshared = [] {
      if (::unshare(CLONE_NEWNS) != 0) return errno;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
      return 0;
    }();
    if (unshared != 0) {
      why_not_ = std::string("no mount namespace of its own: ") + std::strerror(unshared);
    }
  }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;
  ~PrivateMounts() {
    while (!targets_.empty()) {
      (void)::umount2(targets_.back().c_str(), MNT_DETACH);
      targets_.pop_back();
    }
  }

  const std::string& why_not() const { return why_not_; }

  bool mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
             const char* data) {
    if (::mount(source, target.c_str(), type, flags, data) != 0) return false;
    targets_.push_back(target.string());
    return true;
  }

 private:
  std::string why_not_;
  std::vector<std::string> targets_;
};

TEST(Faults, MountedFileSystems) {
  {
    SCOPED_TRACE("one new file reached through a bind mount");
    TempDir dir;
    PrivateMounts mounts;
    if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    ASSERT_TRUE(mounts.mount((dir / "a").c_str(), dir / "b", nullptr, MS_BIND, nullptr));
    const Outcome run =
        run_program({"--count", "2", "--out", "a/c.jsonl", "--stats", "b/c.jsonl"}, dir.path());
    check_outcome(run, 2, "--out and --stats name the same file\n", false);
    EXPECT_TRUE(fs::is_empty(dir / "a"));
  }
  {
    // Writes that fail on a full file system leave whole lines.
    SCOPED_TRACE("a full file system");
    TempDir dir;
    PrivateMounts mounts;
    fs::create_directory(dir / "small");
    ASSERT_TRUE(mounts.mount("tmpfs", dir / "small", "tmpfs", 0, "size=64k"));
    const Outcome run =
        run_program({"--count", "1000", "--out", "small/c.jsonl", "--stats", "s.json"}, dir.path());
    check_outcome(run, 1, "produce: No space left on device (os error 28)\n", false);
    check_left(dir.path(), {whole_lines("small/c.jsonl")});
  }
}

void limit(int resource, rlim_t value) {
  const rlimit bound{value, value};
  if (::setrlimit(resource, &bound) != 0) ::_exit(126);
}

TEST(Faults, ResourceLimits) {
  // A file-size limit stops a write part-way; the signal it raises is
  // ignored, the write fails, and the torn line is cut off.
  const auto file_size_limit = [] { limit(RLIMIT_FSIZE, 100000); };
  run_faults({{"file-size limit",
               nullptr,
               {"--count", "1000", "--out", "c.jsonl", "--stats", "s.json"},
               Stdout::captured,
               file_size_limit,
               1,
               "produce: File too large (os error 27)\n",
               false,
               {whole_lines("c.jsonl")}}});

  {
    // A file that may not shrink keeps its torn line, and the run says so.
    SCOPED_TRACE("torn line that cannot be cut off");
    const int memfd = ::memfd_create("c.jsonl", MFD_ALLOW_SEALING);
    ASSERT_GE(memfd, 0);
    ASSERT_EQ(::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    TempDir dir;
    const Outcome run = run_program({"--count", "1000", "--out", "/dev/fd/3", "--stats", "s.json"},
                                    dir.path(), Stdout::captured, std::nullopt, [memfd] {
                                      if (::dup2(memfd, 3) != 3) ::_exit(126);
                                      limit(RLIMIT_FSIZE, 100000);
                                    });
    check_outcome(run, 1,
                  "produce: File too large (os error 27)\n"
                  "truncate out: Operation not permitted (os error 1)\n",
                  false);
    struct stat st {};
    ASSERT_EQ(::fstat(memfd, &st), 0);
    EXPECT_EQ(st.st_size, 100000);
    EXPECT_TRUE(entries(dir.path()).empty());
    ::close(memfd);
  }

  // Out of memory just above what start-up needs: one line and status 1,
  // never an abort. Address-space limits are scanned upwards from the
  // smallest at which the usage text still comes out; a limit at which that
  // fails in its turn tells nothing and is passed over.
  if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  const auto help_runs = [](rlim_t bytes) {
    TempDir dir;
    const Outcome run = run_program({"--help"}, dir.path(), Stdout::captured, std::nullopt,
                                    [bytes] { limit(RLIMIT_AS, bytes); });
    return run.status == 2 && run.err == USAGE;
  };
  constexpr rlim_t STEP = 16 * 1024;
  rlim_t low = 1 << 20;
  rlim_t high = rlim_t{1} << 30;
  ASSERT_TRUE(help_runs(high));
  while (high - low > STEP) {
    const rlim_t middle = (low + high) / 2 / STEP * STEP;
    (help_runs(middle) ? high : low) = middle;
  }
  // A run alone, and a run whose self-test builds a second engine after the
  // first is gone (memory then runs out while the pool's JSON values are
  // freed).
  for (const bool self_test : {false, true}) {
    std::vector<std::string> args = {"--count", "2", "--out", "c.jsonl", "--stats", "s.json"};
    if (self_test) args.insert(args.end(), {"--self-test", "--evidence", "logs"});
    int out_of_memory = 0;
    bool succeeded = false;
    for (rlim_t bytes = high; bytes < high + 256 * STEP && !succeeded; bytes += STEP) {
      if (!help_runs(bytes)) continue;
      SCOPED_TRACE(std::to_string(bytes) + " bytes of address space" +
                   (self_test ? ", with the self-test" : ""));
      TempDir dir;
      const Outcome run = run_program(args, dir.path(), Stdout::captured, std::nullopt,
                                      [bytes] { limit(RLIMIT_AS, bytes); });
      if (run.status == 0) {
        succeeded = true;
        continue;
      }
      ++out_of_memory;
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "out of memory\n");
      if (fs::exists(dir / "c.jsonl")) {
        const std::string kept = read_file(dir / "c.jsonl");
        EXPECT_TRUE(kept.empty() || kept.ends_with('\n'));
      }
      if (!self_test) {
        EXPECT_FALSE(fs::exists(dir / "s.json"));
      }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(out_of_memory, 0);
  }
}

// A challenge file removed while the run works frees its inode number only
// when the run lets go of it; the statistics file, created after, may be
// given that number and must still not be taken for the challenge file.
// Whether the number comes back is up to the file system, hence several
// runs.
TEST(Faults, RemovedChallengeFileIsNotTakenForTheStatisticsFile) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    TempDir dir;
    const pid_t pid =
        start_program({"--count", "20000", "--out", "c.jsonl", "--stats", "s.json"}, dir.path());
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code missing;
    while ((fs::file_size(dir / "c.jsonl", missing) == 0 || missing) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(fs::remove(dir / "c.jsonl"));
    const Outcome run = finish_program(pid);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(dir / "s.json").starts_with("{")) << "attempt " << attempt;
  }
}

// A run killed mid-way keeps what its buffered writer had written out: the
// first lines of the run, byte for byte, each whole with its newline. The
// lines still in the buffer (less than 8192 bytes) are lost, and there is no
// statistics file.
TEST(Faults, KilledRunKeepsTheFirstLinesWhole) {
  TempDir dir;
  const std::string out = dir / "c.jsonl";
  const pid_t pid =
      start_program({"--count", "200000", "--out", "c.jsonl", "--stats", "s.json"}, dir.path());
  ASSERT_GT(pid, 0);
  // Kill once several buffers have reached the file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto written = [&out] {
    std::error_code missing;
    const std::uintmax_t size = fs::file_size(out, missing);
    return missing ? 0 : size;
  };
  while (written() < 64 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  const Outcome run = finish_program(pid);
  ASSERT_EQ(run.status, 128 + SIGKILL) << "the run ended before it was killed";
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"c.jsonl"}));

  const std::string kept = read_file(out);
  const std::size_t kept_lines = line_count(kept);
  ASSERT_GT(kept_lines, 0u);
  // The writer only ever writes whole buffers of whole lines. (Only a kill
  // inside a write call could cut one short, and then at a page boundary.)
  EXPECT_TRUE(kept.ends_with('\n') || kept.size() % 4096 == 0) << kept.size();

  // The same lines as a run that was not interrupted.
  TempDir again;
  const Outcome whole = run_program(
      {"--count", std::to_string(kept_lines + 1), "--out", "c.jsonl", "--stats", "s.json"},
      again.path());
  ASSERT_EQ(whole.status, 0);
  const std::string reference = read_file(again / "c.jsonl");
  ASSERT_GE(reference.size(), kept.size());
  EXPECT_TRUE(reference.starts_with(kept));
}

}  // namespace
}  // namespace kavor
