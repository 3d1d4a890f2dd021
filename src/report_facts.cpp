/*
 * Builds the plain-text run summary from the run's facts and the battery result, and supplies the
 * p-value wording it uses. render_summary writes one line each for the input, the credential
 * source, the statistics comparison and the engine check. The verdict and weakest-test lines
 * follow only when the battery computed a verdict.
 */
#include "report_facts.hpp"

#include <cstdio>

#include "shown_text.hpp"

namespace kavor::report {

// Shows four decimals from 0.001 upward and two significant digits below that, so 0.01234 prints
// as 0.0123 and 0.000456 as 0.00046. Anything under 1e-300 is written as a bound rather than a
// number.
std::string format_p(double p) {
  char text[32];
  if (p < 1e-300) return "< 1e-300";
  if (p >= 0.001) {
    (void)std::snprintf(text, sizeof text, "%.4f", p);
  } else {
    (void)std::snprintf(text, sizeof text, "%.2g", p);
  }
  return text;
}

// Returns the one-based position of the first character that differs, so "abc" against "abd" gives
// 3. When one string is a prefix of the other, or the two are equal, the result is the shorter
// length plus one.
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
  if (!facts.stats_file) {
    out += "statistics: recomputed (no --stats file to compare)\n";
  } else if (facts.stats_difference) {
    out += "statistics: DIFFER from " + shown_text(*facts.stats_file) + "\n";
  } else {
    out += "statistics: identical to " + shown_text(*facts.stats_file) + "\n";
  }
  switch (facts.engine) {
    case ReportFacts::Engine::not_checked:
      out += "engine: not checked (no --seed)\n";
      break;
    case ReportFacts::Engine::identical:
      out += "engine: " + std::to_string(facts.engine_lines) +
             " lines identical to the engine's (run from counter " + facts.engine_tau0 + ")\n";
      break;
    case ReportFacts::Engine::differs:
      out += "engine: line " + std::to_string(facts.engine_line) + " DIFFERS from the engine's\n";
      break;
    case ReportFacts::Engine::failed:
      out += "engine: FAILED at line " + std::to_string(facts.engine_line) + "\n";
      break;
  }
  // Without a verdict there is no decision to name, so the summary ends here.
  if (!battery.verdict_computed) {
    out += "verdict: none (too few lines for any test)\n";
    return out;
  }
  char level[64];
  (void)std::snprintf(level, sizeof level, "%.3g", battery.decision_level);
  out += std::string("verdict: ") +
         (battery.pass ? "pass, no test rejects uniform and independent"
                       : "FAIL, the stream is distinguishable from uniform and independent") +
         " (family-wise level 0.001, " + std::to_string(battery.decisions.size()) +
         " decisions at " + level + " each)\n";
  // weakest indexes decisions, so a computed verdict must carry at least one decision.
  const Decision& weakest = battery.decisions[battery.weakest];
  out += "weakest test: " + weakest.name + ", p = " + format_p(weakest.p) + "\n";
  return out;
}

}  // namespace kavor::report
