/*
 * Renders the battery result as six figures, each an inline SVG inside an HTML figure element with
 * a heading and a caption. Each figure function fills an Svg string builder and maps data onto
 * pixels through a Frame. It then draws axes, and sometimes a colour bar, and hands the finished
 * markup to figure(). Titles, descriptions and headings go through escape_markup, while colours,
 * attributes and captions are inserted as written. The four column tests are always visited
 * through column_tests in the order position, pairs, lag1, extractor, which fixes the panel order
 * in figures 2 and 3.
 */
#include "report_figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace kavor::report {

namespace {

// A diverging scale, blue below zero and red above, white in the middle;
// readable by most colour-blind readers and in greyscale print as a lightness
// ramp.
constexpr std::array<const char*, 11> DIVERGING = {"#053061", "#2166ac", "#4393c3", "#92c5de",
                                                   "#d1e5f0", "#f7f7f7", "#fddbc7", "#f4a582",
                                                   "#d6604d", "#b2182b", "#67001f"};
constexpr const char* INK = "#222";
constexpr const char* FLAG = "#b2182b";
constexpr const char* GRID = "#ddd";
constexpr const char* POINT = "#2166ac";
constexpr const char* FONT = "font-family=\"DejaVu Sans,Helvetica,Arial,sans-serif\"";

// Scales limit to 5 steps on each side of the white middle colour. For example, value 2 with limit
// 4 gives 2.5, which lround rounds away from zero to 3, giving index 8. Any value at or beyond
// plus or minus limit takes an end colour.
const char* diverging(double value, double limit) {
  const double scaled = std::clamp(value / limit, -1.0, 1.0) * 5.0;
  const long index = std::lround(scaled) + 5;
  return DIVERGING[static_cast<std::size_t>(std::clamp(index, 0L, 10L))];
}

// Every coordinate and width passes through here, so each drawn position is rounded to a tenth of
// a pixel.
std::string num(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string p_text(double p) {
  char text[32];
  if (p < 1e-300) return "< 1e-300";
  (void)std::snprintf(text, sizeof text, p >= 0.001 ? "%.3f" : "%.1e", p);
  return text;
}

// Accumulates one SVG element as a string. The constructor opens the element, and finish returns a
// copy with the closing tag added, leaving out_ itself still open.
class Svg {
 public:
  // The id prefixes the title and desc ids that aria-labelledby refers to, so each figure needs
  // its own id. A white rectangle covering the whole view box serves as the background.
  Svg(std::string_view id, int width, int height, std::string_view title, std::string_view desc) {
    const std::string i(id);
    out_ += "<svg id=\"" + i + "-svg\" style=\"max-width:" + std::to_string(width) +
            "px\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
            "\" role=\"img\" aria-labelledby=\"" + i + "-title " + i + "-desc\" " + FONT +
            " font-size=\"12\"><title id=\"" + i + "-title\">" + escape_markup(title) +
            "</title><desc id=\"" + i + "-desc\">" + escape_markup(desc) + "</desc><rect width=\"" +
            std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" fill=\"#fff\"/>";
  }

  // Only the text content is escaped. anchor and extra are inserted as written, so extra must be
  // empty or start with a space followed by well-formed attributes.
  void text(double x, double y, std::string_view s, const char* anchor = "middle",
            const char* extra = "") {
    out_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor +
            "\" fill=\"" + INK + "\"" + extra + ">" + escape_markup(s) + "</text>";
  }
  // dash, when given, is an SVG dash pattern such as "6 4"; a null dash leaves the line solid.
  void line(double x1, double y1, double x2, double y2, const char* stroke, double width = 1,
            const char* dash = nullptr) {
    out_ += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
            num(y2) + "\" stroke=\"" + stroke + "\" stroke-width=\"" + num(width) + "\"";
    if (dash != nullptr) out_ += std::string(" stroke-dasharray=\"") + dash + "\"";
    out_ += "/>";
  }
  void rect(double x, double y, double w, double h, const char* fill, const char* extra = "") {
    out_ += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
            num(h) + "\" fill=\"" + fill + "\"" + extra + "/>";
  }
  void circle(double x, double y, double r, const char* fill) {
    out_ += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\" fill=\"" +
            fill + "\"/>";
  }
  // Appends markup unescaped, so callers must escape any text they put in it.
  void raw(std::string_view s) { out_ += s; }
  std::string finish() { return out_ + "</svg>"; }

 private:
  std::string out_;
};

// A plotting frame: data coordinates mapped onto a rectangle of the figure.
struct Frame {
  double left, top, width, height;
  double x0, x1, y0, y1;
  double x(double v) const { return left + (v - x0) / (x1 - x0) * width; }
  // The y axis is flipped so that y0 lies on the bottom edge and y1 on the top edge. Passing y0 =
  // 64 and y1 = 0, as both matrix figures do, puts row 0 at the top. The two ends of each range
  // must differ.
  double y(double v) const { return top + height - (v - y0) / (y1 - y0) * height; }
};

// Axes with ticks on the left and bottom, and their labels.
void axes(Svg& svg, const Frame& f, const std::vector<std::pair<double, std::string>>& x_ticks,
          const std::vector<std::pair<double, std::string>>& y_ticks, std::string_view x_label,
          std::string_view y_label) {
  // Each y tick draws a grid line across the whole frame, with its label right-aligned 6 px to the
  // left of the frame.
  for (const auto& [v, label] : y_ticks) {
    svg.line(f.left, f.y(v), f.left + f.width, f.y(v), GRID);
    svg.text(f.left - 6, f.y(v) + 4, label, "end");
  }
  svg.line(f.left, f.top + f.height, f.left + f.width, f.top + f.height, INK);
  svg.line(f.left, f.top, f.left, f.top + f.height, INK);
  // Each x tick is a 4 px mark below the bottom axis with its label 16 px lower. The axis label
  // sits 32 px below the frame.
  for (const auto& [v, label] : x_ticks) {
    svg.line(f.x(v), f.top + f.height, f.x(v), f.top + f.height + 4, INK);
    svg.text(f.x(v), f.top + f.height + 16, label);
  }
  svg.text(f.left + f.width / 2, f.top + f.height + 32, x_label);
  // The y label is drawn at the origin and placed by a transform, so the -90 degree rotation turns
  // it about its own anchor, 44 px left of the frame.
  const double ly = f.top + f.height / 2;
  svg.raw("<text x=\"0\" y=\"0\" text-anchor=\"middle\" fill=\"#222\" transform=\"translate(" +
          num(f.left - 44) + "," + num(ly) + ") rotate(-90)\">" + escape_markup(y_label) +
          "</text>");
}

// Places ticks at 0, 8, ..., 56 and 63, each at c + 0.5 because column c spans c to c + 1.
std::vector<std::pair<double, std::string>> column_ticks() {
  std::vector<std::pair<double, std::string>> ticks;
  for (int c = 0; c < 64; c += 8) ticks.emplace_back(c + 0.5, std::to_string(c));
  ticks.emplace_back(63.5, "63");
  return ticks;
}

// A vertical colour bar for a diverging scale from -limit to +limit.
void colour_bar(Svg& svg, double x, double top, double height, double limit,
                const std::vector<std::pair<double, std::string>>& ticks, std::string_view label) {
  // DIVERGING[0] sits at the bottom and DIVERGING[10] at the top. Each swatch is 0.5 px taller
  // than its step, so neighbouring swatches overlap and no gap shows between them.
  const double step = height / 11.0;
  for (std::size_t i = 0; i < 11; ++i) {
    svg.rect(x, top + static_cast<double>(10 - i) * step, 16, step + 0.5, DIVERGING[i]);
  }
  svg.rect(x, top, 16, height, "none", " stroke=\"#222\"");
  for (const auto& [v, text] : ticks) {
    // Maps v = -limit to the bottom edge and +limit to the top edge, matching the swatch order.
    const double y = top + height / 2 - v / limit * height / 2;
    svg.line(x + 16, y, x + 20, y, INK);
    svg.text(x + 23, y + 4, text, "start");
  }
  svg.raw("<text x=\"0\" y=\"0\" text-anchor=\"middle\" fill=\"#222\" transform=\"translate(" +
          num(x + 70) + "," + num(top + height / 2) + ") rotate(90)\">" + escape_markup(label) +
          "</text>");
}

// The heading is escaped here, but svg and caption are inserted raw, so callers must pass a
// caption that is already escaped.
std::string figure(std::string_view id, std::string_view heading, const std::string& svg,
                   std::string_view caption) {
  return "<figure id=\"" + std::string(id) + "\"><h3>" + escape_markup(heading) + "</h3>" + svg +
         "<figcaption>" + std::string(caption) + "</figcaption></figure>\n";
}

std::array<const ColumnTest*, 4> column_tests(const BatteryResult& b) {
  return {&b.position, &b.pairs, &b.lag1, &b.extractor};
}

}  // namespace

// Replaces the five markup characters with entity references and copies every other byte
// unchanged, so multibyte UTF-8 text passes through intact.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Uses %g with the given precision: significant(0.123456, 3) gives 0.123, and very large or very
// small values switch to exponent form.
std::string significant(double value, int digits) {
  char text[48];
  (void)std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string heatmap_figure(const BatteryResult& b) {
  constexpr double CELL_W = 13;
  constexpr double CELL_H = 8;
  constexpr double LIMIT = 4;
  // Each of the 64 columns becomes a row of 70 cells, each 13 by 8 px. Setting y0 = 64 and y1 = 0
  // puts column 0 at the top.
  const Frame f{60, 20, CELL_W * 70, CELL_H * 64, 0, 70, 64, 0};
  double worst = 0;
  std::size_t wc = 0;
  std::size_t wp = 0;
  std::size_t beyond = 0;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      const double r = b.residual[j][v];
      // worst keeps its sign so the summary can show it. The strict comparison keeps the first
      // cell found when two cells tie.
      if (std::fabs(r) > std::fabs(worst)) {
        worst = r;
        wc = j;
        wp = v;
      }
      if (std::fabs(r) > 3) ++beyond;
    }
  }
  // The figure of about 12 is 4480 cells times the two-sided normal tail beyond 3, which is
  // roughly 0.0027.
  const std::string summary =
      "Standardized residuals of the 64 x 70 position counts. The largest is " +
      significant(worst, 3) + " at column " + std::to_string(wc) + ", position " +
      std::to_string(wp) + "; " + std::to_string(beyond) +
      " of 4480 cells lie beyond +-3 (about 12 expected by chance).";
  Svg svg("fig-heatmap", 1100, 600, "Position counts as standardized residuals", summary);
  // Each row is a group translated to its column's top edge, so its cells need only an x. The
  // literal 13 and 8 in the cell markup must stay equal to CELL_W and CELL_H.
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    svg.raw("<g transform=\"translate(" + num(f.left) + "," +
            num(f.top + CELL_H * static_cast<double>(j)) + ")\">");
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      svg.raw("<rect x=\"" + num(CELL_W * static_cast<double>(v)) +
              "\" width=\"13\" height=\"8\" fill=\"" + diverging(b.residual[j][v], LIMIT) + "\"/>");
    }
    svg.raw("</g>");
  }
  std::vector<std::pair<double, std::string>> x_ticks;
  // Position ticks fall at 0, 10, ..., 60 and 69, each centred on its cell.
  for (int v = 0; v < 70; v += 10) x_ticks.emplace_back(v + 0.5, std::to_string(v));
  x_ticks.emplace_back(69.5, "69");
  std::vector<std::pair<double, std::string>> y_ticks;
  for (const auto& [v, label] : column_ticks()) y_ticks.emplace_back(v, label);
  axes(svg, f, x_ticks, y_ticks, "position (0 to 69)", "column (0 to 63)");
  // The colour bar shares LIMIT 4 with the cells, so a residual beyond plus or minus 4 takes the
  // end colour labelled "or more" or "or less".
  colour_bar(svg, f.left + f.width + 24, f.top, f.height, LIMIT,
             {{-4, "-4 or less"}, {-2, "-2"}, {0, "0"}, {2, "+2"}, {4, "+4 or more"}},
             "(count - expected) / sqrt(expected)");
  return figure("fig-heatmap", "Figure 1. Where the positions fall", svg.finish(),
                escape_markup(summary) +
                    " Each cell is one position of one column: white is the expected count "
                    "(lines / 70), red more, blue fewer, in standard deviations. Under the null a "
                    "cell is within +-2 about 95% of the time, with no pattern.");
}

