// Streams counted in pieces: a file cut anywhere and read on several
// processors, totals files written by separate runs and merged, and every
// way a merge is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "challenge_line.hpp"
#include "default_seed.hpp"
#include "file_io.hpp"
#include "integer_text.hpp"
#include "measure.hpp"
#include "program_runner.hpp"
#include "reader.hpp"
#include "sanitizers.hpp"
#include "temp_dir.hpp"
#include "totals_file.hpp"

namespace kavor::report {
namespace {

using test_support::contains;
using test_support::Outcome;
using test_support::read_file;
using test_support::report;
using test_support::SANITIZED;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

constexpr std::uint64_t TAU0 = 1700000000000037;  // not aligned: the drift blocks are cut too

// A stream of uniform lines with faults of several kinds planted, so that
// the seams between pieces and every family of the battery carry something:
// a column copying itself 7 lines back, two columns agreeing, a witness
// equal to its offset, a bias that reverses half-way, repeated lines.
std::vector<std::string> planted_lines(std::uint64_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::uint32_t> position(0, 69);
  std::bernoulli_distribution sometimes(0.03);
  std::vector<IssuedChallenge> issued;
  std::vector<std::string> lines;
  for (std::uint64_t i = 0; i < count; ++i) {
    IssuedChallenge c;
    c.nonce = u128_to_hex16(TAU0 + i);
    c.tau = u128_to_decimal(TAU0 + i);
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      c.offsets[j] = position(rng);
      c.witnesses[j] = position(rng);
    }
    if (i >= 7 && sometimes(rng)) c.witnesses[9] = issued[i - 7].witnesses[9];
    if (sometimes(rng)) c.witnesses[5] = c.witnesses[4];
    if (sometimes(rng)) c.witnesses[30] = c.offsets[30];
    if (sometimes(rng)) c.witnesses[20] = i < count / 2 ? 10 : 11;
    if (i % 9000 == 8999) {
      c.witnesses = issued[i / 2].witnesses;
      c.offsets = issued[i / 3].offsets;
    }
    lines.push_back(render_challenge_line(c) + "\n");
    issued.push_back(std::move(c));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += lines[i];
  return out;
}

// Random cuts at line boundaries, pieces of one line among them.
std::vector<std::size_t> random_cuts(std::mt19937_64& rng, std::size_t lines, std::size_t pieces) {
  std::vector<std::size_t> cuts;
  std::uniform_int_distribution<std::size_t> at(1, lines - 2);
  while (cuts.size() + 1 < pieces) {
    const std::size_t c = at(rng);
    cuts.push_back(c);
    if (cuts.size() + 1 < pieces && rng() % 3 == 0) cuts.push_back(c + 1);  // a 1-line piece
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(lines);
  return cuts;
}

// Random splits of a stream (at random line boundaries, 1-line pieces
// included) read by separate runs into totals files and merged give the
// same bytes of JSON as one run over the whole, for every decision of the
// battery: the extractor's too, with --seed.
TEST(ReportTotals, RandomSplitsMergeToTheSameReport) {
  TempDir dir;
  constexpr std::size_t LINES = 70000;  // every decision is computed from here
  const std::vector<std::string> lines = planted_lines(LINES, 22);
  write_file(dir / "whole.jsonl", joined(lines, 0, LINES));
  const std::vector<std::string> seeded = {"--seed", "builtin", "--tau0", std::to_string(TAU0)};

  Outcome run = report({"--in", "whole.jsonl", "--json", "whole.json"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string whole = read_file(dir / "whole.json");
  // The faults show, so the figures compared are not all alike.
  for (const char* flagged : {"serial.worst_lag", "columns.worst_pair", "offsets.worst_difference",
                              "drift.worst_column", "repeats.lines"}) {
    EXPECT_TRUE(contains(run.out, flagged)) << flagged << "\n" << run.out;
  }
  std::vector<std::string> args = {"--in", "whole.jsonl", "--json", "whole-seeded.json"};
  args.insert(args.end(), seeded.begin(), seeded.end());
  // The planted lines are not the engine's: status 1, the report written.
  run = report(args, dir.path());
  ASSERT_EQ(run.status, 1) << run.err;
  const std::string whole_seeded = read_file(dir / "whole-seeded.json");
  EXPECT_TRUE(contains(whole_seeded, "\"first_difference_line\":1")) << whole_seeded.substr(0, 400);
  EXPECT_TRUE(contains(whole_seeded, "extractor.worst_column"));

  // Under the sanitizers, where each run takes ten times as long, two
  // trials (the second with --seed) go through the same code as five.
  const int trials = SANITIZED ? 2 : 5;
  std::mt19937_64 rng(2024);
  for (int trial = 0; trial < trials; ++trial) {
    const bool with_seed = trial == trials - 1;
    const std::vector<std::size_t> cuts = random_cuts(rng, LINES, 2 + rng() % 6);
    std::string what = "cuts";
    std::vector<std::string> merge = {"--merge"};
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      what += " " + std::to_string(cuts[k]);
      const std::string piece = "p" + std::to_string(k) + ".jsonl";
      const std::string totals = "p" + std::to_string(k) + ".totals";
      write_file(dir / piece, joined(lines, cuts[k], cuts[k + 1]));
      std::vector<std::string> one = {"--in", piece, "--totals", totals};
      if (with_seed) one.insert(one.end(), seeded.begin(), seeded.end());
      run = report(one, dir.path());
      ASSERT_EQ(run.status, with_seed ? 1 : 0) << what << ": " << run.err;
      merge.push_back(totals);
    }
    merge.insert(merge.end(), {"--json", "merged.json"});
    run = report(merge, dir.path());
    ASSERT_EQ(run.status, with_seed ? 1 : 0) << what << ": " << run.err;
    EXPECT_EQ(read_file(dir / "merged.json"), with_seed ? whole_seeded : whole) << what;
  }
}

// The byte offset after each line of the lines joined.
std::vector<std::uint64_t> line_ends(const std::vector<std::string>& lines) {
  std::vector<std::uint64_t> ends;
  ends.reserve(lines.size());
  std::uint64_t at = 0;
  for (const std::string& l : lines) ends.push_back(at += l.size());
  return ends;
}

// Reads a whole file through the pipeline, or in pieces at the given cuts;
// the totals file of what was read, or the diagnostic.
std::string read_as_totals(const std::string& path, const std::vector<std::uint64_t>* cuts,
                           bool seeded) {
  FileResult<InputFile> in = open_challenge_file(path);
  if (!in) return in.error().message;
  ReadPlan plan;
  plan.name = "c.jsonl";
  PieceFacts facts;
  if (seeded) {
    plan.seed_hex = std::string(DEFAULT_SEED_HEX);
    plan.credential = Witnesses{};
    plan.tau0 = TAU0;
    facts.seeded = true;
  }
  Result<StreamRead> read = fail("");
  if (cuts != nullptr) {
    read = read_pieces(in->fd.get(), *cuts, plan);
  } else {
    ChallengeReader reader(plan.name, in->fd.release());
    read = read_pipeline(reader, plan);
  }
  if (!read) return read.error().message;
  facts.engine = read->engine;
  return encode_totals(*read->totals, facts);
}

// A file read in pieces on several processors gives the same totals as the
// pipeline, wherever it is cut; a fault is named by its line in the whole
// file, the first of the file winning, also at a seam.
TEST(ReportTotals, PiecesOfAFileCountLikeTheWhole) {
  TempDir dir;
  const std::vector<std::string> lines = planted_lines(3000, 5);
  const std::string path = dir / "c.jsonl";
  const std::vector<std::uint64_t> ends = line_ends(lines);
  write_file(path, joined(lines, 0, lines.size()));
  for (const bool seeded : {false, true}) {
    const std::string whole = read_as_totals(path, nullptr, seeded);
    ASSERT_TRUE(whole.starts_with(TOTALS_MAGIC)) << whole;
    for (const std::vector<std::size_t>& cut_lines : std::vector<std::vector<std::size_t>>{
             {1}, {63}, {64}, {65}, {1500}, {2999}, {1, 2, 3}, {700, 701, 1400, 2100}}) {
      std::vector<std::uint64_t> cuts;
      std::string what = seeded ? "seeded, cut after lines" : "cut after lines";
      for (const std::size_t c : cut_lines) {
        cuts.push_back(ends[c - 1]);
        what += " " + std::to_string(c);
      }
      cuts.push_back(ends.back());
      EXPECT_EQ(read_as_totals(path, &cuts, seeded), whole) << what;
    }
  }

  // Faults: the first of the file wins whichever piece finds it.
  struct Case {
    const char* what;
    std::size_t line;  // 0-based line changed
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bad line", 1800, "{}\n", "c.jsonl:1801: expected the opening"},
      {"counter gap at a seam", 1500, lines[1501], "c.jsonl:1501: counter"},
      {"blank line first in a piece", 1500, "\n", "c.jsonl:1501: empty line"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> changed = lines;
    changed[c.line] = c.text;
    changed[2500] = "{\"late\":1}\n";  // a later fault, in the last piece
    write_file(path, joined(changed, 0, changed.size()));
    const std::vector<std::uint64_t> changed_ends = line_ends(changed);
    EXPECT_EQ(read_as_totals(path, nullptr, false).substr(0, c.error.size()), c.error) << c.what;
    for (const std::size_t cut : {std::size_t{1}, std::size_t{1500}, std::size_t{2600}}) {
      const std::vector<std::uint64_t> cuts = {changed_ends[cut - 1], changed_ends.back()};
      EXPECT_EQ(read_as_totals(path, &cuts, false).substr(0, c.error.size()), c.error)
          << c.what << ", cut after " << cut;
    }
  }
}

// What a merge refuses, each named: files that are not totals files or are
// damaged, pieces read with other seeds or from another run start, and
// pieces that do not follow one another.
TEST(ReportTotals, MergeRefusesWhatIsNotOneStream) {
  TempDir dir;
  const std::vector<std::string> lines = planted_lines(300, 9);
  write_file(dir / "a.jsonl", joined(lines, 0, 100));
  write_file(dir / "b.jsonl", joined(lines, 100, 200));
  write_file(dir / "c.jsonl", joined(lines, 200, 300));
  write_file(dir / "bc.jsonl", joined(lines, 150, 250));
  const std::string other_seed(64, '7');
  const std::vector<std::vector<std::string>> runs = {
      {"--in", "a.jsonl", "--totals", "a.totals"},
      {"--in", "b.jsonl", "--totals", "b.totals"},
      {"--in", "c.jsonl", "--totals", "c.totals"},
      {"--in", "bc.jsonl", "--totals", "bc.totals"},
      {"--in", "b.jsonl", "--totals", "b-seeded.totals", "--seed", "builtin", "--tau0",
       std::to_string(TAU0)},
      {"--in", "a.jsonl", "--totals", "a-seeded.totals", "--seed", "builtin", "--tau0",
       std::to_string(TAU0)},
      {"--in", "b.jsonl", "--totals", "b-other.totals", "--seed", other_seed, "--tau0",
       std::to_string(TAU0)},
      {"--in", "b.jsonl", "--totals", "b-later.totals", "--seed", "builtin"},
  };
  for (const auto& args : runs) {
    const Outcome run = report(args, dir.path());
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.err;
    ASSERT_TRUE(fs::exists(dir.path() / args[3])) << run.err;
  }
  const std::string good = read_file(dir / "b.totals");
  std::string damaged = good;
  damaged[good.size() / 2] = static_cast<char>(damaged[good.size() / 2] ^ 1);
  write_file(dir / "damaged.totals", damaged);
  write_file(dir / "short.totals", good.substr(0, good.size() - 100));
  std::string later = good;
  later[8] = 2;  // the version
  write_file(dir / "v2.totals", later);
  write_file(dir / "empty.totals", "");

  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not a totals file", {"a.totals", "a.jsonl"}, "merge: a.jsonl: not a totals file\n"},
      {"empty", {"empty.totals"}, "merge: empty.totals: not a totals file\n"},
      {"damaged",
       {"a.totals", "damaged.totals"},
       "merge: damaged.totals: damaged totals file (its checksum does not match)\n"},
      {"cut short", {"short.totals"}, "merge: short.totals: damaged totals file ("},
      {"another version",
       {"v2.totals"},
       "merge: v2.totals: totals format version 2, this kavor-report reads version 1\n"},
      {"gap",
       {"a.totals", "c.totals"},
       "merge: gap: c.totals (counters 1700000000000237 to 1700000000000336) does not follow "
       "a.totals (counters 1700000000000037 to 1700000000000136): counters 1700000000000137 to "
       "1700000000000236 are missing\n"},
      {"overlap",
       {"a.totals", "b.totals", "bc.totals"},
       "merge: overlap: bc.totals (counters 1700000000000187 to 1700000000000286) and b.totals "
       "(counters 1700000000000137 to 1700000000000236) share 50 counters\n"},
      {"wrong order",
       {"b.totals", "a.totals"},
       "merge: wrong order: a.totals (counters 1700000000000037 to 1700000000000136) comes "
       "before b.totals (counters 1700000000000137 to 1700000000000236)"},
      {"with and without a seed",
       {"a.totals", "b-seeded.totals"},
       "merge: b-seeded.totals: read with --seed but a.totals without: pieces read with "
       "different seeds, or with and without one, do not merge\n"},
      {"other seeds",
       {"a-seeded.totals", "b-other.totals"},
       "merge: b-other.totals: read with the seed of fingerprint "},
      {"another run start",
       {"a-seeded.totals", "b-later.totals"},
       "merge: b-later.totals: checked against a run started at counter 1700000000000137 but "
       "a-seeded.totals against one started at 1700000000000037: give every piece the run's "
       "--tau0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--merge"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    args.insert(args.end(), {"--json", "r.json"});
    const Outcome run = report(args, dir.path());
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "r.json")) << c.what;
  }
  // No totals file holds the seed.
  for (const char* name : {"a-seeded.totals", "b-other.totals"}) {
    const std::string content = read_file(dir / name);
    for (const std::string& seed : {std::string(DEFAULT_SEED_HEX), other_seed}) {
      EXPECT_FALSE(contains(content, seed)) << name;
      std::string bytes;
      for (std::size_t i = 0; i < seed.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(seed.substr(i, 2), nullptr, 16)));
      }
      EXPECT_FALSE(contains(content, bytes)) << name;
    }
  }

