#include "figures.hpp"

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

const char* diverging(double value, double limit) {
  const double scaled = std::clamp(value / limit, -1.0, 1.0) * 5.0;
  const long index = std::lround(scaled) + 5;
  return DIVERGING[static_cast<std::size_t>(std::clamp(index, 0L, 10L))];
}

std::string num(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

class Svg {
 public:
  Svg(std::string_view id, int width, int height, std::string_view title, std::string_view desc) {
    const std::string i(id);
    out_ += "<svg id=\"" + i + "-svg\" style=\"max-width:" + std::to_string(width) +
            "px\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
            "\" role=\"img\" aria-labelledby=\"" + i + "-title " + i + "-desc\" " + FONT +
            " font-size=\"12\"><title id=\"" + i + "-title\">" + escape_markup(title) +
            "</title><desc id=\"" + i + "-desc\">" + escape_markup(desc) + "</desc><rect width=\"" +
            std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" fill=\"#fff\"/>";
  }

  void text(double x, double y, std::string_view s, const char* anchor = "middle",
            const char* extra = "") {
    out_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor +
            "\" fill=\"" + INK + "\"" + extra + ">" + escape_markup(s) + "</text>";
  }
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
  double y(double v) const { return top + height - (v - y0) / (y1 - y0) * height; }
};

// Axes with ticks on the left and bottom, and their labels.
void axes(Svg& svg, const Frame& f, const std::vector<std::pair<double, std::string>>& x_ticks,
          const std::vector<std::pair<double, std::string>>& y_ticks, std::string_view x_label,
          std::string_view y_label) {
  for (const auto& [v, label] : y_ticks) {
    svg.line(f.left, f.y(v), f.left + f.width, f.y(v), GRID);
    svg.text(f.left - 6, f.y(v) + 4, label, "end");
  }
  svg.line(f.left, f.top + f.height, f.left + f.width, f.top + f.height, INK);
  svg.line(f.left, f.top, f.left, f.top + f.height, INK);
  for (const auto& [v, label] : x_ticks) {
    svg.line(f.x(v), f.top + f.height, f.x(v), f.top + f.height + 4, INK);
    svg.text(f.x(v), f.top + f.height + 16, label);
  }
  svg.text(f.left + f.width / 2, f.top + f.height + 32, x_label);
  const double ly = f.top + f.height / 2;
  svg.raw("<text x=\"0\" y=\"0\" text-anchor=\"middle\" fill=\"#222\" transform=\"translate(" +
          num(f.left - 44) + "," + num(ly) + ") rotate(-90)\">" + escape_markup(y_label) +
          "</text>");
}

std::vector<std::pair<double, std::string>> column_ticks() {
  std::vector<std::pair<double, std::string>> ticks;
  for (int c = 0; c < 64; c += 8) ticks.emplace_back(c + 0.5, std::to_string(c));
  ticks.emplace_back(63.5, "63");
  return ticks;
}

// The positions 0 to 69 along an axis of 70 cells.
std::vector<std::pair<double, std::string>> position_ticks() {
  std::vector<std::pair<double, std::string>> ticks;
  for (int v = 0; v < 70; v += 10) ticks.emplace_back(v + 0.5, std::to_string(v));
  ticks.emplace_back(69.5, "69");
  return ticks;
}

// A vertical colour bar for a diverging scale from -limit to +limit.
void colour_bar(Svg& svg, double x, double top, double height, double limit,
                const std::vector<std::pair<double, std::string>>& ticks, std::string_view label) {
  const double step = height / 11.0;
  for (std::size_t i = 0; i < 11; ++i) {
    svg.rect(x, top + static_cast<double>(10 - i) * step, 16, step + 0.5, DIVERGING[i]);
  }
  svg.rect(x, top, 16, height, "none", " stroke=\"#222\"");
  for (const auto& [v, text] : ticks) {
    const double y = top + height / 2 - v / limit * height / 2;
    svg.line(x + 16, y, x + 20, y, INK);
    svg.text(x + 23, y + 4, text, "start");
  }
  svg.raw("<text x=\"0\" y=\"0\" text-anchor=\"middle\" fill=\"#222\" transform=\"translate(" +
          num(x + 70) + "," + num(top + height / 2) + ") rotate(90)\">" + escape_markup(label) +
          "</text>");
}

std::string figure(std::string_view id, std::string_view heading, const std::string& svg,
                   std::string_view caption) {
  return "<figure id=\"" + std::string(id) + "\"><h3>" + escape_markup(heading) + "</h3>" + svg +
         "<figcaption>" + std::string(caption) + "</figcaption></figure>\n";
}

struct Panel {
  const char* name;
  const ColumnFigures* figures;
};

std::vector<Panel> column_panels(const BatteryResult& b) {
  return {{"witness positions", &b.position},         {"offset positions", &b.offset_position},
          {"witness minus offset", &b.minus_offset},  {"drift over the stream", &b.drift},
          {"lag-1 correlation", &b.lag1_correlation}, {"consecutive pairs (70 x 70)", &b.lag_table},
          {"extractor matches", &b.extractor}};
}

// A sequential scale for -log10 p: white at chance, dark red far out.
const char* strength(double minus_log_p, double flag) {
  static constexpr std::array<const char*, 6> SCALE = {"#f7f7f7", "#fddbc7", "#f4a582",
                                                       "#d6604d", "#b2182b", "#67001f"};
  if (minus_log_p < 1) return SCALE[0];
  if (minus_log_p < 2) return SCALE[1];
  if (minus_log_p < 3) return SCALE[2];
  if (minus_log_p < flag) return SCALE[3];
  if (minus_log_p < flag * 2) return SCALE[4];
  return SCALE[5];
}

const Decision& decision(const BatteryResult& b, std::string_view key) {
  for (const Decision& d : b.decisions) {
    if (d.key == key) return d;
  }
  return b.decisions.front();
}

std::size_t worst_column(const ColumnFigures& f) {
  std::size_t worst = 0;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    if (f.p[j] < f.p[worst]) worst = j;
  }
  return worst;
}