// Plots each test's 64 p-values as -log10(p) against column, with the verdict's per-column level
// drawn as a dashed line.
std::string p_value_figure(const BatteryResult& b) {
  constexpr double PANEL_W = 560;
  constexpr double PANEL_H = 250;
  std::string desc = "Per-column p-values of the four column tests on a logarithmic scale.";
  for (const ColumnTest* t : column_tests(b)) {
    desc += " " + t->name + ": " +
            (t->computed ? "smallest p " + p_text(t->min_p) + " in column " +
                               std::to_string(t->min_column) + "."
                         : "not computed, " + t->not_computed + ".");
  }
  Svg svg("fig-pvalues", static_cast<int>(2 * PANEL_W + 20), static_cast<int>(2 * PANEL_H),
          "Per-column p-values of each test", desc);
  // flag expresses the column level as a height on the -log10 scale, so a column level of 1e-5
  // gives 5. When the level is not positive, flag stays 0 and no flag line is drawn.
  const double flag = b.column_level > 0 ? -std::log10(b.column_level) : 0;
  std::size_t panel = 0;
  for (const ColumnTest* t : column_tests(b)) {
    // The panels fill a 2 by 2 grid: panel 0 at top left, 1 at top right, 2 and 3 on the row
    // below.
    const double ox = static_cast<double>(panel % 2) * (PANEL_W + 20);
    const double oy = panel < 2 ? 0.0 : PANEL_H;
    ++panel;
    svg.text(ox + 70, oy + 18, t->name, "start", " font-weight=\"bold\"");
    if (!t->computed) {
      svg.text(ox + PANEL_W / 2, oy + PANEL_H / 2, "not computed: " + t->not_computed);
      continue;
    }
    // The scale reaches at least 4 decades, at least one decade above the flag, and up to the
    // smallest p. Because p is floored at 1e-300 before the logarithm, top never exceeds 300.
    double top = std::max(4.0, std::ceil(flag) + 1);
    for (const double p : t->p) top = std::max(top, std::ceil(-std::log10(std::max(p, 1e-300))));
    top = std::min(top, 300.0);
    const Frame f{ox + 70, oy + 30, PANEL_W - 90, PANEL_H - 80, 0, 64, 0, top};
    std::vector<std::pair<double, std::string>> y_ticks;
    // Up to 12 decades, every decade gets a tick. Above that the step is ceil(top / 6), so a top
    // of 300 gives a tick every 50 decades.
    const int step = top > 12 ? static_cast<int>(std::ceil(top / 6)) : 1;
    for (int k = 0; k <= static_cast<int>(top); k += step) {
      y_ticks.emplace_back(k, k == 0 ? "1" : "1e-" + std::to_string(k));
    }
    axes(svg, f, column_ticks(), y_ticks, "column", "p (log scale)");
    if (flag > 0) {
      svg.line(f.left, f.y(flag), f.left + f.width, f.y(flag), FLAG, 1.5, "6 4");
      svg.text(f.left + f.width, f.y(flag) - 4, "flag line, p = " + p_text(b.column_level), "end");
    }
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      // A point beyond the top is drawn on the top edge. A point higher than flag, meaning p is
      // below column_level, is coloured as flagged.
      const double v = std::min(-std::log10(std::max(t->p[j], 1e-300)), top);
      svg.circle(f.x(static_cast<double>(j) + 0.5), f.y(v), 3, v > flag ? FLAG : POINT);
    }
  }
  return figure("fig-pvalues", "Figure 2. Per-column p-values of each test", svg.finish(),
                escape_markup(desc) +
                    " Higher points are less likely under the null. A point above the dashed flag "
                    "line (the verdict's share of the level, split over 64 columns) rejects the "
                    "null for its column.");
}

