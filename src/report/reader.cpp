#include "reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "challenge_line.hpp"
#include "file_io.hpp"
#include "shown_text.hpp"

namespace kavor::report {

namespace {

using line_grammar::AFTER_NONCE;
using line_grammar::AFTER_OFFSETS;
using line_grammar::AFTER_TAU;
constexpr std::string_view HEAD = line_grammar::OPEN;
constexpr std::string_view TAIL = line_grammar::CLOSE;
constexpr std::size_t MAX_TAU_DIGITS = 39;

// Walks one line; every check reports the 1-based column where it failed.
class LineParser {
 public:
  explicit LineParser(std::string_view line) : line_(line) {}

  std::optional<std::string> parse(ChallengeRecord& record) {
    if (line_.empty()) return std::string("empty line");
    if (auto e = literal(HEAD, "the opening ", "")) return e;
    std::uint64_t nonce = 0;
    if (auto e = nonce_digits(nonce)) return e;
    if (auto e = literal(AFTER_NONCE, "", " after the nonce")) return e;
    u128 tau = 0;
    const std::size_t tau_at = at_;
    if (auto e = counter(tau)) return e;
    if ((tau >> 64) != 0 || static_cast<std::uint64_t>(tau) != nonce) {
      return std::string("nonce ") + std::string(line_.substr(HEAD.size(), NONCE_DIGITS)) +
             " is not the counter " + std::string(line_.substr(tau_at, at_ - tau_at)) +
             " in hexadecimal (column " + std::to_string(HEAD.size() + 1) + ")";
    }
    record.tau = nonce;
    if (auto e = literal(AFTER_TAU, "", " after the counter")) return e;
    if (auto e = numbers("offsets", record.offsets)) return e;
    if (auto e = literal(AFTER_OFFSETS, "", " after 64 offsets")) {
      return e;
    }
    if (auto e = numbers("witnesses", record.witnesses)) return e;
    if (auto e = literal(TAIL, "the fixed ", "")) {
      return e;
    }
    if (at_ != line_.size()) {
      if (line_[at_] == '\r' && at_ + 1 == line_.size()) {
        return where("a carriage return before the newline");
      }
      return where("text after the end of the challenge");
    }
    record.text = line_;
    return std::nullopt;
  }

 private:
  std::string where(const std::string& what) const {
    return what + " (column " + std::to_string(at_ + 1) + ")";
  }

  // The fixed text expected next; a mismatch is reported as "expected",
  // then before, the text itself and after.
  std::optional<std::string> literal(std::string_view expected, std::string_view before,
                                     std::string_view after) {
    const std::size_t left = line_.size() - at_;
    std::size_t same = 0;
    while (same < expected.size() && same < left && line_[at_ + same] == expected[same]) ++same;
    if (same == expected.size()) {
      at_ += same;
      return std::nullopt;
    }
    at_ += same;
    return where("expected " + std::string(before) + std::string(expected) + std::string(after));
  }

  std::optional<std::string> nonce_digits(std::uint64_t& nonce) {
    for (std::size_t k = 0; k < NONCE_DIGITS; ++k) {
      const char c = at_ < line_.size() ? line_[at_] : '\0';
      std::uint64_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint64_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint64_t>(c - 'a' + 10);
      } else {
        return where("the nonce is not 16 lowercase hexadecimal digits");
      }
      nonce = (nonce << 4) | digit;
      ++at_;
    }
    return std::nullopt;
  }

  std::optional<std::string> counter(u128& tau) {
    const std::size_t start = at_;
    while (at_ < line_.size() && line_[at_] >= '0' && line_[at_] <= '9') {
      if (at_ - start == MAX_TAU_DIGITS) {
        return where("the counter has more digits than any 128-bit counter");
      }
      const auto digit = static_cast<u128>(line_[at_] - '0');
      if (tau > (U128_MAX - digit) / 10) return where("the counter exceeds 128 bits");
      tau = tau * 10 + digit;
      ++at_;
    }
    if (at_ == start) {
      at_ = start;
      return where("the counter is not a decimal number");
    }
    if (line_[start] == '0' && at_ - start > 1) {
      at_ = start;
      return where("the counter has a leading zero");
    }
    // Anything but the closing quote after the digits is a bad character
    // of the counter itself, shown where it is.
    if (at_ < line_.size() && line_[at_] != '"') {
      return where("the counter is not a decimal number");
    }
    return std::nullopt;
  }

