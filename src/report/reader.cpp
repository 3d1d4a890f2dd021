/*
 * Reads challenge files line by line and checks each line against the exact challenge-line
 * grammar. LineParser scans one line with a single column cursor and turns the first mismatch into
 * a message with its 1-based column. ChallengeReader keeps a buffer big enough for at least one
 * full line. refill compacts that buffer and fills it through read_source, which inflates the
 * input when its first two bytes are the gzip magic, and read_raw, which reads either the whole
 * descriptor or a byte range by position. next splits off one line, checks it, requires each
 * counter to be the previous one plus one, and records any fault with its line number.
 */
#include "reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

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
// Decimal digits in the largest 128-bit value (2^128 − 1 has 39), so a counter with a 40th digit
// fails before any arithmetic.
constexpr std::size_t MAX_TAU_DIGITS = 39;

// Walks one line; every check reports the 1-based column where it failed.
class LineParser {
 public:
  explicit LineParser(std::string_view line) : line_(line) {}

  // Consumes the line left to right in a fixed order: opening, nonce, counter, offsets, witnesses,
  // closing. at_ only moves forward, so each failure's column is where the scan stopped. record
  // may be partly filled when an error is returned.
  std::optional<std::string> parse(ChallengeRecord& record) {
    if (line_.empty()) return std::string("empty line");
    if (auto e = literal(HEAD, "the opening ", "")) return e;
    std::uint64_t nonce = 0;
    if (auto e = nonce_digits(nonce)) return e;
    if (auto e = literal(AFTER_NONCE, "", " after the nonce")) return e;
    u128 tau = 0;
    const std::size_t tau_at = at_;
    if (auto e = counter(tau)) return e;
    // The counter is read into 128 bits so that an oversized one is still reported here. It must
    // fit in 64 bits and equal the nonce's value; for example, nonce 00000000000000ff needs
    // counter 255.
    if ((tau >> 64) != 0 || static_cast<std::uint64_t>(tau) != nonce) {
      // The message quotes both texts and points at the nonce's first column rather than at the
      // counter.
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
      // A lone trailing carriage return gets its own message, since that is how a CRLF file looks
      // once lines are split at the newline.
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
    // Advancing over the matching prefix before reporting puts the column on the first differing
    // byte, or just past the line's end when the line is cut short.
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
      // Past the end of the line c is '\0', which fails as a non-digit, so a short line is
      // reported at its end.
      const char c = at_ < line_.size() ? line_[at_] : '\0';
      std::uint64_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint64_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint64_t>(c - 'a' + 10);
      } else {
        return where("the nonce is not 16 lowercase hexadecimal digits");
      }
      // Each hexadecimal digit supplies four bits, shifted in from the low end, most significant
      // digit first.
      nonce = (nonce << 4) | digit;
      ++at_;
    }
    return std::nullopt;
  }

  std::optional<std::string> counter(u128& tau) {
    const std::size_t start = at_;
    while (at_ < line_.size() && line_[at_] >= '0' && line_[at_] <= '9') {
      // This check comes before the 40th digit is used, so no arithmetic is done on it.
      if (at_ - start == MAX_TAU_DIGITS) {
        return where("the counter has more digits than any 128-bit counter");
      }
      const auto digit = static_cast<u128>(line_[at_] - '0');
      // Tests that tau * 10 + digit stays within U128_MAX without overflowing. For example, if tau
      // is already above (U128_MAX - 5) / 10, appending a 5 would wrap.
      if (tau > (U128_MAX - digit) / 10) return where("the counter exceeds 128 bits");
      tau = tau * 10 + digit;
      ++at_;
    }
    if (at_ == start) {
      at_ = start;
      return where("the counter is not a decimal number");
    }
    // Only "0" itself may start with a zero; the column goes back to the counter's first digit.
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
          // A closing bracket where a comma should be means the list ended early after k entries;
          // any other byte is a missing comma.
          return number_fault(name, k, at_ < size && data[at_] == ']' ? Fault::few : Fault::comma);
        }
      }
      const std::size_t start = at_;
      // Subtracting '0' and converting to unsigned makes bytes below '0' wrap to large values, so
      // one test against 9 rejects bytes on both sides of the digits. Past the end, 10 is used,
      // which also fails.
      const unsigned d0 = at_ < size ? static_cast<unsigned char>(data[at_]) - '0' : 10u;
      if (d0 > 9) return number_fault(name, k, Fault::not_number);
      ++at_;
      std::uint32_t value = d0;
      const unsigned d1 = at_ < size ? static_cast<unsigned char>(data[at_]) - '0' : 10u;
      if (d1 <= 9) {
        ++at_;
        value = value * 10 + d1;
        // Two digits starting with 0, such as 07, are refused, with the column on the entry's
        // first digit.
        if (d0 == 0) return number_fault(name, k, Fault::leading_zero, start);
        // A third digit, or a two-digit value at or above COLUMN_MODULUS, is too big, so no entry
        // is read past two digits.
        if ((at_ < size &&
             static_cast<unsigned>(static_cast<unsigned char>(data[at_]) - '0') <= 9) ||
            value >= COLUMN_MODULUS) {
          return number_fault(name, k, Fault::too_big, start);
        }
      }
      values[k] = value;
    }
    // After the 64th entry another comma means an extra entry; any other byte is left for the
    // literal that follows.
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
    // When start is given, the column moves back to the entry's first digit; otherwise it stays on
    // the byte that broke the rule.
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
  // A fresh parser per call, so no column state carries over from one line to the next.
  return LineParser(line).parse(record);
}

