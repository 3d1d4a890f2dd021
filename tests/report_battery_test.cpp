// The battery: its distributions against published values, its exact sums,
// and planted faults, each caught by the test meant for it and by no other.
#include "report_battery.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kavor::report {
namespace {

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
    EXPECT_NEAR(chi_square_critical(c.level, c.dof), c.critical, 0.0015) << c.dof << " " << c.level;
    EXPECT_NEAR(chi_square_upper_p(c.critical, c.dof), c.level, c.level * 0.002);
  }
}

TEST(ReportBattery, OtherDistributionsAndCorrections) {
  // Two-sided binomial: 0 heads in 10 fair tosses is 2 / 1024.
  EXPECT_DOUBLE_EQ(binomial_two_sided_p(0, 10, 0.5), 2.0 / 1024.0);
  EXPECT_DOUBLE_EQ(binomial_two_sided_p(5, 10, 0.5), 1.0);
  EXPECT_NEAR(binomial_two_sided_p(10, 10, 0.5), 2.0 / 1024.0, 1e-15);
  // Student's t with 10 degrees of freedom: 2.228 is the two-sided 5% point.
  const double t = 2.228;
  EXPECT_NEAR(correlation_p(t / std::sqrt(10 + t * t), 12), 0.05, 0.0002);
  EXPECT_EQ(correlation_p(1.0, 100), 0.0);
  EXPECT_NEAR(correlation_p(0.0, 100), 1.0, 1e-12);
  // Sidak: 1 - (1 - p)^k, exact where it is easy to see.
  EXPECT_DOUBLE_EQ(sidak(0.5, 2), 0.75);
  EXPECT_NEAR(sidak(1e-9, 2016), 2016e-9, 1e-11);
  EXPECT_EQ(sidak(0.0, 64), 0.0);
  // Second level: p-values piled near 0 against evenly spread ones.
  double statistic = 0;
  EXPECT_LT(uniformity_p({40, 20, 4, 0, 0, 0, 0, 0, 0, 0}, statistic), 1e-20);
  EXPECT_GT(uniformity_p({7, 6, 6, 7, 6, 6, 7, 6, 6, 7}, statistic), 0.99);
  EXPECT_NEAR(statistic, 0.375, 1e-12);
}

// A synthetic stream of 64 columns, uniform and independent unless a fault
// is planted.
enum class Fault { none, biased_column, lagged_column, copied_column };

constexpr std::size_t BIASED = 5;
constexpr std::size_t LAGGED = 9;
constexpr std::size_t COPY_FROM = 20;
constexpr std::size_t COPY_TO = 40;

std::unique_ptr<BatteryAccumulator> stream(
    Fault fault, std::uint32_t lines,
    std::uint32_t block_lines = BatteryAccumulator::MAX_BLOCK_LINES) {
  Witnesses credential{};
  for (std::size_t j = 0; j < COLUMNS; ++j) credential[j] = static_cast<std::uint32_t>(j * 11 % 70);
  auto acc = std::make_unique<BatteryAccumulator>(credential, block_lines);
  std::mt19937_64 rng(20240611);
  const auto uniform = [&] { return static_cast<std::uint32_t>(rng() % 70); };
  const auto chance = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  Witnesses w{};
  for (std::uint32_t i = 0; i < lines; ++i) {
    const Witnesses previous = w;
    for (std::uint32_t& v : w) v = uniform();
    switch (fault) {
      case Fault::none:
        break;
      case Fault::biased_column:
        // Position 0 half again as likely as the others (1.5/70 against 1/70).
        if (chance() < 0.5 / 70) w[BIASED] = 0;
        break;
      case Fault::lagged_column:
        // One line in twenty repeats the previous position.
        if (i > 0 && chance() < 0.05) w[LAGGED] = previous[LAGGED];
        break;
      case Fault::copied_column:
        w[COPY_TO] = w[COPY_FROM];
        break;
    }
    acc->observe(w);
  }
  return acc;
}

std::set<std::string> flagged(const BatteryResult& result) {
  std::set<std::string> names;
  for (const Decision& d : result.decisions) {
    if (d.flagged) names.insert(d.name);
  }
  return names;
}

const std::string POSITION = "position chi-square, worst column (Sidak over 64)";
const std::string PAIRS = "consecutive pairs, worst column (Sidak over 64)";
const std::string LAG = "lag-1 correlation, worst column (Sidak over 64)";
const std::string CROSS = "cross-column correlation, worst pair (Sidak over 2016)";

