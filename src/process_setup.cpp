#include "process_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kavor {

void prepare_process() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free number is fd itself, so the open lands there.
      const int parked = ::open("/", O_PATH | O_DIRECTORY);
      if (parked >= 0 && parked != fd) ::close(parked);
    }
  }
}

}  // namespace kavor
