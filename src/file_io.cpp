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

Result<int> create_output_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  return fd;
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

Result<void> write_whole_file(const std::string& path, std::string_view content) {
  const Result<int> fd = create_output_file(path);
  if (!fd) return fd.error();
  Result<void> written = write_all(*fd, content);
  // close is checked too: a deferred write error may only show there. Even
  // when interrupted the descriptor is gone on Linux, so it is not retried.
  const int closed = ::close(*fd);
  const int close_errno = errno;
  if (!written) return written;
  if (closed != 0 && close_errno != EINTR) return os_error(close_errno);
  return {};
}

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without its trailing separators ("/" stays "/").
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The parent as the system would see it, or "" when there is none to create
// (a relative single component, or the root).
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return without_trailing_slashes(path.substr(0, slash + 1));
}

}  // namespace

Result<void> create_directories(const std::string& dir) {
  const std::string path = without_trailing_slashes(dir);
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error_number = errno;
  if (error_number == ENOENT) {
    const std::string parent = parent_of(path);
    if (!parent.empty() && parent != path) {
      Result<void> made = create_directories(parent);
      if (!made) return made;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      error_number = errno;
    }
  }
  // Another process (or an earlier step) may have made it: that is success,
  // but only when what stands there is a directory.
  if (is_directory(path)) return {};
  return os_error(error_number);
}

}  // namespace kavor
