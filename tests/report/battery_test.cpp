// The battery: its distributions against published and reference values,
// its exact totals (however the stream is cut and folded), and planted
// faults, each caught by the decision meant for it.
#include "battery.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "challenge_issuer.hpp"
#include "circuit.hpp"
#include "default_seed.hpp"

namespace kavor::report {
namespace {

// Each tabulated critical value must map back to its level, within 0.2% of that level; for
// example, level 0.001 allows an error of only 2e-6 while level 0.05 allows 1e-4.
TEST(ReportBattery, ChiSquareCriticalValuesMatchPublishedTables) {
  // Upper critical values from the standard chi-square tables.
  struct Case {
    double dof, level, critical;
  };
  const std::vector<Case> table = {
      {1, 0.05, 3.841},     {1, 0.01, 6.635},     {1, 0.001, 10.828},    {9, 0.05, 16.919},
      {9, 0.01, 21.666},    {9, 0.001, 27.877},   {69, 0.05, 89.391},    {69, 0.01, 99.228},
      {69, 0.001, 111.055}, {100, 0.05, 124.342}, {100, 0.001, 149.449},
  };
  for (const Case& c : table) {
    EXPECT_NEAR(chi_square_upper_p(c.critical, c.dof), c.level, c.level * 0.002);
  }
}

TEST(ReportBattery, OtherDistributionsAndCorrections) {
  // Two-sided binomial: 0 heads in 10 fair tosses is 2 / 1024.
  EXPECT_DOUBLE_EQ(binomial_two_sided_p(0, 10, 0.5), 2.0 / 1024.0);
  // Five heads is the likeliest outcome of ten fair tosses, so every outcome is at most as likely
  // and the two-sided p is 1.
  EXPECT_DOUBLE_EQ(binomial_two_sided_p(5, 10, 0.5), 1.0);
  // Ten heads mirrors zero heads, so it must give the same 2 / 1024; the check allows 1e-15 here
  // instead of exact equality.
  EXPECT_NEAR(binomial_two_sided_p(10, 10, 0.5), 2.0 / 1024.0, 1e-15);
  // Student's t with 10 degrees of freedom: 2.228 is the two-sided 5% point.
  const double t = 2.228;
  // The t value is turned into a correlation with r = t / sqrt(dof + t^2), where dof = n - 2 = 10,
  // hence n = 12; 2.228 / sqrt(14.964) is about 0.576.
  EXPECT_NEAR(correlation_p(t / std::sqrt(10 + t * t), 12), 0.05, 0.0002);
  // A perfect correlation gives a p of exactly 0, and no correlation gives 1.
  EXPECT_EQ(correlation_p(1.0, 100), 0.0);
  EXPECT_NEAR(correlation_p(0.0, 100), 1.0, 1e-12);
  // Sidak: 1 - (1 - p)^k, exact where it is easy to see.
  EXPECT_DOUBLE_EQ(sidak(0.5, 2), 0.75);
  // For tiny p, Sidak is close to k times p; the next term, about C(2016, 2) x 1e-18 = 2.0e-12,
  // lies inside the 1e-11 tolerance.
  EXPECT_NEAR(sidak(1e-9, 2016), 2016e-9, 1e-11);
  // A p of 0 stays exactly 0 however many decisions share the level.
  EXPECT_EQ(sidak(0.0, 64), 0.0);
  // The repeat bound: one pair of lines, 70^-64 + 2^-61.
  EXPECT_NEAR(repeat_bound(2), std::pow(70.0, -64) + std::ldexp(1.0, -61), 1e-30);
  // For n lines the bound grows with the number of pairs, n(n-1)/2 = 199999 x 100000 for n =
  // 200000; divided by that count, each pair adds 2^-61, and the 70^-64 term is far below the
  // tolerance.
  EXPECT_NEAR(repeat_bound(200000) / (199999.0 * 100000.0), std::ldexp(1.0, -61), 1e-30);
}

// Every distribution and count statistic against SciPy's values
// (tests/report/vectors/battery_distributions.py makes the file).
TEST(ReportBattery, MatchesTheReferenceValues) {
  // The directory comes from the KAVOR_TEST_VECTORS build definition; each line names a kind, then
  // its inputs, then the expected values.
  std::ifstream in(std::string(KAVOR_TEST_VECTORS) + "/battery_distributions.txt");
  ASSERT_TRUE(in) << "missing reference values";
  // Relative tolerance plus 1e-300, so an expected value of exactly 0 still matches a result that
  // is 0 or below 1e-300.
  const auto close = [](double got, double want, double relative) {
    return std::fabs(got - want) <= relative * std::fabs(want) + 1e-300;
  };
  // Lines are tallied per kind so that a truncated or mislabelled file fails the check after the
  // loop.
  std::map<std::string, int> seen;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    seen[kind] += 1;
    if (kind == "chi2_sf") {
      double x = 0, dof = 0, p = 0;
      words >> x >> dof >> p;
      EXPECT_TRUE(close(chi_square_upper_p(x, dof), p, 1e-9)) << line;
    } else if (kind == "corr_p") {
      double r = 0, n = 0, p = 0;
      words >> r >> n >> p;
      EXPECT_TRUE(close(correlation_p(r, n), p, 1e-9)) << line;
    } else if (kind == "binom2") {
      std::uint64_t k = 0, n = 0;
      double rate = 0, p = 0;
      words >> k >> n >> rate >> p;
      EXPECT_TRUE(close(binomial_two_sided_p(k, n, rate), p, 1e-9)) << line;
    } else if (kind == "counts") {
      // A counts line holds POSITIONS counts followed by the expected uniform chi-square
      // statistic.
      std::array<std::uint64_t, POSITIONS> counts{};
      for (auto& c : counts) words >> c;
      double x = 0;
      words >> x;
      EXPECT_TRUE(close(uniform_chi_square(counts), x, 1e-12)) << line;
    } else if (kind == "table") {
      // A table line holds the row count, then rows x POSITIONS counts, then the statistic, its
      // degrees of freedom and the smallest value, in that order.
      std::size_t rows = 0;
      words >> rows;
      std::vector<std::array<std::uint64_t, POSITIONS>> table(rows);
      for (auto& row : table) {
        for (auto& c : row) words >> c;
      }
      double x = 0, dof = 0, smallest = 0;
      words >> x >> dof >> smallest;
      double got_dof = 0, got_smallest = 0;
      // homogeneity_chi_square returns the statistic and writes the degrees of freedom and the
      // smallest value through its two reference arguments.
      EXPECT_TRUE(close(homogeneity_chi_square(table, got_dof, got_smallest), x, 1e-11)) << line;
      EXPECT_EQ(got_dof, dof) << line;
      EXPECT_TRUE(close(got_smallest, smallest, 1e-12)) << line;
    } else {
      // An unrecognised kind fails the test instead of being skipped silently.
      ADD_FAILURE() << "unknown case: " << line;
    }
  }
  for (const char* kind : {"chi2_sf", "corr_p", "binom2", "counts", "table"}) {
    // More than two lines of each kind are required, so every function is checked at several
    // points.
    EXPECT_GT(seen[kind], 2) << kind;
  }
}

TEST(ReportBattery, ChiSquaresOfCountsAreExact) {
  std::array<std::uint64_t, POSITIONS> even{};
  even.fill(3);
  // Equal counts in every cell give a statistic of exactly zero, not merely a small one.
  EXPECT_EQ(uniform_chi_square(even), 0.0);
  std::array<std::uint64_t, POSITIONS> one{};
  one[5] = 1;
  // One count of 1 and 69 empty cells against 1/70 each: 69 exactly.
  EXPECT_DOUBLE_EQ(uniform_chi_square(one), 69.0);
}

// A synthetic stream of 64 columns of witnesses and offsets, uniform and
// independent unless a fault is planted.
using Fault = std::function<void(std::uint64_t line, Witnesses& offsets, Witnesses& witnesses,
                                 const std::vector<Witnesses>& earlier, std::mt19937_64& rng)>;

// Three parallel vectors with one entry per line; index i is the same line in each.
struct Stream {
  std::vector<std::uint64_t> taus;
  std::vector<Witnesses> offsets;
  std::vector<Witnesses> witnesses;
};

// For each line the offset and the witness of each column are drawn in turn from one generator,
// then the fault may rewrite them; a fault that draws from rng shifts every later line's values.
Stream make_stream(std::uint64_t lines, const Fault& fault = {}, std::uint64_t seed = 20240611,
                   std::uint64_t first_tau = 1700000000000000) {
  Stream s;
  std::mt19937_64 rng(seed);
  for (std::uint64_t i = 0; i < lines; ++i) {
    Witnesses o{};
    Witnesses w{};
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      o[j] = static_cast<std::uint32_t>(rng() % 70);
      w[j] = static_cast<std::uint32_t>(rng() % 70);
    }
    // earlier is the witness vector built so far, so it holds only lines before i, already as
    // faulted; a copying fault therefore copies planted values too.
    if (fault) fault(i, o, w, s.witnesses, rng);
    s.taus.push_back(first_tau + i);
    s.offsets.push_back(o);
    s.witnesses.push_back(w);
  }
  return s;
}

