// kavor-report against a hostile environment: names switched while the input
// is read, links its walk will not follow, descriptors for outputs, signals,
// any bytes in the files it reads, echoed text that could forge a line, and
// memory running out on its second thread. Each ends with its message and
// status, and leaves every input as it was and nothing where it must not
// write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "default_seed.hpp"
#include "link_flipper.hpp"
#include "program_runner.hpp"
#include "sanitizers.hpp"
#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::contains;
using test_support::entries;
using test_support::finish_program;
using test_support::LinkFlipper;
using test_support::Outcome;
using test_support::read_file;
using test_support::REFUSAL;
using test_support::RefusedOrDone;
using test_support::report;
using test_support::run_program;
using test_support::SANITIZED;
using test_support::start_program;
using test_support::Stdout;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// A run of kavor-observe's into dir: c.jsonl and s.json, counters from tau0.
void observed(const fs::path& dir, const std::string& tau0 = "1700000000000000") {
  const Outcome run =
      run_program({"--count", "300", "--tau0", tau0, "--out", "c.jsonl", "--stats", "s.json"}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
}

// Withheld data holding a challenge file and a statistics file of a run of
// its own (counters from 5), and nothing else.
void withheld_run(const fs::path& dir) {
  TempDir made;
  observed(made.path(), "5");
  fs::create_directory(dir / "grader");
  fs::copy_file(made / "c.jsonl", dir / "grader/c.jsonl");
  write_file(dir / "grader/s.json", "{\"secret\":\"SECRET\"}\n");
}

void relink(const fs::path& dir, const std::string& target, const std::string& name) {
  fs::create_symlink(target, dir / (name + ".new"));
  fs::rename(dir / (name + ".new"), dir / name);
}

// Starts the report with a FIFO for one of its inputs, waits until the
// report has opened it (its first write end can then be opened), makes the
// change, and only then feeds the FIFO: the change falls between the checks
// at start and the end of the reading, every time.
Outcome report_changed_while_reading(const std::vector<std::string>& args, const fs::path& dir,
                                     const std::string& fifo, const std::string& feed,
                                     const std::function<void()>& change) {
  const pid_t pid =
      start_program(args, dir, Stdout::captured, std::nullopt, {}, KAVOR_REPORT_BINARY);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int fd = -1;
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = ::open((dir / fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fd >= 0) {
    change();
    (void)::fcntl(fd, F_SETFL, 0);
    std::string_view rest = feed;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  Outcome run = finish_program(pid);
  EXPECT_GE(fd, 0) << "the report never opened " << fifo;
  return run;
}

TEST(ReportFaults, NamesSwitchedWhileTheInputIsRead) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string fifo;       // the input read through a FIFO
    std::string feed;       // what it is fed: "c.jsonl" or "s.json"
    std::string switch_to;  // the link made or switched meanwhile
    std::string link;
    int status;
    std::string err;
    std::set<std::string> in_grader;
  };
  const std::vector<Case> cases = {
      // The outputs go where the walk finds their directory when they are
      // written, judged there: into withheld data, never.
      {"output directory switched into withheld data",
       {"--in", "c.fifo", "--html", "d/r.html", "--json", "d/r.json"},
       "c.fifo",
       "c.jsonl",
       "grader",
       "d",
       5,
       REFUSAL,
       {"c.jsonl", "s.json"}},
      // A name that comes to lead to an input is never written over it.
      {"output name turned into a link to the statistics file",
       {"--in", "c.fifo", "--stats", "s.json", "--json", "r.json"},
       "c.fifo",
       "c.jsonl",
       "s.json",
       "r.json",
       1,
       "write json: --stats and --json name the same file\n",
       {"c.jsonl", "s.json"}},
      {"output name turned into a link to the challenge file",
       {"--in", "c.jsonl", "--stats", "s.fifo", "--html", "r.html"},
       "s.fifo",
       "s.json",
       "c.jsonl",
       "r.html",
       1,
       "write html: --in and --html name the same file\n",
       {"c.jsonl", "s.json"}},
      // An input is judged where it is opened, not only at start.
      {"input switched into withheld data",
       {"--in", "in.jsonl", "--stats", "s.fifo"},
       "s.fifo",
       "s.json",
       "grader/c.jsonl",
       "in.jsonl",
       5,
       REFUSAL,
       {"c.jsonl", "s.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    observed(dir.path());
    withheld_run(dir.path());
    fs::create_directory(dir / "safe");
    fs::create_directory_symlink("safe", dir / "d");
    fs::create_symlink("c.jsonl", dir / "in.jsonl");
    ASSERT_EQ(::mkfifo((dir / c.fifo).c_str(), 0666), 0);
    const std::string challenges = read_file(dir / "c.jsonl");
    const std::string stats = read_file(dir / "s.json");
    const std::string withheld = read_file(dir / "grader/c.jsonl");
    const Outcome run =
        report_changed_while_reading(c.args, dir.path(), c.fifo, read_file(dir / c.feed),
                                     [&] { relink(dir.path(), c.switch_to, c.link); });
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(dir / "grader"), c.in_grader);
    EXPECT_EQ(read_file(dir / "grader/c.jsonl"), withheld);
    EXPECT_TRUE(fs::is_empty(dir / "safe"));
    EXPECT_EQ(read_file(dir / "c.jsonl"), challenges);
    EXPECT_EQ(read_file(dir / "s.json"), stats);
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
  }
}

// Links that flip between an input and withheld data while runs start: a
// run reads what the link led to when the file was opened, or is refused,
// and never shows anything of the withheld files.
TEST(ReportFaults, InputLinksFlippingWhileRunsStart) {
  TempDir dir;
  observed(dir.path());
  withheld_run(dir.path());
  LinkFlipper flipper(
      dir.path(), {{"clink", "c.jsonl", "grader/c.jsonl"}, {"slink", "s.json", "grader/s.json"}});
  ASSERT_TRUE(flipper.started());
  RefusedOrDone runs;
  for (int i = 0; i < 40; ++i) {
    const Outcome run =
        report(i % 2 == 0 ? std::vector<std::string>{"--in", "c.jsonl", "--stats", "slink"}
                          : std::vector<std::string>{"--in", "clink", "--stats", "s.json"},
               dir.path());
    EXPECT_FALSE(contains(run.out + run.err, "secret")) << run.err;
    EXPECT_FALSE(contains(run.out + run.err, "counters 5 to")) << run.out;
    runs.count(run);
  }
  flipper.stop();
  EXPECT_GT(runs.done, 0);
  EXPECT_GT(runs.refused, 0);
}

// Where the walk cannot tell where a path leads, nothing is opened by name
// instead.
TEST(ReportFaults, TheGuardFailsClosed) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  TempDir dir;
  withheld_run(dir.path());
  fs::create_symlink("grader/c.jsonl", dir / "link");
  {
    // Room for one descriptor: enough to open a file by its name, not to
    // walk to it.
    SCOPED_TRACE("too many open files");
    const std::string path = (dir / "link");
    const Outcome run = report({"--in", path}, dir.path(), [] {
      for (int fd = 3; fd < 1024; ++fd) (void)::close(fd);
      const rlimit bound{4, 4};
      if (::setrlimit(RLIMIT_NOFILE, &bound) != 0) ::_exit(126);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "open in: " + path + ": Too many open files (os error 24)\n");
    EXPECT_EQ(run.out, "");
  }
}

// A link the system would not follow, the walk does not either, for an
// output as for anything else.
TEST(ReportFaults, ALinkTheSystemWouldNotFollow) {
  const char* why_not = nullptr;
  if (::geteuid() != 0) why_not = "planting another user's link needs root";
  if (read_file("/proc/sys/fs/protected_symlinks").starts_with("0")) {
    why_not = "the system follows links in shared directories (fs.protected_symlinks is 0)";
  }
  if (why_not != nullptr) GTEST_SKIP() << why_not;
  // Another user's link in a sticky directory everyone may write to.
  TempDir dir;
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
  write_file(dir / "victim", "keep\n");
  fs::create_symlink("../victim", dir / "shared/planted");
  ASSERT_EQ(::lchown((dir / "shared/planted").c_str(), 65534, 65534), 0);
  TempDir in;
  observed(in.path());
  const Outcome run = report({"--in", in / "c.jsonl", "--json", "shared/planted"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "write json: Permission denied (os error 13)\n");
  EXPECT_EQ(read_file(dir / "victim"), "keep\n");
  EXPECT_EQ(entries(dir / "shared"), std::set<std::string>{"planted"});
}

// /dev/stdout as an output is written through the descriptor, at its offset
// and in its append mode: runs appending to one file each add their report.
TEST(ReportFaults, DescriptorOutputsAreWrittenThrough) {
  TempDir dir;
  observed(dir.path());
  write_file(dir / "reports.txt", "earlier\n");
  const auto append_stdout = [] {
    const int fd = ::open("reports.txt", O_WRONLY | O_APPEND);
    if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(126);
  };
  for (int run = 0; run < 2; ++run) {
    const Outcome done =
        report({"--in", "c.jsonl", "--json", "/dev/stdout"}, dir.path(), append_stdout);
    ASSERT_EQ(done.status, 0) << done.err;
  }
  const std::string all = read_file(dir / "reports.txt");
  EXPECT_TRUE(all.starts_with("earlier\n{\"lines\":300,")) << all.substr(0, 80);
  std::size_t reports = 0;
  for (std::size_t at = all.find("\"tier\":"); at != std::string::npos;
       at = all.find("\"tier\":", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 2u);
  EXPECT_TRUE(all.ends_with("wrote /dev/stdout\n"));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"c.jsonl", "s.json", "reports.txt"}));
}

// A signal that ends the run while the report is being written removes the
// temporary; the run ends by that signal. The run is stopped as soon as its
// temporary appears, so that the signal surely comes while it is there.
TEST(ReportFaults, EndingSignalRemovesTheTemporary) {
  TempDir dir;
  observed(dir.path());
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      const int watch = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
      const pid_t pid = start_program(
          {"--in", "c.jsonl", "--html", "r.html"}, dir.path(), Stdout::captured, std::nullopt,
          [] {
            for (const int s : {SIGTERM, SIGINT, SIGHUP}) (void)std::signal(s, SIG_DFL);
          },
          KAVOR_REPORT_BINARY);
      alignas(inotify_event) char events[4096];
      std::string temporary;
      while (temporary.empty()) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 60000) != 1) break;
        const ssize_t n = ::read(watch, events, sizeof events);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::string_view(event->name).starts_with(".kavor-report-")) {
            temporary = event->name;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      ::kill(pid, SIGSTOP);
      int wstatus = 0;
      const bool stopped = ::waitpid(pid, &wstatus, WUNTRACED) == pid && WIFSTOPPED(wstatus);
      ::close(watch);
      if (stopped && fs::exists(dir / temporary)) {
        caught = true;
        ::kill(pid, signal_number);
        ::kill(pid, SIGCONT);
        const Outcome run = finish_program(pid);
        EXPECT_EQ(run.status, 128 + signal_number) << run.err;
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"c.jsonl", "s.json"}));
      } else {
        ::kill(pid, SIGCONT);
        (void)finish_program(pid);
        fs::remove(dir / "r.html");
      }
    }
    EXPECT_TRUE(caught) << "the write was never caught while the temporary existed";
  }
}