  // Usage errors, before anything is read.
  const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
      {{"--merge"}, "--merge needs at least one totals file\n"},
      {{"--merge", "a.totals", "--in", "a.jsonl"}, "--in does not go with --merge"},
      {{"--merge", "a.totals", "--seed", "builtin"}, "--seed does not go with --merge"},
      {{"--merge", "a.totals", "b.totals", "--json", "b.totals"},
       "--merge and --json name the same file\n"},
      {{"--in", "a.jsonl", "--totals", "a.jsonl"}, "--in and --totals name the same file\n"},
  };
  for (const auto& [args, error] : usage) {
    const Outcome run = report(args, dir.path());
    EXPECT_EQ(run.status, 2) << error << run.err;
    EXPECT_EQ(run.err.substr(0, error.size()), error);
  }

  // The consecutive pieces merge, and the merged totals merge again.
  Outcome run = report({"--merge", "a.totals", "b.totals", "--totals", "ab.totals"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "read 2 totals files, a.totals to b.totals: 200 lines")) << run.out;
  write_file(dir / "abc.jsonl", joined(lines, 0, 300));
  ASSERT_EQ(report({"--in", "abc.jsonl", "--totals", "whole.totals"}, dir.path()).status, 0);
  ASSERT_EQ(
      report({"--merge", "ab.totals", "c.totals", "--totals", "abc.totals"}, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir / "abc.totals"), read_file(dir / "whole.totals"));
}

}  // namespace
}  // namespace kavor::report
