// The real program against a hostile environment: full devices, unwritable
// and missing directories, paths that are the wrong kind of file, two outputs
// on one file, a closed standard output and a run killed mid-way. Each ends
// with its one message and status, and leaves no file the user did not name.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::entries;
using test_support::finish_program;
using test_support::line_count;
using test_support::Outcome;
using test_support::read_file;
using test_support::run_program;
using test_support::start_program;
using test_support::Stdout;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Something left in the directory: a file with exact bytes, a file of whole
// lines, or (neither given) a directory that was there before.
struct Left {
  std::string name;
  std::optional<std::string> bytes;
  std::optional<std::size_t> lines;
};

Left directory(std::string name) { return {std::move(name), std::nullopt, std::nullopt}; }
Left file(std::string name, std::string bytes) { return {std::move(name), bytes, std::nullopt}; }
Left lines(std::string name, std::size_t count) { return {std::move(name), std::nullopt, count}; }

struct Fault {
  const char* what;
  std::function<void(const fs::path&)> scene;  // what is there before the run
  std::vector<std::string> args;
  Stdout stdout_mode;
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

void check_fault(const Fault& f, const fs::path& dir, const Outcome& run) {
  SCOPED_TRACE(f.what);
  EXPECT_EQ(run.status, f.status);
  EXPECT_EQ(run.err, f.err);
  EXPECT_EQ(run.out, f.prints_self_test_lines ? self_test_lines() : "");
  std::set<std::string> expected;
  for (const Left& l : f.left) {
    expected.insert(l.name.substr(0, l.name.find('/')));
    if (!l.bytes && !l.lines) continue;  // a directory
    const std::string bytes = read_file((dir / l.name).string());
    if (l.bytes) {
      EXPECT_EQ(bytes, *l.bytes) << l.name;
    }
    if (l.lines) {
      EXPECT_EQ(line_count(bytes), *l.lines) << l.name;
      EXPECT_TRUE(bytes.ends_with('\n')) << l.name;
    }
  }
  EXPECT_EQ(entries(dir), expected);
}

void plain_file(const fs::path& dir) { write_file((dir / "plain").string(), "x"); }

TEST(Faults, OutputLocationsAndStreams) {
  ASSERT_FALSE(self_test_lines().empty());
  const auto make_d = [](const fs::path& dir) { fs::create_directory(dir / "d"); };
  const std::string no_space = "No space left on device (os error 28)\n";
  const std::vector<Fault> faults = {
      // 2 lines fit the buffer and fail at the final flush; 50 lines fill it
      // and fail inside production. No statistics either way.
      {"full device, final flush",
       nullptr,
       {"--count", "2", "--out", "/dev/full", "--stats", "s.json"},
       Stdout::captured,
       1,
       "flush out: " + no_space,
       false,
       {}},
      {"full device, inside production",
       nullptr,
       {"--count", "50", "--out", "/dev/full", "--stats", "s.json"},
       Stdout::captured,
       1,
       "produce: " + no_space,
       false,
       {}},
      {"missing parent directory",
       nullptr,
       {"--count", "2", "--out", "missing/c.jsonl", "--stats", "s.json"},
       Stdout::captured,
       1,
       "open out: No such file or directory (os error 2)\n",
       false,
       {}},
      {"output path is a directory",
       make_d,
       {"--count", "2", "--out", "d", "--stats", "s.json"},
       Stdout::captured,
       1,
       "open out: Is a directory (os error 21)\n",
       false,
       {directory("d")}},
      {"output path under a regular file",
       plain_file,
       {"--count", "2", "--out", "plain/c.jsonl", "--stats", "s.json"},
       Stdout::captured,
       1,
       "open out: Not a directory (os error 20)\n",
       false,
       {file("plain", "x")}},
      // The statistics would be written over the finished challenge file.
      {"statistics path equal to the output path",
       nullptr,
       {"--count", "2", "--out", "c.jsonl", "--stats", "./c.jsonl"},
       Stdout::captured,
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
       2,
       "--out and --stats name the same file\n",
       false,
       {file("c.jsonl", "keep\n"), file("s.json", "keep\n")}},
      {"statistics path is a directory",
       make_d,
       {"--count", "2", "--out", "c.jsonl", "--stats", "d"},
       Stdout::captured,
       1,
       "write stats: Is a directory (os error 21)\n",
       false,
       {lines("c.jsonl", 2), directory("d")}},
      {"evidence path under a regular file",
       plain_file,
       {"--self-test", "--evidence", "plain/logs"},
       Stdout::captured,
       1,
       "evidence: Not a directory (os error 20)\n",
       true,
       {file("plain", "x")}},
      // Standard output is where the self-test reports; without it the run
      // fails before any evidence is written.
      {"standard output closed, self-test alone",
       nullptr,
       {"--self-test", "--evidence", "logs"},
       Stdout::closed,
       1,
       "self-test: Bad file descriptor (os error 9)\n",
       false,
       {}},
      {"standard output a pipe nobody reads",
       nullptr,
       {"--self-test"},
       Stdout::closed_pipe,
       1,
       "self-test: Broken pipe (os error 32)\n",
       false,
       {}},
      {"standard output closed, self-test after production",
       nullptr,
       {"--count", "1", "--out", "c.jsonl", "--stats", "s.json", "--self-test"},
       Stdout::closed,
       1,
       "self-test: Bad file descriptor (os error 9)\n",
       false,
       {lines("c.jsonl", 1), lines("s.json", 1)}},
  };
  for (const Fault& f : faults) {
    TempDir dir;
    if (f.scene) f.scene(dir.path());
    const Outcome run = run_program(f.args, dir.path(), f.stdout_mode);
    check_fault(f, dir.path(), run);
  }
}

// Permission bits do not stop root, so as root the program runs as the
// unprivileged user "nobody" here; that has to be able to reach the binary.
std::optional<uid_t> unprivileged_user(std::string& why_not) {
  if (::geteuid() != 0) return std::nullopt;  // already unprivileged
  constexpr uid_t NOBODY = 65534;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 &&
                         ::setuid(NOBODY) == 0 && ::access(KAVOR_BINARY, X_OK) == 0;
    ::_exit(dropped ? 0 : 1);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    why_not = "running as root, and the binary cannot be run as an unprivileged user";
  }
  return NOBODY;
}

TEST(Faults, ReadOnlyDirectory) {
  std::string why_not;
  const std::optional<uid_t> user = unprivileged_user(why_not);
  if (!why_not.empty()) GTEST_SKIP() << why_not;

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
       1,
       "open out: " + denied,
       false,
       {directory("ro")}},
      {"statistics file",
       read_only,
       {"--count", "2", "--out", "c.jsonl", "--stats", "ro/s.json"},
       Stdout::captured,
       1,
       "write stats: " + denied,
       false,
       {directory("ro"), lines("c.jsonl", 2)}},
      {"evidence directory",
       read_only,
       {"--self-test", "--evidence", "ro/logs"},
       Stdout::captured,
       1,
       "evidence: " + denied,
       true,
       {directory("ro")}},
  };
  for (const Fault& f : faults) {
    TempDir dir;
    f.scene(dir.path());
    const Outcome run = run_program(f.args, dir.path(), f.stdout_mode, user);
    check_fault(f, dir.path(), run);
    EXPECT_TRUE(entries(dir.path() / "ro").empty()) << f.what;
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
