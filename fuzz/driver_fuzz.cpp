// The whole command line, run in-process on arbitrary argument vectors.
//
// The input is split on NUL bytes into arguments. Every run happens in a
// scratch directory that is emptied afterwards, and production is capped at
// two challenges so that even a count of 200000 is quick. Each run must end
// with a documented status and at most the diagnostics that go with it, and
// must leave nothing outside the scratch directory.
//
// The process works inside the scratch directory, so libFuzzer must be given
// absolute paths for its corpus and artifacts.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_texts.hpp"
#include "driver.hpp"
#include "path_guard.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t CHALLENGE_CAP = 2;

using kavor::test_support::USAGE;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  (void)std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// The scratch directory: base/work is the working directory of every run,
// and base must never hold anything else.
struct Scratch {
  fs::path base;
  fs::path work;
  std::string self_test_lines;  // the five result lines of a passing self-test
};

const Scratch& scratch() {
  static const Scratch made = [] {
    std::string pattern = (fs::temp_directory_path() / "kavor-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fault("mkdtemp failed", pattern);
    Scratch s{pattern, fs::path(pattern) / "work", {}};
    fs::create_directory(s.work);
    if (::chdir(s.work.c_str()) != 0) fault("chdir failed", s.work.string());
    // The handler may run after this record is gone, so it keeps its own
    // copy of the path.
    static std::array<char, 4096> base_path{};
    pattern.copy(base_path.data(), base_path.size() - 1);
    const int registered = std::atexit([] {
      std::error_code ignored;
      fs::remove_all(base_path.data(), ignored);
    });
    if (registered != 0) fault("atexit failed", pattern);
    // The self-test does not depend on the command line, so one run gives
    // the lines every later run must print.
    std::ostringstream out, err;
    const std::vector<std::string> args = {"kavor-observe", "--self-test"};
    if (kavor::run_driver(args, out, err) != 0) fault("self-test fails", err.str());
    const std::string lines = out.str();
    s.self_test_lines = lines.substr(0, lines.size() - std::string_view("self-test ok\n").size());
    return s;
  }();
  return made;
}

// Arguments that could name something outside the scratch directory: an
// absolute path, or a ".." component anywhere.
bool may_leave_scratch(std::string_view arg) {
  if (arg.starts_with('/')) return true;
  for (const std::string& component : kavor::path_components(arg)) {
    if (component == "..") return true;
  }
  return false;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  for (const std::string_view choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

// "<system message> (os error N)", the form of every input/output failure.
bool is_os_error(std::string_view text) {
  if (!text.ends_with(')')) return false;
  const std::size_t at = text.rfind(" (os error ");
  if (at == 0 || at == std::string_view::npos) return false;
  const std::string_view number = text.substr(at + 11, text.size() - at - 12);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_documented_failure(std::string_view line) {
  for (const std::string_view stage :
       {"open out: ", "flush out: ", "write stats: ", "evidence: "}) {
    if (line.starts_with(stage)) return is_os_error(line.substr(stage.size()));
  }
  if (line.starts_with("produce: ")) {
    const std::string_view message = line.substr(9);
    return is_os_error(message) ||
           is_one_of(message, {"seed must be hex", "seed must be 32 bytes", "tau0 must be nonzero",
                               "tau exceeds u64 ETP bound"});
  }
  return false;
}

// An argument as the unknown-argument line must show it: C0 controls, DEL
// and the C1 controls (UTF-8 0xc2 0x80..0x9f) escaped, all else as it is.
std::string escaped(std::string_view arg) {
  std::string text;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    const auto byte = static_cast<unsigned char>(arg[i]);
    const bool c1 = byte == 0xc2 && i + 1 < arg.size() &&
                    static_cast<unsigned char>(arg[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(arg[i + 1]) <= 0x9f;
    std::array<char, 5> hex{};
    if (byte == '\t' || byte == '\n' || byte == '\r') {
      text += byte == '\t' ? "\\t" : byte == '\n' ? "\\n" : "\\r";
    } else if (byte < 0x20 || byte == 0x7f || c1) {
      (void)std::snprintf(hex.data(), hex.size(), "\\x%02x", byte);
      text += hex.data();
      if (c1) {
        (void)std::snprintf(hex.data(), hex.size(), "\\x%02x",
                            static_cast<unsigned char>(arg[++i]));
        text += hex.data();
      }
    } else {
      text += arg[i];
    }
  }
  return text;
}

void check_diagnostics(int status, const std::string& err, const std::vector<std::string>& args) {
  switch (status) {
    case 0:
      if (err.empty()) return;
      break;
    case 1:
      // One line naming the failed stage.
      if (err.ends_with('\n') && err.find('\n') == err.size() - 1 &&
          is_documented_failure(std::string_view(err).substr(0, err.size() - 1))) {
        return;
      }
      break;
    case 2:
      if (is_one_of(err, {USAGE, "--count N required with 1..=200000\n", "--out PATH required\n",
                          "--stats PATH required\n", "argument is not valid UTF-8\n",
                          "--out and --stats name the same file\n",
                          "--out and --evidence name the same file\n",
                          "--stats and --evidence name the same file\n",
                          "--evidence names one file twice\n"})) {
        return;
      }
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (err == "unknown argument: " + escaped(args[i]) + "\n" + USAGE) return;
      }
      break;
    case 5:
      if (err == "refusing withheld-field path\n") return;
      break;
    default:
      break;
  }
  fault("undocumented status or diagnostics", "status " + std::to_string(status) + "\n" + err);
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& s = scratch();

  std::vector<std::string> args = {"kavor-observe"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size() && size != 0) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  bool self_test = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (may_leave_scratch(args[i])) return -1;  // not run: it could write outside
    self_test = self_test || args[i] == "--self-test";
  }

  std::ostringstream out, err;
  const int status = kavor::run_driver(args, out, err, CHALLENGE_CAP);
  check_diagnostics(status, err.str(), args);

  // Only the self-test writes to standard output: its five lines, then
  // "self-test ok" when it passed.
  const std::string printed = out.str();
  if (!printed.empty() && (!self_test || (printed != s.self_test_lines &&
                                          printed != s.self_test_lines + "self-test ok\n"))) {
    fault("unexpected standard output", printed);
  }

  // A refused command line or path creates nothing.
  const std::set<std::string> made = listing(s.work);
  if ((status == 2 || status == 5) && !made.empty()) {
    fault("files left by a refused run", *made.begin());
  }
  if (listing(s.base) != std::set<std::string>{"work"}) fault("wrote outside the scratch", "");

  // Every input starts from an empty directory.
  for (const std::string& name : made) fs::remove_all(s.work / name);
  return 0;
}