// A fixed credential, column j at j x 11 mod 70 (column 7 at 77 mod 70 = 7), given to every
// accumulator that count builds.
Witnesses credential() {
  Witnesses c{};
  for (std::size_t j = 0; j < COLUMNS; ++j) c[j] = static_cast<std::uint32_t>(j * 11 % 70);
  return c;
}

// Feeds lines [from, to) of the stream into a new accumulator; block_lines and parts are passed
// straight to its constructor.
std::unique_ptr<BatteryAccumulator> count(
    const Stream& s, std::size_t from, std::size_t to,
    std::uint32_t block_lines = BatteryAccumulator::MAX_BLOCK_LINES,
    unsigned parts = BatteryAccumulator::ALL_PARTS) {
  auto acc = std::make_unique<BatteryAccumulator>(credential(), parts, block_lines);
  for (std::size_t i = from; i < to; ++i) acc->observe(s.taus[i], s.offsets[i], s.witnesses[i]);
  return acc;
}

// Every count is compared exactly; of the repeat sketches, only the level, the distinct counts and
// the number of repeats are compared.
void expect_same_totals(const BatteryTotals& a, const BatteryTotals& b, const std::string& what) {
  EXPECT_EQ(a.lines, b.lines) << what;
  EXPECT_EQ(a.first_tau, b.first_tau) << what;
  EXPECT_EQ(a.last_tau, b.last_tau) << what;
  EXPECT_EQ(a.positions, b.positions) << what;
  EXPECT_EQ(a.offset_positions, b.offset_positions) << what;
  EXPECT_EQ(a.minus_offset, b.minus_offset) << what;
  EXPECT_EQ(a.lag_differences, b.lag_differences) << what;
  EXPECT_EQ(a.transitions, b.transitions) << what;
  EXPECT_EQ(a.pair_differences, b.pair_differences) << what;
  EXPECT_EQ(a.cross, b.cross) << what;
  EXPECT_EQ(a.sum, b.sum) << what;
  EXPECT_EQ(a.lag_cross, b.lag_cross) << what;
  EXPECT_EQ(a.matches, b.matches) << what;
  EXPECT_EQ(a.drift_shift, b.drift_shift) << what;
  EXPECT_EQ(a.drift_base, b.drift_base) << what;
  EXPECT_EQ(a.drift, b.drift) << what;
  EXPECT_EQ(a.head, b.head) << what;
  EXPECT_EQ(a.tail, b.tail) << what;
  EXPECT_EQ(a.witness_repeats.level(), b.witness_repeats.level()) << what;
  EXPECT_EQ(a.witness_repeats.distinct(), b.witness_repeats.distinct()) << what;
  EXPECT_EQ(a.offset_repeats.distinct(), b.offset_repeats.distinct()) << what;
  EXPECT_EQ(a.witness_repeats.repeats().size(), b.witness_repeats.repeats().size()) << what;
}

