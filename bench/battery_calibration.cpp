// The observer's battery shown, not assumed (run by hand, never by the
// tests):
//
//   --calibration  real streams from random seeds, the engine in-process,
//                  at several lengths from the verdict's minimum to 200,000
//                  lines: how often each decision and the verdict reject
//                  against their share, at looser levels too, and the
//                  Kolmogorov-Smirnov test of each decision's p-values
//                  against uniform. Every stream's seed goes to the log, so
//                  any alarm can be made again.
//   --faults       faults of every kind planted into one real 200,000-line
//                  stream, each at a size near what its test can see: which
//                  decision catches it, and with what p.
//   --tails        the statistics' own tails at their minimum length, by
//                  direct simulation (and the exact tail of a 70-cell count
//                  by dynamic programming), against the approximations the
//                  battery uses.
//
// Usage: kavor-battery-calibration --calibration [--plan LINES:STREAMS,...]
//                                  [--scale F] [--log PATH] [--master-seed N]
//                                  [--threads N]
//        kavor-battery-calibration --faults [--lines N]
//        kavor-battery-calibration --tails [--draws N] [--exact N]...
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "battery.hpp"
#include "challenge_issuer.hpp"
#include "circuit.hpp"

namespace {

using kavor::COLUMNS;
using kavor::report::BatteryAccumulator;
using kavor::report::BatteryResult;
using kavor::report::BatteryTotals;
using kavor::report::Decision;
using kavor::report::Witnesses;

// ---- small helpers --------------------------------------------------------

// A fast generator for the simulations (xoshiro256**), seeded by splitmix.
class Fast {
 public:
  // Each of the four state words comes from one splitmix64 step on a seed that advances before
  // every step, so the words differ from each other even when the seed is small, as the thread
  // seeds such as 0x7a11 + t are.
  explicit Fast(std::uint64_t seed) {
    for (auto& x : s_) {
      std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      x = z ^ (z >> 31);
    }
  }
  // One xoshiro256** step: the output is scrambled from s_[1] as it stands before the state is
  // mixed, and the shift-and-rotate update then advances all four words.
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform below bound, without bias (Lemire's method).
  std::uint32_t below(std::uint32_t bound) {
    // (next() >> 32) is a 32-bit value x, and m = x * bound puts the candidate result, below
    // bound, in the high 32 bits. Draws whose low 32 bits fall under 2^32 mod bound are thrown
    // away, so each result has the same number of accepted x. For bound 70 that threshold is 46,
    // so very few draws are redrawn.
    while (true) {
      const std::uint64_t m = (next() >> 32) * bound;
      if (static_cast<std::uint32_t>(m) >= (0x100000000ULL % bound)) {
        return static_cast<std::uint32_t>(m >> 32);
      }
    }
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  // Used here only with k of 7 and 45.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> s_{};
};

// Clopper-Pearson 95% interval of a rate.
std::pair<double, double> interval(std::uint64_t k, std::uint64_t n) {
  // With no trials any rate is possible, so the interval is the whole of [0, 1].
  if (n == 0) return {0, 1};
  // The bounds are the 2.5% and 97.5% quantiles of the two beta laws; at k = 0 or k = n the open
  // side is pinned to 0 or 1. For k = 1 of n = 1000 this gives about [0.000025, 0.0056].
  const double lo =
      k == 0 ? 0.0
             : boost::math::quantile(boost::math::beta_distribution<>(
                                         static_cast<double>(k), static_cast<double>(n - k + 1)),
                                     0.025);
  const double hi =
      k == n ? 1.0
             : boost::math::quantile(boost::math::beta_distribution<>(static_cast<double>(k + 1),
                                                                      static_cast<double>(n - k)),
                                     0.975);
  return {lo, hi};
}

// Kolmogorov-Smirnov distance of sorted values from uniform, and its
// asymptotic p-value (with Stephens' correction).
std::pair<double, double> ks_uniform(std::vector<double> v) {
  // The vector is taken by value and sorted here, so callers may pass values in any order.
  if (v.empty()) return {0, 1};
  std::sort(v.begin(), v.end());
  const double n = static_cast<double>(v.size());
  double d = 0;
  // D is the largest gap between the empirical distribution and the identity, checked on both
  // sides of each step. Values outside [0, 1] are clamped first, so a p slightly above 1 counts as
  // 1.
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double x = std::clamp(v[i], 0.0, 1.0);
    d = std::max({d, static_cast<double>(i + 1) / n - x, x - static_cast<double>(i) / n});
  }
  // Stephens' factor turns D into the argument of the asymptotic Kolmogorov law, which works well
  // even for a few hundred values.
  const double lambda = (std::sqrt(n) + 0.12 + 0.11 / std::sqrt(n)) * d;
  double p = 0;
  // The alternating series 2 sum (-1)^(k-1) exp(-2 k^2 lambda^2); 99 terms are far more than it
  // needs except when lambda is near 0, and the final clamp keeps the result in [0, 1] there.
  for (int k = 1; k < 100; ++k) {
    p += (k % 2 == 1 ? 2.0 : -2.0) * std::exp(-2.0 * k * k * lambda * lambda);
  }
  return {d, std::clamp(p, 0.0, 1.0)};
}

// 64 hex digits, each from the low 4 bits of one mt19937_64 draw; 16 divides 2^64, so every digit
// is equally likely.
std::string hex_seed(std::mt19937_64& rng) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 64; ++i) s += digits[rng() % 16];
  return s;
}

// One real stream from the engine, line by line.
bool issue_stream(
    const std::string& seed, std::uint64_t tau0, std::uint64_t lines,
    const std::function<void(std::uint64_t, const Witnesses&, const Witnesses&)>& line,
    Witnesses& credential) {
  // Returns false if the circuit cannot be built or any challenge fails to issue. Lines already
  // handed to the callback stay delivered, so callers must look at the return value before
  // trusting what they gathered.
  kavor::Result<kavor::Circuit> circuit = kavor::build_circuit(seed, tau0);
  if (!circuit) return false;
  // The credential is filled in before the first line is issued, so a callback may read it through
  // a reference it captured.
  for (std::size_t j = 0; j < COLUMNS; ++j) credential[j] = circuit->credential_positions[j];
  kavor::ChallengeIssuer issuer(*circuit, lines);
  for (std::uint64_t i = 0; i < lines; ++i) {
    kavor::Result<kavor::IssuedChallenge> c = issuer.next();
    if (!c) return false;
    // Line i carries the counter tau0 + i, so a stream's counters are consecutive.
    line(tau0 + i, c->offsets, c->witnesses);
  }
  return true;
}

