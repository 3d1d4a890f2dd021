#include "driver.hpp"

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

namespace kavor::report {

namespace {

// A statistics file is under a kilobyte; anything far larger is not one.
constexpr std::size_t MAX_STATS_FILE = 1 << 20;

struct ReportOptions {
  std::optional<std::string> in;
  std::optional<std::string> stats;
  std::optional<std::string> html;
  std::optional<std::string> json;
  std::optional<std::string> seed;
  std::optional<u128> tau0;
  bool fail_on_reject = false;
};

void print_usage(std::ostream& err) {
  err << "usage: kavor-report --in CHALLENGES [--stats STATS] [--html FILE] [--json FILE]\n"
         "                    [--seed HEX64 [--tau0 N]] [--fail-on-reject]\n"
         "\n"
         "Reads and checks a challenge file, recomputes its statistics report, runs a battery\n"
         "of tests with p-values and gives a verdict at family-wise level 0.001.\n"
         "  --in CHALLENGES  the challenge file (required)\n"
         "  --stats STATS    compare the recomputed statistics report with this file\n"
         "  --html FILE      write the report as one self-contained HTML page\n"
         "  --json FILE      write the battery's figures as JSON\n"
         "  --seed HEX64     the engine's seed (default: the built-in seed); given, every\n"
         "                   challenge is re-issued by the engine and compared\n"
         "  --tau0 N         with --seed: the counter the run started at (default: the\n"
         "                   first line's)\n"
         "  --fail-on-reject exit with status 3 when the verdict is FAIL\n";
}

struct Parsed {
  ReportOptions options;
  std::optional<int> exit_status;
};

Parsed parse_arguments(std::span<const std::string> words, std::ostream& err) {
  Parsed parsed;
  ReportOptions& o = parsed.options;
  const OptionsRead read = read_options(words, {"--fail-on-reject"},
                                        {"--in", "--stats", "--html", "--json", "--seed", "--tau0"},
                                        [&](std::string_view option, const std::string& value) {
                                          if (option == "--fail-on-reject") {
                                            o.fail_on_reject = true;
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
  const std::pair<const char*, const std::optional<std::string>*> outputs[] = {{"--html", &o.html},
                                                                               {"--json", &o.json}};
  const std::pair<const char*, const std::optional<std::string>*> all[] = {
      {"--in", &o.in}, {"--stats", &o.stats}, {"--html", &o.html}, {"--json", &o.json}};
  for (const auto& [out_name, out_path] : outputs) {
    if (!*out_path) continue;
    for (const auto& [other_name, other_path] : all) {
      if (other_path == out_path) break;
      if (*other_path && names_same_regular_file(**out_path, **other_path)) {
        return std::string(other_name) + " and " + out_name + " name the same file";
      }
    }
  }
  return std::nullopt;
}

// What the command line must hold before any file is opened; the status
// to end with when it does not.
std::optional<int> check_options(const ReportOptions& o, std::ostream& err) {
  for (const std::optional<std::string>* path : {&o.in, &o.stats, &o.html, &o.json}) {
    if (*path && is_withheld_field_path(**path, err)) return EXIT_REFUSED;
  }
  if (!o.in) {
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

// Reads the challenge file once, line by line: the battery's counts and the
// statistics on this thread and the one measure starts, the re-issue (with
// --seed) on another. The facts of the stream go into facts; returns the
// battery's result, or the status to end with.
std::variant<std::unique_ptr<BatteryResult>, int> read_stream(const ReportOptions& o,
                                                              EngineReplica engine, RunFiles& files,
                                                              ReportFacts& facts,
                                                              std::ostream& err) {
  FileResult<InputFile> in = open_challenge_file(*o.in);
  if (!in) return file_failure(in.error(), "", err);
  files.note("--in", in->id);
  ChallengeReader reader(shown_text(*o.in), in->fd.release());
  const Witnesses credential = engine.credential_positions();
  // The extractor is measured only against the credential that issued the
  // stream; the statistics file is kavor-observe's and keeps its own rule.
  BatteryFeed battery(o.seed ? std::optional<Witnesses>(credential) : std::nullopt);
  ObserverStatistics statistics(credential);
  std::optional<ReissueCheck> reissue;
  if (o.seed) reissue.emplace(std::move(engine), o.tau0);
  ChallengeRecord record;
  while (true) {
    const Result<bool> more = reader.next(record);
    if (!more) {
      err << more.error().message << '\n';
      return EXIT_FAILED;
    }
    if (!*more) break;
    battery.add(record.tau, record.offsets, record.witnesses);
    statistics.observe(record.witnesses);
    if (reissue) reissue->add(record, reader.lines());
  }
  facts.lines = reader.lines();
  facts.first_tau = *reader.first_tau();
  facts.last_tau = record.tau;
  if (reissue) facts.engine = reissue->finish();
  facts.statistics_text = statistics.file_text();
  facts.statistics = split_object_members(facts.statistics_text).value_or(KeyValues{});
  return evaluate_battery(battery.finish());
}

// The comparisons that failed, one diagnostic each; the status they give.
int report_differences(const ReportOptions& o, const ReportFacts& facts, std::ostream& err) {
  int status = EXIT_OK;
  if (facts.stats_difference) {
    err << "stats: " << shown_text(*o.stats) << ": " << *facts.stats_difference << '\n';
    status = EXIT_FAILED;
  }
  const ReissueOutcome& engine = facts.engine;
  if (engine.state == ReissueOutcome::State::differs) {
    err << "engine: " << shown_text(*o.in) << ":" << engine.line
        << ": differs from the engine's line at column "
        << first_difference(engine.file_text, engine.engine_text) << "\n"
        << "  file:   " << engine.file_text << "\n"
        << "  engine: " << engine.engine_text << '\n';
    status = EXIT_FAILED;
  } else if (engine.state == ReissueOutcome::State::failed) {
    err << "engine: " << shown_text(*o.in) << ":" << engine.line << ": "
        << shown_text(engine.engine_text) << '\n';
    status = EXIT_FAILED;
  }
  return status;
}

// The --json and --html files, then the summary on standard output; the
// status of the first that fails, or EXIT_OK.
int write_outputs(const ReportOptions& o, const ReportFacts& facts, const BatteryResult& result,
                  RunFiles& files, std::ostream& out, std::ostream& err) {
  // Each output is put in place whole, never over an input or the other
  // output.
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
  if (o.json || o.html) {
    out << "wrote";
    if (o.html) out << ' ' << shown_text(*o.html);
    if (o.json) out << (o.html ? " and " : " ") << shown_text(*o.json);
    out << '\n';
  }
  out.flush();
  if (!out) {
    err << "write summary: standard output failed\n";
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int run(const ReportOptions& o, std::ostream& out, std::ostream& err) {
  if (const std::optional<int> stop = check_options(o, err)) return *stop;
  Result<EngineReplica> engine = EngineReplica::build(o.seed ? *o.seed : DEFAULT_SEED_HEX);
  if (!engine) {
    err << "--seed: " << engine.error().message << '\n';
    return EXIT_USAGE;
  }
  ReportFacts facts;
  facts.input = *o.in;
  facts.credential_source = o.seed ? "--seed " + *o.seed : std::string("the built-in seed");

  // The inputs are opened through the same walk as the outputs, judged
  // where they are opened, and held until the run ends: no output may
  // replace them, whatever their names lead to by then.
  RunFiles files;
  std::string stats_file;
  if (o.stats) {
    FileResult<std::string> read =
        files.read_input(*o.stats, "--stats", MAX_STATS_FILE, "larger than any statistics file");
    if (!read) return file_failure(read.error(), "read stats: " + shown_text(*o.stats) + ": ", err);
    stats_file = std::move(*read);
    facts.stats_file = *o.stats;
  }
  std::variant<std::unique_ptr<BatteryResult>, int> measured =
      read_stream(o, std::move(*engine), files, facts, err);
  if (const int* status = std::get_if<int>(&measured)) return *status;
  const BatteryResult& result = *std::get<std::unique_ptr<BatteryResult>>(measured);
  if (o.stats) facts.stats_difference = compare_statistics(facts.statistics_text, stats_file);
  const int status = report_differences(o, facts, err);

  if (const int written = write_outputs(o, facts, result, files, out, err); written != EXIT_OK) {
    return written;
  }
  if (status == EXIT_OK && o.fail_on_reject && result.verdict == BatteryResult::Verdict::fail) {
    return EXIT_REJECTED;
  }
  return status;
}

}  // namespace

int run_report(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const std::span<const std::string> words = argument_words(args);
  if (!words_are_text(words, err)) return EXIT_USAGE;
  if (words.empty() || asks_for_help(words)) {
    print_usage(err);
    return EXIT_USAGE;
  }
  const Parsed parsed = parse_arguments(words, err);
  if (parsed.exit_status) return *parsed.exit_status;
  return run(parsed.options, out, err);
}

}  // namespace kavor::report
