#pragma once

// The one way the tests (and the benchmarks) run a program as a separate
// process: its exit status, both output streams, its peak memory, and a time
// limit where one is asked for. Also the default 200000-line stream the
// report's tests measure, made once per build tree.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace kavor::test_support {

enum class Stdout { captured, closed_pipe, closed };

struct Outcome {
  int status = -1;  // 128 + signal when killed by one; -2 when the time limit ran out
  std::string out;
  std::string err;
  long peak_kib = 0;  // the child's peak resident memory
};

// Where the child's standard output and error go: files outside the
// directory a test looks at, so that directory holds only what the program
// made.
struct Capture {
  TempDir dir;
  std::string out = dir / "stdout";
  std::string err = dir / "stderr";
};

inline Capture& capture() {
  static Capture files;
  return files;
}

// Permission bits do not stop root, so as root a test runs the program as the
// unprivileged user "nobody" to see them. That user has to reach the program,
// which a build inside a directory closed to others (a home directory of mode
// 0700) does not allow: there the program is copied, once per test process,
// into a directory everyone may enter. As another user than root the program
// simply runs as that user.
struct RunAs {
  std::optional<uid_t> user;
  std::string program;
  std::string why_not;  // when neither works: the reason to skip
};

inline bool user_can_run(uid_t user, const std::string& program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool can = ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0 &&
                     ::access(program.c_str(), X_OK) == 0;
    ::_exit(can ? 0 : 1);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

inline RunAs unprivileged(const std::string& program = KAVOR_BINARY) {
  if (::geteuid() != 0) return {std::nullopt, program, {}};
  constexpr uid_t NOBODY = 65534;
  if (user_can_run(NOBODY, program)) return {NOBODY, program, {}};
  static const TempDir copies;
  std::error_code error;
  std::filesystem::permissions(
      copies.path(),
      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
          std::filesystem::perms::others_exec,
      error);
  const std::string copy = copies / std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (!error && user_can_run(NOBODY, copy)) return {NOBODY, copy, {}};
  return {NOBODY, program,
          "running as root, and no copy of the program can be run as an unprivileged user"};
}

// Starts the program with cwd as its working directory, in a process group
// of its own, standard input read from /dev/null. With a user id the child
// gives up its privileges first (only possible when running as root).
// in_child runs in the child last, just before the program starts: limits,
// another working directory, other descriptors. The child exits 126 when it
// cannot set itself up. The program is kavor-observe unless another is named.
inline pid_t start_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           Stdout mode = Stdout::captured, std::optional<uid_t> user = std::nullopt,
                           const std::function<void()>& in_child = {},
                           const std::string& program = KAVOR_BINARY) {
  const Capture& files = capture();
  int pipe_fds[2] = {-1, -1};
  if (mode == Stdout::closed_pipe) {
    if (::pipe(pipe_fds) != 0) return -1;
    ::close(pipe_fds[0]);  // nobody will ever read
  }
  std::vector<std::string> copies = args;
  copies.insert(copies.begin(), program);
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err_fd = ::open(files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
      ::_exit(126);
    }
    if (mode == Stdout::closed_pipe) {
      ::dup2(pipe_fds[1], 1);
    } else if (mode == Stdout::closed) {
      ::close(1);
    } else {
      ::dup2(out_fd, 1);
    }
    ::dup2(err_fd, 2);
    ::dup2(in_fd, 0);
    if (in_child) in_child();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  return pid;
}

// Waits for a started program; with a time limit (seconds, 0 for none) it
// is killed, with its whole group, once the limit has passed. A death by
// signal shows as 128 + signal, never as a plausible status. Helpers the
// program left behind in its group (a browser starts some) go with it.
inline Outcome finish_program(pid_t pid, int timeout_s = 0) {
  Outcome run;
  int wstatus = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (true) {
    const pid_t done = ::wait4(pid, &wstatus, timeout_s > 0 ? WNOHANG : 0, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (timeout_s > 0 && std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      run.status = -2;
      break;
    }
    if (timeout_s > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  if (run.status != -2) {
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  run.peak_kib = usage.ru_maxrss;
  run.out = read_file(capture().out);
  run.err = read_file(capture().err);
  return run;
}

inline Outcome run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           Stdout mode = Stdout::captured, std::optional<uid_t> user = std::nullopt,
                           const std::function<void()>& in_child = {},
                           const std::string& program = KAVOR_BINARY) {
  return finish_program(start_program(args, cwd, mode, user, in_child, program));
}

// Any program (a path) with a time limit in seconds.
inline Outcome run_with_limit(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, int timeout_s = 120,
                              std::optional<uid_t> user = std::nullopt) {
  return finish_program(start_program(args, cwd, Stdout::captured, user, {}, program), timeout_s);
}

// The project's two programs as the tests run them, each with a limit of
// five minutes (far above any run's time, so that a hung run fails its test
// instead of the whole suite).
inline Outcome observe(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return run_with_limit(KAVOR_BINARY, args, cwd, 300);
}

inline Outcome report(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::function<void()>& in_child = {}) {
  return finish_program(
      start_program(args, cwd, Stdout::captured, std::nullopt, in_child, KAVOR_REPORT_BINARY), 300);
}

#ifdef KAVOR_REPORT_FIXTURES
// The default run's challenge and statistics files, made by the built
// kavor-observe into the build tree the first time a test asks and kept for
// the others. A lock keeps two tests running at once from making it twice; a
// stamp with the program's size and time makes a rebuilt program remake it.
struct DefaultStream {
  std::string challenges;
  std::string stats;
};

inline const DefaultStream& default_stream() {
  static const DefaultStream made = [] {
    const std::filesystem::path dir = KAVOR_REPORT_FIXTURES;
    std::filesystem::create_directories(dir);
    const int lock = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("fixture lock failed");
    struct stat st {};
    ::stat(KAVOR_BINARY, &st);
    const std::string stamp = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                              "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
    DefaultStream files{(dir / "challenges.jsonl").string(), (dir / "stats.json").string()};
    if (read_file((dir / "stamp").string()) != stamp) {
      std::filesystem::remove(dir / "stamp");
      const Outcome run = run_with_limit(
          KAVOR_BINARY, {"--count", "200000", "--out", files.challenges, "--stats", files.stats},
          dir, 600);
      if (run.status != 0) throw std::runtime_error("default run failed: " + run.err);
      write_file((dir / "stamp").string(), stamp);
    }
    ::close(lock);
    return files;
  }();
  return made;
}
#endif

// The names directly inside dir.
inline std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace kavor::test_support