// Draws each test's second level: a 10-bin histogram of its 64 p-values with the uniform
// expectation marked.
std::string histogram_figure(const BatteryResult& b) {
  constexpr double PANEL_W = 560;
  constexpr double PANEL_H = 230;
  std::string desc =
      "Histograms of each test's 64 p-values in 10 bins against the uniform 6.4 per bin.";
  for (const ColumnTest* t : column_tests(b)) {
    // A test that was never computed reports its own reason rather than the second level's.
    desc += " " + t->name + ": " +
            (t->second_level_computed
                 ? "spread p " + p_text(t->uniformity_p) + "."
                 : "not computed, " +
                       (t->computed ? t->second_level_not_computed : t->not_computed) + ".");
  }
  Svg svg("fig-histograms", static_cast<int>(2 * PANEL_W + 20), static_cast<int>(2 * PANEL_H),
          "Distribution of each test's p-values against uniform", desc);
  std::size_t panel = 0;
  for (const ColumnTest* t : column_tests(b)) {
    const double ox = static_cast<double>(panel % 2) * (PANEL_W + 20);
    const double oy = panel < 2 ? 0.0 : PANEL_H;
    ++panel;
    std::string heading = t->name;
    if (t->second_level_computed) heading += ": spread p = " + p_text(t->uniformity_p);
    svg.text(ox + 70, oy + 18, heading, "start", " font-weight=\"bold\"");
    if (!t->second_level_computed) {
      svg.text(ox + PANEL_W / 2, oy + PANEL_H / 2,
               "not computed: " + (t->computed ? t->second_level_not_computed : t->not_computed));
      continue;
    }
    std::uint32_t highest = 0;
    for (const std::uint32_t c : t->bins) highest = std::max(highest, c);
    // The count axis reaches at least 14 and always 2 above the tallest bin, so no bar touches the
    // top.
    const double top = std::max(14.0, static_cast<double>(highest) + 2);
    const Frame f{ox + 70, oy + 30, PANEL_W - 90, PANEL_H - 75, 0, 1, 0, top};
    std::vector<std::pair<double, std::string>> y_ticks;
    // Ticks fall every 4 while the top is at most 28, and every 10 above that.
    for (int k = 0; k <= static_cast<int>(top); k += top > 28 ? 10 : 4) {
      y_ticks.emplace_back(k, std::to_string(k));
    }
    std::vector<std::pair<double, std::string>> x_ticks;
    for (int k = 0; k <= 10; k += 2) x_ticks.emplace_back(k / 10.0, significant(k / 10.0, 2));
    axes(svg, f, x_ticks, y_ticks, "p-value", "columns");
    for (std::size_t i = 0; i < P_BINS; ++i) {
      const double x0 = f.x(static_cast<double>(i) / P_BINS);
      const double x1 = f.x(static_cast<double>(i + 1) / P_BINS);
      const double y = f.y(t->bins[i]);
      // Bin i covers p from i/10 to (i+1)/10. Each bar is inset 1 px on both sides and rises from
      // the zero line to its count.
      svg.rect(x0 + 1, y, x1 - x0 - 2, f.y(0) - y, "#92c5de", " stroke=\"#2166ac\"");
    }
    // 64 p-values spread over 10 bins give the 6.4 per bin shown by the dashed line.
    const double expected = COLUMNS / static_cast<double>(P_BINS);
    svg.line(f.left, f.y(expected), f.left + f.width, f.y(expected), FLAG, 1.5, "6 4");
    svg.text(f.left + f.width, f.y(expected) - 4, "uniform: 6.4 per bin", "end");
  }
  return figure("fig-histograms", "Figure 3. Are the p-values spread evenly?", svg.finish(),
                escape_markup(desc) +
                    " Under the null each test's 64 p-values are uniform on 0 to 1: the bars "
                    "scatter around the dashed line. A pile-up near 0 means many columns lean "
                    "the same way even when none is flagged alone.");
}