TEST(ReportBattery, PlantedFaultsAreFlaggedByTheirOwnTests) {
  constexpr std::uint32_t LINES = 50000;
  struct Case {
    Fault fault;
    std::set<std::string> expected;
  };
  // A lagged column changes consecutive pairs as well as the correlation:
  // both tests are meant to see it.
  const std::vector<Case> cases = {
      {Fault::none, {}},
      {Fault::biased_column, {POSITION}},
      {Fault::lagged_column, {PAIRS, LAG}},
      {Fault::copied_column, {CROSS}},
  };
  for (const Case& c : cases) {
    const BatteryResult result = evaluate_battery(*stream(c.fault, LINES)->totals());
    ASSERT_TRUE(result.verdict_computed);
    EXPECT_EQ(result.decisions.size(), 9u);
    EXPECT_EQ(flagged(result), c.expected) << static_cast<int>(c.fault);
    EXPECT_EQ(result.pass, c.expected.empty());
    switch (c.fault) {
      case Fault::none:
        break;
      case Fault::biased_column:
        EXPECT_EQ(result.position.min_column, BIASED);
        break;
      case Fault::lagged_column:
        EXPECT_EQ(result.lag1.min_column, LAGGED);
        EXPECT_EQ(result.pairs.min_column, LAGGED);
        EXPECT_GT(result.lag1_r[LAGGED], result.lag1_bound);
        break;
      case Fault::copied_column:
        EXPECT_EQ(result.cross_max_a, COPY_FROM);
        EXPECT_EQ(result.cross_max_b, COPY_TO);
        EXPECT_DOUBLE_EQ(result.cross_max_abs_r, 1.0);
        break;
    }
  }
}

TEST(ReportBattery, ExactSumsDoNotDependOnTheFold) {
  // Folding the 32-bit block sums every 7 lines gives the same totals as
  // never folding, and the totals agree with a direct count.
  const auto folded = stream(Fault::lagged_column, 1000, 7)->totals();
  const auto whole = stream(Fault::lagged_column, 1000)->totals();
  EXPECT_EQ(folded->positions, whole->positions);
  EXPECT_EQ(folded->transitions, whole->transitions);
  EXPECT_EQ(folded->cross, whole->cross);
  EXPECT_EQ(folded->sum, whole->sum);
  EXPECT_EQ(folded->lag_cross, whole->lag_cross);
  EXPECT_EQ(folded->matches, whole->matches);
  std::uint64_t transitions = 0;
  for (const std::uint64_t c : whole->transitions[3]) transitions += c;
  EXPECT_EQ(transitions, 999u);
  std::uint64_t positions = 0;
  for (const std::uint64_t c : whole->positions[3]) positions += c;
  EXPECT_EQ(positions, 1000u);
}

TEST(ReportBattery, ShortStreamsSayWhatIsNotComputed) {
  const BatteryResult one = evaluate_battery(*stream(Fault::none, 1)->totals());
  EXPECT_FALSE(one.position.computed);
  EXPECT_EQ(one.position.not_computed, "expected count below 5 (needs at least 350 lines)");
  EXPECT_FALSE(one.pairs.computed);
  EXPECT_FALSE(one.lag1.computed);
  EXPECT_FALSE(one.cross_computed);
  ASSERT_TRUE(one.extractor.computed);
  EXPECT_FALSE(one.extractor.second_level_computed);
  EXPECT_EQ(one.decisions.size(), 1u);

  // 20000 lines: positions tested, consecutive pairs not (about 4 per cell).
  const BatteryResult mid = evaluate_battery(*stream(Fault::none, 20000)->totals());
  EXPECT_TRUE(mid.position.computed);
  EXPECT_FALSE(mid.pairs.computed);
  EXPECT_EQ(mid.pairs.not_computed.rfind("expected count below 5 (smallest ", 0), 0u)
      << mid.pairs.not_computed;
  EXPECT_TRUE(mid.lag1.computed);
  EXPECT_TRUE(mid.cross_computed);
  EXPECT_TRUE(mid.pass);
  EXPECT_EQ(mid.decisions.size(), 7u);
  EXPECT_NEAR(mid.decision_level, 0.001 / 7, 1e-18);
}

}  // namespace
}  // namespace kavor::report