double minus_log10(double p) { return -std::log10(std::max(p, 1e-300)); }

// The legend of the p-value grids.
void strength_legend(Svg& svg, double x, double top) {
  const std::array<std::pair<const char*, const char*>, 4> legend = {
      {{"#f7f7f7", "p > 0.1"},
       {"#f4a582", "p < 0.01"},
       {"#d6604d", "p < 0.001"},
       {"#b2182b", "past the flag line"}}};
  for (std::size_t i = 0; i < legend.size(); ++i) {
    const double y = top + 4 + 22 * static_cast<double>(i);
    svg.rect(x, y, 14, 14, legend[i].first, " stroke=\"#999\"");
    svg.text(x + 20, y + 11, legend[i].second, "start");
  }
}

}  // namespace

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

std::string significant(double value, int digits) {
  char text[48];
  (void)std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string heatmap_figure(const BatteryResult& b) {
  constexpr double CELL_W = 13;
  constexpr double CELL_H = 8;
  constexpr double LIMIT = 4;
  const Frame f{60, 20, CELL_W * 70, CELL_H * 64, 0, 70, 64, 0};
  double worst = 0;
  std::size_t wc = 0;
  std::size_t wp = 0;
  std::size_t beyond = 0;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      const double r = b.residual[j][v];
      if (std::fabs(r) > std::fabs(worst)) {
        worst = r;
        wc = j;
        wp = v;
      }
      if (std::fabs(r) > 3) ++beyond;
    }
  }
  const std::string summary =
      "Standardized residuals of the 64 x 70 position counts. The largest is " +
      significant(worst, 3) + " at column " + std::to_string(wc) + ", position " +
      std::to_string(wp) + "; " + std::to_string(beyond) +
      " of 4480 cells lie beyond +-3 (about 12 expected by chance).";
  Svg svg("fig-heatmap", 1100, 600, "Position counts as standardized residuals", summary);
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    svg.raw("<g transform=\"translate(" + num(f.left) + "," +
            num(f.top + CELL_H * static_cast<double>(j)) + ")\">");
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      svg.raw("<rect x=\"" + num(CELL_W * static_cast<double>(v)) +
              "\" width=\"13\" height=\"8\" fill=\"" + diverging(b.residual[j][v], LIMIT) + "\"/>");
    }
    svg.raw("</g>");
  }
  axes(svg, f, position_ticks(), column_ticks(), "position (0 to 69)", "column (0 to 63)");
  colour_bar(svg, f.left + f.width + 24, f.top, f.height, LIMIT,
             {{-4, "-4 or less"}, {-2, "-2"}, {0, "0"}, {2, "+2"}, {4, "+4 or more"}},
             "(count - expected) / sqrt(expected)");
  return figure("fig-heatmap", "Figure 1. Where the positions fall", svg.finish(),
                escape_markup(summary) +
                    " Each cell is one position of one column: white is the expected count "
                    "(lines / 70), red more, blue fewer, in standard deviations. Under the null a "
                    "cell is within +-2 about 95% of the time, with no pattern.");
}