// ---- calibration ----------------------------------------------------------

struct StreamOutcome {
  std::string seed;
  std::uint64_t tau0 = 0;
  std::uint64_t lines = 0;
  // Both verdicts come from the same battery result; the second leaves out every extractor
  // decision.
  BatteryResult::Verdict verdict{};
  BatteryResult::Verdict verdict_without_seed{};
  // The stream's per-decision level, compared against each decision's p in the per-decision table.
  double share = 0;
  std::vector<Decision> decisions;
};

// The verdict a run without --seed would give: the extractor left out.
BatteryResult::Verdict without_extractor(const BatteryResult& r) {
  // Only decisions that were computed and are not of the extractor family count. With none
  // counted, share becomes infinite but no decision is compared, so the verdict is pass.
  std::size_t count = 0;
  for (const Decision& d : r.decisions) count += d.computed && d.family != "extractor" ? 1 : 0;
  // The family level is split evenly over the counted decisions. If it were 0.001 over 20
  // decisions, each share would be 0.00005, and p below 0.0005 would already make the verdict
  // weak.
  const double share = kavor::report::FAMILY_LEVEL / static_cast<double>(count);
  bool fail = false;
  bool weak = false;
  for (const Decision& d : r.decisions) {
    if (!d.computed || d.family == "extractor") continue;
    fail = fail || d.p < share;
    weak = weak || d.p < 10 * share;
  }
  // FAIL wins over weak, and weak wins over pass.
  return fail   ? BatteryResult::Verdict::fail
         : weak ? BatteryResult::Verdict::weak
                : BatteryResult::Verdict::pass;
}

