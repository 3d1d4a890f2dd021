/*
 * Builds one self-contained HTML page from the report facts and the battery results. The page has
 * an embedded stylesheet, a heading with the input and its counter range, a coloured verdict box,
 * the checks table, the tests table, the figures from report_figures, the recomputed statistics
 * table and a fixed method section. Each helper in the anonymous namespace returns one finished
 * table as a string, and render_html appends them in page order. Every value taken from the facts
 * or the battery passes through e before it reaches the markup; the fixed text does not.
 */
#include "report_html.hpp"

#include <cstdlib>

#include "report_figures.hpp"

namespace kavor::report {

namespace {

// Sized for a 1280-pixel window and for print; nothing outside this file.
constexpr const char* STYLE = R"(
body{font-family:"DejaVu Sans",Helvetica,Arial,sans-serif;color:#222;background:#fff;margin:0;line-height:1.45}
main{max-width:1200px;margin:0 auto;padding:16px 24px 48px}
h1{font-size:26px;margin:8px 0 4px}h2{font-size:20px;margin:28px 0 8px;border-bottom:1px solid #ccc}
h3{font-size:16px;margin:0 0 6px}
.meta{color:#444;margin:0 0 12px}
.verdict{border:3px solid;padding:12px 18px;margin:16px 0;font-size:18px}
.verdict.pass{border-color:#1b7837;background:#e7f4e4}.verdict.fail{border-color:#b2182b;background:#fbe3e0}
.verdict.none{border-color:#777;background:#eee}
.verdict strong{font-size:22px}
table{border-collapse:collapse;margin:8px 0 16px;font-size:14px}
th,td{border:1px solid #bbb;padding:4px 8px;text-align:left;vertical-align:top}
th{background:#f0f0f0}td.num{text-align:right;font-variant-numeric:tabular-nums}
.flag{color:#b2182b;font-weight:bold}.ok{color:#1b7837}
figure{margin:20px 0 28px;break-inside:avoid;page-break-inside:avoid}
figure svg{width:100%;height:auto;display:block;border:1px solid #ddd}
figcaption{font-size:14px;color:#333;margin-top:6px;max-width:1100px}
code,pre{font-family:"DejaVu Sans Mono",monospace;font-size:12px}
pre{white-space:pre-wrap;word-break:break-all;background:#f6f6f6;padding:8px;border:1px solid #ddd}
.pair{display:grid;grid-template-columns:1fr;gap:4px}
@media print{main{max-width:none;padding:0}figure svg{border:none}h2{break-after:avoid}
.verdict{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

// Short alias for escape_markup, so that the long concatenations below stay readable. Every string
// that comes from the facts, the battery or a formatter goes through it, including numbers already
// formatted as text.
std::string e(std::string_view text) { return escape_markup(text); }

// Builds a right-aligned numeric cell. When flagged is true, a second class is added, giving class
// "num flag", which the stylesheet shows in bold red. For example, p_cell(p, true) opens with <td
// class="num flag"> and then holds the escaped format_p text.
std::string p_cell(double p, bool flagged) {
  return std::string("<td class=\"num") + (flagged ? " flag" : "") + "\">" + e(format_p(p)) +
         "</td>";
}

// Each of the four per-column tests gets one row, in the fixed order of the pointer list, and the
// cross-column test gets one final row. Every row ends up with six cells, so the header stays
// aligned whatever was computed.
std::string tests_table(const BatteryResult& b) {
  std::string out =
      "<table id=\"tests-table\"><caption>Every decision of the verdict, each held at the "
      "family-wise level 0.001 divided by the number of decisions</caption><tr><th>test</th>"
      "<th>null hypothesis</th><th>how p is computed</th><th>worst column or pair</th>"
      "<th>p (corrected)</th><th>spread of the 64 p-values</th></tr>";
  const double level = b.decision_level;
  for (const ColumnTest* t : {&b.position, &b.pairs, &b.lag1, &b.extractor}) {
    out += "<tr><td>" + e(t->name) + "</td><td>" + e(t->null_hypothesis) + "</td><td>" +
           e(t->method) + "</td>";
    // When a test was not computed, a single cell spanning the last three columns holds the
    // reason. This keeps the row at six cells, and such a row can never be flagged.
    if (!t->computed) {
      out += "<td colspan=\"3\">not computed: " + e(t->not_computed) + "</td></tr>";
      continue;
    }
    out += "<td>column " + std::to_string(t->min_column) + ", p = " + e(format_p(t->min_p)) +
           "</td>" + p_cell(t->family_p, b.verdict_computed && t->family_p < level);
    // The second level (the spread of the 64 p-values) can be missing even when the first-level
    // test ran. In that case the last cell shows its own reason instead of a p-value.
    if (t->second_level_computed) {
      out += p_cell(t->uniformity_p, b.verdict_computed && t->uniformity_p < level);
    } else {
      out += "<td>not computed: " + e(t->second_level_not_computed) + "</td>";
    }
    out += "</tr>";
  }
  // The cross-column test has no per-column form. Its description is fixed text here, and its
  // spread cell says that it is a single test.
  out +=
      "<tr><td>cross-column correlation</td><td>no two columns of a line are "
      "correlated</td><td>largest |r| over the 2016 column pairs, two-sided p from Student's "
      "t with lines - 2 degrees of freedom, Sidak over 2016 pairs</td>";
  if (b.cross_computed) {
    out += "<td>columns " + std::to_string(b.cross_max_a) + " and " +
           std::to_string(b.cross_max_b) + ", |r| = " + e(significant(b.cross_max_abs_r, 3)) +
           ", p = " + e(format_p(b.cross_min_p)) + "</td>" +
           p_cell(b.cross_family_p, b.verdict_computed && b.cross_family_p < level) +
           "<td>(one test over all pairs)</td></tr>";
  } else {
    out += "<td colspan=\"3\">not computed: " + e(b.cross_not_computed) + "</td></tr>";
  }
  return out + "</table>";
}

// Builds a two-row table. The statistics row has three cases: with no statistics file it only
// notes the recomputation; with a file and a recorded difference it is flagged and shows the
// difference; with a file and no difference it is marked identical.
std::string comparisons(const ReportFacts& f) {
  std::string out = "<table id=\"comparisons\"><tr><th>check</th><th>result</th></tr>";
  out += "<tr><td>statistics report</td><td>";
  // stats_difference is read only once a statistics file is known, so a difference without a file
  // is never shown.
  if (!f.stats_file) {
    out += "recomputed; no statistics file given to compare";
  } else if (f.stats_difference) {
    out += "<span class=\"flag\">differs from " + e(*f.stats_file) +
           "</span>: " + e(*f.stats_difference);
  } else {
    out += "<span class=\"ok\">identical, byte for byte, to " + e(*f.stats_file) + "</span>";
  }
  out += "</td></tr><tr><td>engine</td><td>";
  // Each of the four engine states writes its own text. A differing line shows the file's text and
  // the engine's text in two pre blocks, along with the first column where they differ, as
  // returned by first_difference.
  switch (f.engine) {
    case ReportFacts::Engine::not_checked:
      out += "not checked: no --seed given";
      break;
    case ReportFacts::Engine::identical:
      out += "<span class=\"ok\">" + std::to_string(f.engine_lines) +
             " lines identical to the engine's</span> (run from counter " + e(f.engine_tau0) + ")";
      break;
    case ReportFacts::Engine::differs:
      out += "<span class=\"flag\">line " + std::to_string(f.engine_line) +
             " differs from the engine's</span>, first at column " +
             std::to_string(first_difference(f.engine_file_text, f.engine_text)) +
             "<div class=\"pair\"><div>file:</div><pre>" + e(f.engine_file_text) +
             "</pre><div>engine:</div><pre>" + e(f.engine_text) + "</pre></div>";
      break;
    case ReportFacts::Engine::failed:
      out += "<span class=\"flag\">failed at line " + std::to_string(f.engine_line) +
             "</span>: " + e(f.engine_text);
      break;
  }
  return out + "</td></tr></table>";
}

// Rows are numbered from 1 in the order of f.statistics. Keys and values are shown escaped inside
// code elements, exactly as stored.
std::string statistics_table(const ReportFacts& f) {
  std::string out =
      "<table id=\"statistics-table\"><caption>The statistics report recomputed with "
      "kavor-observe's own code</caption><tr><th>#</th><th>key</th><th>value</th></tr>";
  std::size_t i = 0;
  for (const auto& [key, value] : f.statistics) {
    out += "<tr><td class=\"num\">" + std::to_string(++i) + "</td><td><code>" + e(key) +
           "</code></td><td><code>" + e(value) + "</code></td></tr>";
  }
  return out + "</table>";
}

// Searches linearly and uses the first entry whose key matches. It returns 0 when no key matches,
// and strtod also gives 0 when the value has no leading number.
double statistic_value(const ReportFacts& f, std::string_view key) {
  for (const auto& [k, v] : f.statistics) {
    if (k == key) return std::strtod(v.c_str(), nullptr);
  }
  return 0;
}

}  // namespace

std::string render_html(const ReportFacts& f, const BatteryResult& b) {
  std::string out;
  // Reserves 1 << 20 bytes, that is 1048576, up front. The figures' SVG text is appended in many
  // pieces, and the reservation spares most of the reallocations.
  out.reserve(1 << 20);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Observer's report: " +
      e(f.input) + "</title><style>" + STYLE + "</style></head><body><main>\n";
  out += "<h1>Observer's report</h1><p class=\"meta\">" + e(f.input) + ": " +
         std::to_string(f.lines) + " challenge lines, counters " + std::to_string(f.first_tau) +
         " to " + std::to_string(f.last_tau) + ". Credential positions from " +
         e(f.credential_source) + ".</p>\n";

  // The class starts as "none" so that the no-verdict case gets the grey box. Only the pass and
  // fail branches replace it.
  std::string verdict_class = "none";
  std::string verdict;
  if (!b.verdict_computed) {
    verdict = "<strong>No verdict</strong>: too few lines for any test.";
  } else if (b.pass) {
    verdict_class = "pass";
    verdict =
        "<strong>Verdict: pass</strong>. No test distinguishes this stream from uniform "
        "and independent positions at the family-wise level 0.001.";
  } else {
    verdict_class = "fail";
    verdict =
        "<strong>Verdict: FAIL</strong>. The stream is distinguishable from uniform and "
        "independent positions at the family-wise level 0.001.";
  }
  // The weakest-test sentence is added only when a verdict exists. It relies on b.weakest being a
  // valid index into b.decisions in that case.
  if (b.verdict_computed) {
    const Decision& w = b.decisions[b.weakest];
    verdict += " Weakest test: " + e(w.name) + ", p = " + e(format_p(w.p)) + " (each of the " +
               std::to_string(b.decisions.size()) + " decisions is held at " +
               e(significant(b.decision_level, 3)) + ").";
  }
  out +=
      "<section id=\"verdict\" class=\"verdict " + verdict_class + "\">" + verdict + "</section>\n";

  out += "<h2>Checks</h2>" + comparisons(f) + "\n";
  out += "<h2>Tests</h2>" + tests_table(b) + "\n";
  out += "<h2>Figures</h2>\n";
  out += heatmap_figure(b);
  out += p_value_figure(b);
  out += histogram_figure(b);
  out += correlation_figure(b);
  // The lag figure takes the pearson_threshold value from the recomputed statistics report. It
  // receives 0 when that key is absent.
  out += lag_figure(b, statistic_value(f, "pearson_threshold"));
  out += extractor_figure(b);
  out += "<h2>The statistics report</h2>" + statistics_table(f) + "\n";
  // The method section is a fixed raw string and is not escaped. Any markup edited into it reaches
  // the page as written.
  out += R"(<h2>How to read this report</h2><section id="method">
<p>Each line of a challenge file carries 64 witnesses, one per column, each a position 0 to 69.
An observer who sees only these lines should find nothing: in every column every position equally
likely, no column depending on its own previous value or on another column, and no column
favouring the credential's position. Each test below states that <em>null hypothesis</em> for one
kind of departure and gives a <em>p-value</em>: the chance of a result at least this extreme if the
null holds. Small p-values are evidence against it.</p>
<ul>
<li><b>Position chi-square</b>: Pearson's chi-square of a column's 70 counts against lines/70, 69
degrees of freedom; computed when the expected count is at least 5.</li>
<li><b>Consecutive pairs</b>: the 70 x 70 table of (previous, current) positions of a column,
chi-square against the product of its margins, 4761 degrees of freedom (a test of independence
that ignores any bias of the positions themselves); computed when every expected cell is at least
5.</li>
<li><b>Lag-1 correlation</b>: Pearson's r between a column and its value one line earlier,
two-sided p from Student's t with pairs - 2 degrees of freedom.</li>
<li><b>Cross-column correlation</b>: the same for every one of the 2016 pairs of columns within a
line; only the largest |r| is tested, with the Sidak correction 1 - (1 - p)<sup>2016</sup>.</li>
<li><b>Extractor matches</b>: how often a column equals its credential position; exact two-sided
binomial test (twice the smaller tail) against the rate 1/70.</li>
</ul>
<p>A test applied to all 64 columns is judged twice: by its worst column, corrected for 64 tries
with Sidak's 1 - (1 - p)<sup>64</sup>, and by the spread of its 64 p-values, which must be uniform
under the null (a chi-square over 10 equal bins, 9 degrees of freedom). The verdict holds the
whole family of decisions at level 0.001 with Bonferroni's correction: each decision rejects when
its p-value is below 0.001 divided by the number of decisions. So a stream that meets every null
fails by chance at most once in a thousand reports. The p-values come from the chi-square,
Student's t and binomial distributions of Boost.Math.</p>
<p>A pass says no departure was found at this length; it does not prove the stream random. The
statistics report above is kavor-observe's own summary, recomputed here with the same code; its
gate (inside_null) uses fixed thresholds rather than p-values.</p></section>
)";
  out += "</main></body></html>\n";
  return out;
}

}  // namespace kavor::report