std::string p_value_figure(const BatteryResult& b) {
  constexpr double PANEL_W = 560;
  constexpr double PANEL_H = 220;
  const std::vector<Panel> panels = column_panels(b);
  std::string desc = "Per-column p-values of the column tests on a logarithmic scale.";
  for (const Panel& panel : panels) {
    const ColumnFigures& t = *panel.figures;
    if (!t.computed) {
      desc += std::string(" ") + panel.name + ": not computed.";
      continue;
    }
    std::size_t worst = 0;
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      if (t.p[j] < t.p[worst]) worst = j;
    }
    desc += std::string(" ") + panel.name + ": smallest p " + format_p(t.p[worst]) + " in column " +
            std::to_string(worst) + ".";
  }
  const std::size_t rows = (panels.size() + 1) / 2;
  Svg svg("fig-pvalues", static_cast<int>(2 * PANEL_W + 20),
          static_cast<int>(static_cast<double>(rows) * PANEL_H), "Per-column p-values of each test",
          desc);
  const double flag = b.column_level > 0 ? -std::log10(b.column_level) : 0;
  std::size_t index = 0;
  for (const Panel& panel : panels) {
    const ColumnFigures& t = *panel.figures;
    const double ox = static_cast<double>(index % 2) * (PANEL_W + 20);
    const std::size_t row = index / 2;
    const double oy = static_cast<double>(row) * PANEL_H;
    ++index;
    svg.text(ox + 70, oy + 18, panel.name, "start", " font-weight=\"bold\"");
    if (!t.computed) {
      svg.text(ox + PANEL_W / 2, oy + PANEL_H / 2, "not computed at this length or without --seed");
      continue;
    }
    double top = std::max(4.0, std::ceil(flag) + 1);
    for (const double p : t.p) top = std::max(top, std::ceil(minus_log10(p)));
    top = std::min(top, 300.0);
    const Frame f{ox + 70, oy + 30, PANEL_W - 90, PANEL_H - 80, 0, 64, 0, top};
    std::vector<std::pair<double, std::string>> y_ticks;
    const int step = top > 12 ? static_cast<int>(std::ceil(top / 6)) : 1;
    for (int k = 0; k <= static_cast<int>(top); k += step) {
      y_ticks.emplace_back(k, k == 0 ? "1" : "1e-" + std::to_string(k));
    }
    axes(svg, f, column_ticks(), y_ticks, "column", "p (log scale)");
    if (flag > 0) {
      svg.line(f.left, f.y(flag), f.left + f.width, f.y(flag), FLAG, 1.5, "6 4");
      svg.text(f.left + f.width, f.y(flag) - 4, "flag line, " + p_is(b.column_level), "end");
    }
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const double v = std::min(minus_log10(t.p[j]), top);
      svg.circle(f.x(static_cast<double>(j) + 0.5), f.y(v), 3, v > flag ? FLAG : POINT);
    }
  }
  return figure("fig-pvalues", "Figure 2. Per-column p-values of each test", svg.finish(),
                escape_markup(desc) +
                    " Higher points are less likely under the null. A point above the dashed flag "
                    "line (the verdict's share of the level, split over 64 columns) rejects the "
                    "null for its column. The chi-square p-values are the conservative ones the "
                    "verdict uses.");
}

