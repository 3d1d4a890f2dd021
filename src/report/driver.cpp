#include "driver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "battery.hpp"
#include "command_line.hpp"
#include "default_seed.hpp"
#include "engine_replica.hpp"
#include "exit_status.hpp"
#include "facts.hpp"
#include "file_io.hpp"
#include "file_layer.hpp"
#include "integer_text.hpp"
#include "json.hpp"
#include "measure.hpp"
#include "page.hpp"
#include "path_guard.hpp"
#include "reader.hpp"
#include "reissue.hpp"
#include "shown_text.hpp"
#include "stats_comparison.hpp"
#include "totals_file.hpp"

namespace kavor::report {

namespace {

// A statistics file is under a kilobyte; anything far larger is not one.
constexpr std::size_t MAX_STATS_FILE = 1 << 20;

// Pieces of a file are read apart only from this size on: below, the
// threads cost more than they save.
constexpr std::uint64_t MIN_PIECE_BYTES = std::uint64_t{1} << 19;
// One piece per processor, up to this many.
constexpr std::size_t MOST_PIECES = 8;
// --in names standard input by this word, and diagnostics name it so.
constexpr std::string_view STANDARD_INPUT = "-";
constexpr std::string_view STANDARD_INPUT_NAME = "standard input";
// --seed names the built-in seed by this word.
constexpr std::string_view BUILTIN_SEED = "builtin";

struct ReportOptions {
  std::vector<std::string> merge;  // the totals files to merge, in order
  bool merging = false;
  std::optional<std::string> totals;
  std::optional<std::string> in;
  std::optional<std::string> stats;
  std::optional<std::string> html;
  std::optional<std::string> json;
  std::optional<std::string> seed;
  std::optional<u128> tau0;
  bool fail_on_reject = false;
};

void print_usage(std::ostream& to) {
  to << "usage: kavor-report --in CHALLENGES [--stats STATS] [--html FILE] [--json FILE]\n"
        "                    [--totals FILE] [--seed HEX64|builtin [--tau0 N]]\n"
        "                    [--fail-on-reject]\n"
        "       kavor-report --merge TOTALS... [--stats STATS] [--html FILE] [--json FILE]\n"
        "                    [--totals FILE] [--fail-on-reject]\n"
        "       kavor-report --help | --version\n"
        "\n"
        "Reads and checks a challenge file, recomputes its statistics report, runs a battery\n"
        "of tests with p-values and gives a verdict at family-wise level 0.001.\n"
        "  --in CHALLENGES  the challenge file, - for standard input; gzip is read as such\n"
        "  --stats STATS    compare the recomputed statistics report with this file\n"
        "  --html FILE      write the report as one self-contained HTML page\n"
        "  --json FILE      write the battery's figures as JSON\n"
        "  --totals FILE    write the exact totals of the stream, for --merge\n"
        "  --merge TOTALS...  the report of the stream the totals files cover, in order\n"
        "  --seed HEX64     the engine's seed, or builtin for the built-in seed; given,\n"
        "                   every challenge is re-issued by the engine and compared\n"
        "  --tau0 N         with --seed: the counter the run started at (default: the\n"
        "                   first line's)\n"
        "  --fail-on-reject exit with status 3 when the verdict is FAIL\n";
}

struct Parsed {
  ReportOptions options;
  std::optional<int> exit_status;
};

Parsed parse_arguments(std::span<const std::string> all_words, std::ostream& err) {
  Parsed parsed;
  ReportOptions& o = parsed.options;
  // The words after --merge up to the next option are its totals files;
  // the rest are read as options.
  std::vector<std::string> words;
  for (std::size_t i = 0; i < all_words.size(); ++i) {
    if (all_words[i] != "--merge") {
      words.push_back(all_words[i]);
      continue;
    }
    o.merging = true;
    o.merge.clear();
    while (i + 1 < all_words.size() && !all_words[i + 1].starts_with("--")) {
      o.merge.push_back(all_words[++i]);
    }
  }
  const OptionsRead read =
      read_options(words, {"--fail-on-reject"},
                   {"--in", "--stats", "--html", "--json", "--totals", "--seed", "--tau0"},
                   [&](std::string_view option, const std::string& value) {
                     if (option == "--fail-on-reject") {
                       o.fail_on_reject = true;
                     } else if (option == "--totals") {
                       o.totals = value;
                     } else if (option == "--in") {
                       o.in = value;
                     } else if (option == "--stats") {
                       o.stats = value;
                     } else if (option == "--html") {
                       o.html = value;
                     } else if (option == "--json") {
                       o.json = value;
                     } else if (option == "--seed") {
                       o.seed = value;
                     } else {
                       o.tau0 = parse_u128_decimal(value);
                       return o.tau0.has_value();
                     }
                     return true;
                   });
  switch (read.end) {
    case OptionsEnd::read:
      return parsed;
    case OptionsEnd::unknown:
      err << "unknown argument: " << shown_text(read.word) << '\n';
      print_usage(err);
      break;
    case OptionsEnd::no_value:
      err << read.word << " needs a value\n";
      print_usage(err);
      break;
    case OptionsEnd::refused:
      err << "--tau0 N needs an unsigned decimal counter\n";
      break;
  }
  parsed.exit_status = EXIT_USAGE;
  return parsed;
}

// The named options that must not lead to one file: outputs against each
// other and against the inputs.
std::optional<std::string> same_file_clash(const ReportOptions& o) {
  const std::optional<std::string> in =
      o.in && *o.in != STANDARD_INPUT ? o.in : std::optional<std::string>();
  const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
      {"--html", &o.html}, {"--json", &o.json}, {"--totals", &o.totals}};
  const std::pair<const char*, const std::optional<std::string>*> all[] = {{"--in", &in},
                                                                           {"--stats", &o.stats},
                                                                           {"--html", &o.html},
                                                                           {"--json", &o.json},
                                                                           {"--totals", &o.totals}};
  for (const auto& [out_name, out_path] : outputs) {
    if (!*out_path) continue;
    for (const auto& [other_name, other_path] : all) {
      if (other_path == out_path) break;
      if (*other_path && names_same_regular_file(**out_path, **other_path)) {
        return std::string(other_name) + " and " + out_name + " name the same file";
      }
    }
    for (const std::string& piece : o.merge) {
      if (names_same_regular_file(**out_path, piece)) {
        return std::string("--merge and ") + out_name + " name the same file";
      }
    }
  }
  return std::nullopt;
}

// What the command line must hold before any file is opened; the status
// to end with when it does not.
std::optional<int> check_options(const ReportOptions& o, std::ostream& err) {
  for (const std::optional<std::string>* path : {&o.in, &o.stats, &o.html, &o.json, &o.totals}) {
    if (*path && **path != STANDARD_INPUT && is_withheld_field_path(**path, err)) {
      return EXIT_REFUSED;
    }
  }
  for (const std::string& piece : o.merge) {
    if (is_withheld_field_path(piece, err)) return EXIT_REFUSED;
  }
  if (o.merging) {
    if (o.merge.empty()) {
      err << "--merge needs at least one totals file\n";
      return EXIT_USAGE;
    }
    // What needs the seed was counted when each piece was read.
    for (const auto& [name, given] :
         {std::pair{"--in", o.in.has_value()}, std::pair{"--seed", o.seed.has_value()},
          std::pair{"--tau0", o.tau0.has_value()}}) {
      if (given) {
        err << name << " does not go with --merge: give it to the runs that write the totals\n";
        return EXIT_USAGE;
      }
    }
  } else if (!o.in) {
    err << "--in PATH required\n";
    return EXIT_USAGE;
  }
  if (o.tau0 && !o.seed) {
    err << "--tau0 N needs --seed HEX64\n";
    return EXIT_USAGE;
  }
  if (const std::optional<std::string> clash = same_file_clash(o)) {
    err << *clash << '\n';
    return EXIT_USAGE;
  }
  return std::nullopt;
}

// What a run has measured, from a file or from totals files, before the
// outputs: the totals of the whole stream and where they came from.
struct Measured {
  std::unique_ptr<BatteryTotals> totals;
  PieceFacts piece;
  std::string shown_input;  // the input as diagnostics name it
};

// Reads the challenge file (or standard input) once: in pieces on every
// processor when it is a regular file, else through a pipeline. Returns the
// totals, or the status to end with.
std::variant<Measured, int> read_stream(const ReportOptions& o, const std::string& seed_hex,
                                        RunFiles& files, std::ostream& err) {
  Measured m;
  const bool from_standard_input = *o.in == STANDARD_INPUT;
  m.shown_input = from_standard_input ? std::string(STANDARD_INPUT_NAME) : shown_text(*o.in);
  UniqueFd fd;
  if (from_standard_input) {
    fd = UniqueFd(::dup(STDIN_FILENO));
    if (!fd) {
      err << "read in: " << STANDARD_INPUT_NAME << ": " << os_error_text(errno) << '\n';
      return EXIT_FAILED;
    }
    files.note("--in", regular_file_id(fd.get()));
  } else {
    FileResult<InputFile> in = open_challenge_file(*o.in);
    if (!in) return file_failure(in.error(), "", err);
    files.note("--in", in->id);
    fd = std::move(in->fd);
  }

  Result<EngineReplica> engine = EngineReplica::build(seed_hex);
  if (!engine) {
    err << "--seed: " << engine.error().message << '\n';
    return EXIT_USAGE;
  }
  m.piece.seeded = o.seed.has_value();
  m.piece.fingerprint = seed_fingerprint(seed_hex);
  m.piece.credential = engine->credential_positions();
  ReadPlan plan;
  plan.name = m.shown_input;
  // The extractor is measured only against the credential that issued the
  // stream; the statistics file is kavor-observe's and keeps its own rule.
  if (o.seed) {
    plan.credential = m.piece.credential;
    plan.seed_hex = seed_hex;
    plan.tau0 = o.tau0;
  }

  // A regular file that is not compressed is cut into pieces; the pieces
  // after the first need the run's first counter, the first line's unless
  // given.
  struct stat st {};
  unsigned char magic[2] = {0, 0};
  const bool regular = !from_standard_input && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  const bool compressed = regular && ::pread(fd.get(), magic, 2, 0) == 2 &&
                          magic[0] == GZIP_MAGIC[0] && magic[1] == GZIP_MAGIC[1];
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  // A file too small to gain from pieces keeps the pipeline too, unless
  // there is one processor: the whole file is then one piece, read without
  // handing lines between threads.
  std::vector<std::uint64_t> cuts;
  const std::size_t processors = usable_processors();
  if (regular && !compressed) {
    cuts = piece_cuts(fd.get(), static_cast<std::uint64_t>(st.st_size),
                      std::min(processors, MOST_PIECES), MIN_PIECE_BYTES);
    if (cuts.size() == 1 && processors > 1) cuts.clear();
  }
  const std::uint64_t size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  Result<StreamRead> read = fail("");
  if (!cuts.empty()) {
    if (o.seed && !o.tau0 && cuts.size() > 1) {
      ChallengeReader first(m.shown_input, fd.get(), ByteRange{0, cuts.front()});
      ChallengeRecord record;
      const Result<bool> line = first.next(record);
      if (line && *line) plan.tau0 = record.tau;
    }
    Progress progress(terminal, size, cuts.size());
    plan.progress = &progress;
    read = read_pieces(fd.get(), cuts, plan);
  } else {
    Progress progress(terminal, size);
    plan.progress = &progress;
    ChallengeReader reader(m.shown_input, fd.release());
    read = read_pipeline(reader, plan);
  }
  if (!read) {
    err << read.error().message << '\n';
    return EXIT_FAILED;
  }
  m.totals = std::move(read->totals);
  m.piece.engine = read->engine;
  return m;
}

// Reads the totals files in order and merges them. Returns the totals of the
// stream they cover, or the status to end with.
std::variant<Measured, int> read_totals_files(const ReportOptions& o, RunFiles& files,
                                              std::ostream& err) {
  TotalsMerge merge;
  for (const std::string& name : o.merge) {
    // Not held open: a merge of any number of files needs one descriptor
    // at a time.
    FileResult<std::string> content =
        files.read_input(name, "--merge", MAX_TOTALS_FILE, "larger than any totals file", false);
    if (!content) return file_failure(content.error(), "merge: " + shown_text(name) + ": ", err);
    Result<void> added = merge.add(shown_text(name), *content);
    if (!added) {
      err << "merge: " << added.error().message << '\n';
      return EXIT_FAILED;
    }
  }
  Measured m;
  m.totals = std::make_unique<BatteryTotals>(std::move(merge.totals()));
  m.piece = merge.facts();
  m.shown_input = "the stream of the totals files";
  return m;
}

// The comparisons that failed, one diagnostic each; the status they give.
int report_differences(const ReportOptions& o, const ReportFacts& facts,
                       const std::string& shown_input, std::ostream& err) {
  int status = EXIT_OK;
  if (facts.stats_difference) {
    err << "stats: " << shown_text(*o.stats) << ": " << *facts.stats_difference << '\n';
    status = EXIT_FAILED;
  }
  const ReissueOutcome& engine = facts.engine;
  if (engine.state == ReissueOutcome::State::differs) {
    err << "engine: " << shown_input << ":" << engine.line
        << ": differs from the engine's line at column "
        << first_difference(engine.file_text, engine.engine_text) << "\n"
        << "  file:   " << engine.file_text << "\n"
        << "  engine: " << engine.engine_text << '\n';
    status = EXIT_FAILED;
  } else if (engine.state == ReissueOutcome::State::failed) {
    err << "engine: " << shown_input << ":" << engine.line << ": " << shown_text(engine.engine_text)
        << '\n';
    status = EXIT_FAILED;
  }
  return status;
}

// The --totals, --json and --html files, then the summary on standard
// output; the status of the first that fails, or EXIT_OK.
int write_outputs(const ReportOptions& o, const ReportFacts& facts, const BatteryResult& result,
                  const Measured& m, RunFiles& files, std::ostream& out, std::ostream& err) {
  // Each output is put in place whole, never over an input or another
  // output.
  if (o.totals) {
    const FileResult<void> totals =
        files.write_whole_file(*o.totals, "--totals", encode_totals(*m.totals, m.piece));
    if (!totals) return file_failure(totals.error(), "write totals: ", err);
  }
  if (o.json) {
    const FileResult<void> json =
        files.write_whole_file(*o.json, "--json", render_report_json(facts, result));
    if (!json) return file_failure(json.error(), "write json: ", err);
  }
  if (o.html) {
    const FileResult<void> html =
        files.write_whole_file(*o.html, "--html", render_html(facts, result));
    if (!html) return file_failure(html.error(), "write html: ", err);
  }
  out << render_summary(facts, result);
  std::vector<std::string> written;
  for (const std::optional<std::string>* path : {&o.html, &o.json, &o.totals}) {
    if (*path) written.push_back(shown_text(**path));
  }
  for (std::size_t k = 0; k < written.size(); ++k) {
    out << (k == 0 ? "wrote " : k + 1 == written.size() ? " and " : ", ") << written[k];
  }
  if (!written.empty()) out << '\n';
  out.flush();
  if (!out) {
    err << "write summary: standard output failed\n";
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int run(const ReportOptions& o, std::ostream& out, std::ostream& err) {
  if (const std::optional<int> stop = check_options(o, err)) return *stop;
  const std::string seed_hex(!o.seed || *o.seed == BUILTIN_SEED ? DEFAULT_SEED_HEX : *o.seed);

  // The inputs are opened through the same walk as the outputs, judged
  // where they are opened, and held until the run ends: no output may
  // replace them, whatever their names lead to by then.
  RunFiles files;
  std::string stats_file;
  ReportFacts facts;
  if (o.stats) {
    FileResult<std::string> read =
        files.read_input(*o.stats, "--stats", MAX_STATS_FILE, "larger than any statistics file");
    if (!read) return file_failure(read.error(), "read stats: " + shown_text(*o.stats) + ": ", err);
    stats_file = std::move(*read);
    facts.stats_file = *o.stats;
  }
  std::variant<Measured, int> measured =
      o.merging ? read_totals_files(o, files, err) : read_stream(o, seed_hex, files, err);
  if (const int* status = std::get_if<int>(&measured)) return *status;
  const Measured& m = std::get<Measured>(measured);
  const BatteryTotals& totals = *m.totals;

  if (o.merging) {
    facts.input = std::to_string(o.merge.size()) + " totals file" +
                  (o.merge.size() == 1 ? "" : "s") + ", " + o.merge.front() +
                  (o.merge.size() == 1 ? "" : " to " + o.merge.back());
  } else {
    facts.input = *o.in == STANDARD_INPUT ? std::string(STANDARD_INPUT_NAME) : *o.in;
  }
  facts.lines = totals.lines;
  facts.first_tau = totals.first_tau;
  facts.last_tau = totals.last_tau;
  facts.credential_source = credential_source_text(m.piece);
  facts.engine = m.piece.engine;
  facts.statistics_text = statistics_file_text(totals, m.piece.credential);
  facts.statistics = split_object_members(facts.statistics_text).value_or(KeyValues{});
  const std::unique_ptr<BatteryResult> result = evaluate_battery(totals);
  if (o.stats) facts.stats_difference = compare_statistics(facts.statistics_text, stats_file);
  const int status = report_differences(o, facts, m.shown_input, err);

  if (const int written = write_outputs(o, facts, *result, m, files, out, err);
      written != EXIT_OK) {
    return written;
  }
  if (status == EXIT_OK && o.fail_on_reject && result->verdict == BatteryResult::Verdict::fail) {
    return EXIT_REJECTED;
  }
  return status;
}

}  // namespace

int run_report(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const std::span<const std::string> words = argument_words(args);
  if (!words_are_text(words, err)) return EXIT_USAGE;
  if (words.empty()) {
    print_usage(err);
    return EXIT_USAGE;
  }
  // Asked for, the usage is the answer: on standard output, status 0.
  if (asks_for_help(words)) {
    print_usage(out);
    out.flush();
    return out ? EXIT_OK : EXIT_FAILED;
  }
  if (words.size() == 1 && words[0] == "--version") {
    out << "kavor-report " << KAVOR_VERSION << '\n';
    out.flush();
    return out ? EXIT_OK : EXIT_FAILED;
  }
  const Parsed parsed = parse_arguments(words, err);
  if (parsed.exit_status) return *parsed.exit_status;
  return run(parsed.options, out, err);
}

}  // namespace kavor::report
