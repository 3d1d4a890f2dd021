// The challenge-file reader: the exact line grammar, the counters, and the
// ways a file can fail to be one.
#include "reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kavor::report {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Builds 64 comma-separated positions, the k-th being (first + k*step) mod 70, so every one lies
// in 0..69; numbers(5, 3) starts "5,8,11".
std::string numbers(std::uint32_t first, std::uint32_t step) {
  std::string out;
  for (std::uint32_t k = 0; k < 64; ++k) {
    if (k > 0) out += ',';
    out += std::to_string((first + k * step) % 70);
  }
  return out;
}

// Formats tau as 16 zero-padded lowercase hexadecimal digits, the form the reader wants the nonce
// in; 1 gives 0000000000000001.
std::string hex16(std::uint64_t tau) {
  char text[17];
  (void)std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(tau));
  return text;
}

// A well-formed line for counter tau.
std::string line(std::uint64_t tau, std::uint32_t seed = 0) {
  // seed shifts both lists: offsets start at seed with step 3, witnesses at seed+1 with step 7.
  // With seed 5, witnesses[63] is (6 + 441) % 70 = 27.
  return "{\"challenge\":{\"nonce\":\"" + hex16(tau) + "\",\"tau\":\"" + std::to_string(tau) +
         "\",\"offsets\":[" + numbers(seed, 3) + "]},\"response\":{\"witnesses\":[" +
         numbers(seed + 1, 7) + "]},\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}";
}

// Changes only the first occurrence and records a test failure when from is absent.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(ReportReader, AcceptsAWellFormedLine) {
  ChallengeRecord record;
  const std::string text = line(1700000000000000, 5);
  // nullopt means the line passed, and the record has been filled.
  ASSERT_EQ(check_challenge_line(text, record), std::nullopt);
  EXPECT_EQ(record.tau, 1700000000000000u);
  EXPECT_EQ(record.offsets[0], 5u);
  EXPECT_EQ(record.offsets[1], 8u);
  EXPECT_EQ(record.witnesses[0], 6u);
  EXPECT_EQ(record.witnesses[63], (6 + 63 * 7) % 70);
  EXPECT_EQ(record.text, text);
  // The smallest counter and positions 0 and 69 are legal.
  std::string edges = replace(line(1), "[" + numbers(0, 3), "[0,69" + numbers(2, 3).substr(3));
  EXPECT_EQ(check_challenge_line(edges, record), std::nullopt) << edges;
}

TEST(ReportReader, NamesWhatIsWrongWithALine) {
  const std::string good = line(1700000000000000);
  const std::string w = "\"witnesses\":[";
  const std::string o = "\"offsets\":[";
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns are 1-based byte positions: the nonce starts at column 24, after the 23 bytes of
  // {"challenge":{"nonce":". An uppercase A as its sixth digit is at column 29, and the closing
  // quote of a 15-digit nonce at 39. Thirty extra zeros stop at column 88, the 40th digit of the
  // counter, one more than the 39 digits of the largest 128-bit value. A counter of 2^64 still
  // parses and fails only at the nonce comparison.
  const std::vector<Case> cases = {
      {"", "empty line"},
      {replace(good, "{\"challenge\"", "{\"challenges\""),
       "expected the opening {\"challenge\":{\"nonce\":\" (column 12)"},
      {replace(good, "\"nonce\":\"00060a24181e4000", "\"nonce\":\"00060A24181E4000"),
       "the nonce is not 16 lowercase hexadecimal digits (column 29)"},
      {replace(good, "00060a24181e4000\"", "0060a24181e4000\""),
       "the nonce is not 16 lowercase hexadecimal digits (column 39)"},
      {replace(good, "00060a24181e4000", "00b5e07f73195741"),
       "nonce 00b5e07f73195741 is not the counter 1700000000000000 in hexadecimal (column 24)"},
      {replace(good, "\"tau\":\"1700000000000000", "\"tau\":\"01700000000000000"),
       "the counter has a leading zero (column 49)"},
      {replace(good, "\"tau\":\"1700000000000000\"", "\"tau\":\"\""),
       "the counter is not a decimal number (column 49)"},
      {replace(good, "\"tau\":\"1700000000000000", "\"tau\":\"+1700000000000000"),
       "the counter is not a decimal number (column 49)"},
      {replace(good, "\"tau\":\"1700000000000000",
               "\"tau\":\"1700000000000000" + std::string(30, '0')),
       "the counter has more digits than any 128-bit counter (column 88)"},
      {replace(good, "1700000000000000\",", "18446744073709551616\","),
       "is not the counter 18446744073709551616 in hexadecimal"},
      {replace(good, "\",\"offsets\"", "\", \"offsets\""),
       "expected \",\"offsets\":[ after the counter (column 67)"},
      {replace(good, w + "1,", w + "70,"), "witnesses[0] is above 69 (column "},
      {replace(good, w + "1,", w + "100,"), "witnesses[0] is above 69"},
      {replace(good, w + "1,", w + "01,"), "witnesses[0] has a leading zero"},
      {replace(good, w + "1,", w + "-1,"), "witnesses[0] is not a number 0..69"},
      {replace(good, w + "1,", w + ","), "witnesses[0] is not a number 0..69"},
      {replace(good, o + "0,", o + "0,,"), "offsets[1] is not a number 0..69"},
      {replace(good, o + "0,3,", o + "0 3,"), "expected , after offsets[0]"},
      {replace(good, o + "0,3,", o + "0,3]"), "offsets has 2 entries, expected 64"},
      {replace(good, o + "0,", o + "0,0,"), "offsets has more than 64 entries"},
      {replace(good, "]},\"response\"", "],\"response\""),
       "expected ]},\"response\":{\"witnesses\":[ after 64 offsets"},
      {replace(good, "\"bit\":1", "\"bit\":0"),
       "expected the fixed ]},\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}"},
      {good.substr(0, good.size() - 1),
       "expected the fixed ]},\"validation\":{\"bit\":1,\"binds\":\"challenge.nonce\"}}"},
      {good + "\r",
       "a carriage return before the newline (column " + std::to_string(good.size() + 1) + ")"},
      {good + " ", "text after the end of the challenge"},
      {good + "{}", "text after the end of the challenge"},
  };
  // ASSERT stops at the first case the reader wrongly accepts. Messages are matched as substrings,
  // so a case may leave off the column suffix.
  for (const Case& c : cases) {
    ChallengeRecord record;
    const std::optional<std::string> fault = check_challenge_line(c.text, record);
    ASSERT_TRUE(fault.has_value()) << c.text;
    EXPECT_NE(fault->find(c.message), std::string::npos) << *fault << "\nwanted: " << c.message;
  }
}