std::string lag_grid_figure(const BatteryResult& b) {
  constexpr double CELL_W = 14;
  constexpr double CELL_H = 22;
  const Frame f{90, 20, CELL_W * 64, CELL_H * LAG_COUNT, 0, 64, static_cast<double>(LAG_COUNT), 0};
  // Each cell is one test among 704: its flag line is the decision's share
  // over 704 members.
  const double flag = b.decision_level > 0 ? -std::log10(b.decision_level / 704.0) : 8;
  std::string desc;
  if (b.lag_computed) {
    double best = 2;
    std::size_t bl = 0;
    std::size_t bj = 0;
    for (std::size_t l = 0; l < LAG_COUNT; ++l) {
      for (std::size_t j = 0; j < COLUMNS; ++j) {
        if (b.lag_p[l][j] < best) {
          best = b.lag_p[l][j];
          bl = l;
          bj = j;
        }
      }
    }
    desc = "p-values of the serial difference test for every column and lag. The smallest is " +
           format_p(best) + " at column " + std::to_string(bj) + ", lag " +
           std::to_string(LAGS[bl]) + ".";
  } else {
    desc =
        "Serial differences not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines.";
  }
  Svg svg("fig-lags", 1180, static_cast<int>(CELL_H * LAG_COUNT + 90),
          "Serial dependence by lag and column", desc);
  if (b.lag_computed) {
    for (std::size_t l = 0; l < LAG_COUNT; ++l) {
      for (std::size_t j = 0; j < COLUMNS; ++j) {
        svg.rect(f.left + CELL_W * static_cast<double>(j), f.top + CELL_H * static_cast<double>(l),
                 CELL_W - 1, CELL_H - 1, strength(minus_log10(b.lag_p[l][j]), flag));
      }
    }
    std::vector<std::pair<double, std::string>> y_ticks;
    for (std::size_t l = 0; l < LAG_COUNT; ++l) {
      y_ticks.emplace_back(static_cast<double>(l) + 0.5, "lag " + std::to_string(LAGS[l]));
    }
    axes(svg, f, column_ticks(), y_ticks, "column", "");
    strength_legend(svg, f.left + f.width + 16, f.top);
  } else {
    svg.text(550, 120, "not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines");
  }
  return figure("fig-lags", "Figure 3. Does a column depend on its own past?", svg.finish(),
                escape_markup(desc) +
                    " Each cell tests whether a column's value minus its value L lines earlier is "
                    "uniform over 0..69; a copy, a step or a cycle at that distance darkens a "
                    "cell. Under the null the grid is pale, with a scattered light cell.");
}

// A 64 x 64 matrix of the columns against each other, a cell of 8 pixels
// each, coloured by fill(a, c), the diagonal grey; with its axes. Returns the
// frame it drew in.
template <class Fill>
Frame column_matrix(Svg& svg, Fill fill) {
  constexpr double CELL = 8;
  const Frame f{60, 20, CELL * 64, CELL * 64, 0, 64, 64, 0};
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    svg.raw("<g transform=\"translate(" + num(f.left) + "," +
            num(f.top + CELL * static_cast<double>(a)) + ")\">");
    for (std::size_t c = 0; c < COLUMNS; ++c) {
      const char* colour = a == c ? "#999" : fill(a, c);
      svg.raw("<rect x=\"" + num(CELL * static_cast<double>(c)) +
              "\" width=\"8\" height=\"8\" fill=\"" + colour + "\"/>");
    }
    svg.raw("</g>");
  }
  axes(svg, f, column_ticks(), column_ticks(), "column", "column");
  return f;
}