std::string correlation_figure(const BatteryResult& b) {
  constexpr double CELL = 8;
  constexpr double LIMIT = 5;
  // lines is taken as at least 1 so that the root is never 0. Multiplying r by this root puts
  // every length on the same z-like scale that colours the cells and appears in the summary.
  const double root_n = std::sqrt(static_cast<double>(std::max<std::uint64_t>(b.lines, 1)));
  const std::string summary =
      b.cross_computed
          ? "Pearson correlation of every pair of columns within a line. The largest |r| is " +
                significant(b.cross_max_abs_r, 3) + " between columns " +
                std::to_string(b.cross_max_a) + " and " + std::to_string(b.cross_max_b) +
                " (z = " + significant(b.cross_max_abs_r * root_n, 3) +
                "), p = " + p_text(b.cross_min_p) + ", " + p_text(b.cross_family_p) +
                " after the Sidak correction over 2016 pairs."
          : "Pearson correlation of every pair of columns; not tested: " + b.cross_not_computed +
                ".";
  Svg svg("fig-correlation", 760, 600, "Correlation between columns", summary);
  const Frame f{60, 20, CELL * 64, CELL * 64, 0, 64, 64, 0};
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    svg.raw("<g transform=\"translate(" + num(f.left) + "," +
            num(f.top + CELL * static_cast<double>(a)) + ")\">");
    for (std::size_t c = 0; c < COLUMNS; ++c) {
      // Cells are coloured by r times root_n, clipped at plus or minus 5, rather than by r itself.
      // The diagonal, a column with itself, is drawn grey.
      const char* fill = a == c ? "#999" : diverging(b.cross_r[a][c] * root_n, LIMIT);
      svg.raw("<rect x=\"" + num(CELL * static_cast<double>(c)) +
              "\" width=\"8\" height=\"8\" fill=\"" + fill + "\"/>");
    }
    svg.raw("</g>");
  }
  std::vector<std::pair<double, std::string>> y_ticks;
  for (const auto& [v, label] : column_ticks()) y_ticks.emplace_back(v, label);
  axes(svg, f, column_ticks(), y_ticks, "column", "column");
  // r5 is the r that reaches the clip at this length: with 1,000,000 lines, root_n is 1000 and r5
  // is 0.005.
  const std::string r5 = significant(LIMIT / root_n, 2);
  colour_bar(svg, f.left + f.width + 24, f.top, f.height, LIMIT,
             {{-5, "r = -" + r5 + " (z -5)"}, {0, "0"}, {5, "r = +" + r5 + " (z +5)"}},
             "r x sqrt(lines), clipped at +-5");
  return figure("fig-correlation", "Figure 4. Correlation matrix of the 64 columns", svg.finish(),
                escape_markup(summary) +
                    " Colours show r scaled by the square root of the number of lines, so that "
                    "chance looks the same at any length: under the null nearly every cell is "
                    "pale. The grey diagonal is each column with itself.");
}