// The gzip side of a reader: compressed bytes in, challenge text out.
struct ChallengeReader::Inflater {
  Inflater() {
    // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer around the deflate data,
    // with the largest window.
    if (::inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { (void)::inflateEnd(&stream); }

  z_stream stream{};
  // Compressed bytes waiting for inflate; refill may enlarge it to hold every byte read while
  // looking for the magic.
  std::string input = std::string(READ_BUFFER_SIZE, '\0');
  bool source_ended = false;
  bool ended = false;  // the last member ended with the input
};

// The buffer always holds at least one longest line plus its newline. A smaller one might never
// contain a newline, and then every line would fail as too long.
ChallengeReader::ChallengeReader(std::string name, int fd, std::size_t buffer_size)
    : name_(std::move(name)), fd_(fd), buffer_(std::max(buffer_size, MAX_LINE_LENGTH + 1), '\0') {}

ChallengeReader::ChallengeReader(std::string name, int fd, ByteRange range, std::size_t buffer_size)
    : name_(std::move(name)),
      fd_(fd),
      owned_(false),
      range_(range),
      position_(range.begin),
      // Only a piece at the start of the file can be compressed: a later
      // piece starts a line, whatever its first bytes are.
      started_(range.begin != 0),
      buffer_(std::max(buffer_size, MAX_LINE_LENGTH + 1), '\0') {}

ChallengeReader::~ChallengeReader() {
  // Only a descriptor this reader owns is closed; a piece reader leaves the shared descriptor to
  // its owner.
  if (owned_ && fd_ >= 0) (void)::close(fd_);
}

// Stores the fault for fault_line and fault_text, and returns the message with the line as counted
// by this reader.
Result<bool> ChallengeReader::fault(std::uint64_t line, std::string text) {
  fault_line_ = line;
  fault_text_ = std::move(text);
  return fail(fault_message(0));
}

std::string ChallengeReader::fault_message(std::uint64_t lines_before) const {
  // A fault_line of 0 marks a fault of the whole file, whose text already names it. Otherwise, for
  // example, name a.txt with fault_line 3 and lines_before 100 gives "a.txt:103: " before the
  // text.
  if (fault_line_ == 0) return fault_text_;
  return name_ + ":" + decimal(lines_before + fault_line_) + ": " + fault_text_;
}

// The file's own bytes: read where the descriptor stands, or by position
// within the piece.
Result<std::size_t> ChallengeReader::read_raw(char* into, std::size_t size) {
  while (true) {
    ssize_t n = 0;
    if (range_) {
      // pread at position_ neither uses nor moves the descriptor's offset, so readers of other
      // pieces of the same descriptor do not disturb one another. Reads are capped at the bytes
      // left in the piece, and 0 is returned at its end.
      const std::uint64_t left = range_->end - position_;
      if (left == 0) return std::size_t{0};
      n = ::pread(fd_, into, std::min<std::uint64_t>(size, left), static_cast<off_t>(position_));
    } else {
      n = ::read(fd_, into, size);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read in: " + name_ + ": " + os_error_text(errno));
    }
    position_ += static_cast<std::uint64_t>(n);
    // Counts the file's own bytes, before any inflating.
    bytes_read_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

// The challenge text: the file's bytes, inflated when they are gzip.
Result<std::size_t> ChallengeReader::read_source(char* into, std::size_t size) {
  if (!inflater_) return read_raw(into, size);
  Inflater& z = *inflater_;
  z_stream& s = z.stream;
  const std::string broken = "read in: " + name_ + ": damaged gzip data";
  // More compressed bytes once those held are used up, until the file ends.
  const auto feed = [&]() -> Result<void> {
    // Reads more only when inflate has used up the held input and the file has not ended. A read
    // of 0 marks the end and leaves avail_in at 0.
    if (s.avail_in != 0 || z.source_ended) return {};
    Result<std::size_t> got = read_raw(z.input.data(), z.input.size());
    if (!got) return got.error();
    if (*got == 0) z.source_ended = true;
    s.next_in = reinterpret_cast<Bytef*>(z.input.data());
    s.avail_in = static_cast<uInt>(*got);
    return {};
  };
  while (true) {
    if (z.ended) return std::size_t{0};
    if (Result<void> fed = feed(); !fed) return fed.error();
    s.next_out = reinterpret_cast<Bytef*>(into);
    s.avail_out = static_cast<uInt>(size);
    // inflate writes straight into the caller's space; produced is how much of that space it
    // filled.
    const int status = ::inflate(&s, Z_NO_FLUSH);
    const std::size_t produced = size - s.avail_out;
    if (status == Z_STREAM_END) {
      // Another member may follow, as in files joined with cat; anything
      // else after a member is not gzip.
      if (Result<void> fed = feed(); !fed) return fed.error();
      // No bytes after this member means the stream ended cleanly; later calls return 0.
      if (s.avail_in == 0) {
        z.ended = true;
      } else if (s.next_in[0] != GZIP_MAGIC[0]) {
        return fail(broken + " (other bytes after the compressed stream)");
      } else if (::inflateReset(&s) != Z_OK) {
        return fail(broken);
      }
    } else if (status == Z_BUF_ERROR && s.avail_in == 0 && z.source_ended) {
      if (produced == 0) return fail(broken + " (the compressed stream ends early)");
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      // Out of memory is thrown like any failed allocation; other errors carry zlib's own message
      // when it gives one.
      if (status == Z_MEM_ERROR) throw std::bad_alloc();
      return fail(broken + (s.msg != nullptr ? " (" + std::string(s.msg) + ")" : std::string()));
    }
    // A pass that produced nothing, such as one that only finished a member or read header bytes,
    // loops for more instead of returning 0, which callers take as the end.
    if (produced > 0) return produced;
  }
}

Result<bool> ChallengeReader::refill() {
  if (begin_ > 0) {
    // Moves the unread tail to the front so that all free space is at the end.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (!started_) {
    // The first bytes say whether the file is compressed; those read to
    // tell are the start of the compressed stream.
    started_ = true;
    // At least two raw bytes are needed to tell. A pipe may deliver fewer at a time, and a read of
    // 0 stops early for files shorter than two bytes.
    while (end_ < 2) {
      Result<std::size_t> n = read_raw(buffer_.data() + end_, buffer_.size() - end_);
      if (!n) return fault(0, n.error().message);
      if (*n == 0) break;
      end_ += *n;
    }
    if (end_ >= 2 && static_cast<unsigned char>(buffer_[0]) == GZIP_MAGIC[0] &&
        static_cast<unsigned char>(buffer_[1]) == GZIP_MAGIC[1]) {
      inflater_ = std::make_unique<Inflater>();
      // The line buffer can be larger than the input buffer, so the input grows to hold every byte
      // already read.
      if (end_ > inflater_->input.size()) inflater_->input.resize(end_);
      std::memcpy(inflater_->input.data(), buffer_.data(), end_);
      inflater_->stream.next_in = reinterpret_cast<Bytef*>(inflater_->input.data());
      inflater_->stream.avail_in = static_cast<uInt>(end_);
      // Emptying the buffer leaves it for inflated text only; the raw bytes now live in the
      // inflater.
      end_ = 0;
    } else if (end_ == 0) {
      eof_ = true;
      return true;
    } else if (std::memchr(buffer_.data(), '\n', end_) != nullptr) {
      // A pipe may have given whole lines already and nothing more yet.
      return true;
    }
  }
  // Stops when the buffer is full, at the end, or once a newline has arrived; not waiting to fill
  // the whole buffer keeps a slow pipe's lines flowing.
  while (end_ < buffer_.size()) {
    Result<std::size_t> n = read_source(buffer_.data() + end_, buffer_.size() - end_);
    if (!n) return fault(0, n.error().message);
    if (*n == 0) {
      eof_ = true;
      break;
    }
    end_ += *n;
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
    // With no newline in sight, more than MAX_LINE_LENGTH pending bytes cannot be a challenge
    // line, so the reader fails here rather than reading on.
    if (end_ - begin_ > MAX_LINE_LENGTH) {
      return fault(lines_ + 1, "longer than any challenge line (over " + decimal(MAX_LINE_LENGTH) +
                                   " bytes without a newline)");
    }
    if (eof_) {
      if (end_ > begin_) return fault(lines_ + 1, "the last line has no final newline");
      if (lines_ == 0 && !range_) return fault(0, name_ + ": empty file, no challenge lines");
      return false;
    }
    Result<bool> filled = refill();
    if (!filled) return filled;
  }
  const auto length = static_cast<std::size_t>(newline - (buffer_.data() + begin_));
  const std::string_view line(buffer_.data() + begin_, length);
  const std::uint64_t number = lines_ + 1;
  // A newline can still arrive after an over-long run when the buffer is larger than the minimum.
  if (length > MAX_LINE_LENGTH) {
    return fault(number, "longer than any challenge line (" + decimal(length) + " bytes)");
  }
  if (std::optional<std::string> wrong = check_challenge_line(line, record)) {
    // A line that fails the grammar but is still valid JSON gets a hint about its form in front of
    // the grammar message.
    const std::string why = json_but_not_line_form(line);
    if (why.empty()) return fault(number, *wrong);
    return fault(number, "valid JSON, but not the exact line form (" + why + "): " + *wrong);
  }
  // A set first_tau_ means a line came before. Each counter must be the previous one plus one, and
  // nothing can follow UINT64_MAX; for example, 5 then 7 fails.
  if (first_tau_ && (last_tau_ == UINT64_MAX || record.tau != last_tau_ + 1)) {
    return fault(number, counter_does_not_follow(record.tau, last_tau_));
  }
  if (!first_tau_) first_tau_ = record.tau;
  last_tau_ = record.tau;
  // Position and count advance only after every check passes, so a fault's lines_ + 1 names the
  // failing line. record.text points into buffer_ until the next refill moves its bytes.
  begin_ += length + 1;
  lines_ = number;
  return true;
}

std::string counter_does_not_follow(std::uint64_t tau, std::uint64_t last) {
  // For example, tau 7 after 5 gives "counter 7 does not follow 5 (expected 6)".
  return "counter " + decimal(tau) + " does not follow " + decimal(last) + " (expected " +
         (last == UINT64_MAX ? std::string("none after the largest counter") : decimal(last + 1)) +
         ")";
}

std::string json_but_not_line_form(std::string_view line) {
  using Json = nlohmann::ordered_json;
  // Parsing without exceptions marks bad input as discarded, so a line that is not JSON gets an
  // empty reason.
  const Json parsed = Json::parse(line.begin(), line.end(), nullptr, false);
  if (parsed.is_discarded()) return "";
  // JSON treats a trailing carriage return as whitespace, so a CRLF line parses and is named here
  // first.
  if (!line.empty() && line.back() == '\r') return "CRLF line endings";
  bool in_string = false;
  // Tracks whether the scan is inside a string; a backslash skips the escaped character so that an
  // escaped quote does not end the string.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      return "spaces between tokens";
    }
  }
  // The members a challenge line has, in its order, at each level.
  const std::pair<const char*, std::vector<const char*>> levels[] = {
      {nullptr, {"challenge", "response", "validation"}},
      {"challenge", {"nonce", "tau", "offsets"}},
      {"validation", {"bit", "binds"}}};
  // ordered_json keeps members in their order in the line. An object with exactly the expected
  // number of keys is compared key by key; a missing object or a different count is skipped.
  for (const auto& [where, keys] : levels) {
    const Json* object = where == nullptr ? &parsed : nullptr;
    if (where != nullptr && parsed.is_object() && parsed.contains(where)) object = &parsed[where];
    if (object == nullptr || !object->is_object() || object->size() != keys.size()) continue;
    bool same_set = true;
    bool same_order = true;
    std::size_t k = 0;
    for (const auto& [key, value] : object->items()) {
      same_set = same_set && std::find(keys.begin(), keys.end(), key) != keys.end();
      same_order = same_order && key == keys[k];
      ++k;
    }
    // Only the same set of keys in another order counts as a form fault; any other mismatch leaves
    // the reason empty.
    if (same_set && !same_order) return "another key order";
  }
  return "";
}

FileResult<InputFile> open_challenge_file(const std::string& path) {
  const std::string shown = shown_text(path);
  const std::string directory = shown + ": is a directory, not a challenge file";
  FileResult<InputFile> in = open_input(path);
  if (!in) {
    // A refusal from the file layer is passed on with its own message.
    if (in.error().refused) return in.error();
    if (in.error().error_number == EISDIR) return FileError{false, directory};
    return FileError{false, "open in: " + shown + ": " + in.error().message};
  }
  struct stat st {};
  // Opening a directory for reading can succeed, so fstat catches that case too; if fstat itself
  // fails, the file is let through.
  if (::fstat(in->fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return FileError{false, directory};
  return in;
}

}  // namespace kavor::report