int calibration(std::vector<std::pair<std::uint64_t, std::uint64_t>> plan, double scale,
                const std::string& log_path, std::uint64_t master, unsigned threads) {
  // With no --plan the run covers four lengths, from the verdict's minimum to 200,000 lines, with
  // fewer streams as they get longer.
  if (plan.empty()) {
    plan = {{kavor::report::VERDICT_MIN_LINES, 1000}, {20000, 600}, {70000, 250}, {200000, 150}};
  }
  struct Job {
    std::string seed;
    std::uint64_t tau0;
    std::uint64_t lines;
  };
  std::vector<Job> jobs;
  std::mt19937_64 rng(master);
  for (const auto& [lines, count] : plan) {
    // Counts are scaled and rounded up, so --scale 0.25 turns 1000 streams into 250, and --scale 0
    // turns every length into none.
    const auto n = static_cast<std::uint64_t>(std::ceil(static_cast<double>(count) * scale));
    for (std::uint64_t i = 0; i < n; ++i) {
      // All seeds and counters come from one generator seeded by the master seed, drawn in plan
      // order. The same master seed, plan and scale therefore give the same jobs. The counter lies
      // in [1, 2^50].
      jobs.push_back({hex_seed(rng), 1 + rng() % (std::uint64_t{1} << 50), lines});
    }
  }
  // Longest first, so the two threads finish together.
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.lines > b.lines; });
  std::printf("calibration: %zu real streams from random seeds (master seed %llu), %u threads\n",
              jobs.size(), static_cast<unsigned long long>(master), threads);
  // The log is opened before any work starts, so an unwritable path costs nothing but the error.
  std::FILE* log = std::fopen(log_path.c_str(), "w");
  if (log == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", log_path.c_str());
    return 1;
  }
  std::fprintf(log,
               "# seed\ttau0\tlines\tverdict\tverdict_without_seed\t{decision=p/calibration_p}\n");
  // Each job writes only its own slot, so the slots need no lock; a slot whose engine failed keeps
  // an empty seed.
  std::vector<StreamOutcome> outcomes(jobs.size());
  std::atomic<std::size_t> next{0};
  std::mutex print;
  const auto start = std::chrono::steady_clock::now();
  // Workers claim jobs through the atomic counter, so a thread that finishes early takes the next
  // job instead of waiting on a fixed share.
  const auto work = [&] {
    while (true) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      const Job& job = jobs[i];
      Witnesses credential{};
      // The credential is known only after the engine is built; the
      // accumulator takes it then.
      std::unique_ptr<BatteryAccumulator> acc;
      const bool ok = issue_stream(
          job.seed, job.tau0, job.lines,
          [&](std::uint64_t tau, const Witnesses& o, const Witnesses& w) {
            // The accumulator is built on the first line, when issue_stream has already copied the
            // credential in.
            if (!acc) acc = std::make_unique<BatteryAccumulator>(credential);
            acc->observe(tau, o, w);
          },
          credential);
      // A failed stream is reported and skipped; its outcome slot stays empty and the summaries
      // below leave it out.
      if (!ok) {
        std::lock_guard lock(print);
        std::fprintf(stderr, "engine failed for seed %s\n", job.seed.c_str());
        continue;
      }
      // The battery is evaluated outside the lock; only writing the log and stdout is serialized.
      const auto result = kavor::report::evaluate_battery(acc->totals());
      StreamOutcome& out = outcomes[i];
      out.seed = job.seed;
      out.tau0 = job.tau0;
      out.lines = job.lines;
      out.verdict = result->verdict;
      out.verdict_without_seed = without_extractor(*result);
      out.share = result->decision_level;
      out.decisions = result->decisions;
      // The log row holds the seed, counter, line count, both verdicts, then key=p/calibration_p
      // for each computed decision, enough to run any alarming stream again.
      std::lock_guard lock(print);
      std::fprintf(log, "%s\t%llu\t%llu\t%s\t%s", job.seed.c_str(),
                   static_cast<unsigned long long>(job.tau0),
                   static_cast<unsigned long long>(job.lines),
                   kavor::report::verdict_word(out.verdict).c_str(),
                   kavor::report::verdict_word(out.verdict_without_seed).c_str());
      for (const Decision& d : out.decisions) {
        if (d.computed) std::fprintf(log, "\t%s=%.6g/%.6g", d.key.c_str(), d.p, d.calibration_p);
      }
      std::fprintf(log, "\n");
      // Any stream that is not a clean pass is echoed with the arguments that reproduce it and
      // with the decision that drove its verdict.
      if (out.verdict != BatteryResult::Verdict::pass) {
        std::printf("  %s: --seed %s --tau0 %llu --count %llu (%s)\n",
                    kavor::report::verdict_word(out.verdict).c_str(), job.seed.c_str(),
                    static_cast<unsigned long long>(job.tau0),
                    static_cast<unsigned long long>(job.lines),
                    kavor::report::culprit_text(out.decisions[result->culprit]).c_str());
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  std::fclose(log);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("(%.0f s; every stream's seed, counter and p-values in %s)\n\n", seconds,
              log_path.c_str());

  // The verdict, per length and over all.
  const auto rate_line = [](const char* what, std::uint64_t k, std::uint64_t n, double nominal) {
    // A negative nominal means the rate should be about that value; a positive one means it should
    // be at most that value.
    const auto [lo, hi] = interval(k, n);
    std::printf("  %-34s %5llu of %5llu  %.5f  [%.5f, %.5f]  nominal %s%.3g\n", what,
                static_cast<unsigned long long>(k), static_cast<unsigned long long>(n),
                n ? static_cast<double>(k) / static_cast<double>(n) : 0.0, lo, hi,
                nominal < 0 ? "about " : "at most ", std::fabs(nominal));
  };
  std::printf("verdict (95%% Clopper-Pearson intervals)\n");
  // Keyed by line count, so lengths print in ascending order.
  std::map<std::uint64_t, std::array<std::uint64_t, 5>>
      by_length;  // n, fail, weak+, fail w/o, weak+ w/o
  for (const StreamOutcome& o : outcomes) {
    // Empty seeds mark streams whose engine failed.
    if (o.seed.empty()) continue;
    auto& c = by_length[o.lines];
    c[0] += 1;
    c[1] += o.verdict == BatteryResult::Verdict::fail ? 1 : 0;
    c[2] += o.verdict != BatteryResult::Verdict::pass ? 1 : 0;
    c[3] += o.verdict_without_seed == BatteryResult::Verdict::fail ? 1 : 0;
    c[4] += o.verdict_without_seed != BatteryResult::Verdict::pass ? 1 : 0;
  }
  std::array<std::uint64_t, 5> all{};
  // The per-length rows leave out weak-or-FAIL without --seed; only the totals over all lengths
  // show it.
  for (const auto& [lines, c] : by_length) {
    for (std::size_t i = 0; i < 5; ++i) all[i] += c[i];
    const std::string l = std::to_string(lines) + " lines";
    rate_line((l + ", FAIL (--seed)").c_str(), c[1], c[0], 0.001);
    rate_line((l + ", weak or FAIL (--seed)").c_str(), c[2], c[0], -0.01);
    rate_line((l + ", FAIL (no --seed)").c_str(), c[3], c[0], 0.001);
  }
  rate_line("all lengths, FAIL (--seed)", all[1], all[0], 0.001);
  rate_line("all lengths, weak or FAIL (--seed)", all[2], all[0], -0.01);
  rate_line("all lengths, FAIL (no --seed)", all[3], all[0], 0.001);
  rate_line("all lengths, weak or FAIL (no --seed)", all[4], all[0], -0.01);

  // Each decision: rejections at its share and at looser levels, and the
  // uniformity of its p-values.
  std::printf(
      "\nper decision, all lengths: rejections at its share of 0.001 (sum of shares over the "
      "streams = expected), at 0.01 and 0.05 (p as the verdict uses it)\n");
  std::printf("  %-28s %7s %9s %8s %16s %16s\n", "decision", "streams", "at share", "expected",
              "p < 0.01", "p < 0.05");
  // Keys are taken from the first stream that has any decisions, in that stream's order; a key
  // that shows up only in later streams is not reported.
  std::vector<std::string> keys;
  for (const StreamOutcome& o : outcomes) {
    for (const Decision& d : o.decisions) {
      if (std::find(keys.begin(), keys.end(), d.key) == keys.end()) keys.push_back(d.key);
    }
    if (!keys.empty()) break;
  }
  for (const std::string& key : keys) {
    std::uint64_t n = 0, at_share = 0, at_01 = 0, at_05 = 0;
    double expected = 0;
    for (const StreamOutcome& o : outcomes) {
      for (const Decision& d : o.decisions) {
        if (d.key != key || !d.computed) continue;
        n += 1;
        // Each stream is judged at its own share, and the expected count sums those shares, so at
        // share and expected are directly comparable.
        at_share += d.p < o.share ? 1 : 0;
        expected += o.share;
        at_01 += d.p < 0.01 ? 1 : 0;
        at_05 += d.p < 0.05 ? 1 : 0;
      }
    }
    // A key that was never computed gets no row at all.
    if (n == 0) continue;
    const auto [lo1, hi1] = interval(at_01, n);
    const auto [lo5, hi5] = interval(at_05, n);
    std::printf("  %-28s %7llu %9llu %8.3f %5.4f[%.3f,%.3f] %5.4f[%.3f,%.3f]\n", key.c_str(),
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(at_share),
                expected, static_cast<double>(at_01) / static_cast<double>(n), lo1, hi1,
                static_cast<double>(at_05) / static_cast<double>(n), lo5, hi5);
  }
  std::printf(
      "\nKolmogorov-Smirnov of each decision's uncorrected p-value (no tail factor, members by "
      "Sidak) against uniform, per length: D and its p\n  %-28s",
      "decision");
  // One column per length, in the same ascending order as the rows below.
  for (const auto& [lines, c] : by_length)
    std::printf(" %20llu", static_cast<unsigned long long>(lines));
  std::printf("\n");
  for (const std::string& key : keys) {
    std::printf("  %-28s", key.c_str());
    for (const auto& [lines, c] : by_length) {
      std::vector<double> v;
      for (const StreamOutcome& o : outcomes) {
        if (o.lines != lines) continue;
        for (const Decision& d : o.decisions) {
          // The uniformity test uses calibration_p, not the p the verdict uses, so that tail
          // factors and member corrections do not bend the law.
          if (d.key == key && d.computed) v.push_back(d.calibration_p);
        }
      }
      if (v.empty()) {
        std::printf(" %20s", "not computed");
        continue;
      }
      // A small KS p at one length points at a decision whose p-values are not uniform under a
      // fair stream at that length.
      const auto [d, p] = ks_uniform(v);
      std::printf("   D %.4f p %.4f", d, p);
    }
    std::printf("\n");
  }
  std::printf(
      "(repeats.lines is 1 unless a line repeats: a point mass, not uniform; the extractor's "
      "binomial p-values are discrete and lean to 1)\n");
  return 0;
}

// ---- planted faults -------------------------------------------------------

struct Line {
  std::uint64_t tau;
  // Offsets and witnesses are narrowed to bytes, which holds positions below 70.
  std::array<std::uint8_t, COLUMNS> o;
  std::array<std::uint8_t, COLUMNS> w;
};

// A fault to plant, the text that describes it, and the key of the decision expected to flag it;
// an empty key marks the unchanged stream.
struct PlantedFault {
  const char* kind;
  const char* what;
  const char* intended;  // the decision meant to catch it
  // Changes the stream in place, drawing any randomness from the generator it is given.
  std::function<void(std::vector<Line>&, std::mt19937_64&)> plant;
};

// The credential is copied into the leak faults, so they plant the very positions the accumulator
// is told about.
std::vector<PlantedFault> faults(const Witnesses& credential) {
  // Calls f on each line index independently with probability rate, one Bernoulli draw per line in
  // order.
  const auto each = [](std::vector<Line>& s, std::mt19937_64& rng, double rate,
                       const std::function<void(std::size_t)>& f) {
    std::bernoulli_distribution hit(rate);
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (hit(rng)) f(i);
    }
  };
  std::vector<PlantedFault> out;
  // The control: with nothing planted, a good result means the verdict passes.
  out.push_back({"none", "the stream as the engine issued it", "", [](auto&, auto&) {}});
  out.push_back({"serial", "column 33 repeats its value from 3 lines back on 1% of lines",
                 "serial.worst_lag", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.01, [&](std::size_t i) {
                     if (i >= 3) s[i].w[33] = s[i - 3].w[33];
                   });
                 }});
  out.push_back({"serial", "column 8 steps one position down from the line before on 0.4%",
                 "serial.worst_lag", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.004, [&](std::size_t i) {
                     // (w + 69) % 70 is w - 1 taken modulo 70, so 0 steps down to 69.
                     if (i >= 1) s[i].w[8] = static_cast<std::uint8_t>((s[i - 1].w[8] + 69) % 70);
                   });
                 }});
  out.push_back({"serial", "column 27 copies its value from 6 lines back on 0.8% of lines",
                 "serial.worst_lag", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.008, [&](std::size_t i) {
                     if (i >= 6) s[i].w[27] = s[i - 6].w[27];
                   });
                 }});
  out.push_back({"serial", "every 50th line is the line 16 before it, shifted by one position",
                 "serial.pooled_lag", [](std::vector<Line>& s, std::mt19937_64&) {
                   for (std::size_t i = 50; i < s.size(); i += 50) {
                     for (std::size_t j = 0; j < COLUMNS; ++j) {
                       s[i].w[j] = static_cast<std::uint8_t>((s[i - 16].w[j] + 1) % 70);
                     }
                   }
                 }});
  out.push_back({"serial (old kind)", "column 50 repeats the line before on 2% of lines",
                 "serial.worst_lag", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.02, [&](std::size_t i) {
                     if (i >= 1) s[i].w[50] = s[i - 1].w[50];
                   });
                 }});
  out.push_back({"between columns", "column 45 is a fixed shuffle of column 2 on 4% of lines",
                 "columns.worst_pair", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.04, [&](std::size_t i) {
                     // 29 and 70 share no factor, so w -> (29 w + 5) mod 70 maps the 70 positions
                     // one to one.
                     s[i].w[45] = static_cast<std::uint8_t>((s[i].w[2] * 29 + 5) % 70);
                   });
                 }});
  out.push_back({"between columns", "columns 40 and 52 agree modulo 5 on 3% of lines",
                 "columns.worst_pair", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.03, [&](std::size_t i) {
                     const int want = s[i].w[40] % 5;
                     int v = s[i].w[52];
                     // Keeps column 52's block of five and swaps its remainder for column 40's.
                     // With w40 = 17 and w52 = 68, the result is 65 + 2 = 67. The largest result
                     // is 69, so the modulo never changes it.
                     v = v - v % 5 + want;
                     s[i].w[52] = static_cast<std::uint8_t>(v % 70);
                   });
                 }});
  out.push_back({"between columns",
                 "on 0.25% of lines every column is one common value plus its index",
                 "columns.pair_sum", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.0025, [&](std::size_t i) {
                     // One base per hit line, so the columns of that line run base, base + 1, ...
                     // modulo 70.
                     const auto base = static_cast<std::uint32_t>(rng() % 70);
                     for (std::size_t j = 0; j < COLUMNS; ++j) {
                       s[i].w[j] = static_cast<std::uint8_t>((base + j) % 70);
                     }
                   });
                 }});
  out.push_back({"between columns (old kind)", "column 61 takes column 60's value on 1.5% of lines",
                 "columns.worst_pair", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.015, [&](std::size_t i) { s[i].w[61] = s[i].w[60]; });
                 }});
  out.push_back({"offsets", "column 60's witness equals its offset on 1.2% of lines",
                 "offsets.worst_difference", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.012, [&](std::size_t i) { s[i].w[60] = s[i].o[60]; });
                 }});
  out.push_back({"offsets", "every column's witness is its offset plus 23 on 0.15% of lines",
                 "offsets.pooled_difference", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.0015, [&](std::size_t i) {
                     for (std::size_t j = 0; j < COLUMNS; ++j) {
                       s[i].w[j] = static_cast<std::uint8_t>((s[i].o[j] + 23) % 70);
                     }
                   });
                 }});
  out.push_back({"offsets", "column 19's offsets avoid position 0 (drawn again) on 30% of lines",
                 "offsets.worst_position", [each](std::vector<Line>& s, std::mt19937_64& rng) {
                   each(s, rng, 0.3, [&](std::size_t i) {
                     // Only hit lines whose offset is 0 are changed, and the new offset is drawn
                     // from 1 to 69.
                     if (s[i].o[19] == 0) s[i].o[19] = static_cast<std::uint8_t>(1 + rng() % 69);
                   });
                 }});
  out.push_back({"drift",
                 "position 44 in every column 5% more likely in the first half, 5% less in the "
                 "second",
                 "drift.pooled", [](std::vector<Line>& s, std::mt19937_64& rng) {
                   // In the first half each cell is set to 44 with probability 0.05/70, raising
                   // its share of 44 to about 1.05/70.
                   std::bernoulli_distribution hit(0.05 / 70);
                   for (std::size_t i = 0; i < s.size(); ++i) {
                     for (std::size_t j = 0; j < COLUMNS; ++j) {
                       if (i < s.size() / 2) {
                         if (hit(rng)) s[i].w[j] = 44;
                       } else if (s[i].w[j] == 44 && rng() % 100 < 5) {
                         // In the second half 5% of the 44s are drawn again from all 70 positions,
                         // which lowers the share to about 0.95/70.
                         s[i].w[j] = static_cast<std::uint8_t>(rng() % 70);
                       }
                     }
                   }
                 }});
  out.push_back({"drift", "column 14: position 3 at 1.3/70 in the first half, 0.7/70 in the second",
                 "drift.worst_column", [](std::vector<Line>& s, std::mt19937_64& rng) {
                   // Setting 0.3/70 of the first half's column-14 cells to 3, then drawing again
                   // 30% of the second half's 3s, gives the 1.3/70 and 0.7/70 in the description.
                   std::bernoulli_distribution hit(0.3 / 70);
                   for (std::size_t i = 0; i < s.size(); ++i) {
                     std::uint8_t& v = s[i].w[14];
                     if (i < s.size() / 2) {
                       if (hit(rng)) v = 3;
                     } else if (v == 3 && rng() % 10 < 3) {
                       v = static_cast<std::uint8_t>(rng() % 70);
                     }
                   }
                 }});
  out.push_back({"repeated lines", "the witnesses of line 1,000 again on line 171,000",
                 "repeats.lines", [](std::vector<Line>& s, std::mt19937_64&) {
                   // With --lines of 171,000 or fewer these two faults leave the stream as it was.
                   if (s.size() > 171000) s[171000].w = s[1000].w;
                 }});
  out.push_back({"repeated lines", "the offsets of line 77 again on line 90,077", "repeats.lines",
                 [](std::vector<Line>& s, std::mt19937_64&) {
                   if (s.size() > 90077) s[90077].o = s[77].o;
                 }});
  out.push_back({"thin leak", "every column favours its own position (7j mod 70) at 1.06/70",
                 "positions.sum_over_columns", [](std::vector<Line>& s, std::mt19937_64& rng) {
                   std::bernoulli_distribution hit(0.06 / 70);
                   for (auto& line : s) {
                     for (std::size_t j = 0; j < COLUMNS; ++j) {
                       // 7j mod 70 repeats every ten columns, so columns j and j + 10 favour the
                       // same position.
                       if (hit(rng)) line.w[j] = static_cast<std::uint8_t>(7 * j % 70);
                     }
                   }
                 }});
  out.push_back({"thin leak", "every column favours position 66 at 1.03/70", "positions.pooled",
                 [](std::vector<Line>& s, std::mt19937_64& rng) {
                   std::bernoulli_distribution hit(0.03 / 70);
                   for (auto& line : s) {
                     for (auto& v : line.w) {
                       if (hit(rng)) v = 66;
                     }
                   }
                 }});
  out.push_back({"thin leak (old kind)", "column 37 favours position 12 at 1.25/70",
                 "positions.worst_column", [](std::vector<Line>& s, std::mt19937_64& rng) {
                   std::bernoulli_distribution hit(0.25 / 70);
                   for (auto& line : s) {
                     if (hit(rng)) line.w[37] = 12;
                   }
                 }});
  out.push_back({"credential leak", "every column shows its credential position at 1.015/70",
                 "extractor.total", [credential](std::vector<Line>& s, std::mt19937_64& rng) {
                   std::bernoulli_distribution hit(0.015 / 70);
                   for (auto& line : s) {
                     for (std::size_t j = 0; j < COLUMNS; ++j) {
                       // Each cell shows its own column's credential position with probability
                       // 0.015/70, on top of the usual 1/70.
                       if (hit(rng)) line.w[j] = static_cast<std::uint8_t>(credential[j]);
                     }
                   }
                 }});
  out.push_back({"credential leak (old kind)", "column 3 shows its credential position at 1.3/70",
                 "extractor.worst_column",
                 [credential](std::vector<Line>& s, std::mt19937_64& rng) {
                   std::bernoulli_distribution hit(0.3 / 70);
                   for (auto& line : s) {
                     if (hit(rng)) line.w[3] = static_cast<std::uint8_t>(credential[3]);
                   }
                 }});
  return out;
}