TEST(ReportBattery, TotalsDoNotDependOnHowTheStreamIsCutOrFolded) {
  // A repeated line and a lagged column, so the seams carry something.
  const Fault fault = [](std::uint64_t line, Witnesses&, Witnesses& w,
                         const std::vector<Witnesses>& earlier, std::mt19937_64&) {
    if (line >= 7) w[9] = earlier[line - 7][9];
    if (line == 2500) w = earlier[100];
  };
  // Counters starting on a multiple of 64, and on an odd one (the drift
  // blocks' alignment differs from the pieces' starts).
  for (const std::uint64_t start : {std::uint64_t{1700000000000000}, std::uint64_t{1234567}}) {
    const Stream s = make_stream(3000, fault, 20240611, start);
    auto whole = count(s, 0, s.taus.size());
    const BatteryTotals& all = whole->totals();
    // Folding the narrow counts every 7 lines changes nothing.
    expect_same_totals(count(s, 0, s.taus.size(), 7)->totals(), all, "folded every 7 lines");
    // Cut anywhere, pieces shorter than the longest lag included, merged in
    // order: the same totals.
    for (const std::vector<std::size_t>& cuts : std::vector<std::vector<std::size_t>>{
             {1}, {63}, {64}, {65}, {1500}, {2999}, {10, 20, 30, 2000}, {1000, 1001, 1064, 2990}}) {
      std::string what = "cut at";
      // Bounds run from 0 through the cuts to the stream's end, so consecutive bounds form the
      // pieces; {10, 20, 30, 2000} gives pieces of 10 lines.
      std::vector<std::size_t> bounds = {0};
      for (const std::size_t c : cuts) {
        bounds.push_back(c);
        what += " " + std::to_string(c);
      }
      bounds.push_back(s.taus.size());
      // An empty default-constructed total accepts the first piece; each later merge must succeed
      // because its piece starts right after the previous one.
      BatteryTotals merged;
      for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const auto piece = count(s, bounds[k], bounds[k + 1]);
        ASSERT_TRUE(merged.merge(piece->totals())) << what;
      }
      expect_same_totals(merged, all, what);
    }
  }
  const Stream s = make_stream(3000, fault);
  auto whole = count(s, 0, s.taus.size());
  const BatteryTotals& all = whole->totals();
  // The two parts counted apart and put together.
  auto main_part = count(s, 0, s.taus.size(), BatteryAccumulator::MAX_BLOCK_LINES,
                         BatteryAccumulator::MAIN_PART);
  BatteryTotals& joined = main_part->totals();
  // The pair counts of a PAIR_PART accumulator are taken into the MAIN_PART totals, which must
  // then equal the count of all parts at once.
  joined.take_pairs(
      count(s, 0, s.taus.size(), BatteryAccumulator::MAX_BLOCK_LINES, BatteryAccumulator::PAIR_PART)
          ->totals());
  expect_same_totals(joined, all, "parts");
  // Pieces that do not follow one another are refused.
  BatteryTotals first = count(s, 0, 100)->totals();
  EXPECT_FALSE(first.merge(count(s, 101, 200)->totals()));
  EXPECT_EQ(first.lines, 100u);
}

