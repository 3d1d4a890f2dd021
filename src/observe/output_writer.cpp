/*
 * Implements the buffered writer that owns a descriptor and keeps a regular file ending on whole
 * lines. Both write and flush send bytes through write_out, which loops over ::write, retries on
 * EINTR, and uses reached_file to count the bytes after the file's last newline. On failure,
 * cut_torn_line truncates a regular file back to that newline, and write_out reports where in the
 * data the bytes to retry begin. close flushes before closing.
 */
#include "output_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "file_io.hpp"

namespace kavor {

OutputWriter::OutputWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  buffer_.reserve(capacity_);
  struct stat st {};
  // Only a regular file can be truncated; if fstat fails, cuttable_ stays false and partial lines
  // stay in the file.
  cuttable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

OutputWriter::~OutputWriter() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

void OutputWriter::reached_file(std::string_view chunk) {
  const std::size_t newline = chunk.rfind('\n');
  if (newline == std::string_view::npos) {
    unterminated_ += chunk.size();
    return;
  }
  // Example: chunk "ab\ncd" has its newline at 2, so unterminated_ is 5 - 2 - 1 = 2, the "cd".
  unterminated_ = chunk.size() - newline - 1;
  if (unterminated_ == 0) torn_line_.reset();
}

std::size_t OutputWriter::cut_torn_line() {
  if (!cuttable_ || unterminated_ == 0) return 0;
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  const off_t line_end = end - static_cast<off_t>(unterminated_);
  // The file position is moved back too, so the next write starts where the whole lines end.
  if (end < 0 || ::ftruncate(fd_, line_end) != 0 || ::lseek(fd_, line_end, SEEK_SET) < 0) {
    torn_line_ = os_error(errno);
    return 0;
  }
  torn_line_.reset();
  return std::exchange(unterminated_, 0);
}

OutputWriter::Written OutputWriter::write_out(std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error error = n < 0 ? os_error(errno) : Error{"failed to write whole buffer"};
      const std::size_t cut = cut_torn_line();
      // Example: written 10 and cut 3 give keep_from 7, so the three cut bytes are written again.
      if (cut <= written) return {std::move(error), written - cut};
      // The line began before data and its start is gone: the rest of it
      // is dropped too rather than written as a line of its own.
      const std::size_t next_line = data.find('\n', written);
      return {std::move(error), next_line == std::string_view::npos ? data.size() : next_line + 1};
    }
    reached_file(data.substr(written, static_cast<std::size_t>(n)));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> OutputWriter::flush() {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  Written written = write_out(buffer_);
  if (written.error) {
    // Keep only what must still reach the file, so a later attempt neither
    // loses nor repeats bytes.
    buffer_.erase(0, written.keep_from);
    return std::move(*written.error);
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
    Written written = write_out(data);
    if (written.error) {
      // The buffer is empty here: any earlier contents were flushed above, because data alone
      // fills the capacity.
      buffer_.assign(data.substr(written.keep_from));
      return std::move(*written.error);
    }
    return {};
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