// Issues one stream, then for each fault evaluates the battery on a planted copy. Returns 1 if any
// fault goes missed by its decision, or if the engine fails.
int planted(std::uint64_t lines) {
  // The seed and counter are fixed, so every run plants into the same stream.
  const std::string seed = "5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
  const std::uint64_t tau0 = 1700000000000000;
  std::vector<Line> stream;
  stream.reserve(lines);
  Witnesses credential{};
  const bool ok = issue_stream(
      seed, tau0, lines,
      [&](std::uint64_t tau, const Witnesses& o, const Witnesses& w) {
        // The offsets and witnesses are narrowed to bytes here, then widened back to Witnesses
        // below before the battery sees them.
        Line l{tau, {}, {}};
        for (std::size_t j = 0; j < COLUMNS; ++j) {
          l.o[j] = static_cast<std::uint8_t>(o[j]);
          l.w[j] = static_cast<std::uint8_t>(w[j]);
        }
        stream.push_back(l);
      },
      credential);
  if (!ok) return 1;
  std::printf(
      "planted faults: one real stream of %llu lines (--seed %s --tau0 %llu), with the "
      "issuing credential\n\n",
      static_cast<unsigned long long>(lines), seed.c_str(), static_cast<unsigned long long>(tau0));
  std::printf("%-26s %-78s %-26s %-9s %-26s %s\n", "kind", "fault", "meant for", "its p",
              "verdict's culprit", "verdict");
  int missed = 0;
  std::uint64_t salt = 1;
  for (const PlantedFault& f : faults(credential)) {
    // Each fault is planted into its own copy, so faults never pile onto one another.
    std::vector<Line> s = stream;
    // Each fault's generator is seeded by its place in the list, 1, 2, 3 and so on; putting a new
    // fault in the middle changes the draws of every fault after it.
    std::mt19937_64 rng(salt++);
    f.plant(s, rng);
    BatteryAccumulator acc(credential);
    for (const Line& l : s) {
      Witnesses o{};
      Witnesses w{};
      for (std::size_t j = 0; j < COLUMNS; ++j) {
        o[j] = l.o[j];
        w[j] = l.w[j];
      }
      acc.observe(l.tau, o, w);
    }
    const auto r = kavor::report::evaluate_battery(acc.totals());
    // If the intended key is not among the decisions, p stays 1 and the fault counts as missed.
    double p = 1;
    bool flagged = false;
    for (const Decision& d : r->decisions) {
      if (d.key == f.intended) {
        p = d.p;
        flagged = d.flagged;
      }
    }
    const std::string intended = *f.intended ? f.intended : "-";
    // For a fault, good means its intended decision flagged it, whatever the overall verdict; for
    // the control, good means a pass.
    const bool good = *f.intended ? flagged : r->verdict == BatteryResult::Verdict::pass;
    if (!good) ++missed;
    // The control prints a dash where a planted fault prints its decision's p to two digits.
    char pt[32];
    (void)std::snprintf(pt, sizeof pt, *f.intended ? "%.2g" : "-", p);
    std::printf("%-26s %-78s %-26s %-9s %-26s %s%s\n", f.kind, f.what, intended.c_str(), pt,
                r->decisions[r->culprit].key.c_str(),
                kavor::report::verdict_word(r->verdict).c_str(), good ? "" : "  <-- MISSED");
  }
  std::printf("\n%d of the planted faults missed by the decision meant for them\n", missed);
  // The exit code is nonzero if any fault was missed.
  return missed == 0 ? 0 : 1;
}

