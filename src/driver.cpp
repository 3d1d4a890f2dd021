#include "driver.hpp"

#include <algorithm>
#include <array>

#include "default_seed.hpp"
#include "file_io.hpp"
#include "integer_text.hpp"
#include "output_writer.hpp"
#include "path_guard.hpp"
#include "produce.hpp"
#include "self_test.hpp"

namespace kavor {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_REFUSED = 5;

void print_usage(std::ostream& err) {
  err << "usage: kavor-observe --count N --out PATH --stats PATH\n"
         "\n"
         "Profile: "
      << PROFILE
      << "\n"
         "Bridson: d_min=0.05 w=1 h=1 k=30 point_limit=256\n"
         "Horner: derive_horner_domain + 50,050 UTF-8 4-track fiber projection \u2192 moduli "
         "(64 x 70)\n"
         "Optional: --tau0 N --seed HEX64 --self-test --evidence DIR\n"
         "Count range: 1..="
      << MAX_COUNT << '\n';
}

void print_count_message(std::ostream& err) {
  err << "--count N required with 1..=" << MAX_COUNT << '\n';
}

// Either the parsed options or the exit status the parse ended with.
struct Parsed {
  RunOptions options;
  std::optional<int> exit_status;
};

Parsed parse_arguments(std::span<const std::string> words, std::ostream& err) {
  Parsed parsed;
  RunOptions& o = parsed.options;
  o.tau0 = DEFAULT_TAU0;
  o.seed = std::string(DEFAULT_SEED_HEX);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--self-test") {
      o.self_test = true;
      continue;
    }
    const bool takes_value = word == "--count" || word == "--out" || word == "--stats" ||
                             word == "--tau0" || word == "--seed" || word == "--evidence";
    if (!takes_value) {
      err << "unknown argument: " << word << '\n';
      print_usage(err);
      parsed.exit_status = EXIT_USAGE;
      return parsed;
    }
    if (i + 1 == words.size()) {
      print_usage(err);
      parsed.exit_status = EXIT_USAGE;
      return parsed;
    }
    const std::string& value = words[++i];
    if (word == "--count") {
      // An unreadable count clears an earlier one; the count check reports it.
      o.count = parse_u32_decimal(value);
    } else if (word == "--tau0") {
      const std::optional<u128> tau0 = parse_u128_decimal(value);
      if (!tau0) {
        print_usage(err);
        parsed.exit_status = EXIT_USAGE;
        return parsed;
      }
      o.tau0 = *tau0;
    } else if (word == "--out") {
      o.out = value;
    } else if (word == "--stats") {
      o.stats = value;
    } else if (word == "--seed") {
      o.seed = value;
    } else {
      o.evidence = value;
    }
  }
  return parsed;
}

int run(const RunOptions& o, std::ostream& out, std::ostream& err, std::uint32_t challenge_cap) {
  for (const std::optional<std::string>* path : {&o.out, &o.stats, &o.evidence}) {
    if (*path && is_withheld_field_path(**path, err)) return EXIT_REFUSED;
  }
  if (o.self_test && !o.count) return run_self_test(o.evidence, out, err);
  if (!o.count || *o.count == 0 || *o.count > MAX_COUNT) {
    print_count_message(err);
    return EXIT_USAGE;
  }
  if (!o.out) {
    err << "--out PATH required\n";
    return EXIT_USAGE;
  }
  if (!o.stats) {
    err << "--stats PATH required\n";
    return EXIT_USAGE;
  }
  // The statistics are written once the challenge file is complete; into the
  // same file they would replace every line just produced, and the run would
  // still end in success. Refused before anything is created.
  if (names_same_regular_file(*o.out, *o.stats)) {
    err << "--out and --stats name the same file\n";
    return EXIT_USAGE;
  }

  const Result<int> fd = create_output_file(*o.out);
  if (!fd) {
    err << "open out: " << fd.error().message << '\n';
    return EXIT_FAILED;
  }
  std::string report;
  {
    // Leaving this scope on a production error releases the writer, which
    // puts the lines produced so far into the file.
    OutputWriter writer(*fd);
    Result<std::string> produced =
        produce(std::min(*o.count, challenge_cap), o.tau0, o.seed, writer);
    if (!produced) {
      err << "produce: " << produced.error().message << '\n';
      return EXIT_FAILED;
    }
    const Result<void> closed = writer.close();
    if (!closed) {
      err << "flush out: " << closed.error().message << '\n';
      return EXIT_FAILED;
    }
    report = std::move(*produced);
  }
  report.push_back('\n');
  const Result<void> stats_written = write_whole_file(*o.stats, report);
  if (!stats_written) {
    err << "write stats: " << stats_written.error().message << '\n';
    return EXIT_FAILED;
  }
  if (o.self_test) {
    const int status = run_self_test(o.evidence, out, err);
    if (status != EXIT_OK) return status;
  }
  return EXIT_OK;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t smallest = 0;
    if ((lead & 0xe0) == 0xc0) {
      length = 2, code = lead & 0x1f, smallest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, code = lead & 0x0f, smallest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
      return false;  // a continuation byte or 0xf8..0xff where a character must start
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[k] & 0xc0) != 0x80) return false;
      code = (code << 6) | (p[k] & 0x3f);
    }
    if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    p += length;
  }
  return true;
}

int run_driver(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               std::uint32_t challenge_cap) {
  const std::span<const std::string> words = args.empty() ? args : args.subspan(1);
  // Paths and values are handled as text; one that is not text cannot be
  // reported or stored faithfully, so nothing starts.
  for (const std::string& word : words) {
    if (!is_valid_utf8(word)) {
      err << "argument is not valid UTF-8\n";
      return EXIT_USAGE;
    }
  }
  if (words.empty()) {
    print_count_message(err);
    return EXIT_USAGE;
  }
  if (words.size() == 1 && (words[0] == "-h" || words[0] == "--help")) {
    print_usage(err);
    return EXIT_USAGE;
  }
  const Parsed parsed = parse_arguments(words, err);
  if (parsed.exit_status) return *parsed.exit_status;
  return run(parsed.options, out, err, challenge_cap);
}

}  // namespace kavor