TEST(ReportBattery, CountsAgreeWithADirectCount) {
  const Stream s = make_stream(500);
  auto acc = count(s, 0, s.taus.size());
  const BatteryTotals& t = acc->totals();
  // Column 3 at lag 16 and the pair (2, 40), counted by hand.
  std::array<std::uint64_t, POSITIONS> lag{};
  std::array<std::uint64_t, POSITIONS> pair{};
  std::array<std::uint64_t, POSITIONS> minus{};
  for (std::size_t i = 0; i < s.taus.size(); ++i) {
    const Witnesses& w = s.witnesses[i];
    // Adding 70 before subtracting keeps the unsigned difference from wrapping: a witness of 3
    // after one of 10 gives (3 + 70 - 10) % 70 = 63.
    if (i >= 16) lag[(w[3] + 70 - s.witnesses[i - 16][3]) % 70] += 1;
    pair[(w[2] + 70 - w[40]) % 70] += 1;
    minus[(w[7] + 70 - s.offsets[i][7]) % 70] += 1;
  }
  // lag_differences is indexed by lag number and then by column; entry 8 is lag 16, as the next
  // line checks.
  EXPECT_EQ(t.lag_differences[8][3], lag);
  EXPECT_EQ(LAGS[8], 16u);
  // Pairs in order (0,1) .. (0,63), (1,2) ..: (2, 40) is 63 + 62 + 37.
  EXPECT_EQ(t.pair_differences[63 + 62 + 37], pair);
  // minus_offset counts, per column, each witness minus its offset mod 70.
  EXPECT_EQ(t.minus_offset[7], minus);
}

