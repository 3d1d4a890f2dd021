#include "page.hpp"

#include <cstdio>
#include <cstdlib>

#include "figures.hpp"
#include "page_text.hpp"

namespace kavor::report {

namespace {

std::string e(std::string_view text) { return escape_markup(text); }

std::string tests_table(const BatteryResult& b) {
  std::string out =
      "<div class=\"wide\"><table id=\"tests-table\"><caption>Every decision of the verdict, each "
      "held at the "
      "family-wise level 0.001 divided by the number of decisions computed</caption><tr>"
      "<th>test</th><th>null hypothesis</th><th>how p is computed</th><th>from</th>"
      "<th>what stands out</th><th>p</th></tr>";
  std::string family;
  for (const Decision& d : b.decisions) {
    if (d.family != family) {
      family = d.family;
      out += "<tr><th colspan=\"6\">" + e(family) + "</th></tr>";
    }
    out += "<tr id=\"decision-" + e(d.key) + "\"><td>" + e(d.name) + "</td><td>" +
           e(d.null_hypothesis) + "</td><td>" + e(d.method) + "</td><td class=\"num\">" +
           std::to_string(d.min_lines) + " lines</td>";
    if (!d.computed) {
      out += "<td colspan=\"2\">not computed: " + e(d.not_computed) + "</td></tr>";
      continue;
    }
    std::string stands_out = culprit_text(d);
    if (stands_out.rfind(d.name, 0) == 0) stands_out = stands_out.substr(d.name.size());
    if (stands_out.rfind(": ", 0) == 0) stands_out = stands_out.substr(2);
    out += "<td>" + e(stands_out) + "</td>";
    std::string mark;
    if (d.flagged) mark = " (flagged)";
    if (d.weak) mark = " (weak)";
    out += std::string("<td class=\"num") +
           (d.flagged ? " flag"
            : d.weak  ? " weak"
                      : "") +
           "\">" + e(format_p(d.p) + mark) + "</td></tr>";
  }
  return out + "</table></div>";
}

std::string comparisons(const ReportFacts& f) {
  std::string out = "<table id=\"comparisons\"><tr><th>check</th><th>result</th></tr>";
  out += "<tr><td>statistics report</td><td>";
  if (!f.stats_file) {
    out += "recomputed; no statistics file given to compare";
  } else if (f.stats_difference) {
    out += "<span class=\"flag\">differs from " + e(*f.stats_file) +
           "</span>: " + e(*f.stats_difference);
  } else {
    out += "<span class=\"ok\">identical, byte for byte, to " + e(*f.stats_file) + "</span>";
  }
  out += "</td></tr><tr><td>engine</td><td>";
  switch (f.engine.state) {
    case ReissueOutcome::State::not_checked:
      out += "not checked: no --seed given";
      break;
    case ReissueOutcome::State::identical:
      out += "<span class=\"ok\">" + std::to_string(f.engine.lines) +
             " lines identical to the engine's</span> (run from counter " + e(f.engine.tau0) + ")";
      break;
    case ReissueOutcome::State::differs:
      out += "<span class=\"flag\">line " + std::to_string(f.engine.line) +
             " differs from the engine's</span>, first at column " +
             std::to_string(first_difference(f.engine.file_text, f.engine.engine_text)) +
             "<div class=\"pair\"><div>file:</div><pre>" + e(f.engine.file_text) +
             "</pre><div>engine:</div><pre>" + e(f.engine.engine_text) + "</pre></div>";
      break;
    case ReissueOutcome::State::failed:
      out += "<span class=\"flag\">failed at line " + std::to_string(f.engine.line) +
             "</span>: " + e(f.engine.engine_text);
      break;
  }
  return out + "</td></tr></table>";
}

std::string statistics_table(const ReportFacts& f) {
  std::string out =
      "<div class=\"wide\"><table id=\"statistics-table\"><caption>The statistics report "
      "recomputed with "
      "kavor-observe's own code</caption><tr><th>#</th><th>key</th><th>value</th></tr>";
  std::size_t i = 0;
  for (const auto& [key, value] : f.statistics) {
    out += "<tr><td class=\"num\">" + std::to_string(++i) + "</td><td><code>" + e(key) +
           "</code></td><td><code>" + e(value) + "</code></td></tr>";
  }
  return out + "</table></div>";
}

double statistic_value(const ReportFacts& f, std::string_view key) {
  for (const auto& [k, v] : f.statistics) {
    if (k == key) return std::strtod(v.c_str(), nullptr);
  }
  return 0;
}

}  // namespace

std::string render_html(const ReportFacts& f, const BatteryResult& b) {
  std::string out;
  out.reserve(1 << 20);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Observer's report: " +
      e(f.input) + "</title><style>\n" + std::string(page_text::STYLE) +
      "</style></head><body><main>\n";
  out += "<h1>Observer's report</h1><p class=\"meta\">" + e(f.input) + ": " +
         std::to_string(f.lines) + " challenge lines, counters " + std::to_string(f.first_tau) +
         " to " + std::to_string(f.last_tau) + ". Credential positions from " +
         e(f.credential_source) + ".</p>\n";

  std::string verdict_class = "none";
  std::string verdict;
  char share[32];
  (void)std::snprintf(share, sizeof share, "%.3g", b.decision_level);
  const std::string terms = " (each of the " + std::to_string(b.computed_decisions) +
                            " decisions held at " + share + ", family-wise level 0.001)";
  switch (b.verdict) {
    case BatteryResult::Verdict::not_enough_lines:
      verdict = "<strong>Verdict: not enough lines</strong>: the verdict needs " +
                std::to_string(VERDICT_MIN_LINES) + " lines; this stream has " +
                std::to_string(b.lines) + ".";
      break;
    case BatteryResult::Verdict::pass:
      verdict_class = "pass";
      verdict =
          "<strong>Verdict: pass</strong>. No test tells this stream from uniform and "
          "independent positions" +
          e(terms) + ".";
      break;
    case BatteryResult::Verdict::weak:
      verdict_class = "weak";
      verdict =
          "<strong>Verdict: weak</strong>. No decision falls below its share, but one falls "
          "below ten times it" +
          e(terms) + ". Look again with more lines.";
      break;
    case BatteryResult::Verdict::fail:
      verdict_class = "fail";
      verdict =
          "<strong>Verdict: FAIL</strong>. The stream is distinguishable from uniform and "
          "independent positions" +
          e(terms) + ".";
      break;
  }
  if (b.verdict != BatteryResult::Verdict::not_enough_lines) {
    const Decision& c = b.decisions[b.culprit];
    verdict += std::string("<br>") +
               (b.verdict == BatteryResult::Verdict::fail ? "Culprit: " : "Weakest: ") +
               e(culprit_text(c)) + ", " + e(p_is(c.p)) + ".";
    verdict +=
        "<br><small>By chance, a stream that meets every null fails at most once in 1000 "
        "reports and is weak or fails about once in 100.</small>";
  }
  if (!b.extractor_note.empty()) {
    verdict += "<br><small>Extractor " + e(b.extractor_note) + ".</small>";
  }
  out +=
      "<section id=\"verdict\" class=\"verdict " + verdict_class + "\">" + verdict + "</section>\n";

  out += "<h2>Checks</h2>" + comparisons(f) + "\n";
  out += "<h2>Tests</h2>" + tests_table(b) + "\n";
  out += "<h2>Figures</h2>\n";
  out += heatmap_figure(b);
  out += p_value_figure(b);
  out += lag_grid_figure(b);
  out += pair_figure(b);
  out += offset_figure(b);
  out += drift_figure(b);
  out += correlation_figure(b);
  out += lag_figure(b, statistic_value(f, "pearson_threshold"));
  out += extractor_figure(b);
  out += "<h2>The statistics report</h2>" + statistics_table(f) + "\n";
  out += page_text::METHOD;
  out += "</main></body></html>\n";
  return out;
}

}  // namespace kavor::report