std::string pair_figure(const BatteryResult& b) {
  const double flag = b.decision_level > 0 ? -std::log10(b.decision_level / 2016.0) : 8;
  std::string desc;
  if (b.pairs_computed) {
    double best = 2;
    std::size_t ba = 0;
    std::size_t bb = 1;
    for (std::size_t a = 0; a < COLUMNS; ++a) {
      for (std::size_t c = a + 1; c < COLUMNS; ++c) {
        if (b.pair_p[a][c] < best) {
          best = b.pair_p[a][c];
          ba = a;
          bb = c;
        }
      }
    }
    desc = "p-values of the difference test for every pair of columns. The smallest is " +
           format_p(best) + " for columns " + std::to_string(ba) + " and " + std::to_string(bb) +
           ".";
  } else {
    desc = "Differences between columns not computed: needs " + std::to_string(VERDICT_MIN_LINES) +
           " lines.";
  }
  Svg svg("fig-pairs", 760, 600, "Dependence between the columns of a line", desc);
  if (b.pairs_computed) {
    const Frame f = column_matrix(svg, [&](std::size_t a, std::size_t c) {
      return strength(minus_log10(b.pair_p[a][c]), flag);
    });
    strength_legend(svg, f.left + f.width + 16, f.top);
  } else {
    svg.text(380, 300, "not computed");
  }
  return figure("fig-pairs", "Figure 4. Does a column depend on another?", svg.finish(),
                escape_markup(desc) +
                    " Each cell tests whether the difference of two columns of a line is uniform "
                    "over 0..69: it catches a column that is a fixed shuffle of another, shared "
                    "parity, or columns agreeing more often than chance, which a correlation can "
                    "miss. Under the null the matrix is pale.");
}

std::string offset_figure(const BatteryResult& b) {
  std::string desc;
  std::array<double, POSITIONS> z{};
  const bool computed = b.minus_offset.computed;
  if (computed) {
    const double e = static_cast<double>(b.lines) * 64 / 70;
    double worst = 0;
    std::size_t wv = 0;
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      z[v] = (static_cast<double>(b.minus_offset_pooled[v]) - e) / std::sqrt(e);
      if (std::fabs(z[v]) > std::fabs(worst)) {
        worst = z[v];
        wv = v;
      }
    }
    desc =
        "Witness minus offset, counts pooled over the 64 columns, as standardized residuals. "
        "The largest is " +
        significant(worst, 3) + " at difference " + std::to_string(wv) + ".";
  } else {
    desc =
        "Witness minus offset not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines.";
  }
  Svg svg("fig-offsets", 1140, 300, "Witness minus offset on the same line", desc);
  if (computed) {
    double span = 4;
    for (const double v : z) span = std::max(span, std::fabs(v) * 1.1);
    const Frame f{80, 20, 980, 220, 0, 70, -span, span};
    std::vector<std::pair<double, std::string>> x_ticks;
    for (int v = 0; v < 70; v += 10) x_ticks.emplace_back(v + 0.5, std::to_string(v));
    x_ticks.emplace_back(69.5, "69");
    axes(svg, f, x_ticks, {{-span, significant(-span, 2)}, {0, "0"}, {span, significant(span, 2)}},
         "(witness - offset) mod 70", "(count - expected) / sd");
    for (const double s : {-3.0, 3.0}) {
      svg.line(f.left, f.y(s), f.left + f.width, f.y(s), "#555", 1, "2 3");
    }
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      const double x = f.x(static_cast<double>(v)) + 1;
      const double w = f.width / 70 - 2;
      const char* fill = std::fabs(z[v]) > 4 ? FLAG : POINT;
      svg.rect(x, std::min(f.y(z[v]), f.y(0)), w, std::fabs(f.y(z[v]) - f.y(0)), fill);
    }
  } else {
    svg.text(570, 150, "not computed");
  }
  return figure("fig-offsets", "Figure 5. Do witnesses follow the offsets beside them?",
                svg.finish(),
                escape_markup(desc) +
                    " Every line shows its 64 offsets beside its witnesses; if a witness were "
                    "tied to its offset, one difference would stand out here. Under the null the "
                    "bars stay mostly within the dotted +-3 lines.");
}

