#include "driver.hpp"

#include <algorithm>
#include <array>
#include <variant>
#include <vector>

#include "circuit.hpp"
#include "command_line.hpp"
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
  const OptionsRead read = read_options(
      words, {"--self-test"}, {"--count", "--out", "--stats", "--tau0", "--seed", "--evidence"},
      [&](std::string_view option, const std::string& value) {
        if (option == "--self-test") {
          o.self_test = true;
        } else if (option == "--count") {
          // An unreadable count clears an earlier one; the count check reports it.
          o.count = parse_u32_decimal(value);
        } else if (option == "--tau0") {
          const std::optional<u128> tau0 = parse_u128_decimal(value);
          if (!tau0) return false;
          o.tau0 = *tau0;
        } else if (option == "--out") {
          o.out = value;
        } else if (option == "--stats") {
          o.stats = value;
        } else if (option == "--seed") {
          o.seed = value;
        } else {
          o.evidence = value;
        }
        return true;
      });
  if (read.end == OptionsEnd::read) return parsed;
  if (read.end == OptionsEnd::unknown) err << "unknown argument: " << shown_text(read.word) << '\n';
  print_usage(err);
  parsed.exit_status = EXIT_USAGE;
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

// After a failed write the challenge file is cut back to its last whole
// line; should even that fail, the run says so.
void report_torn_line(const OutputWriter& writer, std::ostream& err) {
  if (writer.torn_line()) err << "truncate out: " << writer.torn_line()->message << '\n';
}

// What the command line of a production run must hold, checked before any
// file is created or emptied; the status to end with when it does not.
std::optional<int> check_production(const RunOptions& o, int printed_fd, std::ostream& err) {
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
  // What the engine will refuse ends the run with the message production
  // would have given.
  const Result<void> accepted = check_engine_arguments(o.seed, o.tau0);
  if (!accepted) {
    err << "produce: " << accepted.error().message << '\n';
    return EXIT_FAILED;
  }
  return std::nullopt;
}

// Produces the challenges into --out, opened through files; on success the
// statistics report, else the status to end with.
std::variant<std::string, int> write_challenges(const RunOptions& o, std::uint32_t challenge_cap,
                                                RunFiles& files, std::ostream& err) {
  FileResult<UniqueFd> challenges = files.open_output(*o.out, "--out");
  if (!challenges) return file_failure(challenges.error(), "open out: ", err);
  OutputWriter writer(challenges->release());
  Result<std::string> produced = produce(std::min(*o.count, challenge_cap), o.tau0, o.seed, writer);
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
  return std::move(*produced);
}

int run(const RunOptions& o, std::ostream& out, std::ostream& err, std::uint32_t challenge_cap,
        int out_fd) {
  if (refused_at_start(o, err)) return EXIT_REFUSED;
  // Standard output counts as an output only when the self-test prints.
  const int printed_fd = o.self_test ? out_fd : -1;
  // Each file is judged again where it is opened, compared with the others
  // by identity and locked against other runs before it is emptied (the
  // names may have changed since they were checked), and held until the
  // run ends. Pipes and devices are neither compared nor held, and a pipe's
  // reader still sees its end when production is over.
  RunFiles files;
  files.note("standard output", printed_fd >= 0 ? regular_file_id(printed_fd) : std::nullopt);
  if (o.self_test && !o.count) {
    if (outputs_collide(named_outputs(o), printed_fd, err)) return EXIT_USAGE;
    return run_self_test(o.evidence, out, err, files);
  }
  if (const std::optional<int> stop = check_production(o, printed_fd, err)) return *stop;
  std::variant<std::string, int> report = write_challenges(o, challenge_cap, files, err);
  if (const int* status = std::get_if<int>(&report)) return *status;
  const FileResult<void> stats =
      files.write_output(*o.stats, "--stats", std::get<std::string>(report) + '\n');
  if (!stats) return file_failure(stats.error(), "write stats: ", err);
  return o.self_test ? run_self_test(o.evidence, out, err, files) : EXIT_OK;
}

}  // namespace

int run_driver(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               std::uint32_t challenge_cap, int out_fd) {
  const std::span<const std::string> words = argument_words(args);
  if (!words_are_text(words, err)) return EXIT_USAGE;
  if (words.empty()) {
    print_count_message(err);
    return EXIT_USAGE;
  }
  if (asks_for_help(words)) {
    print_usage(err);
    return EXIT_USAGE;
  }
  const Parsed parsed = parse_arguments(words, err);
  if (parsed.exit_status) return *parsed.exit_status;
  return run(parsed.options, out, err, challenge_cap, out_fd);
}

}  // namespace kavor