// Whatever bytes a statistics file holds, the run ends with a report and a
// status, and what it echoes is one line of valid UTF-8.
TEST(ReportFaults, AnyBytesInTheStatisticsFile) {
  TempDir dir;
  observed(dir.path());
  const std::string stats = read_file(dir / "s.json");
  const std::string profile = "\"KAVOR-POISSON-ETP-HORNER-V1\"";
  ASSERT_TRUE(contains(stats, profile));
  const auto with_profile = [&](const std::string& value) {
    std::string changed = stats;
    changed.replace(changed.find(profile), profile.size(), value);
    return changed;
  };
  const std::string a119(119, 'a');
  struct Case {
    const char* what;
    std::string value;  // in place of the profile, as written in the file
    std::string shown;  // as the difference shows it
  };
  const std::vector<Case> cases = {
      {"bytes that are not UTF-8", "\"KAVOR\xff\xfe\"", "\"KAVOR\\xff\\xfe\""},
      {"a character cut by the excerpt", "\"" + a119 + "\xc3\xa9tail\"", "\"" + a119 + "..."},
      {"control characters", "\"\x1b]0;x\x07\r\"", "\"\\x1b]0;x\\x07\\r\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "bad.json", with_profile(c.value));
    const Outcome run =
        report({"--in", "c.jsonl", "--stats", "bad.json", "--json", "r.json", "--html", "r.html"},
               dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "stats: bad.json: \"profile\": " + c.shown + " in the statistics file, " +
                           profile + " recomputed\n");
    EXPECT_TRUE(contains(run.out, "statistics: DIFFER from bad.json\n")) << run.out;
    EXPECT_TRUE(contains(read_file(dir / "r.json"), "\"identical\":false"));
    EXPECT_TRUE(fs::exists(dir / "r.html"));
  }
}

// Every path, value and argument echoed is escaped as kavor-observe escapes
// its unknown argument: a name cannot print a line of its own.
TEST(ReportFaults, EchoedTextIsEscaped) {
  TempDir dir;
  observed(dir.path());
  const std::string forged = "c\nverdict: pass, forged";
  fs::copy_file(dir / "c.jsonl", dir / forged);
  write_file(dir / "s\n.json", "{}\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out_part;
    std::string err_part;
  };
  const std::vector<Case> cases = {
      {"input name in the summary",
       {"--in", forged, "--json", "r\x1b[2J.json"},
       0,
       "read c\\nverdict: pass, forged: 300 lines",
       ""},
      {"output name in the summary",
       {"--in", "c.jsonl", "--json", "r\x1b[2J.json"},
       0,
       "wrote r\\x1b[2J.json\n",
       ""},
      {"statistics name in a diagnostic and the summary",
       {"--in", "c.jsonl", "--stats", "s\n.json"},
       1,
       "statistics: DIFFER from s\\n.json\n",
       "stats: s\\n.json: "},
      {"missing input", {"--in", "no\r\n.jsonl"}, 1, "", "open in: no\\r\\n.jsonl: No such file"},
      {"unknown argument",
       {"--in", "c.jsonl", "--\x1b]0;x\x07"},
       2,
       "",
       "unknown argument: --\\x1b]0;x\\x07\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = report(c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(contains(run.out, c.out_part)) << run.out;
    EXPECT_TRUE(contains(run.err, c.err_part)) << run.err;
    EXPECT_FALSE(contains(run.out + run.err, "\nverdict: pass, forged"));
    for (const char byte : run.out + run.err) {
      EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << int(byte);
    }
  }
}

// A character that does not belong in a counter is reported where it is.
TEST(ReportFaults, BadCharacterInACounter) {
  TempDir dir;
  observed(dir.path());
  std::string lines = read_file(dir / "c.jsonl");
  const std::size_t tau = lines.find("\"tau\":\"") + 7;
  lines[tau + 5] = 'x';
  write_file(dir / "c.jsonl", lines);
  const Outcome run = report({"--in", "c.jsonl"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "c.jsonl:1: the counter is not a decimal number (column " +
                         std::to_string(tau + 6) + ")\n");
}

// Out of memory on the engine check's own thread ends like out of memory on
// the reading one. That thread exists only from the limit on where its stack
// fits: below it the run checks inline and succeeds, just above it memory
// runs out on one thread or the other. Each run there ends in one line and
// status 1.
TEST(ReportFaults, OutOfMemoryOnTheEngineThread) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  TempDir dir;
  observed(dir.path());
  const std::vector<std::string> args = {"--in", "c.jsonl", "--seed",
                                         std::string(DEFAULT_SEED_HEX)};
  const auto limited = [&](rlim_t kib) {
    return report(args, dir.path(), [kib] {
      const rlimit bound{kib * 1024, kib * 1024};
      if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(126);
    });
  };
  // Upwards in large steps to a limit at which the run works, then down to
  // the first at which it fails: there the threads that read and re-issue
  // the stream have started, and it is their allocations that fail.
  constexpr rlim_t TOP = 256 * 1024;
  constexpr rlim_t COARSE = 4096;
  constexpr rlim_t STEP = 256;
  constexpr rlim_t FINE = 8;
  rlim_t kib = 4096;
  while (kib < TOP && limited(kib).status != 0) kib += COARSE;
  ASSERT_LT(kib, TOP) << "no limit at which the run works";
  while (kib > STEP && limited(kib - STEP).status == 0) kib -= STEP;
  int out_of_memory = 0;
  for (rlim_t fine = kib - STEP; fine < kib; fine += FINE) {
    const Outcome run = limited(fine);
    if (run.status == 0) continue;
    ++out_of_memory;
    SCOPED_TRACE(std::to_string(fine) + " KiB");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "out of memory\n");
  }
  EXPECT_GT(out_of_memory, 0);
}

}  // namespace
}  // namespace kavor