TEST(ReportBattery, RepeatSampleIsExactWhileSmallAndMergesLikeTheWhole) {
  RepeatSketch sketch(64);
  // Forty distinct hashes, below the capacity of 64, then the hash of i = 3 again at counter 99.
  for (std::uint64_t i = 1; i <= 40; ++i) sketch.add(i * 0x9e3779b97f4a7ULL % (1ULL << 61), i);
  sketch.add(3 * 0x9e3779b97f4a7ULL % (1ULL << 61), 99);
  ASSERT_EQ(sketch.repeats().size(), 1u);
  EXPECT_EQ(sketch.repeats()[0].first_tau, 3u);
  EXPECT_EQ(sketch.repeats()[0].times, 2u);
  // After only 41 additions the level is still 0.
  EXPECT_EQ(sketch.level(), 0u);
  // Past its capacity the sample keeps a hash-chosen share; cut in two and
  // merged it holds exactly what the whole holds.
  std::mt19937_64 rng(5);
  std::vector<std::uint64_t> hashes(5000);
  // Shifting right by 3 keeps hashes below 2^61 like those above, and OR with 1 makes each one
  // nonzero.
  for (auto& h : hashes) h = (rng() >> 3) | 1;
  // Fifty repeats of hashes at indices 0, 37, ..., 1813 are appended at indices 5000..5049; the
  // originals fall in a and the repeats in b, so the merge alone joins each pair.
  for (std::size_t i = 0; i < 50; ++i) hashes.push_back(hashes[i * 37]);
  RepeatSketch whole(256);
  RepeatSketch a(256);
  RepeatSketch b(256);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    whole.add(hashes[i], i);
    (i < 3000 ? a : b).add(hashes[i], i);
  }
  a.merge(b);
  // A level above zero shows the 5050 hashes overflowed the capacity of 256, so the subsampled
  // case is the one tested.
  EXPECT_GT(whole.level(), 0u);
  EXPECT_EQ(a.level(), whole.level());
  EXPECT_EQ(a.distinct(), whole.distinct());
  const auto ra = a.repeats();
  const auto rw = whole.repeats();
  ASSERT_EQ(ra.size(), rw.size());
  for (std::size_t i = 0; i < ra.size(); ++i) EXPECT_EQ(ra[i].first_tau, rw[i].first_tau);
}

std::set<std::string> flagged(const BatteryResult& result) {
  std::set<std::string> keys;
  for (const Decision& d : result.decisions) {
    if (d.flagged) keys.insert(d.key);
  }
  return keys;
}

// Throws when no decision has this key, so a missing decision fails the test with its name.
const Decision& find(const BatteryResult& r, const std::string& key) {
  for (const Decision& d : r.decisions) {
    if (d.key == key) return d;
  }
  throw std::runtime_error("no decision " + key);
}

