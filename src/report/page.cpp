#include "page.hpp"

#include <cstdio>
#include <cstdlib>

#include "figures.hpp"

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
.verdict.none{border-color:#777;background:#eee}.verdict.weak{border-color:#b35806;background:#fdf0dc}
.weak{color:#b35806;font-weight:bold}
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
.wide{overflow-x:auto}
.pair{display:grid;grid-template-columns:1fr;gap:4px}
@media print{main{max-width:none;padding:0}figure svg{border:none}h2{break-after:avoid}
.verdict{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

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
      e(f.input) + "</title><style>" + STYLE + "</style></head><body><main>\n";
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
  out += R"(<h2>How to read this report</h2><section id="method">
<p>Each line of a challenge file carries 64 witnesses and 64 offsets, one of each per column, each
a position 0 to 69. An observer who sees only these lines should find nothing: in every column
every position equally likely, no column depending on its own earlier values, on another column
or on the offsets beside it, no change over the stream, no line repeated, and no column favouring
the credential's position. Each test states one such <em>null hypothesis</em> and gives a
<em>p-value</em>, the chance of a result at least this extreme if the null holds.</p>
<ul>
<li><b>Witness positions</b>: a column's 70 counts against lines/70 (Pearson's chi-square, 69
degrees of freedom); the worst column, the sum over the 64 columns (4416 degrees of freedom) for a
thin bias spread over all columns, and the counts pooled over columns for one position favoured
everywhere.</li>
<li><b>Serial differences</b>: a column's value minus its own value L lines back, for L = 1 to 8,
16, 32 and 64. Under the null the difference is uniform, so its 70 counts are an exact
multinomial: the worst of the 704 (column, lag) tests, and each lag pooled over the columns.
<b>Lag-1 correlation</b> (Pearson's r, Student's t) and the <b>consecutive pairs</b> table (70 x
70 per column, against its margins, from 70,000 lines; a column whose cells expect fewer than 5 is
left out and its degrees of freedom shown) complete the family.</li>
<li><b>Differences between columns</b>: for each of the 2016 pairs of columns of a line, their
difference is uniform when they are independent; the worst pair, and the sum over all pairs for
diffuse dependence. <b>Cross-column correlation</b>: the worst pair's r, and the sum of lines x
r<sup>2</sup> over the pairs.</li>
<li><b>Offsets</b>: a witness minus the offset beside it (worst column and pooled), and the
offsets' own positions (worst column, sum and pooled).</li>
<li><b>Drift</b>: the stream cut into about ten windows of consecutive counters; a column's
position counts must be alike in every window (a chi-square of homogeneity), worst column, sum
over columns and pooled.</li>
<li><b>Repeated lines</b>: two lines with the same 64 witnesses, or the same 64 offsets, are
practically impossible by chance (at most C(lines, 2) x 70<sup>-64</sup>); the report keeps a
sample of the lines' hashed vectors (every line up to 262,144) and says how much it compared.</li>
<li><b>Extractor</b>, only with --seed, the credential that issued the stream: how often a
column equals its credential position (exact binomial), worst column and the total over all
columns.</li>
</ul>
<p>A per-column test is corrected over its 64 columns (Sidak), a test over pairs or lags over its
members (Bonferroni). The chi-square approximation of a 70-cell count is slightly too light in
its far tail, so those p-values are multiplied by 1.6, the largest ratio of the exact tail to the
approximation at the levels the verdict uses (computed exactly at 1,400 lines, and smaller at every
greater length). The verdict holds its decisions together at the family-wise level 0.001
(Bonferroni): each rejects when its p-value is below 0.001 divided by the number of decisions
computed. <b>FAIL</b>: some decision below its share; a stream that meets every null fails at most
once in a thousand reports. <b>weak</b>: none below its share but some below ten times it, which
happens by chance in about one report in a hundred. <b>pass</b>: neither. Below 7,000 lines there
is no verdict. A pass says no departure was found at this length; it does not prove the stream
random.</p>
<p>The statistics report above is kavor-observe's own summary, recomputed here with the same code;
its gate (inside_null) uses fixed thresholds rather than p-values.</p></section>
)";
  out += "</main></body></html>\n";
  return out;
}

}  // namespace kavor::report
