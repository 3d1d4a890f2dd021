#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tool_types.hpp"

namespace kavor {

inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 8192;

// A buffered writer that owns a file descriptor. Data is appended to the
// buffer while it fits; when it does not, the buffer is written out first, so
// a failing file shows up at the write that needed room, or at the flush.
// Errors are the system's text followed by " (os error N)".
class OutputWriter {
 public:
  explicit OutputWriter(int fd, std::size_t capacity = OUTPUT_BUFFER_SIZE);
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  // Writes out whatever is still buffered, ignoring errors, and closes.
  ~OutputWriter();

  Result<void> write(std::string_view data);
  // Writes the buffer out. Bytes that could not be written stay buffered.
  Result<void> flush();
  // Flushes, then closes the descriptor and reports either failure.
  Result<void> close();

  std::size_t buffered() const { return buffer_.size(); }

 private:
  int fd_;
  std::size_t capacity_;
  std::string buffer_;
};

}  // namespace kavor
