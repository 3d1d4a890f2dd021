/*
 * Turns a run's ReportFacts and BatteryResult into the plain-text summary for standard output, one
 * newline-ended line per fact. render_summary writes the input, credential, statistics and engine
 * lines in that order, then appends verdict_summary, which can also be called on its own for just
 * the verdict lines. first_difference gives the 1-based column where two texts part.
 */
#include "facts.hpp"

#include <cstdio>

#include "shown_text.hpp"

namespace kavor::report {

// Walks both texts while they agree and returns one past the number of equal leading bytes: "abc"
// and "abd" give 3. Identical texts, or one a prefix of the other, give the shorter length plus
// one.
std::size_t first_difference(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i + 1;
}

std::string render_summary(const ReportFacts& facts, const BatteryResult& battery) {
  std::string out;
  out += "read " + shown_text(facts.input) + ": " + std::to_string(facts.lines) +
         " lines, counters " + std::to_string(facts.first_tau) + " to " +
         std::to_string(facts.last_tau) + "\n";
  out += "credential positions from " + shown_text(facts.credential_source) + "\n";
  // Three outcomes: no --stats file, a recorded difference, or agreement. stats_difference is read
  // only when a file was given.
  if (!facts.stats_file) {
    out += "statistics: recomputed (no --stats file to compare)\n";
  } else if (facts.stats_difference) {
    out += "statistics: DIFFER from " + shown_text(*facts.stats_file) + "\n";
  } else {
    out += "statistics: identical to " + shown_text(*facts.stats_file) + "\n";
  }
  switch (facts.engine.state) {
    case ReissueOutcome::State::not_checked:
      out += "engine: not checked (no --seed)\n";
      break;
    case ReissueOutcome::State::identical:
      out += "engine: " + std::to_string(facts.engine.lines) +
             " lines identical to the engine's (run from counter " + facts.engine.tau0 + ")\n";
      break;
    case ReissueOutcome::State::differs:
      out += "engine: line " + std::to_string(facts.engine.line) + " DIFFERS from the engine's\n";
      break;
    case ReissueOutcome::State::failed:
      out += "engine: FAILED at line " + std::to_string(facts.engine.line) + "\n";
      break;
  }
  out += verdict_summary(battery);
  return out;
}

std::string verdict_summary(const BatteryResult& battery) {
  std::string out;
  // Too few lines ends the verdict here, so none of the terms, culprit, chance or extractor lines
  // below are written.
  if (battery.verdict == BatteryResult::Verdict::not_enough_lines) {
    out += "verdict: not enough lines (" + std::to_string(VERDICT_MIN_LINES) +
           " needed, the stream has " + std::to_string(battery.lines) + ")\n";
    return out;
  }
  // %.3g keeps three significant figures and switches to exponent form for small levels, so
  // 0.000015625 prints as 1.56e-05.
  char level[64];
  (void)std::snprintf(level, sizeof level, "%.3g", battery.decision_level);
  const std::string terms = " (family-wise level 0.001, " +
                            std::to_string(battery.computed_decisions) + " decisions at " + level +
                            " each)\n";
  // Each of the three remaining verdicts reports this decision, as weakest or as culprit.
  const Decision& culprit = battery.decisions[battery.culprit];
  switch (battery.verdict) {
    case BatteryResult::Verdict::pass:
      out += "verdict: pass, no test tells the stream from uniform and independent" + terms;
      out += "weakest: " + culprit_text(culprit) + ", " + p_is(culprit.p) + "\n";
      break;
    case BatteryResult::Verdict::weak:
      out += "verdict: weak, no decision below its share but one within ten times it" + terms;
      out += "weakest: " + culprit_text(culprit) + ", " + p_is(culprit.p) + "\n";
      break;
    case BatteryResult::Verdict::fail: {
      out += "verdict: FAIL, the stream is distinguishable from uniform and independent" + terms;
      out += "culprit: " + culprit_text(culprit) + ", " + p_is(culprit.p) + "\n";
      std::size_t others = 0;
      // Counts every flagged decision, the culprit included when it is flagged, so "also flagged"
      // appears only when at least two are flagged; the inner loop then skips the culprit by
      // address.
      for (const Decision& d : battery.decisions) others += d.flagged ? 1 : 0;
      if (others > 1) {
        out += "also flagged:";
        for (const Decision& d : battery.decisions) {
          if (d.flagged && &d != &culprit) out += " " + d.key;
        }
        out += "\n";
      }
      break;
    }
    case BatteryResult::Verdict::not_enough_lines:
      break;
  }
  out +=
      "by chance a stream meeting every null fails at most 1 in 1000 reports and is weak or "
      "fails about 1 in 100\n";
  // Written after the chance line for pass, weak and fail alike.
  if (!battery.extractor_note.empty()) out += "extractor: " + battery.extractor_note + "\n";
  return out;
}

}  // namespace kavor::report
