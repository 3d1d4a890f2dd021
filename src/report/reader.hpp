#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Bytes [begin, end) of a file, read by position: one piece of a file that
// several readers share, each on its own processor.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The two bytes every gzip member starts with.
inline constexpr unsigned char GZIP_MAGIC[2] = {0x1f, 0x8b};

// Reads a challenge file line by line, in constant memory, and checks every
// line and that counters follow one another. Failures name the file (as
// given) and the line number. Input that starts with the gzip magic bytes is
// decompressed as it is read (one member or several, one after another).
class ChallengeReader {
 public:
  // The whole of fd, from where it stands, which the reader owns and closes.
  ChallengeReader(std::string name, int fd, std::size_t buffer_size = READ_BUFFER_SIZE);
  // One piece of fd, which the reader neither moves nor closes. A piece
  // after the first may be empty of nothing but must start a line; an empty
  // file is said so only by a reader of the whole.
  ChallengeReader(std::string name, int fd, ByteRange range,
                  std::size_t buffer_size = READ_BUFFER_SIZE);
  ChallengeReader(const ChallengeReader&) = delete;
  ChallengeReader& operator=(const ChallengeReader&) = delete;
  ~ChallengeReader();

  // True with record filled for the next line, false at the end of a good
  // file, or the diagnostic of the first fault.
  Result<bool> next(ChallengeRecord& record);

  std::uint64_t lines() const { return lines_; }
  std::optional<std::uint64_t> first_tau() const { return first_tau_; }
  std::uint64_t last_tau() const { return last_tau_; }
  // Bytes taken from the file so far (before decompression): for progress.
  std::uint64_t bytes_read() const { return bytes_read_; }
  bool compressed() const { return inflater_ != nullptr; }

  // After a fault: its line, counted from this reader's first line (0 for
  // a fault of the whole file, such as an empty one), and what is wrong
  // without the file and line; a piece read on its own is reported under
  // its line number in the whole file.
  std::uint64_t fault_line() const { return fault_line_; }
  const std::string& fault_text() const { return fault_text_; }
  // The diagnostic of the fault with lines_before added to its line.
  std::string fault_message(std::uint64_t lines_before) const;

 private:
  struct Inflater;
  Result<bool> refill();
  Result<std::size_t> read_raw(char* into, std::size_t size);
  Result<std::size_t> read_source(char* into, std::size_t size);
  Result<bool> fault(std::uint64_t line, std::string text);

  std::string name_;
  int fd_;
  bool owned_ = true;
  std::optional<ByteRange> range_;
  std::uint64_t position_ = 0;  // next byte of range_ to read
  bool started_ = false;        // the first bytes looked at for the gzip magic
  std::unique_ptr<Inflater> inflater_;
  std::string buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read
  bool eof_ = false;
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::optional<std::uint64_t> first_tau_;
  std::uint64_t last_tau_ = 0;
  std::uint64_t fault_line_ = 0;
  std::string fault_text_;
};

// What is wrong with a counter that does not follow the line before.
std::string counter_does_not_follow(std::uint64_t tau, std::uint64_t last);

// Why a line that is not a challenge line is nonetheless valid JSON, when it
// is and the reason is its form: "spaces between tokens", "CRLF line
// endings" or "another key order"; empty otherwise.
std::string json_but_not_line_form(std::string_view line);

// Opens a challenge file for reading through the file layer, judged where it
// is opened. A directory is refused with its own message; the system's
// failures read "open in: NAME: message (os error N)", NAME shown as
// shown_text shows it; a path into withheld data is refused.
FileResult<InputFile> open_challenge_file(const std::string& path);

}  // namespace kavor::report