// What one read gives: the reader's line count, the message of the fault that stopped it (empty on
// a clean end), and the counter of each accepted record.
struct ReadOutcome {
  std::uint64_t lines = 0;
  std::string error;
  std::vector<std::uint64_t> taus;
};

// buffer is handed on to the reader so that tests can move line boundaries across buffer refills.
ReadOutcome read_all(const std::string& path, std::size_t buffer = READ_BUFFER_SIZE) {
  ReadOutcome outcome;
  FileResult<InputFile> in = open_challenge_file(path);
  if (!in) {
    outcome.error = in.error().message;
    return outcome;
  }
  // The descriptor is released into the reader, which then holds it. "c.jsonl" is the name the
  // reader puts before its messages, as the expected "c.jsonl:2:" prefixes show.
  ChallengeReader reader("c.jsonl", in->fd.release(), buffer);
  ChallengeRecord record;
  while (true) {
    // An error means a fault, false means the end, and true means record holds the next line.
    const Result<bool> more = reader.next(record);
    if (!more) {
      outcome.error = more.error().message;
      break;
    }
    if (!*more) break;
    outcome.taus.push_back(record.tau);
  }
  outcome.lines = reader.lines();
  return outcome;
}

TEST(ReportReader, ReadsFilesAndNamesTheLineOfAFault) {
  TempDir dir;
  std::string three;
  for (std::uint64_t t = 41; t < 44; ++t) three += line(t) + "\n";
  struct Case {
    const char* what;
    std::string content;
    std::string error;  // empty: read to the end
    std::uint64_t lines;
  };
  // The last case shows the counter does not wrap: 0 after UINT64_MAX is a fault.
  const std::vector<Case> cases = {
      {"three lines", three, "", 3},
      {"empty", "", "c.jsonl: empty file, no challenge lines", 0},
      {"no final newline", three.substr(0, three.size() - 1),
       "c.jsonl:3: the last line has no final newline", 2},
      {"counter gap", line(41) + "\n" + line(43) + "\n",
       "c.jsonl:2: counter 43 does not follow 41 (expected 42)", 1},
      {"counter backwards", line(41) + "\n" + line(41) + "\n",
       "c.jsonl:2: counter 41 does not follow 41 (expected 42)", 1},
      {"blank line", line(41) + "\n\n", "c.jsonl:2: empty line", 1},
      {"bad third line",
       line(41) + "\n" + line(42) + "\n" + replace(line(43), "\"bit\":1", "\"bit\":2") + "\n",
       "c.jsonl:3: expected the fixed", 2},
      {"overlong", three + std::string(5000, 'x') + "\n",
       "c.jsonl:4: longer than any challenge line", 3},
      {"overlong unterminated", std::string(5000, 'x'), "c.jsonl:1: longer than any challenge line",
       0},
      {"after the largest counter", line(UINT64_MAX) + "\n" + line(0) + "\n",
       "c.jsonl:2: counter 0 does not follow 18446744073709551615", 1},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "c.jsonl";
    write_file(path, c.content);
    // A buffer just above the longest line moves the boundary across every
    // line; the result must not depend on it.
    for (const std::size_t buffer :
         {READ_BUFFER_SIZE, MAX_LINE_LENGTH + 1, MAX_LINE_LENGTH + 333}) {
      const ReadOutcome outcome = read_all(path, buffer);
      EXPECT_EQ(outcome.lines, c.lines) << c.what;
      if (c.error.empty()) {
        EXPECT_EQ(outcome.error, "") << c.what;
        EXPECT_EQ(outcome.taus, (std::vector<std::uint64_t>{41, 42, 43})) << c.what;
      } else {
        // Only the prefix is compared, so the rest of a diagnostic may carry more detail.
        EXPECT_EQ(outcome.error.substr(0, c.error.size()), c.error)
            << c.what << ": " << outcome.error;
      }
    }
  }
}

TEST(ReportReader, RefusesDirectoriesAndMissingFiles) {
  TempDir dir;
  FileResult<InputFile> in = open_challenge_file(dir.path().string());
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().message, dir.path().string() + ": is a directory, not a challenge file");
  in = open_challenge_file(dir.path().string() + "/.");
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().message, dir.path().string() + "/.: is a directory, not a challenge file");
  in = open_challenge_file(dir / "missing");
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().message,
            "open in: " + (dir / "missing") + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kavor::report