// report_threshold is drawn as a second, dotted pair of lines, and only when it is positive.
std::string lag_figure(const BatteryResult& b, double report_threshold) {
  std::string summary;
  if (b.lag1.computed) {
    double largest = 0;
    for (const double r : b.lag1_r) largest = std::max(largest, std::fabs(r));
    summary = "Lag-1 correlation of each column with itself one line earlier. The largest |r| is " +
              significant(largest, 3) + " in column " + std::to_string(b.lag1.min_column) +
              "; the flag bound is +-" + significant(b.lag1_bound, 3) +
              " and the statistics report's threshold 8/sqrt(lines) is " +
              significant(report_threshold, 3) + ".";
  } else {
    summary = "Lag-1 correlations not computed: " + b.lag1.not_computed + ".";
  }
  Svg svg("fig-lag1", 1140, 300, "Lag-1 correlation per column", summary);
  if (b.lag1.computed) {
    // The vertical range is 1.25 times the larger of the flag bound and the threshold, widened to
    // 1.1 times any |r| that would exceed it. For example, a bound of 0.004 and a threshold of
    // 0.008 give a range of plus or minus 0.01.
    double span = std::max(b.lag1_bound, report_threshold) * 1.25;
    for (const double r : b.lag1_r) span = std::max(span, std::fabs(r) * 1.1);
    const Frame f{80, 20, 860, 220, 0, 64, -span, span};
    const std::vector<std::pair<double, std::string>> y_ticks = {
        {-span, significant(-span, 2)}, {0, "0"}, {span, significant(span, 2)}};
    axes(svg, f, column_ticks(), y_ticks, "column", "r (lag 1)");
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const double r = b.lag1_r[j];
      // Each bar fills its column's 860 / 64 = 13.4 px slot, less 2 px on each side, leaving a bar
      // about 9.4 px wide.
      const double x = f.x(static_cast<double>(j)) + 2;
      const double w = f.width / 64 - 4;
      const char* fill = std::fabs(r) > b.lag1_bound ? FLAG : POINT;
      // The rectangle runs between the zero line and r, so a negative r hangs below the axis.
      svg.rect(x, std::min(f.y(r), f.y(0)), w, std::fabs(f.y(r) - f.y(0)), fill);
    }
    for (const double s : {-1.0, 1.0}) {
      svg.line(f.left, f.y(s * b.lag1_bound), f.left + f.width, f.y(s * b.lag1_bound), FLAG, 1.5,
               "6 4");
      if (report_threshold > 0) {
        svg.line(f.left, f.y(s * report_threshold), f.left + f.width, f.y(s * report_threshold),
                 "#555", 1, "2 3");
      }
    }
    // The legend sits 16 px right of the frame, at x = 956.
    const double lx = f.left + f.width + 16;
    svg.line(lx, 40, lx + 30, 40, FLAG, 1.5, "6 4");
    svg.text(lx + 36, 44, "flag bound", "start");
    svg.text(lx + 36, 60, "+-" + significant(b.lag1_bound, 3), "start");
    svg.line(lx, 90, lx + 30, 90, "#555", 1, "2 3");
    svg.text(lx + 36, 94, "report threshold", "start");
    svg.text(lx + 36, 110, "8/sqrt(lines)", "start");
    svg.rect(lx, 130, 30, 12, POINT);
    svg.text(lx + 36, 141, "r of a column", "start");
  } else {
    svg.text(570, 150, "not computed: " + b.lag1.not_computed);
  }
  return figure("fig-lag1", "Figure 5. Lag-1 correlation per column", svg.finish(),
                escape_markup(summary) +
                    " Each bar is one column's correlation with its own value on the previous "
                    "line. A bar past the dashed flag bound rejects independence for that "
                    "column at the verdict's level.");
}

