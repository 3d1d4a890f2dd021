#include "output_writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "file_io.hpp"

namespace kavor {

OutputWriter::OutputWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

OutputWriter::~OutputWriter() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

Result<void> OutputWriter::flush() {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  std::string_view pending = buffer_;
  while (!pending.empty()) {
    const ssize_t n = ::write(fd_, pending.data(), pending.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const Error error = n < 0 ? os_error(errno) : Error{"failed to write whole buffer"};
      // Keep only what did not reach the file, so a later attempt neither
      // loses nor repeats bytes.
      buffer_.erase(0, buffer_.size() - pending.size());
      return error;
    }
    pending.remove_prefix(static_cast<std::size_t>(n));
  }
  buffer_.clear();
  return {};
}

Result<void> OutputWriter::write(std::string_view data) {
  if (buffer_.size() + data.size() > capacity_) {
    Result<void> flushed = flush();
    if (!flushed) return flushed;
  }
  // Data as large as the whole buffer gains nothing from copying.
  if (data.size() >= capacity_) {
    if (fd_ < 0) return fail(os_error_text(EBADF));
    return write_all(fd_, data);
  }
  buffer_.append(data);
  return {};
}

Result<void> OutputWriter::close() {
  Result<void> flushed = flush();
  if (!flushed) return flushed;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
  return {};
}

}  // namespace kavor