std::string drift_figure(const BatteryResult& b) {
  constexpr double CELL_W = 13;
  constexpr double LIMIT = 4;
  const std::size_t rows = b.windows.size();
  const double cell_h = rows == 0 ? 20 : std::max(16.0, 220.0 / static_cast<double>(rows));
  std::string desc;
  if (rows > 0) {
    std::size_t worst = 0;
    for (std::size_t w = 0; w < rows; ++w) {
      if (b.windows[w].chi_square > b.windows[worst].chi_square) worst = w;
    }
    desc = "Position counts pooled over the columns in " + std::to_string(rows) +
           " windows of the stream, as standardized residuals against each window's share. "
           "The window furthest from uniform is window " +
           std::to_string(worst + 1) + " (lines " + std::to_string(b.windows[worst].first_line) +
           " to " + std::to_string(b.windows[worst].last_line) + ").";
  } else {
    desc = "Drift not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines.";
  }
  const double height = rows == 0 ? 120 : cell_h * static_cast<double>(rows) + 70;
  Svg svg("fig-drift", 1100, static_cast<int>(height), "Position counts over time", desc);
  if (rows > 0) {
    const Frame f{
        110, 20, CELL_W * 70, cell_h * static_cast<double>(rows), 0, 70, static_cast<double>(rows),
        0};
    for (std::size_t w = 0; w < rows; ++w) {
      for (std::size_t v = 0; v < POSITIONS; ++v) {
        svg.rect(f.left + CELL_W * static_cast<double>(v), f.top + cell_h * static_cast<double>(w),
                 CELL_W, cell_h, diverging(b.windows[w].residual[v], LIMIT));
      }
    }
    std::vector<std::pair<double, std::string>> y_ticks;
    for (std::size_t w = 0; w < rows; ++w) {
      y_ticks.emplace_back(static_cast<double>(w) + 0.5,
                           "from line " + std::to_string(b.windows[w].first_line));
    }
    axes(svg, f, position_ticks(), y_ticks, "position (0 to 69), all columns", "");
  } else {
    svg.text(550, 60, "not computed");
  }
  return figure("fig-drift", "Figure 6. Does the stream change over time?", svg.finish(),
                escape_markup(desc) +
                    " Each row is one window of consecutive lines, white where a position holds "
                    "its share, red above and blue below. A bias that moves, or reverses "
                    "half-way, shows as rows of different colours even when the whole stream's "
                    "counts look even.");
}

std::string correlation_figure(const BatteryResult& b) {
  constexpr double LIMIT = 5;
  const double root_n = std::sqrt(static_cast<double>(std::max<std::uint64_t>(b.lines, 1)));
  const Decision& worst = decision(b, "columns.worst_correlation");
  std::size_t ca = 0;
  std::size_t cb = 1;
  double largest = 0;
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    for (std::size_t c = a + 1; c < COLUMNS; ++c) {
      if (std::fabs(b.cross_r[a][c]) > largest) {
        largest = std::fabs(b.cross_r[a][c]);
        ca = a;
        cb = c;
      }
    }
  }
  const std::string summary =
      worst.computed
          ? "Pearson correlation of every pair of columns within a line. The largest |r| is " +
                significant(largest, 3) + " between columns " + std::to_string(ca) + " and " +
                std::to_string(cb) + " (z = " + significant(largest * root_n, 3) + "), " +
                p_is(worst.p) + " after the correction over 2016 pairs."
          : "Pearson correlation of every pair of columns; not tested: " + worst.not_computed + ".";
  Svg svg("fig-correlation", 760, 600, "Correlation between columns", summary);
  const Frame f = column_matrix(svg, [&](std::size_t a, std::size_t c) {
    return diverging(b.cross_r[a][c] * root_n, LIMIT);
  });
  const std::string r5 = significant(LIMIT / root_n, 2);
  colour_bar(svg, f.left + f.width + 24, f.top, f.height, LIMIT,
             {{-5, "r = -" + r5 + " (z -5)"}, {0, "0"}, {5, "r = +" + r5 + " (z +5)"}},
             "r x sqrt(lines), clipped at +-5");
  return figure("fig-correlation", "Figure 7. Correlation matrix of the 64 columns", svg.finish(),
                escape_markup(summary) +
                    " Colours show r scaled by the square root of the number of lines, so that "
                    "chance looks the same at any length: under the null nearly every cell is "
                    "pale. The grey diagonal is each column with itself.");
}

