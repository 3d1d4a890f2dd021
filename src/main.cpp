#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "driver.hpp"

namespace {

// A standard descriptor that was closed at start would be handed out again
// by the first open, and the self-test's lines would land in the challenge
// file. Park a read-only descriptor there instead: writes to it still fail
// (EBADF), as they would have on the closed descriptor.
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int parked = ::open("/dev/null", O_RDONLY);
      if (parked >= 0 && parked != fd) ::close(parked);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output is reported as an error, not a signal.
  // Should this fail, such a pipe ends the run by the signal as before.
  (void)std::signal(SIGPIPE, SIG_IGN);
  reserve_standard_descriptors();
  const std::vector<std::string> args(argv, argv + argc);
  return kavor::run_driver(args, std::cout, std::cerr);
}
