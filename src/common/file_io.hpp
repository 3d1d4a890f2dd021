#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tool_types.hpp"

namespace kavor {

// The system's message for an error number followed by " (os error N)", the
// one form every input/output failure of the tool is reported in.
std::string os_error_text(int error_number);
Error os_error(int error_number);

// A file descriptor owned by one object and closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; this object then owns none.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// What makes a file itself, whatever name reaches it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;

  bool operator==(const FileId&) const = default;
};

// The identity of the regular file open on fd, and none for anything else:
// writing a device or a pipe from two places loses nothing.
std::optional<FileId> regular_file_id(int fd);

// A second descriptor on the file open on fd. Holding it keeps the file
// itself alive: a file that has lost its last name frees its inode number
// only once its last descriptor is closed, and a file created after that
// may be given the same number and pass for it.
Result<UniqueFd> hold_open(int fd);

// Empties the regular file open on fd, as opening it with O_TRUNC would have;
// anything else is left alone.
Result<void> truncate_regular_file(int fd);

// Writes all of data to fd, retrying short writes and interrupted calls.
Result<void> write_all(int fd, std::string_view data);

// Writes content whole to fd and closes it. The close is checked too, so a
// file that did not reach the system is an error.
Result<void> write_and_close(UniqueFd fd, std::string_view content);

}  // namespace kavor
