#include "process_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "exit_status.hpp"
#include "file_layer.hpp"

namespace kavor {

namespace {

// Enough for what unwinding allocates after a failed allocation: the lists
// that large values are freed through, and the buffers of the last line.
constexpr std::size_t MEMORY_RESERVE = 256 * 1024;

// Taken by one thread only: two threads may run out of memory at once.
std::atomic<void*> reserve = nullptr;
std::terminate_handler runtime_terminate = nullptr;

// Called by operator new when an allocation fails: gives the reserve back
// and fails this allocation, once; later failures throw as usual.
void release_reserve() {
  std::free(reserve.exchange(nullptr));
  (void)std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

// The last resort: an exception that nothing could catch. Out of memory
// ends as it does everywhere else; anything else as the runtime would.
[[noreturn]] void on_terminate() {
  bool out_of_memory = false;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
    }
  }
  if (out_of_memory) {
    remove_pending_temporary();
    const ssize_t written =
        ::write(STDERR_FILENO, OUT_OF_MEMORY_MESSAGE, std::strlen(OUT_OF_MEMORY_MESSAGE));
    (void)written;  // nothing more can be said if even this fails
    ::_exit(EXIT_FAILED);
  }
  if (runtime_terminate != nullptr) runtime_terminate();
  std::abort();
}

}  // namespace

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
  reserve = std::malloc(MEMORY_RESERVE);
  if (reserve.load() != nullptr) (void)std::set_new_handler(release_reserve);
  runtime_terminate = std::set_terminate(on_terminate);
}

}  // namespace kavor