// ---- tails ----------------------------------------------------------------

// Pearson's chi-square of 70 counts against equal shares.
double chi70(const std::array<std::uint32_t, 70>& c, double m) {
  // With counts summing to m, sum (x - m/70)^2 / (m/70) expands to 70/m times the sum of squares,
  // minus m; only the squares need to be summed.
  double s = 0;
  for (const std::uint32_t x : c) s += static_cast<double>(x) * static_cast<double>(x);
  return s * 70.0 / m - m;
}

struct TailRow {
  std::string name;
  std::vector<std::uint64_t> hits;  // per level
  std::uint64_t draws = 0;
};

void print_tail(const std::string& name, const std::vector<double>& levels,
                const std::vector<std::uint64_t>& hits, std::uint64_t draws, double factor) {
  // The ratio divides the simulated rate and its interval by the nominal level, so 1 means the
  // approximation is right. The factor only changes the label; callers pass hits already taken at
  // level / factor.
  std::printf("  %s, %llu draws\n", name.c_str(), static_cast<unsigned long long>(draws));
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const double rate = static_cast<double>(hits[i]) / static_cast<double>(draws);
    const auto [lo, hi] = interval(hits[i], draws);
    std::printf("    level %-7.0e%s actual %-11.3g ratio %5.2f  [%.2f, %.2f]  (%llu)\n", levels[i],
                factor > 1 ? " with the factor 1.6," : "", rate, rate / levels[i], lo / levels[i],
                hi / levels[i], static_cast<unsigned long long>(hits[i]));
  }
}