  // 64 numbers 0..69 separated by single commas; the closing bracket is
  // left to the literal that follows. The hot path builds no text: the
  // diagnostic is made only once something is wrong.
  std::optional<std::string> numbers(const char* name, std::array<std::uint32_t, COLUMNS>& values) {
    const char* const data = line_.data();
    const std::size_t size = line_.size();
    for (std::size_t k = 0; k < COLUMNS; ++k) {
      if (k > 0) {
        if (at_ < size && data[at_] == ',') {
          ++at_;
        } else {
          return number_fault(name, k, at_ < size && data[at_] == ']' ? Fault::few : Fault::comma);
        }
      }
      const std::size_t start = at_;
      const unsigned d0 = at_ < size ? static_cast<unsigned char>(data[at_]) - '0' : 10u;
      if (d0 > 9) return number_fault(name, k, Fault::not_number);
      ++at_;
      std::uint32_t value = d0;
      const unsigned d1 = at_ < size ? static_cast<unsigned char>(data[at_]) - '0' : 10u;
      if (d1 <= 9) {
        ++at_;
        value = value * 10 + d1;
        if (d0 == 0) return number_fault(name, k, Fault::leading_zero, start);
        if ((at_ < size &&
             static_cast<unsigned>(static_cast<unsigned char>(data[at_]) - '0') <= 9) ||
            value >= COLUMN_MODULUS) {
          return number_fault(name, k, Fault::too_big, start);
        }
      }
      values[k] = value;
    }
    if (at_ < size && data[at_] == ',') {
      return where(std::string(name) + " has more than 64 entries");
    }
    return std::nullopt;
  }

  enum class Fault { few, comma, not_number, leading_zero, too_big };

  std::string number_fault(const char* name, std::size_t k, Fault fault,
                           std::size_t start = std::string::npos) {
    const std::string label = name;
    const std::string entry = label + "[" + std::to_string(k) + "]";
    if (start != std::string::npos) at_ = start;
    switch (fault) {
      case Fault::few:
        return where(label + " has " + std::to_string(k) + " entries, expected 64");
      case Fault::comma:
        return where("expected , after " + label + "[" + std::to_string(k - 1) + "]");
      case Fault::not_number:
        return where(entry + " is not a number 0..69");
      case Fault::leading_zero:
        return where(entry + " has a leading zero");
      case Fault::too_big:
        break;
    }
    return where(entry + " is above 69");
  }

  std::string_view line_;
  std::size_t at_ = 0;
};

std::string decimal(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::optional<std::string> check_challenge_line(std::string_view line, ChallengeRecord& record) {
  return LineParser(line).parse(record);
}

ChallengeReader::ChallengeReader(std::string name, int fd, std::size_t buffer_size)
    : name_(std::move(name)), fd_(fd), buffer_(std::max(buffer_size, MAX_LINE_LENGTH + 1), '\0') {}

ChallengeReader::~ChallengeReader() {
  if (fd_ >= 0) (void)::close(fd_);
}

Result<bool> ChallengeReader::refill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < buffer_.size()) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read in: " + name_ + ": " + os_error_text(errno));
    }
    if (n == 0) {
      eof_ = true;
      break;
    }
    end_ += static_cast<std::size_t>(n);
    // Enough for the next line; the rest comes with later calls.
    if (std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr) break;
  }
  return true;
}

Result<bool> ChallengeReader::next(ChallengeRecord& record) {
  const char* newline = nullptr;
  while (true) {
    newline = static_cast<const char*>(std::memchr(buffer_.data() + begin_, '\n', end_ - begin_));
    if (newline != nullptr) break;
    const std::string at_line = name_ + ":" + decimal(lines_ + 1) + ": ";
    if (end_ - begin_ > MAX_LINE_LENGTH) {
      return fail(at_line + "longer than any challenge line (over " + decimal(MAX_LINE_LENGTH) +
                  " bytes without a newline)");
    }
    if (eof_) {
      if (end_ > begin_) return fail(at_line + "the last line has no final newline");
      if (lines_ == 0) return fail(name_ + ": empty file, no challenge lines");
      return false;
    }
    Result<bool> filled = refill();
    if (!filled) return filled;
  }
  const auto length = static_cast<std::size_t>(newline - (buffer_.data() + begin_));
  const std::string_view line(buffer_.data() + begin_, length);
  const std::uint64_t number = lines_ + 1;
  if (length > MAX_LINE_LENGTH) {
    return fail(name_ + ":" + decimal(number) + ": longer than any challenge line (" +
                decimal(length) + " bytes)");
  }
  if (std::optional<std::string> fault = check_challenge_line(line, record)) {
    return fail(name_ + ":" + decimal(number) + ": " + *fault);
  }
  if (first_tau_ && (last_tau_ == UINT64_MAX || record.tau != last_tau_ + 1)) {
    return fail(name_ + ":" + decimal(number) + ": counter " + decimal(record.tau) +
                " does not follow " + decimal(last_tau_) + " (expected " +
                (last_tau_ == UINT64_MAX ? std::string("none after the largest counter")
                                         : decimal(last_tau_ + 1)) +
                ")");
  }
  if (!first_tau_) first_tau_ = record.tau;
  last_tau_ = record.tau;
  begin_ += length + 1;
  lines_ = number;
  return true;
}

FileResult<InputFile> open_challenge_file(const std::string& path) {
  const std::string shown = shown_text(path);
  const std::string directory = shown + ": is a directory, not a challenge file";
  FileResult<InputFile> in = open_input(path);
  if (!in) {
    if (in.error().refused) return in.error();
    if (in.error().error_number == EISDIR) return FileError{false, directory};
    return FileError{false, "open in: " + shown + ": " + in.error().message};
  }
  struct stat st {};
  if (::fstat(in->fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return FileError{false, directory};
  return in;
}

}  // namespace kavor::report
