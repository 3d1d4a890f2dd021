#pragma once

// Support for the report program's tests: running any program with a time
// limit, and the default 200000-line stream, made once per build tree.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace kavor::test_support {

struct RunResult {
  int status = -1;  // 128 + signal when killed; -2 when the time ran out
  std::string out;
  std::string err;
};

// Runs program (a path) with args in cwd, standard input closed to
// /dev/null, both outputs captured; killed after timeout_s seconds.
inline RunResult run_with_limit(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& cwd, int timeout_s = 120,
                                std::optional<uid_t> user = std::nullopt) {
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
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
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0))
      ::_exit(126);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int wstatus = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);  // the whole group: a browser starts helpers
      ::waitpid(pid, &wstatus, 0);
      result.status = -2;
      result.out = read_file(out_path);
      result.err = read_file(err_path);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Helpers a browser left behind in its group go with it.
  ::kill(-pid, SIGKILL);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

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
      const RunResult run = run_with_limit(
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

}  // namespace kavor::test_support
