#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_layer.hpp"
#include "tool_types.hpp"

namespace kavor::report {

// A challenge line takes at most 23 + 16 + 9 + 20 + 13 + 2 * 191 + 28 + 52
// bytes; anything longer without a newline cannot be one.
inline constexpr std::size_t MAX_LINE_LENGTH = 1024;
inline constexpr std::size_t READ_BUFFER_SIZE = 1 << 16;

// One checked challenge line.
struct ChallengeRecord {
  std::uint64_t tau = 0;
  std::array<std::uint32_t, COLUMNS> offsets{};
  std::array<std::uint32_t, COLUMNS> witnesses{};
  std::string_view text;  // the line without its newline; valid until the next read
};

// Checks one line (without its newline) against the exact grammar of a
// challenge line: key order, the 16-digit lowercase nonce equal to the
// counter, the decimal counter without leading zeros, 64 offsets and 64
// witnesses each 0..69, and the fixed validation member. Fills record and
// returns nothing on success, otherwise what is wrong, with the 1-based
// column where it was found.
std::optional<std::string> check_challenge_line(std::string_view line, ChallengeRecord& record);

// Reads a challenge file line by line from a descriptor it owns, in constant
// memory, and checks every line and that counters follow one another.
// Failures name the file (as given) and the line number.
class ChallengeReader {
 public:
  ChallengeReader(std::string name, int fd, std::size_t buffer_size = READ_BUFFER_SIZE);
  ChallengeReader(const ChallengeReader&) = delete;
  ChallengeReader& operator=(const ChallengeReader&) = delete;
  ~ChallengeReader();

  // True with record filled for the next line, false at the end of a good
  // file, or the diagnostic of the first fault.
  Result<bool> next(ChallengeRecord& record);

  std::uint64_t lines() const { return lines_; }
  std::optional<std::uint64_t> first_tau() const { return first_tau_; }

 private:
  Result<bool> refill();

  std::string name_;
  int fd_;
  std::string buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read
  bool eof_ = false;
  std::uint64_t lines_ = 0;
  std::optional<std::uint64_t> first_tau_;
  std::uint64_t last_tau_ = 0;
};

// Opens a challenge file for reading through the file layer, judged where it
// is opened. A directory is refused with its own message; the system's
// failures read "open in: NAME: message (os error N)", NAME shown as
// shown_text shows it; a path into withheld data is refused.
FileResult<InputFile> open_challenge_file(const std::string& path);

}  // namespace kavor::report
