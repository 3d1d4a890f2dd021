#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "report_driver.hpp"

int main(int argc, char** argv) {
  // A closed pipe on standard output is reported as an error, not a signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // A standard descriptor closed at start would be handed out again by the
  // first open; park a read-only one there so no report lands on it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int parked = ::open("/dev/null", O_RDONLY);
      if (parked >= 0 && parked != fd) ::close(parked);
    }
  }
  const std::vector<std::string> args(argv, argv + argc);
  return kavor::report::run_report(args, std::cout, std::cerr);
}
