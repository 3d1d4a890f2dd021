#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "driver.hpp"
#include "exit_status.hpp"

namespace {

// A standard descriptor that was closed at start would be handed out again
// by the first open, and the self-test's lines would land in the challenge
// file. Park a descriptor there that nothing can be written through and
// that cannot be opened again for writing by its name (/dev/stdout): a
// directory opened only as a place. Writes to it fail (EBADF), as they
// would have on the closed descriptor.
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int parked = ::open("/", O_PATH | O_DIRECTORY);
      if (parked >= 0 && parked != fd) ::close(parked);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output, or a file grown to the file-size
  // limit, is reported as the failed write it causes, not by a signal.
  // Should this fail, such a write ends the run by the signal as before.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  reserve_standard_descriptors();
  try {
    const std::vector<std::string> args(argv, argv + argc);
    return kavor::run_driver(args, std::cout, std::cerr, kavor::NO_CHALLENGE_CAP, STDOUT_FILENO);
  } catch (const std::bad_alloc&) {
    // Unwinding has released the challenge file's writer, which put the
    // lines produced so far into it whole; nothing else is written.
    std::cerr << "out of memory\n";
    return kavor::EXIT_FAILED;
  }
}