std::string lag_figure(const BatteryResult& b, double report_threshold) {
  std::string summary;
  const ColumnFigures& lag1 = b.lag1_correlation;
  if (lag1.computed) {
    double largest = 0;
    for (const double r : b.lag1_r) largest = std::max(largest, std::fabs(r));
    summary = "Lag-1 correlation of each column with itself one line earlier. The largest |r| is " +
              significant(largest, 3) + " in column " + std::to_string(worst_column(lag1)) +
              "; the flag bound is +-" + significant(b.lag1_bound, 3) +
              " and the statistics report's threshold 8/sqrt(lines) is " +
              significant(report_threshold, 3) + ".";
  } else {
    summary =
        "Lag-1 correlations not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines.";
  }
  Svg svg("fig-lag1", 1140, 300, "Lag-1 correlation per column", summary);
  if (lag1.computed) {
    double span = std::max(b.lag1_bound, report_threshold) * 1.25;
    for (const double r : b.lag1_r) span = std::max(span, std::fabs(r) * 1.1);
    const Frame f{80, 20, 860, 220, 0, 64, -span, span};
    const std::vector<std::pair<double, std::string>> y_ticks = {
        {-span, significant(-span, 2)}, {0, "0"}, {span, significant(span, 2)}};
    axes(svg, f, column_ticks(), y_ticks, "column", "r (lag 1)");
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const double r = b.lag1_r[j];
      const double x = f.x(static_cast<double>(j)) + 2;
      const double w = f.width / 64 - 4;
      const char* fill = std::fabs(r) > b.lag1_bound ? FLAG : POINT;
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
    svg.text(570, 150, "not computed");
  }
  return figure("fig-lag1", "Figure 8. Lag-1 correlation per column", svg.finish(),
                escape_markup(summary) +
                    " Each bar is one column's correlation with its own value on the previous "
                    "line. A bar past the dashed flag bound rejects independence for that "
                    "column at the verdict's level.");
}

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
        std::to_string(worst_column(b.extractor)) + " (" +
        p_is(b.extractor.p[worst_column(b.extractor)]) + ").";
  } else {
    summary = "Extractor matches not computed: " +
              (b.extractor_note.empty() ? "needs " + std::to_string(VERDICT_MIN_LINES) + " lines"
                                        : b.extractor_note) +
              ".";
  }
  Svg svg("fig-extractor", 1140, 300, "Extractor matches per column against the null rate",
          summary);
  if (b.extractor.computed) {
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
      const double v = f.y0 + (f.y1 - f.y0) * k / 4;
      y_ticks.emplace_back(v, significant(v * 100, 3) + "%");
    }
    axes(svg, f, column_ticks(), y_ticks, "column", "match rate");
    svg.rect(f.left, f.y(b.match_high), f.width, f.y(b.match_low) - f.y(b.match_high), "#fddbc7",
             " fill-opacity=\"0.7\"");
    svg.line(f.left, f.y(null_rate), f.left + f.width, f.y(null_rate), FLAG, 1.5, "6 4");
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const double r = b.match_rate[j];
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
    svg.text(570, 150, b.extractor_note.empty() ? "not computed" : b.extractor_note);
  }
  return figure("fig-extractor", "Figure 9. Could counting recover the credential?", svg.finish(),
                escape_markup(summary) +
                    " An observer who counts how often each position appears learns nothing "
                    "about the credential when every column matches it at the null rate: all "
                    "points inside the band.");
}

}  // namespace kavor::report
