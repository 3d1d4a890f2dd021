#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavor {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::optional<FileId> regular_file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

Result<UniqueFd> hold_open(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return os_error(errno);
  return UniqueFd(copy);
}

Result<void> truncate_regular_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) return os_error(errno);
  return {};
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A regular file or device that accepts nothing would loop forever.
    if (n == 0) return fail("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_and_close(UniqueFd fd, std::string_view content) {
  Result<void> written = write_all(fd.get(), content);
  // Even when interrupted the descriptor is gone on Linux, so close is not
  // retried; a deferred write error may only show here.
  const int closed = ::close(fd.release());
  const int close_errno = errno;
  if (!written) return written;
  if (closed != 0 && close_errno != EINTR) return os_error(close_errno);
  return {};
}

}  // namespace kavor
