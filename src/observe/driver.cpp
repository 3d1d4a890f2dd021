#include "driver.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "circuit.hpp"
#include "default_seed.hpp"
#include "exit_status.hpp"
#include "file_io.hpp"
#include "file_layer.hpp"
#include "integer_text.hpp"
#include "output_writer.hpp"
#include "path_guard.hpp"
#include "path_walk.hpp"
#include "produce.hpp"
#include "selftest.hpp"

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
      err << "unknown argument: " << shown_text(word) << '\n';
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

int file_failure(const FileError& error, std::string_view stage, std::ostream& err) {
  if (error.refused) {
    err << REFUSAL_MESSAGE << '\n';
    return EXIT_REFUSED;
  }
  err << stage << error.message << '\n';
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
    const std::array<NamedFile, 1> others{{{"standard output", printed_id}}};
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
  // What the engine will refuse ends the run before any file is created or
  // emptied, with the message production would have given.
  const Result<void> accepted = check_engine_arguments(o.seed, o.tau0);
  if (!accepted) {
    err << "produce: " << accepted.error().message << '\n';
    return EXIT_FAILED;
  }

  // Each file is judged again where it is opened, compared with the others
  // by identity and locked against other runs before it is emptied: the
  // names may have changed since they were checked. The regular files stay
  // open (held) until the run ends, so that none of them, removed by
  // someone else meanwhile, can hand its identity to a file opened after
  // it, and so that the lock lasts. (Pipes and devices are neither compared
  // nor held, and a pipe's reader still sees its end when production is
  // over.)
  const std::array<NamedFile, 1> before_out{{{"standard output", printed_id}}};
  FileResult<OutputFile> challenges = open_output(*o.out, "--out", before_out);
  if (!challenges) return file_failure(challenges.error(), "open out: ", err);
  const std::optional<FileId> challenge_id = challenges->id;
  std::string report;
  {
    OutputWriter writer(challenges->fd.release());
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

  const std::array<NamedFile, 2> before_stats{
      {{"--out", challenge_id}, {"standard output", printed_id}}};
  FileResult<OutputFile> stats = open_output(*o.stats, "--stats", before_stats);
  if (!stats) return file_failure(stats.error(), "write stats: ", err);
  const std::optional<FileId> stats_id = stats->id;
  const Result<void> stats_written = write_and_close(std::move(stats->fd), report);
  if (!stats_written) {
    err << "write stats: " << stats_written.error().message << '\n';
    return EXIT_FAILED;
  }
  if (o.self_test) {
    const std::array<NamedFile, 3> others{
        {{"--out", challenge_id}, {"--stats", stats_id}, {"standard output", printed_id}}};
    const int status = run_self_test(o.evidence, out, err, others);
    if (status != EXIT_OK) return status;
  }
  return EXIT_OK;
}

}  // namespace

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