TEST(ReportBattery, PlantedFaultsAreCaughtByTheirOwnDecisions) {
  constexpr std::uint64_t LINES = 20000;
  struct Case {
    const char* what;
    Fault fault;
    std::string key;     // the decision meant to catch it
    std::string member;  // a part of the culprit's member text
  };
  const std::vector<Case> cases = {
      {"column 12 copies its value from 5 lines back on 20% of lines",
       [](std::uint64_t line, Witnesses&, Witnesses& w, const std::vector<Witnesses>& e,
          std::mt19937_64& rng) {
         if (line >= 5 && rng() % 5 == 0) w[12] = e[line - 5][12];
       },
       "serial.worst_lag", "column 12, lag 5"},
      {"column 30 is a fixed shuffle of column 4",
       [](std::uint64_t, Witnesses&, Witnesses& w, const std::vector<Witnesses>&,
          std::mt19937_64&) { w[30] = (w[4] * 17 + 3) % 70; },
       "columns.worst_pair", "columns 4 and 30"},
      {"column 50's witness equals its offset plus 9 on 10% of lines",
       [](std::uint64_t, Witnesses& o, Witnesses& w, const std::vector<Witnesses>&,
          std::mt19937_64& rng) {
         // On about one line in ten the witness minus offset of column 50 is forced to 9.
         if (rng() % 10 == 0) w[50] = (o[50] + 9) % 70;
       },
       "offsets.worst_difference", "column 50"},
      {"position 7 favoured in the first half and shunned in the second, column 21",
       [](std::uint64_t line, Witnesses&, Witnesses& w, const std::vector<Witnesses>&,
          std::mt19937_64& rng) {
         if (line < LINES / 2 && rng() % 20 == 0) w[21] = 7;
         // In the second half, a 7 is replaced by (8..76) mod 70, which covers every position but
         // 7; e.g. 69 + 8 = 77 gives 7 mod 70... but rng() % 69 tops out at 68, so the largest is
         // 76 mod 70 = 6.
         if (line >= LINES / 2 && w[21] == 7)
           w[21] = static_cast<std::uint32_t>(rng() % 69 + 8) % 70;
       },
       "drift.worst_column", "column 21"},
      {"one whole line repeated far from where it first appeared",
       [](std::uint64_t line, Witnesses&, Witnesses& w, const std::vector<Witnesses>& e,
          std::mt19937_64&) {
         if (line == 15000) w = e[123];
       },
       "repeats.lines", "counter 1700000000000123"},
  };
  for (const Case& c : cases) {
    const Stream s = make_stream(LINES, c.fault);
    const BatteryResult r = *evaluate_battery(count(s, 0, LINES)->totals());
    ASSERT_EQ(r.verdict, BatteryResult::Verdict::fail) << c.what;
    EXPECT_TRUE(flagged(r).contains(c.key)) << c.what;
    const Decision& d = find(r, c.key);
    EXPECT_NE(d.member.find(c.member), std::string::npos) << c.what << ": " << d.member;
    // The culprit's text must contain its own member text.
    EXPECT_NE(culprit_text(r.decisions[r.culprit]).find(r.decisions[r.culprit].member),
              std::string::npos);
  }
  // The culprit names the value and its direction.
  const Stream lagged = make_stream(LINES, cases[0].fault);
  const BatteryResult r = *evaluate_battery(count(lagged, 0, LINES)->totals());
  const Decision& d = find(r, "serial.worst_lag");
  // Copies from a fixed lag make a difference of 0 over-represented, which the decision reports as
  // its value and direction.
  EXPECT_EQ(d.value, 0);
  EXPECT_EQ(d.direction, "over");
  EXPECT_NE(culprit_text(d).find("difference 0 over-represented"), std::string::npos)
      << culprit_text(d);
}

TEST(ReportBattery, AHealthyStreamPassesAndShortOnesHaveNoVerdict) {
  const Stream s = make_stream(VERDICT_MIN_LINES);
  const BatteryResult r = *evaluate_battery(count(s, 0, s.taus.size())->totals());
  EXPECT_NE(r.verdict, BatteryResult::Verdict::fail);
  EXPECT_TRUE(flagged(r).empty());
  // With the credential every decision but the consecutive-pairs table is
  // computed at the minimum length.
  EXPECT_EQ(r.computed_decisions, r.decisions.size() - 1);
  EXPECT_FALSE(find(r, "serial.lag1_table").computed);
  // The consecutive-pairs table needs 70000 lines, more than VERDICT_MIN_LINES here.
  EXPECT_EQ(find(r, "serial.lag1_table").not_computed, "needs 70000 lines");
  // The family level is split evenly over the decisions that were computed.
  EXPECT_NEAR(r.decision_level, FAMILY_LEVEL / static_cast<double>(r.computed_decisions), 1e-18);

  // One line short, or a stream of one or two constant lines: no verdict,
  // never a pass.
  for (const std::uint64_t lines : {std::uint64_t{1}, std::uint64_t{2}, VERDICT_MIN_LINES - 1}) {
    const Stream shortened = make_stream(
        lines, [](std::uint64_t, Witnesses&, Witnesses& w, const std::vector<Witnesses>&,
                  std::mt19937_64&) { w = credential(); });
    const BatteryResult few = *evaluate_battery(count(shortened, 0, lines)->totals());
    EXPECT_EQ(few.verdict, BatteryResult::Verdict::not_enough_lines) << lines;
    EXPECT_EQ(verdict_word(few.verdict), "not enough lines");
  }

  // Without the issuing credential the extractor is left out, and says why.
  BatteryAccumulator unknown(std::nullopt);
  for (std::size_t i = 0; i < s.taus.size(); ++i) {
    unknown.observe(s.taus[i], s.offsets[i], s.witnesses[i]);
  }
  const BatteryResult without = *evaluate_battery(unknown.totals());
  EXPECT_FALSE(find(without, "extractor.total").computed);
  EXPECT_EQ(find(without, "extractor.total").not_computed,
            "needs --seed, the credential that issued the stream");
  // Two decisions fewer are computed without the credential, extractor.total among them.
  EXPECT_EQ(without.computed_decisions, r.computed_decisions - 2);
  EXPECT_FALSE(without.extractor_note.empty());
}

