#include "report_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.hpp"

namespace kavor::report {

namespace {

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the path leads: links are followed (a dangling one to the file it
// would create, as open does), so the link stays and its target is written.
std::string target_of(std::string path) {
  constexpr int MAX_LINKS = 40;
  for (int followed = 0; followed < MAX_LINKS; ++followed) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return path;
    link.resize(static_cast<std::size_t>(n));
    if (link.front() == '/') {
      path = link;
    } else {
      std::string joined = directory_of(path);
      joined += '/';
      joined += link;
      path = std::move(joined);
    }
  }
  return path;
}

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  (void)::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

Result<void> write_then_close(int fd, std::string_view content) {
  Result<void> written = write_all(fd, content);
  const int closed = ::close(fd);
  const int close_errno = errno;
  if (!written) return written;
  if (closed != 0 && close_errno != EINTR) return os_error(close_errno);
  return {};
}

}  // namespace

Result<void> write_file_whole_or_not(const std::string& path, std::string_view content) {
  if (path.empty()) return os_error(ENOENT);
  // What the path leads to, links followed by the system itself: that also
  // reaches the descriptors behind /dev/stdout and /proc/self/fd.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe cannot be replaced, only written.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return os_error(errno);
      return write_then_close(fd, content);
    }
  }
  const std::string target = target_of(path);
  if (!target.empty() && target.back() == '/') return os_error(EISDIR);
  std::string temporary = directory_of(target) + "/.kavor-report-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  const bool mode_set = ::fchmod(fd, creation_mode()) == 0;
  const int mode_errno = errno;
  Result<void> written = write_then_close(fd, content);
  if (written && !mode_set) written = os_error(mode_errno);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = os_error(errno);
  if (!written) (void)::unlink(temporary.c_str());
  return written;
}

}  // namespace kavor::report