// The exact upper tail of a 70-cell count's chi-square, m lines, by
// dynamic programming over the cells (Poisson weights, conditioned on the
// total), against the chi-square tail.
void exact_tail(int m) {
  // Each cell is treated as an independent Poisson(m/70) count, and the result is divided by the
  // chance that the total is exactly m, which gives the multinomial law.
  const int k = 70;
  const double lambda = static_cast<double>(m) / k;
  const boost::math::chi_squared chi(k - 1);
  // Statistics past the chi-square(69) point at 1e-10 are so rare that they are all kept together
  // in one bucket.
  const double xmax = boost::math::quantile(boost::math::complement(chi, 1e-10));
  // X = 70 S / m - m, so X >= x exactly when the sum of squares S >= (x + m) m / 70. smax is the
  // sum of squares at xmax, plus one.
  const auto smax = static_cast<long>(std::ceil((xmax + m) * m / k)) + 1;
  std::vector<double> pois(static_cast<std::size_t>(m) + 1);
  // Computed in logs through lgamma so that large c does not overflow the factorial.
  for (int c = 0; c <= m; ++c) {
    pois[static_cast<std::size_t>(c)] =
        std::exp(-lambda + c * std::log(lambda) - std::lgamma(c + 1.0));
  }
  const auto width = static_cast<std::size_t>(smax + 1);
  std::vector<double> cur(static_cast<std::size_t>(m + 1) * width, 0.0);
  std::vector<double> nxt(cur.size());
  // The state (used, s) holds the probability that the cells so far hold used lines with sum of
  // squares s; before any cell that is certain to be (0, 0).
  cur[0] = 1.0;
  for (int cell = 0; cell < k; ++cell) {
    std::fill(nxt.begin(), nxt.end(), 0.0);
    for (int used = 0; used <= m; ++used) {
      for (long s = 0; s <= smax; ++s) {
        const double p = cur[static_cast<std::size_t>(used) * width + static_cast<std::size_t>(s)];
        if (p < 1e-300) continue;
        for (int c = 0; used + c <= m; ++c) {
          // Sums of squares above smax are clamped into the top bucket, which keeps the table at
          // (m + 1) x (smax + 1).
          const long s2 = std::min(smax, s + static_cast<long>(c) * c);
          nxt[static_cast<std::size_t>(used + c) * width + static_cast<std::size_t>(s2)] +=
              p * pois[static_cast<std::size_t>(c)];
          if (s2 == smax && c > lambda) break;
        }
      }
    }
    std::swap(cur, nxt);
  }
  // The Poisson(m) probability that the total is exactly m: e^-m m^m / m!, the conditioning
  // constant.
  const double norm = std::exp(-static_cast<double>(m) + m * std::log(static_cast<double>(m)) -
                               std::lgamma(m + 1.0));
  std::vector<double> tail(width + 1, 0.0);
  // tail[s] is the probability that S >= s, built from the top down; tail[0] is the total
  // probability printed as a check against 1.
  for (long s = smax; s >= 0; --s) {
    tail[static_cast<std::size_t>(s)] =
        tail[static_cast<std::size_t>(s) + 1] +
        cur[static_cast<std::size_t>(m) * width + static_cast<std::size_t>(s)] / norm;
  }
  std::printf(
      "  exact tail of a 70-cell count's chi-square at %d lines (total probability %.12f)\n", m,
      tail[0]);
  for (const double level : {1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8}) {
    for (const double factor : {1.0, kavor::report::MULTINOMIAL_TAIL_FACTOR}) {
      const double x = boost::math::quantile(boost::math::complement(chi, level / factor));
      // The smallest integer sum of squares whose statistic reaches x; the 1e-9 keeps an exact
      // integer from rounding up one step.
      const auto t = static_cast<std::size_t>(std::ceil((x + m) * m / k - 1e-9));
      std::printf("    level %-7.0e%s exact %-11.4g ratio %.3f\n", level,
                  factor > 1 ? " with the factor 1.6," : "                     ", tail[t],
                  tail[t] / level);
    }
  }
}