// The engine's own stream at the verdict's minimum length: as issued it does
// not fail; with one column repeating its value from three lines back on
// one line in twenty, the serial test names that column and lag.
TEST(ReportBattery, CatchesALagPlantedIntoTheEnginesStream) {
  Result<Circuit> circuit = build_circuit(DEFAULT_SEED_HEX, 1700000000000000);
  ASSERT_TRUE(circuit);
  Witnesses issuer_credential{};
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    // The accumulators get the circuit's own credential positions, so the extractor decisions are
    // computed.
    issuer_credential[j] = circuit->credential_positions[j];
  }
  ChallengeIssuer issuer(*circuit, VERDICT_MIN_LINES);
  BatteryAccumulator healthy(issuer_credential);
  BatteryAccumulator faulty(issuer_credential);
  std::vector<Witnesses> earlier;
  std::mt19937_64 rng(3);
  for (std::uint64_t i = 0; i < VERDICT_MIN_LINES; ++i) {
    Result<IssuedChallenge> c = issuer.next();
    ASSERT_TRUE(c);
    const std::uint64_t tau = 1700000000000000 + i;
    healthy.observe(tau, c->offsets, c->witnesses);
    Witnesses w = c->witnesses;
    // Only the faulty accumulator sees the planted copies; earlier stores the faulted witnesses,
    // so a copy can repeat an earlier copy, while offsets stay the same in both.
    if (i >= 3 && rng() % 20 == 0) w[33] = earlier[i - 3][33];
    earlier.push_back(w);
    faulty.observe(tau, c->offsets, w);
  }
  const BatteryResult as_issued = *evaluate_battery(healthy.totals());
  EXPECT_NE(as_issued.verdict, BatteryResult::Verdict::fail)
      << culprit_text(as_issued.decisions[as_issued.culprit]);
  const BatteryResult planted = *evaluate_battery(faulty.totals());
  ASSERT_EQ(planted.verdict, BatteryResult::Verdict::fail);
  const Decision& culprit = planted.decisions[planted.culprit];
  EXPECT_EQ(culprit.key, "serial.worst_lag");
  EXPECT_EQ(culprit.member, "column 33, lag 3");
  EXPECT_EQ(culprit.value, 0);
  EXPECT_EQ(culprit.direction, "over");
}

TEST(ReportBattery, DriftWindowsFollowTheCountersAndCoverTheStream) {
  // A stream starting at an odd counter, long enough for coarse blocks.
  const Stream s = make_stream(30000, {}, 7, 1234567);
  const BatteryResult r = *evaluate_battery(count(s, 0, s.taus.size())->totals());
  // 30000 lines from counter 1234567 must be split into exactly ten windows.
  ASSERT_EQ(r.windows.size(), 10u);
  // Window lines are numbered from 1, and together the windows reach the last line.
  EXPECT_EQ(r.windows.front().first_line, 1u);
  EXPECT_EQ(r.windows.back().last_line, 30000u);
  for (std::size_t w = 1; w < r.windows.size(); ++w) {
    // Each window starts on the line after the previous one ends, leaving no gap and no overlap.
    EXPECT_EQ(r.windows[w].first_line, r.windows[w - 1].last_line + 1);
    const std::uint64_t length = r.windows[w].last_line - r.windows[w].first_line + 1;
    // Lengths are only bounded around the even 3000, because window borders follow the counters
    // and the odd start moves them.
    EXPECT_GT(length, 1500u);
    EXPECT_LT(length, 4600u);
  }
}

}  // namespace
}  // namespace kavor::report
