#pragma once

// Runs that start while symbolic links move: a child process flips each link
// between a safe target and one in withheld data, as fast as it can, and
// every run is either refused or goes through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli_texts.hpp"
#include "program_runner.hpp"

namespace kavor::test_support {

class LinkFlipper {
 public:
  struct Link {
    std::string name;
    std::string safe;      // the target it leads to half of the time
    std::string withheld;  // and the other half
  };

  // Each link is replaced by a new one renamed over it, so that it always
  // exists and leads to one target or the other.
  LinkFlipper(const std::filesystem::path& dir, const std::vector<Link>& links) {
    const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (bool withheld = false;; withheld = !withheld) {
        for (const Link& link : links) {
          const std::string temporary = link.name + ".new";
          (void)::unlinkat(dir_fd, temporary.c_str(), 0);
          const std::string& target = withheld ? link.withheld : link.safe;
          if (::symlinkat(target.c_str(), dir_fd, temporary.c_str()) == 0) {
            (void)::renameat(dir_fd, temporary.c_str(), dir_fd, link.name.c_str());
          }
        }
      }
    }
    ::close(dir_fd);
  }
  LinkFlipper(const LinkFlipper&) = delete;
  LinkFlipper& operator=(const LinkFlipper&) = delete;
  ~LinkFlipper() { stop(); }

  bool started() const { return pid_ > 0; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs that met a moving link: each is refused (status 5 and the refusal
// line alone) or goes through (status 0). Both must happen for the test to
// have seen the race.
struct RefusedOrDone {
  int refused = 0;
  int done = 0;

  void count(const Outcome& run) {
    if (run.status == 5) {
      ++refused;
      EXPECT_EQ(run.err, REFUSAL);
    } else {
      ++done;
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
};

}  // namespace kavor::test_support
