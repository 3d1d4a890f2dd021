#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tool_types.hpp"

namespace kavor {

inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 8192;

// A buffered writer that owns a file descriptor. Data is appended to the
// buffer while it fits; when it does not, the buffer is written out first, so
// a failing file shows up at the write that needed room, or at the flush.
// Errors are the system's text followed by " (os error N)".
//
// The file holds whole lines only: when a write fails part-way through a
// line, a regular file is cut back to the end of its last whole line, and
// the bytes cut off are kept to be written again. (A device or a pipe cannot
// be cut; what reached it stays.)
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

  // Set while the file ends in a torn line because cutting it off failed:
  // the error of that attempt.
  const std::optional<Error>& torn_line() const { return torn_line_; }

 private:
  // Writes data out. On failure: the error, and where in data the bytes
  // that must be written again begin (a line cut off the file included).
  struct Written {
    std::optional<Error> error;
    std::size_t keep_from = 0;
  };
  Written write_out(std::string_view data);
  // Notes that chunk reached the file.
  void reached_file(std::string_view chunk);
  // Cuts a torn line off the end of the file; returns how many bytes went.
  std::size_t cut_torn_line();

  int fd_;
  std::size_t capacity_;
  std::string buffer_;
  bool cuttable_ = false;         // a regular file
  std::size_t unterminated_ = 0;  // bytes in the file after its last newline
  std::optional<Error> torn_line_;
};

}  // namespace kavor
