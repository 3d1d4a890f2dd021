#include "driver.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "default_seed.hpp"
#include "entropy_engine/hex.hpp"
#include "exit_status.hpp"
#include "file_io.hpp"
#include "integer_text.hpp"
#include "output_writer.hpp"
#include "path_guard.hpp"
#include "path_walk.hpp"
#include "produce.hpp"
#include "self_test.hpp"

namespace kavor {

namespace {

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
      err << "unknown argument: " << shown_argument(word) << '\n';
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

// A file the run writes besides standard output, named by its option.
struct NamedOutput {
  std::string_view label;
  std::string path;
};

// The files a run will write: the challenge and statistics files when it
// produces, and the evidence logs when the self-test writes them.
std::vector<NamedOutput> named_outputs(const RunOptions& o) {
  std::vector<NamedOutput> outputs;
  if (o.count) {
    outputs.push_back({"--out", *o.out});
    outputs.push_back({"--stats", *o.stats});
  }
  if (o.self_test && o.evidence) {
    for (const std::string_view log : EVIDENCE_LOGS) {
      outputs.push_back({"--evidence", evidence_log_path(*o.evidence, log)});
    }
  }
  return outputs;
}

// Two outputs that already lead to one file would replace or interleave
// each other's lines: refused before anything is created. out_fd is the
// self-test's standard output, or -1 when nothing is printed.
bool outputs_collide(const std::vector<NamedOutput>& outputs, int out_fd, std::ostream& err) {
  std::vector<Destination> destinations;
  destinations.reserve(outputs.size());
  for (const NamedOutput& output : outputs) {
    destinations.push_back(probe_path(output.path, PathKind::file));
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (same_regular_file(destinations[i], destinations[j])) {
        err << same_file_message(outputs[i].label, outputs[j].label) << '\n';
        return true;
      }
    }
  }
  const std::optional<FileId> printed = out_fd >= 0 ? regular_file_id(out_fd) : std::nullopt;
  for (std::size_t i = 0; i < outputs.size() && printed; ++i) {
    if (destinations[i].existing == printed) {
      err << same_file_message(outputs[i].label, "standard output") << '\n';
      return true;
    }
  }
  return false;
}

bool refused_at_start(const RunOptions& o, std::ostream& err) {
  for (const std::optional<std::string>* path : {&o.out, &o.stats}) {
    if (*path && is_withheld_field_path(**path, err)) return true;
  }
  if (o.evidence && is_withheld_field_path(*o.evidence, err, PathKind::directory)) return true;
  if (o.self_test && o.evidence) {
    for (const std::string_view log : EVIDENCE_LOGS) {
      if (is_withheld_field_path(evidence_log_path(*o.evidence, log), err)) return true;
    }
  }
  return false;
}

int walk_failure(const WalkError& error, std::string_view stage, std::ostream& err) {
  if (error.refused) {
    err << REFUSAL_MESSAGE << '\n';
    return EXIT_REFUSED;
  }
  err << stage << os_error_text(error.error_number) << '\n';
  return EXIT_FAILED;
}

// After a failed write the challenge file is cut back to its last whole
// line; should even that fail, the run says so.
void report_torn_line(const OutputWriter& writer, std::ostream& err) {
  if (writer.torn_line()) err << "truncate out: " << writer.torn_line()->message << '\n';
}

int run(const RunOptions& o, std::ostream& out, std::ostream& err, std::uint32_t challenge_cap,
        int out_fd) {
  if (refused_at_start(o, err)) return EXIT_REFUSED;
  // Standard output counts as an output only when the self-test prints.
  const int printed_fd = o.self_test ? out_fd : -1;
  const std::optional<FileId> printed_id =
      printed_fd >= 0 ? regular_file_id(printed_fd) : std::nullopt;
  if (o.self_test && !o.count) {
    if (outputs_collide(named_outputs(o), printed_fd, err)) return EXIT_USAGE;
    const std::array<OtherOutput, 1> others{{{"standard output", printed_id}}};
    return run_self_test(o.evidence, out, err, others);
  }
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
  if (outputs_collide(named_outputs(o), printed_fd, err)) return EXIT_USAGE;

  // Each file is judged again where it is opened, and compared with the
  // others by identity before it is emptied: the names may have changed
  // since they were checked.
  WalkResult<UniqueFd> opened = open_for_writing(*o.out);
  if (!opened) return walk_failure(opened.error(), "open out: ", err);
  UniqueFd challenges = std::move(*opened);
  const std::optional<FileId> challenge_id = regular_file_id(challenges.get());
  if (challenge_id && challenge_id == printed_id) {
    err << "open out: " << same_file_message("--out", "standard output") << '\n';
    return EXIT_FAILED;
  }
  // The regular files compared by identity stay open until the run ends, so
  // that none of them, removed by someone else meanwhile, can hand its
  // identity to a file opened after it. (Pipes and devices are not compared,
  // and a pipe's reader still sees its end when production is over.)
  UniqueFd challenge_held;
  if (challenge_id) {
    Result<UniqueFd> held = hold_open(challenges.get());
    if (!held) {
      err << "open out: " << held.error().message << '\n';
      return EXIT_FAILED;
    }
    challenge_held = std::move(*held);
  }
  const Result<void> emptied = truncate_regular_file(challenges.get());
  if (!emptied) {
    err << "open out: " << emptied.error().message << '\n';
    return EXIT_FAILED;
  }
  std::string report;
  {
    OutputWriter writer(challenges.release());
    Result<std::string> produced =
        produce(std::min(*o.count, challenge_cap), o.tau0, o.seed, writer);
    if (!produced) {
      err << "produce: " << produced.error().message << '\n';
      // The lines produced so far go to the file; a failure of that write
      // is not reported again.
      (void)writer.close();
      report_torn_line(writer, err);
      return EXIT_FAILED;
    }
    const Result<void> closed = writer.close();
    if (!closed) {
      err << "flush out: " << closed.error().message << '\n';
      report_torn_line(writer, err);
      return EXIT_FAILED;
    }
    report = std::move(*produced);
  }
  report.push_back('\n');

  WalkResult<UniqueFd> stats = open_for_writing(*o.stats);
  if (!stats) return walk_failure(stats.error(), "write stats: ", err);
  const std::optional<FileId> stats_id = regular_file_id(stats->get());
  if (stats_id && (stats_id == challenge_id || stats_id == printed_id)) {
    const std::string_view other = stats_id == challenge_id ? "--out" : "standard output";
    err << "write stats: " << same_file_message("--stats", other) << '\n';
    return EXIT_FAILED;
  }
  UniqueFd stats_held;
  if (stats_id) {
    Result<UniqueFd> held = hold_open(stats->get());
    if (!held) {
      err << "write stats: " << held.error().message << '\n';
      return EXIT_FAILED;
    }
    stats_held = std::move(*held);
  }
  Result<void> stats_written = truncate_regular_file(stats->get());
  if (stats_written) stats_written = write_and_close(std::move(*stats), report);
  if (!stats_written) {
    err << "write stats: " << stats_written.error().message << '\n';
    return EXIT_FAILED;
  }
  if (o.self_test) {
    const std::array<OtherOutput, 3> others{
        {{"--out", challenge_id}, {"--stats", stats_id}, {"standard output", printed_id}}};
    const int status = run_self_test(o.evidence, out, err, others);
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

std::string shown_argument(std::string_view arg) {
  constexpr std::string_view HEX = engine::HEX_DIGITS;
  std::string text;
  text.reserve(arg.size());
  const auto escape = [&text, HEX](unsigned char byte) {
    text += "\\x";
    text += HEX[byte >> 4];
    text += HEX[byte & 0xf];
  };
  for (std::size_t i = 0; i < arg.size(); ++i) {
    const auto byte = static_cast<unsigned char>(arg[i]);
    // U+0080 to U+009F are 0xc2 followed by 0x80 to 0x9f.
    const bool c1 = byte == 0xc2 && i + 1 < arg.size() &&
                    (static_cast<unsigned char>(arg[i + 1]) & 0xe0) == 0x80;
    if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      escape(byte);
    } else if (c1) {
      escape(byte);
      escape(static_cast<unsigned char>(arg[++i]));
    } else {
      text += arg[i];
    }
  }
  return text;
}

int run_driver(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               std::uint32_t challenge_cap, int out_fd) {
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
  return run(parsed.options, out, err, challenge_cap, out_fd);
}

}  // namespace kavor