// Simulates three statistics at the verdict's minimum length on every hardware thread, comparing
// their rejection rates at fixed levels with the chi-square and Student's t approximations, then
// prints each exact tail asked for.
int tails(std::uint64_t draws, const std::vector<int>& exact) {
  const std::vector<double> levels = {1e-3, 1e-4, 1e-5, 1e-6};
  const std::uint64_t m = kavor::report::VERDICT_MIN_LINES;
  const double factor = kavor::report::MULTINOMIAL_TAIL_FACTOR;
  const boost::math::chi_squared chi69(69);
  // 4416 is 64 x 69, the degrees of freedom of a sum of 64 independent 69-degree statistics.
  const boost::math::chi_squared chi4416(4416);
  std::vector<double> crit69, crit69f, crit4416;
  for (const double a : levels) {
    crit69.push_back(boost::math::quantile(boost::math::complement(chi69, a)));
    crit69f.push_back(boost::math::quantile(boost::math::complement(chi69, a / factor)));
    crit4416.push_back(boost::math::quantile(boost::math::complement(chi4416, a)));
  }
  // hardware_concurrency may report 0, hence the floor of one thread.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::printf(
      "tails at the verdict's minimum length, %llu lines, direct simulation on %u threads\n",
      static_cast<unsigned long long>(m), threads);
  // 1. One column's 70 counts (positions, a lag's differences, a pair's
  //    differences, witness minus offset, offsets: all the same law), and
  //    the sum of 64 such (4416 degrees of freedom).
  std::vector<std::uint64_t> hit(4), hitf(4), hit_sum(4);
  std::uint64_t sums = 0;
  std::mutex merge;
  {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        Fast rng(0x7a11 + t);
        std::vector<std::uint64_t> h(4), hf(4), hs(4);
        std::uint64_t local_sums = 0;
        double sum = 0;
        int in_sum = 0;
        // Thread t takes draws t, t + threads, ... so the threads split the draws evenly between
        // them.
        for (std::uint64_t d = t; d < draws; d += threads) {
          std::array<std::uint32_t, 70> c{};
          for (std::uint64_t i = 0; i < m; ++i) c[rng.below(70)] += 1;
          const double x = chi70(c, static_cast<double>(m));
          for (std::size_t l = 0; l < 4; ++l) {
            h[l] += x >= crit69[l] ? 1 : 0;
            hf[l] += x >= crit69f[l] ? 1 : 0;
          }
          sum += x;
          // Sums are made of 64 consecutive draws within one thread; a group left unfinished at
          // the end is dropped, and sums counts only whole groups, so it is the right denominator.
          if (++in_sum == 64) {
            for (std::size_t l = 0; l < 4; ++l) hs[l] += sum >= crit4416[l] ? 1 : 0;
            ++local_sums;
            sum = 0;
            in_sum = 0;
          }
        }
        std::lock_guard lock(merge);
        for (std::size_t l = 0; l < 4; ++l) {
          hit[l] += h[l];
          hitf[l] += hf[l];
          hit_sum[l] += hs[l];
        }
        sums += local_sums;
      });
    }
    for (auto& t : pool) t.join();
  }
  print_tail("a 70-cell count's chi-square against chi-square(69)", levels, hit, draws, 1);
  print_tail("the same", levels, hitf, draws, factor);
  print_tail("the sum of 64 such against chi-square(4416)", levels, hit_sum, sums, 1);

  // 2. Lag-1 Pearson r of a column against Student's t.
  {
    // At least 1,000 draws even when --draws is small.
    const std::uint64_t r_draws = std::max<std::uint64_t>(draws / 10, 1000);
    std::vector<std::uint64_t> h(4);
    std::vector<double> tcrit;
    // The m - 1 lagged pairs give a correlation whose t statistic has (m - 1) - 2 degrees of
    // freedom.
    const boost::math::students_t st(static_cast<double>(m - 1) - 2);
    for (const double a : levels) {
      // Two-sided: |t| is compared with the upper a/2 point.
      tcrit.push_back(boost::math::quantile(boost::math::complement(st, a / 2)));
    }
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        Fast rng(0x5eed + t);
        std::vector<std::uint64_t> local(4);
        for (std::uint64_t d = t; d < r_draws; d += threads) {
          double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
          // Each new value is paired with the one before it, giving m - 1 pairs from m draws.
          double previous = rng.below(70);
          for (std::uint64_t i = 1; i < m; ++i) {
            const double x = rng.below(70);
            sx += previous;
            sy += x;
            sxx += previous * previous;
            syy += x * x;
            sxy += previous * x;
            previous = x;
          }
          const double n = static_cast<double>(m - 1);
          const double r =
              (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
          // The usual t = |r| sqrt((n - 2) / (1 - r^2)) for a correlation of n pairs.
          const double tt = std::fabs(r) * std::sqrt((n - 2) / (1 - r * r));
          for (std::size_t l = 0; l < 4; ++l) local[l] += tt >= tcrit[l] ? 1 : 0;
        }
        std::lock_guard lock(merge);
        for (std::size_t l = 0; l < 4; ++l) h[l] += local[l];
      });
    }
    for (auto& t : pool) t.join();
    print_tail("lag-1 Pearson r against Student's t (two-sided)", levels, h, r_draws, 1);
  }

  // 3. Drift: one column's windows x 70 table (five windows at this length)
  //    against chi-square((5 - 1) x 69), with the factor.
  {
    const std::uint64_t t_draws = std::max<std::uint64_t>(draws / 10, 1000);
    const std::size_t windows = 5;
    const boost::math::chi_squared chi(static_cast<double>((windows - 1) * 69));
    std::vector<double> crit, critf;
    for (const double a : levels) {
      crit.push_back(boost::math::quantile(boost::math::complement(chi, a)));
      critf.push_back(boost::math::quantile(boost::math::complement(chi, a / factor)));
    }
    std::vector<std::uint64_t> h(4), hf(4);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        Fast rng(0xd21f + t);
        std::vector<std::uint64_t> local(4), localf(4);
        std::vector<std::array<std::uint64_t, 70>> rows(windows);
        for (std::uint64_t d = t; d < t_draws; d += threads) {
          for (auto& row : rows) {
            row.fill(0);
            // Each window gets m / 5 lines; any remainder of m is left out.
            for (std::uint64_t i = 0; i < m / windows; ++i) row[rng.below(70)] += 1;
          }
          double dof = 0, smallest = 0;
          const double x = kavor::report::homogeneity_chi_square(rows, dof, smallest);
          for (std::size_t l = 0; l < 4; ++l) {
            // A draw counts as a rejection only if the helper kept the full 276 degrees of
            // freedom; a draw where it reports fewer never counts.
            local[l] += x >= crit[l] && dof == (windows - 1) * 69 ? 1 : 0;
            localf[l] += x >= critf[l] && dof == (windows - 1) * 69 ? 1 : 0;
          }
        }
        std::lock_guard lock(merge);
        for (std::size_t l = 0; l < 4; ++l) {
          h[l] += local[l];
          hf[l] += localf[l];
        }
      });
    }
    for (auto& t : pool) t.join();
    print_tail("drift: a column's 5 x 70 table against chi-square(276)", levels, h, t_draws, 1);
    print_tail("the same", levels, hf, t_draws, factor);
  }
  // Each --exact value gives its own exact table, after the simulations.
  for (const int n : exact) exact_tail(n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Parses the flags in any order; the last mode flag wins. Flags that do not belong to the chosen
  // mode are read and ignored.
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string mode;
  double scale = 1;
  std::string log = "battery-calibration.tsv";
  // Drawn fresh on each run unless --master-seed is given; it is printed, so a run can be
  // repeated.
  std::uint64_t master = std::random_device{}();
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::uint64_t lines = 200000;
  std::uint64_t draws = 10000000;
  std::vector<int> exact;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> plan;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--calibration" || a == "--faults" || a == "--tails") {
      mode = a;
    } else if (a == "--scale" && has_value) {
      scale = std::atof(args[++i].c_str());
    } else if (a == "--log" && has_value) {
      log = args[++i];
    } else if (a == "--master-seed" && has_value) {
      master = std::strtoull(args[++i].c_str(), nullptr, 10);
    } else if (a == "--threads" && has_value) {
      threads = static_cast<unsigned>(std::atoi(args[++i].c_str()));
    } else if (a == "--lines" && has_value) {
      lines = std::strtoull(args[++i].c_str(), nullptr, 10);
    } else if (a == "--draws" && has_value) {
      draws = std::strtoull(args[++i].c_str(), nullptr, 10);
    } else if (a == "--plan" && has_value) {
      // LINES:STREAMS,LINES:STREAMS...
      const std::string text = args[++i];
      // Items without a colon are skipped; strtoull stops at the colon, so the part before it is
      // the line count. A trailing comma ends the loop.
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        const std::size_t colon = item.find(':');
        if (colon != std::string::npos) {
          plan.emplace_back(std::strtoull(item.c_str(), nullptr, 10),
                            std::strtoull(item.c_str() + colon + 1, nullptr, 10));
        }
        at = end + 1;
      }
    } else if (a == "--exact" && has_value) {
      exact.push_back(std::atoi(args[++i].c_str()));
    } else {
      // An unknown flag, or one given without its value, clears the mode so that the usage text is
      // printed and the exit code is 2.
      mode.clear();
      break;
    }
  }
  if (mode == "--calibration") {
    // A thread count of 0 from --threads is raised to 1 here.
    return calibration(plan, scale, log, master, std::max(1u, threads));
  }
  if (mode == "--faults") return planted(lines);
  if (mode == "--tails") return tails(draws, exact);
  std::fprintf(
      stderr,
      "usage: kavor-battery-calibration --calibration [--plan LINES:STREAMS,...] [--scale F]\n"
      "                                 [--log PATH] [--master-seed N] [--threads N]\n"
      "       kavor-battery-calibration --faults [--lines N]\n"
      "       kavor-battery-calibration --tails [--draws N] [--exact LINES]...\n");
  return 2;
}