// Figure 6 plots each column's match rate against the null rate and the band a single column may
// stay within.
std::string extractor_figure(const BatteryResult& b) {
  const double null_rate = b.null_match_rate;
  std::string summary;
  if (b.extractor.computed) {
    summary =
        "Share of lines in which each column shows its credential position, against the "
        "null rate 1/70 = " +
        significant(null_rate * 100, 4) + "%. The band from " + significant(b.match_low * 100, 4) +
        "% to " + significant(b.match_high * 100, 4) +
        "% is where one column stays at the verdict's level; the weakest column is " +
        std::to_string(b.extractor.min_column) + " (p = " + p_text(b.extractor.min_p) + ").";
  } else {
    summary = "Extractor matches not computed: " + b.extractor.not_computed + ".";
  }
  Svg svg("fig-extractor", 1140, 300, "Extractor matches per column against the null rate",
          summary);
  if (b.extractor.computed) {
    // The range covers the band, half to one and a half times the null rate, and every column's
    // rate. It is then padded by 8% of its span at each end, but never extends below 0.
    double low = std::min(b.match_low, null_rate * 0.5);
    double high = std::max(b.match_high, null_rate * 1.5);
    for (const double r : b.match_rate) {
      low = std::min(low, r);
      high = std::max(high, r);
    }
    const double pad = (high - low) * 0.08;
    const Frame f{80, 20, 860, 220, 0, 64, std::max(0.0, low - pad), high + pad};
    std::vector<std::pair<double, std::string>> y_ticks;
    for (int k = 0; k <= 4; ++k) {
      // Five ticks split the range into quarters, each labelled as a percentage with 3 significant
      // digits.
      const double v = f.y0 + (f.y1 - f.y0) * k / 4;
      y_ticks.emplace_back(v, significant(v * 100, 3) + "%");
    }
    axes(svg, f, column_ticks(), y_ticks, "column", "match rate");
    // Because y is flipped, the band's top edge is at match_high, and its height is y(match_low) -
    // y(match_high).
    svg.rect(f.left, f.y(b.match_high), f.width, f.y(b.match_low) - f.y(b.match_high), "#fddbc7",
             " fill-opacity=\"0.7\"");
    svg.line(f.left, f.y(null_rate), f.left + f.width, f.y(null_rate), FLAG, 1.5, "6 4");
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const double r = b.match_rate[j];
      // Only a rate strictly outside the band takes the flag colour; a rate exactly on an edge
      // does not.
      const bool out = r < b.match_low || r > b.match_high;
      svg.circle(f.x(static_cast<double>(j) + 0.5), f.y(r), 3.5, out ? FLAG : POINT);
    }
    const double lx = f.left + f.width + 16;
    svg.line(lx, 40, lx + 30, 40, FLAG, 1.5, "6 4");
    svg.text(lx + 36, 44, "null rate 1/70", "start");
    svg.rect(lx, 70, 30, 14, "#fddbc7");
    svg.text(lx + 36, 82, "band at the level", "start");
    svg.circle(lx + 15, 112, 3.5, POINT);
    svg.text(lx + 36, 116, "a column", "start");
  } else {
    svg.text(570, 150, "not computed: " + b.extractor.not_computed);
  }
  return figure("fig-extractor", "Figure 6. Could counting recover the credential?", svg.finish(),
                escape_markup(summary) +
                    " An observer who counts how often each position appears learns nothing "
                    "about the credential when every column matches it at the null rate: all "
                    "points inside the band.");
}

}  // namespace kavor::report
