/*
 * Builds the whole HTML report as one string. It holds a heading naming the input, the verdict
 * section, a table of the two checks (the statistics file and the engine), the table of every
 * decision, the SVG figures from figures.hpp, the statistics file's sixteen keys with what each
 * measures and which gate bounds it crosses, and the method text. Values taken from the facts or
 * the battery pass through e() before they enter the markup. The gate figures are read from the
 * recomputed statistics text, so findings are judged on the numbers as the file writes them.
 */
#include "page.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "figures.hpp"
#include "page_text.hpp"

namespace kavor::report {

namespace {

// Short name for escape_markup, used wherever text enters the markup.
std::string e(std::string_view text) { return escape_markup(text); }

// Decisions are listed in the battery's order. A family heading row is written whenever the family
// differs from the previous decision's, so decisions share a heading only when they are adjacent.
std::string tests_table(const BatteryResult& b) {
  // Each cell carries its column's name, which a narrow screen shows beside
  // it when the table is laid out one decision under another.
  std::string out =
      "<div class=\"wide\"><table id=\"tests-table\" class=\"cards\"><caption>Every decision "
      "of the verdict, each held at the family-wise level 0.001 divided by the number of decisions "
      "computed</caption><thead><tr><th>test</th><th>null hypothesis</th><th>how p is "
      "computed</th><th>from</th><th>what stands out</th><th>p-value</th></tr></thead><tbody>";
  std::string family;
  for (const Decision& d : b.decisions) {
    if (d.family != family) {
      family = d.family;
      out += "<tr class=\"family\"><th colspan=\"6\">" + e(family) + "</th></tr>";
    }
    out += "<tr id=\"decision-" + e(d.key) + "\"><td data-label=\"test\">" + e(d.name) +
           "</td><td data-label=\"null hypothesis\">" + e(d.null_hypothesis) +
           "</td><td data-label=\"how p is computed\">" + e(d.method) +
           "</td><td class=\"num\" data-label=\"from\">" + std::to_string(d.min_lines) +
           (d.min_lines == 1 ? " line" : " lines") + "</td>";
    // A decision that was not computed fills the last two cells with its reason.
    if (!d.computed) {
      out += "<td colspan=\"2\" data-label=\"result\">not computed: " + e(d.not_computed) +
             "</td></tr>";
      continue;
    }
    std::string stands_out = culprit_text(d);
    // The culprit text can begin with the decision's name, which the row's first cell already
    // shows, so the name and then a leading ": " are cut. With the name "lag 1", "lag 1: column 5"
    // becomes "column 5".
    if (stands_out.rfind(d.name, 0) == 0) stands_out = stands_out.substr(d.name.size());
    if (stands_out.rfind(": ", 0) == 0) stands_out = stands_out.substr(2);
    out += "<td data-label=\"what stands out\">" + e(stands_out) + "</td>";
    std::string mark;
    if (d.flagged) mark = " (flagged)";
    if (d.weak) mark = " (weak)";
    out += std::string("<td class=\"num p") +
           (d.flagged ? " flag"
            : d.weak  ? " weak"
                      : "") +
           "\" data-label=\"p-value\"><span class=\"nowrap\">" + e(p_is(d.p)) + "</span>" +
           e(mark) + "</td></tr>";
  }
  return out + "</tbody></table></div>";
}

// Two rows: the statistics comparison, with three outcomes, and the engine check, in each of its
// four states.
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
      // For differs, both texts are shown one above the other, along with the column of their
      // first difference as given by first_difference().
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

// Finds the key's text among the recomputed statistics and parses it with strtod. A missing key,
// or text that does not start with a number such as true or false, gives 0.
double statistic_value(const ReportFacts& f, std::string_view key) {
  for (const auto& [k, v] : f.statistics) {
    if (k == key) return std::strtod(v.c_str(), nullptr);
  }
  return 0;
}

// What each key of the statistics file measures, in the file's order.
struct KeyMeaning {
  std::string_view key;
  std::string_view meaning;
};
// Sixteen meanings in the file's order, looked up by key. A key that has no entry gets an empty
// cell.
constexpr std::array<KeyMeaning, 16> KEY_MEANINGS = {{
    {"lines", "The number of challenge lines measured."},
    {"max_position_chi_square",
     "The largest, over the 64 columns, of a column's chi-square of its 70 position counts "
     "against an even spread (lines / 70 each). About 69 by chance; the gate asks for at most "
     "position_chi_square_threshold."},
    {"mean_position_chi_square",
     "The same chi-square averaged over the 64 columns: near chi_square_expectation (69) when "
     "every column is spread evenly."},
    {"position_chi_square_threshold",
     "The fixed bound, 160, that max_position_chi_square must not exceed."},
    {"max_lag1_abs_r",
     "The largest |r|, over the 64 columns, of a column's correlation with itself one line "
     "earlier. The gate asks for at most pearson_threshold."},
    {"max_pair_abs_r",
     "The largest |r| of the correlation between two columns of a line, over a fixed subset of "
     "32 column pairs, not all 2016: it can be smaller than the largest |r| of Figure 7, which "
     "covers every pair. The gate asks for at most pearson_threshold."},
    {"pearson_threshold",
     "8 / sqrt(lines), the bound both correlations are held to: about eight standard errors of "
     "r between independent columns."},
    {"gate_applied",
     "True when lines is exactly 10000, 100000 or 200000, the run lengths whose reports are read "
     "against the gate. It plays no part in inside_null."},
    {"inside_null",
     "The gate: true when every figure stays within its bound (max_position_chi_square at most "
     "160, both correlations at most pearson_threshold, the match rate within 0.005 of "
     "null_match_rate, no whole-word hit). Fixed thresholds, not p-values."},
    {"extractor_whole_word_hits",
     "The number of lines when the most frequent position of every one of the 64 columns is its "
     "credential position (the counts alone would spell the credential), otherwise 0. Measured "
     "against the credential positions named at the top of the page."},
    {"extractor_mean_position_match",
     "How often a column shows its credential position, as a share of the lines averaged over "
     "the 64 columns; near null_match_rate by chance."},
    {"null_match_rate",
     "The share a column matches by chance: the mean of 1 / modulus over the "
     "columns, 1/70."},
    {"chi_square_expectation",
     "What a column's position chi-square averages by chance: 69, the number of positions less "
     "one."},
    {"detection_scale",
     "sqrt(70 / lines), the relative standard error of one position's count: a position "
     "favoured by only a small multiple of this share does not show at this length."},
    {"profile", "A fixed text naming the construction these figures belong to."},
    {"column_moduli",
     "The number of positions of each of the 64 columns, in column order: 70 for every column."},
}};

std::string_view meaning_of(std::string_view key) {
  for (const KeyMeaning& k : KEY_MEANINGS) {
    if (k.key == key) return k.meaning;
  }
  return {};
}

// Why the gate is outside the null: each bound a figure crosses.
std::vector<std::string> gate_findings(const ReportFacts& f) {
  std::vector<std::string> out;
  const double chi = statistic_value(f, "max_position_chi_square");
  const double chi_bound = statistic_value(f, "position_chi_square_threshold");
  const double lag = statistic_value(f, "max_lag1_abs_r");
  const double pair = statistic_value(f, "max_pair_abs_r");
  const double bound = statistic_value(f, "pearson_threshold");
  const double match = statistic_value(f, "extractor_mean_position_match");
  const double null_rate = statistic_value(f, "null_match_rate");
  const double hits = statistic_value(f, "extractor_whole_word_hits");
  // Each test is a negated <=, so a NaN figure or NaN bound counts as crossing.
  if (!(chi <= chi_bound))
    out.emplace_back("max_position_chi_square above " + significant(chi_bound, 6));
  if (!(lag <= bound)) out.emplace_back("max_lag1_abs_r above pearson_threshold");
  if (!(pair <= bound)) out.emplace_back("max_pair_abs_r above pearson_threshold");
  // The match rate must lie within 0.005 of the chance rate: at 1/70, about 0.0143, it may range
  // from about 0.0093 to about 0.0193.
  if (!(std::fabs(match - null_rate) <= 0.005)) {
    out.emplace_back("extractor_mean_position_match more than 0.005 from null_match_rate");
  }
  // Any hit count other than 0 is a finding. A missing key reads as 0 and passes.
  if (hits != 0) out.emplace_back("extractor_whole_word_hits not 0");
  return out;
}

// A value as the file writes it, with a break allowed after each comma of
// an array, so that column_moduli wraps inside its cell.
std::string breakable(std::string_view value) {
  std::string out;
  for (const char c : value) {
    out += e(std::string_view(&c, 1));
    // Each character is escaped on its own and a <wbr> is added after it only when it is a comma,
    // so the tag itself is never escaped.
    if (c == ',') out += "<wbr>";
  }
  return out;
}

std::string statistics_table(const ReportFacts& f) {
  const std::vector<std::string> findings = gate_findings(f);
  std::string out =
      "<div class=\"wide\"><table id=\"statistics-table\" class=\"cards\"><caption>The "
      "statistics report recomputed with kavor-observe's own code: its sixteen keys in the file's "
      "order</caption><thead><tr><th>#</th><th>key</th><th>value</th><th>what it "
      "measures</th></tr></thead><tbody>";
  std::size_t i = 0;
  for (const auto& [key, value] : f.statistics) {
    bool finding = false;
    std::string note;
    // When inside_null is false, the row gets a note listing every crossed bound. If no bound is
    // crossed as the figures are written, the note says so.
    if (key == "inside_null" && value == "false") {
      finding = true;
      note = "<p class=\"finding-note\"><strong>Finding: outside the null.</strong> ";
      if (findings.empty()) {
        note += "No bound is crossed as the file writes its figures.";
      } else {
        for (std::size_t k = 0; k < findings.size(); ++k) {
          note += (k == 0 ? "" : "; ") + e(findings[k]);
        }
        note += ".";
      }
      note += "</p>";
    }
    // A finding belongs to the row whose key begins it, followed by a space, and the rest of its
    // text becomes that row's note, replacing any note set earlier. "max_lag1_abs_r above
    // pearson_threshold" marks the max_lag1_abs_r row with "above pearson_threshold".
    for (const std::string& finding_text : findings) {
      if (finding_text.rfind(key + " ", 0) == 0) {
        finding = true;
        note = "<p class=\"finding-note\"><strong>Finding:</strong> " +
               e(finding_text.substr(key.size() + 1)) + ".</p>";
      }
    }
    // Rows get ids of the form stat-<key>. A row with a finding gets the finding class, and its
    // value is wrapped in a flag span.
    out += std::string("<tr id=\"stat-") + e(key) + "\"" + (finding ? " class=\"finding\"" : "") +
           "><td class=\"num\" data-label=\"#\">" + std::to_string(++i) +
           "</td><td data-label=\"key\"><code>" + e(key) + "</code></td><td data-label=\"value\">" +
           (finding ? "<span class=\"flag\"><code>" : "<code>") + breakable(value) +
           (finding ? "</code></span>" : "</code>") + "</td><td data-label=\"what it measures\">" +
           e(meaning_of(key)) + note + "</td></tr>";
  }
  return out + "</tbody></table></div>";
}

}  // namespace

std::string render_html(const ReportFacts& f, const BatteryResult& b) {
  std::string out;
  // Reserves 1 MiB so that the many appends seldom reallocate; the string still grows beyond that
  // if needed.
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
  // %.3g keeps three significant digits of the per-decision level, so 0.001/20 prints as 5e-05.
  char share[32];
  (void)std::snprintf(share, sizeof share, "%.3g", b.decision_level);
  const std::string terms = " (each of the " + std::to_string(b.computed_decisions) +
                            " decisions held at " + share + ", family-wise level 0.001)";
  // verdict_class stays "none" only for not_enough_lines, and it becomes the section's CSS class.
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
  // The culprit line and the chance note appear only once a verdict has been computed. A fail
  // names its culprit, while pass and weak name the weakest decision.
  if (b.verdict != BatteryResult::Verdict::not_enough_lines) {
    const Decision& c = b.decisions[b.culprit];
    verdict += std::string("<br>") +
               (b.verdict == BatteryResult::Verdict::fail ? "Culprit: " : "Weakest: ") +
               e(culprit_text(c)) + ", <span class=\"nowrap\">" + e(p_is(c.p)) + "</span>.";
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
  // The lag figure is given the file's pearson_threshold, or 0 if that key is missing.
  out += lag_figure(b, statistic_value(f, "pearson_threshold"));
  out += extractor_figure(b);
  out += "<h2>The statistics report</h2>" + statistics_table(f) + "\n";
  // The method text is fixed markup and is appended without escaping.
  out += page_text::METHOD;
  out += "</main></body></html>\n";
  return out;
}

}  // namespace kavor::report
