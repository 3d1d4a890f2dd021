/*
 * Draws the report's figures as inline SVG inside HTML figure elements, from a BatteryResult. Each
 * public *_figure function first builds a text summary, then sizes an Svg around a Frame that maps
 * data to figure units. It draws cells, bars or points, adds axes and keys, and wraps the closed
 * svg with plot and figure. Svg appends markup to one string, so later shapes paint over earlier
 * ones and finish must come last. Values past a colour scale or axis get dots, triangles and key
 * lines instead of stretching the scale, and layout relies on text_width's estimate of text width.
 */
#include "figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kavor::report {

namespace {

// A diverging scale, blue below zero and red above, white in the middle;
// readable by most colour-blind readers and in greyscale print as a lightness
// ramp.
constexpr std::array<const char*, 11> DIVERGING = {"#053061", "#2166ac", "#4393c3", "#92c5de",
                                                   "#d1e5f0", "#f7f7f7", "#fddbc7", "#f4a582",
                                                   "#d6604d", "#b2182b", "#67001f"};
// Shared colours for text and axes, flagged marks, grid lines and ordinary points. FLAG has the
// same value as the red step of DIVERGING and as the fill beyond_marks writes inline.
constexpr const char* INK = "#222";
constexpr const char* FLAG = "#b2182b";
constexpr const char* GRID = "#ddd";
constexpr const char* POINT = "#2166ac";
// Written verbatim into every svg element; its first family is the font that text_width's widths
// model.
constexpr const char* FONT = "font-family=\"DejaVu Sans,Helvetica,Arial,sans-serif\"";

// Figure text is 12 units high. A figure may shrink with the screen only
// until that text is 10 pixels high; below that it keeps its width and
// scrolls in its own box.
constexpr double FONT_SIZE = 12;
constexpr double SMALLEST_TEXT_PX = 10;

// Maps value / limit onto the eleven steps, with the middle index 5 at zero. For example, value 2
// with limit 4 gives 0.5 * 5 = 2.5, lround gives 3, and the result is index 8. Anything at or past
// the limit lands on index 0 or 10.
const char* diverging(double value, double limit) {
  const double scaled = std::clamp(value / limit, -1.0, 1.0) * 5.0;
  const long index = std::lround(scaled) + 5;
  return DIVERGING[static_cast<std::size_t>(std::clamp(index, 0L, 10L))];
}

// A coordinate to a tenth of a unit, without a trailing ".0".
std::string num(double value) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f", value);
  // Removes a trailing ".0": 12.0 prints as "12.0" and becomes "12", while 12.5 stays as it is.
  // -0.04 prints as "-0.0" and becomes "-0", which the return then maps to "0".
  if (n > 2 && text[n - 1] == '0' && text[n - 2] == '.') text[n - 2] = '\0';
  return std::string(text) == "-0" ? "0" : text;
}

// A standardized value with its sign and three figures at most, never in
// exponent form: +3688, +12.3, -1.04.
std::string signed_value(double value) {
  const double a = std::fabs(value);
  // The cut-offs are where rounding would add a figure. 99.96 with one decimal would print +100.0,
  // so from 99.5 up no decimals are kept. 9.96 takes one decimal and prints +10.0, while 9.94
  // keeps two and prints +9.94.
  const int decimals = a >= 99.5 ? 0 : a >= 9.95 ? 1 : 2;
  char text[48];
  (void)std::snprintf(text, sizeof text, "%+.*f", decimals, value);
  return text;
}

// The width of a text in DejaVu Sans, the page's figure font, from its
// advance widths (in em); a little generous, so that text placed by it
// keeps clear of its neighbours in the narrower fallback fonts too.
double text_width(std::string_view s, double size = FONT_SIZE, bool bold = false) {
  double em = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      // One wide glyph per UTF-8 sequence: count its lead byte only.
      if ((c & 0xc0) == 0xc0) em += 0.84;
      continue;
    }
    if (c >= '0' && c <= '9') {
      em += 0.636;
    } else if (c >= 'A' && c <= 'Z') {
      em += c == 'I' || c == 'J' ? 0.3 : c == 'M' || c == 'W' ? 0.99 : 0.76;
    } else if (c >= 'a' && c <= 'z') {
      static constexpr std::array<double, 26> LOWER = {
          0.613, 0.635, 0.550, 0.635, 0.615, 0.352, 0.635, 0.634, 0.278,
          0.278, 0.579, 0.278, 0.974, 0.634, 0.612, 0.635, 0.635, 0.411,
          0.521, 0.392, 0.634, 0.592, 0.818, 0.592, 0.592, 0.525};
      em += LOWER[c - 'a'];
    } else if (c == ' ' || c == '.' || c == ',' || c == '\'') {
      em += 0.318;
    } else if (c == ':' || c == ';' || c == '/' || c == '|' || c == '!') {
      em += 0.4;
    } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '-') {
      em += 0.39;
    } else if (c == '%') {
      em += 0.95;
    } else {
      em += 0.84;  // + = < > and the rest
    }
  }
  // For example, "p < 0.1" sums to 3.701 em, which at size 12 is 44.4; the added unit makes 45.4.
  // Bold scales the width by 1.12 before that unit is added.
  return em * size * (bold ? 1.12 : 1.0) + 1;
}

// Builds one svg element as markup in out_. The constructor opens it with its title, description
// and a white background, each drawing call appends one element, and finish closes it. Elements
// therefore paint in call order. Free text passes through escape_markup and coordinates through
// num.
class Svg {
 public:
  Svg(std::string_view id, int width, int height, std::string_view title, std::string_view desc) {
    const std::string i(id);
    // The figure's narrowest allowed width, where 12-unit text reaches 10 pixels. A 440-wide
    // figure gives ceil(440 * 10 / 12) = 367. It is written as min-width, while max-width keeps
    // the figure at its natural size.
    least_ = static_cast<int>(std::ceil(width * SMALLEST_TEXT_PX / FONT_SIZE));
    out_ += "<svg id=\"" + i + "-svg\" style=\"max-width:" + std::to_string(width) +
            "px;min-width:" + std::to_string(least_) + "px\" viewBox=\"0 0 " +
            std::to_string(width) + " " + std::to_string(height) +
            "\" role=\"img\" aria-labelledby=\"" + i + "-title " + i + "-desc\" " + FONT +
            " font-size=\"12\"><title id=\"" + i + "-title\">" + escape_markup(title) +
            "</title><desc id=\"" + i + "-desc\">" + escape_markup(desc) + "</desc><rect width=\"" +
            std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" fill=\"#fff\"/>";
  }

  // extra is appended verbatim as attributes, so it has to start with a space, as the callers' "
  // class=..." and " font-weight=..." do.
  void text(double x, double y, std::string_view s, const char* anchor = "middle",
            const char* extra = "") {
    out_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor +
            "\" fill=\"" + INK + "\"" + extra + ">" + escape_markup(s) + "</text>";
  }
  // Text turned a quarter to the left, centred on (x, y); x is its baseline.
  void upright_text(double x, double y, std::string_view s) {
    // The text is placed at the origin, then rotated and moved by the transform, so the quarter
    // turn happens about (x, y) and not about the figure's corner.
    out_ += "<text x=\"0\" y=\"0\" text-anchor=\"middle\" fill=\"#222\" transform=\"translate(" +
            num(x) + "," + num(y) + ") rotate(-90)\">" + escape_markup(s) + "</text>";
  }
  void line(double x1, double y1, double x2, double y2, const char* stroke, double width = 1,
            const char* dash = nullptr) {
    out_ += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
            num(y2) + "\" stroke=\"" + stroke + "\" stroke-width=\"" + num(width) + "\"";
    // A null dash leaves the line solid.
    if (dash != nullptr) out_ += std::string(" stroke-dasharray=\"") + dash + "\"";
    out_ += "/>";
  }
  // A string literal passed as the last argument binds to this const char* overload as raw
  // attributes. Callers that want a tooltip wrap their text in std::string_view to reach the
  // overload below.
  void rect(double x, double y, double w, double h, const char* fill, const char* extra = "") {
    out_ += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
            num(h) + "\" fill=\"" + fill + "\"" + extra + "/>";
  }
  // A mark with its own tooltip: what it stands for, in words.
  void rect(double x, double y, double w, double h, const char* fill, std::string_view tip) {
    out_ += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
            num(h) + "\" fill=\"" + fill + "\"><title>" + escape_markup(tip) + "</title></rect>";
  }
  void circle(double x, double y, double r, const char* fill, std::string_view tip = {},
              const char* cls = nullptr) {
    // cls gives the element a class, such as "beyond" for the dots past a scale. An empty tip
    // writes a self-closing element with no title.
    out_ += "<circle";
    if (cls != nullptr) out_ += std::string(" class=\"") + cls + "\"";
    out_ +=
        " cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\" fill=\"" + fill + "\"";
    if (tip.empty()) {
      out_ += "/>";
    } else {
      out_ += "><title>" + escape_markup(tip) + "</title></circle>";
    }
  }
  // A triangle pointing up (or down) with its tip at (x, y): a value beyond
  // the end of its axis.
  void arrow(double x, double y, bool up, const char* fill, std::string_view tip) {
    // The triangle is 10 units wide and its base lies 8 units inside the frame from the tip on the
    // edge. The white stroke sets it apart from marks it overlaps.
    const double base = up ? y + 8 : y - 8;
    out_ += "<path class=\"beyond\" d=\"M" + num(x) + " " + num(y) + "L" + num(x - 5) + " " +
            num(base) + "L" + num(x + 5) + " " + num(base) + "Z\" fill=\"" + fill +
            "\" stroke=\"#fff\"><title>" + escape_markup(tip) + "</title></path>";
  }
  // The area a plot draws its data in; no text may sit on it.
  void area(double x, double y, double w, double h) {
    out_ += "<rect class=\"frame\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) +
            "\" height=\"" + num(h) + "\" fill=\"none\"/>";
  }
  void raw(std::string_view s) { out_ += s; }
  // Returns a closed copy; out_ itself is left open.
  std::string finish() { return out_ + "</svg>"; }
  int least_width() const { return least_; }

 private:
  std::string out_;
  int least_ = 0;
};

// A plotting frame: data coordinates mapped onto a rectangle of the figure.
struct Frame {
  // The frame is the pixel rectangle, and x0..x1 and y0..y1 are the data ranges it spans.
  double left, top, width, height;
  double x0, x1, y0, y1;
  // x maps x0..x1 onto left..right. y is flipped because SVG y grows downward, so y(y0) is the
  // bottom edge and y(y1) the top. The grids pass y0 = rows and y1 = 0, which makes y(0) the top
  // and puts row j j cells down.
  double x(double v) const { return left + (v - x0) / (x1 - x0) * width; }
  double y(double v) const { return top + height - (v - y0) / (y1 - y0) * height; }
  double bottom() const { return top + height; }
  double right() const { return left + width; }
};

using Ticks = std::vector<std::pair<double, std::string>>;

// The widest label's estimated width, or 0 when there are no ticks.
double widest(const Ticks& ticks) {
  double w = 0;
  for (const auto& [v, label] : ticks) w = std::max(w, text_width(label));
  return w;
}

// The left margin a frame needs for its y tick labels and, turned upright
// beside them, its axis title.
double left_margin(const Ticks& y_ticks, bool titled) {
  // 18 covers the 4-unit tick and the 7-unit gap before the labels, plus a margin. 36 adds room
  // for the upright title. A widest label of 20.3 gives ceil(56.3) = 57 when titled.
  return std::ceil(widest(y_ticks) + (titled ? 36 : 18));
}

// Axes with ticks on the left and bottom, their labels and the axis titles:
// the y title stands clear of the widest y tick label.
void axes(Svg& svg, const Frame& f, const Ticks& x_ticks, const Ticks& y_ticks,
          std::string_view x_label, std::string_view y_label, bool grid = true,
          bool round_y = false) {
  // The frame goes down first, then grid lines, so ticks, axis lines and labels paint over them.
  svg.area(f.left, f.top, f.width, f.height);
  for (const auto& [v, label] : y_ticks) {
    if (grid) svg.line(f.left, f.y(v), f.right(), f.y(v), GRID);
    svg.line(f.left - 4, f.y(v), f.left, f.y(v), INK);
    // Ticks of a value axis are marked, so that a check can see they fall on
    // round values.
    svg.text(f.left - 7, f.y(v) + 4, label, "end", round_y ? " class=\"ty\"" : "");
  }
  svg.line(f.left, f.bottom(), f.right(), f.bottom(), INK);
  svg.line(f.left, f.top, f.left, f.bottom(), INK);
  for (const auto& [v, label] : x_ticks) {
    svg.line(f.x(v), f.bottom(), f.x(v), f.bottom() + 4, INK);
    svg.text(f.x(v), f.bottom() + 17, label);
  }
  // x tick labels sit 17 units below the frame and the x title 34, so the two rows do not meet.
  if (!x_label.empty()) svg.text(f.left + f.width / 2, f.bottom() + 34, x_label);
  if (!y_label.empty()) {
    // Tick labels end 7 units left of the frame, so this baseline lies 7 units beyond the widest
    // label. The rotated glyphs extend further left from it, into the room left_margin adds.
    svg.upright_text(f.left - 7 - widest(y_ticks) - 7, f.top + f.height / 2, y_label);
  }
}

Ticks column_ticks() {
  Ticks ticks;
  // Ticks sit at c + 0.5 so each label is under the centre of its cell: 0, 8, ..., 56 and 63, nine
  // in all.
  for (int c = 0; c < 64; c += 8) ticks.emplace_back(c + 0.5, std::to_string(c));
  ticks.emplace_back(63.5, "63");
  return ticks;
}

// The positions 0 to 69 along an axis of 70 cells.
Ticks position_ticks() {
  Ticks ticks;
  // 0, 10, ..., 60 and 69, eight ticks, each centred on its cell.
  for (int v = 0; v < 70; v += 10) ticks.emplace_back(v + 0.5, std::to_string(v));
  ticks.emplace_back(69.5, "69");
  return ticks;
}

// A round step near range / wanted: 1, 2, 2.5 or 5 times a power of ten.
double round_step(double range, double wanted) {
  // For example, a range of 8 with 6 steps wanted gives raw 1.33, magnitude 1 and f 1.33, so the
  // step is 2. An f above 5 rounds up to the next power of ten.
  const double raw = range / wanted;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / magnitude;
  const double step = f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10;
  return step * magnitude;
}

// A linear axis from lo to hi widened to round ends, with a tick at every
// round step; scale multiplies the values shown (100 for percent).
struct LinearAxis {
  double lo = 0;
  double hi = 1;
  Ticks ticks;
};

LinearAxis linear_axis(double lo, double hi, double wanted, double scale = 1,
                       std::string_view unit = "") {
  LinearAxis a;
  // An empty or reversed range becomes one unit wide, so the step comes out positive.
  if (!(hi > lo)) hi = lo + 1;
  const double step = round_step(hi - lo, wanted);
  // The 1e-9 nudges keep an end that already lies on a multiple of the step from moving out by a
  // whole step through rounding error.
  a.lo = std::floor(lo / step + 1e-9) * step;
  a.hi = std::ceil(hi / step - 1e-9) * step;
  const double shown = step * scale;
  // Decimals come from the shown step: 1 needs 0, 0.2 needs 1, 0.05 needs 2. A shown step of 0.25
  // first gets 1 decimal, but 0.25 / 0.1 = 2.5 is not whole, so it gets 2.
  int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(shown) + 1e-9)));
  if (std::fabs(shown / std::pow(10.0, -decimals) - std::round(shown / std::pow(10.0, -decimals))) >
      1e-6) {
    ++decimals;  // a step of 2.5 x 10^k
  }
  // The count is rounded so that floating error cannot drop the last tick. linear_axis(-4, 4, 6)
  // gives step 2 and ticks -4, -2, 0, 2, 4.
  const long count = std::lround((a.hi - a.lo) / step);
  for (long k = 0; k <= count; ++k) {
    const double v = a.lo + static_cast<double>(k) * step;
    char text[48];
    // A tick at zero is written directly, so a leftover of about 1e-17 never prints as "-0.00".
    if (std::fabs(v) < step * 1e-6) {
      a.ticks.emplace_back(0.0, "0" + std::string(unit));
      continue;
    }
    (void)std::snprintf(text, sizeof text, "%.*f", decimals, v * scale);
    a.ticks.emplace_back(v, std::string(text) + std::string(unit));
  }
  return a;
}

// The p-value axis, -log10 p from 0 up to a round top, a tick at every
// round power of ten at least 24 units apart.
struct LogAxis {
  double top = 1;
  Ticks ticks;
};

LogAxis log_p_axis(double needed, double height) {
  // The step is the smallest from the list whose tick count fits in height / 24. For height 130
  // the most is 5 ticks; if 7.3 is needed, step 1 gives 8, step 2 gives 4, so the top is 8 and the
  // labels are 1, 0.01, 1e-4, 1e-6 and 1e-8. If no step fits, it stays 100.
  const double most = std::max(2.0, std::floor(height / 24));
  double step = 100;
  for (const double s : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0}) {
    if (std::ceil(needed / s - 1e-9) <= most) {
      step = s;
      break;
    }
  }
  LogAxis a;
  a.top = std::max(step, std::ceil(needed / step - 1e-9) * step);
  const long steps = std::lround(a.top / step);
  for (long i = 0; i <= steps; ++i) {
    const double k = static_cast<double>(i) * step;
    const int e = static_cast<int>(std::lround(k));
    // Exponents 0 to 2 are written as decimals and larger ones as 1e-k.
    a.ticks.emplace_back(k, e == 0   ? "1"
                            : e == 1 ? "0.1"
                            : e == 2 ? "0.01"
                                     : "1e-" + std::to_string(e));
  }
  return a;
}

// Marks for values beyond either end of an axis: a triangle on the edge of
// the frame, and the value written in the band above the frame, on one of
// a few rows so that no two labels meet. A label that finds no room is left
// out; its triangle still carries the value as a tooltip.
struct Beyond {
  double x;
  bool up;
  std::string label;
  std::string tip;
};

void beyond_marks(Svg& svg, const Frame& f, std::vector<Beyond> marks, double band_top, int rows,
                  double figure_width) {
  // Marks are sorted left to right and each label takes the first row whose last label ends at
  // least 8 units before it. row_end starts far to the left, so the first label always takes row
  // 0.
  std::sort(marks.begin(), marks.end(), [](const Beyond& a, const Beyond& b) { return a.x < b.x; });
  std::vector<double> row_end(static_cast<std::size_t>(rows), -1e9);
  for (const Beyond& m : marks) {
    svg.arrow(m.x, m.up ? f.top : f.bottom(), m.up, INK, m.tip);
    const double w = text_width(m.label);
    // The label is centred on its triangle but held 2 units inside the figure's edges.
    const double x0 = std::clamp(m.x - w / 2, 2.0, figure_width - 2 - w);
    for (std::size_t r = 0; r < row_end.size(); ++r) {
      if (x0 >= row_end[r] + 8) {
        // Row r's baseline is band_top + 12 + 15r. band_top 26 gives 38 and 53 in the p-value
        // panels, and band_top 4 gives 16 and 31 in the bar figures, all above frame tops of 62
        // and 48.
        svg.text(x0, band_top + 12 + 15 * static_cast<double>(r), m.label, "start",
                 " fill=\"#b2182b\"");
        row_end[r] = x0 + w;
        break;
      }
    }
  }
}

// A vertical colour bar for a diverging scale from -limit to +limit, its
// tick labels to the right and its title upright beyond them. Returns the
// right edge of what it drew.
double colour_bar(Svg& svg, double x, double top, double height, double limit, const Ticks& ticks,
                  std::string_view label) {
  // Swatch i sits 10 - i steps from the top, so index 0, the darkest blue, is at the bottom and
  // index 10 at the top. Each swatch is half a unit taller than its step so no background shows
  // between them.
  const double step = height / 11.0;
  for (std::size_t i = 0; i < 11; ++i) {
    svg.rect(x, top + static_cast<double>(10 - i) * step, 16, step + 0.5, DIVERGING[i],
             i == 0 || i == 10 ? " class=\"key\"" : "");
  }
  svg.rect(x, top, 16, height, "none", " class=\"key\" stroke=\"#222\"");
  for (const auto& [v, text] : ticks) {
    // A tick value of +limit lands at the top, 0 in the middle and -limit at the bottom, matching
    // the swatch order.
    const double y = top + height / 2 - v / limit * height / 2;
    svg.line(x + 16, y, x + 20, y, INK);
    svg.text(x + 23, y + 4, text, "start");
  }
  // The title clears the widest tick label by 14 units, and the returned edge adds 4 for its
  // glyphs.
  const double title_x = x + 23 + widest(ticks) + 14;
  svg.upright_text(title_x, top + height / 2, label);
  return title_x + 4;
}

// The line under a clipped colour scale that says how far beyond it the
// data go: how many cells, and the most extreme on each side.
struct Extremes {
  std::size_t beyond = 0;
  double high = 0;
  std::string high_at;
  double low = 0;
  std::string low_at;
  // high and low start at 0, so high records only positive values and low only negative ones;
  // high_at stays empty when nothing is positive. beyond uses the same |v| > limit test that
  // places the white dots.
  void see(double v, double limit, const std::string& at) {
    if (std::fabs(v) > limit) ++beyond;
    if (v > high) {
      high = v;
      high_at = at;
    }
    if (v < low) {
      low = v;
      low_at = at;
    }
  }
};

// Written under the map, one line each: how many cells lie beyond the
// scale, the largest and the lowest. Returns the height it takes.
constexpr double KEY_LINE = 15;
double beyond_key_height(const Extremes& e, double limit) {
  // One line always, plus one each when the largest exceeds +limit and when the lowest falls below
  // -limit, the same tests beyond_key uses. Both together give 45.
  return KEY_LINE * (1 + (e.high > limit ? 1 : 0) + (e.low < -limit ? 1 : 0));
}

void beyond_key(Svg& svg, double x, double y, const Extremes& e, double limit,
                std::string_view unit, std::string_view noun = "cell") {
  // significant(4, 3) gives "4".
  const std::string lim = significant(limit, 3);
  if (e.beyond == 0) {
    svg.text(x, y, "every " + std::string(noun) + " within the scale (+-" + lim + ")", "start");
    return;
  }
  // The key swatch repeats what a cell beyond looks like: the darkest red with a white dot.
  svg.rect(x, y - 10, 12, 12, DIVERGING[10], " class=\"key\"");
  svg.circle(x + 6, y - 4, 2, "#fff");
  svg.text(x + 18, y,
           std::to_string(e.beyond) + " " + std::string(noun) + (e.beyond == 1 ? "" : "s") +
               " beyond the scale (+-" + lim + "), marked with a dot",
           "start");
  if (e.high > limit) {
    y += KEY_LINE;
    svg.text(x + 18, y, "largest " + signed_value(e.high) + std::string(unit) + " at " + e.high_at,
             "start");
  }
  if (e.low < -limit) {
    y += KEY_LINE;
    svg.text(x + 18, y, "lowest " + signed_value(e.low) + std::string(unit) + " at " + e.low_at,
             "start");
  }
}

std::string figure(std::string_view id, std::string_view heading, const std::string& body,
                   std::string_view caption) {
  // The heading is escaped here but the caption is appended as it is, so callers pass an escaped
  // summary followed by their own fixed text.
  return "<figure id=\"" + std::string(id) + "\"><h3>" + escape_markup(heading) + "</h3>" + body +
         "<figcaption>" + std::string(caption) + "</figcaption></figure>\n";
}

// A figure in a box of its own, which scrolls sideways when the screen is
// narrower than the figure can shrink to; on a narrow screen such a box says
// so.
std::string plot(Svg& svg) {
  // A 440-wide panel may shrink to 367 and does not scroll, while a 1000-wide figure stops at 834
  // and gets the "scrolls" class.
  return std::string("<div class=\"plot") + (svg.least_width() > 370 ? " scrolls" : "") + "\">" +
         svg.finish() + "</div>";
}

// id becomes the svg id "fig-pvalues-<id>". decision is the key looked up for the not-computed
// reason.
struct Panel {
  const char* id;
  const char* name;
  const ColumnFigures* figures;
  const char* decision;  // the decision of its worst column
};

std::vector<Panel> column_panels(const BatteryResult& b) {
  return {{"position", "witness positions", &b.position, "positions.worst_column"},
          {"offset-position", "offset positions", &b.offset_position, "offsets.worst_position"},
          {"minus-offset", "witness minus offset", &b.minus_offset, "offsets.worst_difference"},
          {"drift", "drift over the stream", &b.drift, "drift.worst_column"},
          {"lag1-correlation", "lag-1 correlation", &b.lag1_correlation, "serial.lag1_correlation"},
          {"lag-table", "consecutive pairs (70 x 70)", &b.lag_table, "serial.lag1_table"},
          {"extractor", "extractor matches", &b.extractor, "extractor.worst_column"}};
}

// A sequential scale for -log10 p: white at chance, dark red far out.
constexpr std::array<const char*, 6> STRENGTH = {"#f7f7f7", "#fddbc7", "#f4a582",
                                                 "#d6604d", "#b2182b", "#67001f"};
// The first three steps are fixed at p 0.1, 0.01 and 0.001. The last two start at the flag and at
// twice it: with flag 6, p = 1e-7 (7) gets index 4 and p = 1e-13 gets index 5. If flag is 3 or
// less, index 3 is never returned.
const char* strength(double minus_log_p, double flag) {
  if (minus_log_p < 1) return STRENGTH[0];
  if (minus_log_p < 2) return STRENGTH[1];
  if (minus_log_p < 3) return STRENGTH[2];
  if (minus_log_p < flag) return STRENGTH[3];
  if (minus_log_p < flag * 2) return STRENGTH[4];
  return STRENGTH[5];
}

// A linear search by key that falls back to the first decision when none matches.
const Decision& decision(const BatteryResult& b, std::string_view key) {
  for (const Decision& d : b.decisions) {
    if (d.key == key) return d;
  }
  return b.decisions.front();
}

// The column with the smallest p; on ties the lowest column wins.
std::size_t worst_column(const ColumnFigures& f) {
  std::size_t worst = 0;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    if (f.p[j] < f.p[worst]) worst = j;
  }
  return worst;
}

// The floor keeps p = 0 finite: it comes out as 300.
double minus_log10(double p) { return -std::log10(std::max(p, 1e-300)); }

// The legend of the p-value grids: every colour of the scale, the last two
// at the grid's own flag line.
double strength_legend(Svg& svg, double x, double top, double flag) {
  // These labels use 10^-flag and 10^-2flag, the bounds where strength switches to its last two
  // colours. The returned edge is the furthest label's right end.
  const std::string at = format_p(std::pow(10.0, -flag));
  const std::string far = format_p(std::pow(10.0, -2 * flag));
  const std::array<std::string, 6> labels = {"p > 0.1",   "p < 0.1",   "p < 0.01",
                                             "p < 0.001", "p < " + at, "p < " + far};
  double right = x;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const double y = top + 4 + 20 * static_cast<double>(i);
    svg.rect(x, y, 14, 14, STRENGTH[i], " class=\"key\" stroke=\"#999\"");
    svg.text(x + 20, y + 11, labels[i], "start");
    right = std::max(right, x + 20 + text_width(labels[i]));
  }
  // Two lines under the six swatches, which take 20 units each from top + 4.
  svg.text(x, top + 4 + 20 * 6 + 12, "from p < " + at + ":", "start");
  svg.text(x, top + 4 + 20 * 6 + 27, "past the flag line", "start");
  return right;
}

}  // namespace

// Replaces the five characters that could end an element's text or a quoted attribute of either
// kind; everything else, UTF-8 bytes included, passes through.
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

// %g keeps digits significant figures and may switch to exponent form. The heat map's 12 digits
// print whole counts below 10^12 in full.
std::string significant(double value, int digits) {
  char text[48];
  (void)std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string heatmap_figure(const BatteryResult& b) {
  constexpr double CELL_W = 13;
  constexpr double CELL_H = 8;
  constexpr double LIMIT = 4;
  const Ticks y_ticks = column_ticks();
  const double left = left_margin(y_ticks, true);
  // 70 positions of 13 units make 910 across, and 64 columns of 8 make 512 down. y0 = 64 and y1 =
  // 0 put column 0 at the top.
  const Frame f{left, 16, CELL_W * 70, CELL_H * 64, 0, 70, 64, 0};
  double worst = 0;
  std::size_t wc = 0;
  std::size_t wp = 0;
  std::size_t beyond = 0;
  Extremes extremes;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      const double r = b.residual[j][v];
      // worst keeps its sign, so the summary can say +5 or -5. The strict test keeps the first
      // cell in scan order on ties.
      if (std::fabs(r) > std::fabs(worst)) {
        worst = r;
        wc = j;
        wp = v;
      }
      // The summary counts cells past +-3, while the colour scale, dots and key use LIMIT 4
      // through extremes.
      if (std::fabs(r) > 3) ++beyond;
      extremes.see(r, LIMIT, "column " + std::to_string(j) + ", position " + std::to_string(v));
    }
  }
  const std::string summary =
      "Standardized residuals of the 64 x 70 position counts. The largest is " +
      signed_value(worst) + " at column " + std::to_string(wc) + ", position " +
      std::to_string(wp) + "; " + std::to_string(beyond) +
      " of 4480 cells lie beyond +-3 (about 12 expected by chance).";
  const int width = static_cast<int>(f.right() + 130);
  Svg svg("fig-heatmap", width,
          static_cast<int>(f.bottom() + 52 + beyond_key_height(extremes, LIMIT)),
          "Position counts as standardized residuals", summary);
  // This reverses (count - expected) / sqrt(expected) for the tooltip. With 7000 lines the
  // expected count is 100, so r = +1.5 gives 100 + 1.5 * 10 = 115.
  const double expected = static_cast<double>(b.lines) / 70.0;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    // Each column is a group moved down to its row, so every cell's rect needs only x. Svg::rect
    // writes both x and y, so the cells are written raw.
    svg.raw("<g transform=\"translate(" + num(f.left) + "," +
            num(f.top + CELL_H * static_cast<double>(j)) + ")\">");
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      const double r = b.residual[j][v];
      const double count = std::round(expected + r * std::sqrt(expected));
      svg.raw("<rect x=\"" + num(CELL_W * static_cast<double>(v)) +
              "\" width=\"13\" height=\"8\" fill=\"" + diverging(r, LIMIT) + "\"><title>column " +
              std::to_string(j) + ", position " + std::to_string(v) + ": " +
              significant(count, 12) + " lines, " + signed_value(r) + " sd</title></rect>");
    }
    svg.raw("</g>");
  }
  // The dots are drawn in a second pass after every cell, so they paint over the cells beside them
  // as well as their own.
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      if (std::fabs(b.residual[j][v]) <= LIMIT) continue;
      svg.circle(f.left + CELL_W * (static_cast<double>(v) + 0.5),
                 f.top + CELL_H * (static_cast<double>(j) + 0.5), 2, "#fff",
                 "column " + std::to_string(j) + ", position " + std::to_string(v) + ": " +
                     signed_value(b.residual[j][v]) + " sd, beyond the scale",
                 "beyond");
    }
  }
  // Axes go on after the cells so the frame and ticks paint on top; there are no grid lines over
  // the map.
  axes(svg, f, position_ticks(), y_ticks, "position (0 to 69)", "column (0 to 63)", false);
  colour_bar(svg, f.right() + 20, f.top, f.height, LIMIT,
             {{-4, "-4"}, {-2, "-2"}, {0, "0"}, {2, "+2"}, {4, "+4"}},
             "(count - expected) / sqrt(expected)");
  beyond_key(svg, f.left, f.bottom() + 56, extremes, LIMIT, " sd");
  return figure(
      "fig-heatmap", "Figure 1. Where the positions fall", plot(svg),
      escape_markup(summary) +
          " Each cell is one position of one column: white is the expected count "
          "(lines / 70), red more, blue fewer, in standard deviations. Under the null a "
          "cell is within +-2 about 95% of the time, with no pattern. The colours stop at "
          "+-4: a cell beyond carries a white dot, and the line under the map gives the "
          "most extreme. Each cell names its column, position, count and residual as a "
          "tooltip.");
}

namespace {

// One panel of the per-column p-values: its own small figure, so that the
// panels stack on a narrow screen.
std::string p_value_panel(const BatteryResult& b, const Panel& panel, std::string& summary) {
  // At 440 units a panel's narrowest width is 367, under plot's 370 threshold, so panels never
  // scroll and stack instead.
  constexpr double WIDTH = 440;
  const ColumnFigures& t = *panel.figures;
  const std::string id = std::string("fig-pvalues-") + panel.id;
  std::string desc = std::string("Per-column p-values of ") + panel.name + " on a log scale";
  // A panel without figures shows the reason from its decision, which also goes into the
  // description and the shared summary.
  if (!t.computed) {
    const std::string why = "not computed: " + decision(b, panel.decision).not_computed;
    desc += ": " + why + ".";
    summary += std::string(" ") + panel.name + ": " + why + ".";
    Svg svg(id, static_cast<int>(WIDTH), 120, panel.name, desc);
    svg.text(8, 18, panel.name, "start", " font-weight=\"bold\"");
    svg.text(WIDTH / 2, 70, why);
    return plot(svg);
  }
  const std::size_t worst = worst_column(t);
  desc += ": smallest " + p_is(t.p[worst]) + " in column " + std::to_string(worst) + ".";
  summary += std::string(" ") + panel.name + ": smallest " + p_is(t.p[worst]) + " in column " +
             std::to_string(worst) + ".";

  // The axis reaches the flag line with room to spare and any point up to
  // twice that; a point further out sits on the top edge as a triangle with
  // its p written above, so one astronomically small p leaves the other
  // columns readable.
  const double flag = b.column_level > 0 ? -std::log10(b.column_level) : 0;
  const double base = std::max(4.0, std::ceil(flag) + 1);
  double needed = base;
  for (const double p : t.p) needed = std::max(needed, minus_log10(p));
  constexpr double HEIGHT = 130;
  // The axis is built on at most twice base. For example, column_level 1e-5 gives flag 5 and base
  // 6; a column at p = 1e-30 needs 30, but the axis is built for 12, taking step 5 and top 15, so
  // that column becomes a triangle.
  const LogAxis axis = log_p_axis(std::min(needed, 2 * base), HEIGHT);
  const double top = axis.top;
  const Ticks& y_ticks = axis.ticks;
  const double left = left_margin(y_ticks, true);
  // A top of 62 leaves room for the title and flag key near y 14 to 18 and the label rows at 38
  // and 53.
  const Frame f{left, 62, WIDTH - left - 14, HEIGHT, 0, 64, 0, top};
  Svg svg(id, static_cast<int>(WIDTH), static_cast<int>(f.bottom() + 42), panel.name, desc);
  svg.text(8, 18, panel.name, "start", " font-weight=\"bold\"");
  // A column_level of zero or less gives flag 0, which leaves out both the key and the line.
  if (flag > 0) {
    const std::string label = "flag line, " + p_is(b.column_level);
    const double x = WIDTH - 8 - text_width(label);
    svg.line(x - 30, 14, x - 6, 14, FLAG, 1.5, "6 4");
    svg.text(x, 18, label, "start");
  }
  axes(svg, f, column_ticks(), y_ticks, "column", "p (log scale)", true, true);
  // The line is drawn only when the flag falls inside the axis.
  if (flag > 0 && flag <= top) {
    svg.line(f.left, f.y(flag), f.right(), f.y(flag), FLAG, 1.5, "6 4");
  }
  std::vector<Beyond> marks;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    const double v = minus_log10(t.p[j]);
    const double x = f.x(static_cast<double>(j) + 0.5);
    const std::string tip = "column " + std::to_string(j) + ": " + p_is(t.p[j]);
    // Points above the axis top become triangles. The rest turn red when above the flag line,
    // where their p is below column_level.
    if (v > top) {
      marks.push_back({x, true, p_is(t.p[j]), tip + ", beyond the axis"});
    } else {
      svg.circle(x, f.y(v), 3, v > flag ? FLAG : POINT, tip);
    }
  }
  beyond_marks(svg, f, marks, 26, 2, WIDTH);
  return plot(svg);
}

}  // namespace

std::string p_value_figure(const BatteryResult& b) {
  // Each panel appends its own sentence to summary, in the order column_panels lists them.
  std::string summary = "Per-column p-values of the column tests on a logarithmic scale.";
  std::string panels = "<div class=\"panels\">";
  for (const Panel& panel : column_panels(b)) panels += p_value_panel(b, panel, summary);
  panels += "</div>";
  return figure("fig-pvalues", "Figure 2. Per-column p-values of each test", panels,
                escape_markup(summary) +
                    " Higher points are less likely under the null. A point above the dashed flag "
                    "line (the verdict's share of the level, split over 64 columns) rejects the "
                    "null for its column. A triangle on the top edge is a column beyond the "
                    "axis, its p written above it. Each point names its column and p as a tooltip. "
                    "The chi-square p-values are the conservative ones the verdict uses.");
}

std::string lag_grid_figure(const BatteryResult& b) {
  constexpr double CELL_W = 14;
  constexpr double CELL_H = 22;
  Ticks y_ticks;
  for (std::size_t l = 0; l < LAG_COUNT; ++l) {
    y_ticks.emplace_back(static_cast<double>(l) + 0.5, "lag " + std::to_string(LAGS[l]));
  }
  const double left = left_margin(y_ticks, false);
  // One row per lag and one column of 14 units per engine column. y0 = LAG_COUNT and y1 = 0 put
  // the first lag at the top.
  const Frame f{left, 16, CELL_W * 64, CELL_H * LAG_COUNT, 0, 64, static_cast<double>(LAG_COUNT),
                0};
  // Each cell is one test among 704: its flag line is the decision's share
  // over 704 members.
  const double flag = b.decision_level > 0 ? -std::log10(b.decision_level / 704.0) : 8;
  std::string desc;
  if (b.lag_computed) {
    // best starts at 2, above any p, so the first cell always replaces it and earlier cells win
    // ties.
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
           p_is(best) + " at column " + std::to_string(bj) + ", lag " + std::to_string(LAGS[bl]) +
           ".";
  } else {
    desc =
        "Serial differences not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines.";
  }
  const int width = static_cast<int>(f.right() + 150);
  Svg svg("fig-lags", width, b.lag_computed ? static_cast<int>(f.bottom() + 44) : 120,
          "Serial dependence by lag and column", desc);
  if (b.lag_computed) {
    for (std::size_t l = 0; l < LAG_COUNT; ++l) {
      for (std::size_t j = 0; j < COLUMNS; ++j) {
        // Cells are one unit smaller than their slot, leaving thin white gaps. The string_view
        // wrap selects the tooltip overload.
        svg.rect(f.left + CELL_W * static_cast<double>(j), f.top + CELL_H * static_cast<double>(l),
                 CELL_W - 1, CELL_H - 1, strength(minus_log10(b.lag_p[l][j]), flag),
                 std::string_view("column " + std::to_string(j) + ", lag " +
                                  std::to_string(LAGS[l]) + ": " + p_is(b.lag_p[l][j])));
      }
    }
    axes(svg, f, column_ticks(), y_ticks, "column", "", false);
    strength_legend(svg, f.right() + 16, f.top, flag);
  } else {
    svg.text(width / 2.0, 60,
             "not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines");
  }
  return figure("fig-lags", "Figure 3. Does a column depend on its own past?", plot(svg),
                escape_markup(desc) +
                    " Each cell tests whether a column's value minus its value L lines earlier is "
                    "uniform over 0..69; a copy, a step or a cycle at that distance darkens a "
                    "cell. Under the null the grid is pale, with a scattered light cell. Each "
                    "cell names its column, lag and p as a tooltip.");
}

namespace {

// A 64 x 64 matrix of the columns against each other, a cell of 8 pixels
// each, coloured by fill(a, c) and named by tip(a, c), the diagonal grey;
// with its axes. Returns the frame it drew in.
template <class Fill, class Tip>
Frame column_matrix(Svg& svg, Fill fill, Tip tip) {
  // 8-unit cells make a 512-unit square. Row a runs down from the top and column c across, and
  // fill and tip are called only off the diagonal.
  constexpr double CELL = 8;
  const Ticks ticks = column_ticks();
  const double left = left_margin(ticks, true);
  const Frame f{left, 16, CELL * 64, CELL * 64, 0, 64, 64, 0};
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    svg.raw("<g transform=\"translate(" + num(f.left) + "," +
            num(f.top + CELL * static_cast<double>(a)) + ")\">");
    for (std::size_t c = 0; c < COLUMNS; ++c) {
      const char* colour = a == c ? "#999" : fill(a, c);
      svg.raw("<rect x=\"" + num(CELL * static_cast<double>(c)) +
              "\" width=\"8\" height=\"8\" fill=\"" + colour + "\">");
      if (a != c) svg.raw("<title>" + escape_markup(tip(a, c)) + "</title>");
      svg.raw("</rect>");
    }
    svg.raw("</g>");
  }
  axes(svg, f, ticks, ticks, "column", "column", false);
  return f;
}

std::string pair_name(std::size_t a, std::size_t c) {
  // The smaller index comes first, so cells (a, c) and (c, a) get the same name.
  return "columns " + std::to_string(std::min(a, c)) + " and " + std::to_string(std::max(a, c));
}

}  // namespace

std::string pair_figure(const BatteryResult& b) {
  // 2016 is 64 * 63 / 2, the number of distinct pairs. decision_level 1e-4 gives a flag of about
  // 7.30.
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
           p_is(best) + " for columns " + std::to_string(ba) + " and " + std::to_string(bb) + ".";
  } else {
    desc = "Differences between columns not computed: needs " + std::to_string(VERDICT_MIN_LINES) +
           " lines.";
  }
  Svg svg("fig-pairs", 760, b.pairs_computed ? 590 : 120,
          "Dependence between the columns of a line", desc);
  if (b.pairs_computed) {
    // Only the upper triangle is read, so both mirror cells show the same p.
    const auto p_of = [&](std::size_t a, std::size_t c) {
      return a < c ? b.pair_p[a][c] : b.pair_p[c][a];
    };
    const Frame f = column_matrix(
        svg, [&](std::size_t a, std::size_t c) { return strength(minus_log10(p_of(a, c)), flag); },
        [&](std::size_t a, std::size_t c) { return pair_name(a, c) + ": " + p_is(p_of(a, c)); });
    strength_legend(svg, f.right() + 16, f.top, flag);
  } else {
    svg.text(380, 60, "not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines");
  }
  return figure("fig-pairs", "Figure 4. Does a column depend on another?", plot(svg),
                escape_markup(desc) +
                    " Each cell tests whether the difference of two columns of a line is uniform "
                    "over 0..69: it catches a column that is a fixed shuffle of another, shared "
                    "parity, or columns agreeing more often than chance, which a correlation can "
                    "miss. Under the null the matrix is pale. Each cell names its pair and p as "
                    "a tooltip.");
}

std::string offset_figure(const BatteryResult& b) {
  std::string desc;
  std::array<double, POSITIONS> z{};
  const bool computed = b.minus_offset.computed;
  if (computed) {
    // Each line gives 64 differences spread over 70 values. With 7000 lines e = 6400 and sqrt(e) =
    // 80, so a count of 6560 gives z = +2.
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
        signed_value(worst) + " at difference " + std::to_string(wv) + ".";
  } else {
    desc =
        "Witness minus offset not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines.";
  }
  constexpr double WIDTH = 1000;
  if (!computed) {
    Svg svg("fig-offsets", static_cast<int>(WIDTH), 120, "Witness minus offset on the same line",
            desc);
    svg.text(WIDTH / 2, 60, "not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines");
    return figure("fig-offsets", "Figure 5. Do witnesses follow the offsets beside them?",
                  plot(svg), escape_markup(desc));
  }
  // The axis shows +-4 at least and a bar up to +-12; a bar further out
  // ends at the edge in a triangle with its value above the plot.
  double span = 4;
  // span is at least 4 and grows with the largest |z| up to 12. A span of 12 gives step 5 and axis
  // ends of +-15.
  for (const double v : z) span = std::max(span, std::min(std::fabs(v), 12.0));
  const LinearAxis axis = linear_axis(-span, span, 6);
  const double left = left_margin(axis.ticks, true);
  const Frame f{left, 48, WIDTH - left - 20, 200, 0, 70, axis.lo, axis.hi};
  Svg svg("fig-offsets", static_cast<int>(WIDTH), static_cast<int>(f.bottom() + 44),
          "Witness minus offset on the same line", desc);
  axes(svg, f, position_ticks(), axis.ticks, "(witness - offset) mod 70", "(count - expected) / sd",
       true, true);
  for (const double s : {-3.0, 3.0}) {
    svg.line(f.left, f.y(s), f.right(), f.y(s), "#555", 1, "2 3");
  }
  const double e = static_cast<double>(b.lines) * 64 / 70;
  std::vector<Beyond> marks;
  for (std::size_t v = 0; v < POSITIONS; ++v) {
    // Each bar fills its 1/70 slot less one unit on each side.
    const double x = f.x(static_cast<double>(v)) + 1;
    const double w = f.width / 70 - 2;
    const double shown = std::clamp(z[v], axis.lo, axis.hi);
    // Bars past +-4 turn red, beyond the dotted +-3 guides.
    const char* fill = std::fabs(z[v]) > 4 ? FLAG : POINT;
    const std::string tip = "difference " + std::to_string(v) + ": " +
                            std::to_string(b.minus_offset_pooled[v]) + " (expected " +
                            significant(e, 6) + "), " + signed_value(z[v]) + " sd";
    // The value is clamped to the axis first. Taking the smaller y as the top and the absolute
    // difference as the height draws negative bars down from zero with a positive height.
    svg.rect(x, std::min(f.y(shown), f.y(0)), w, std::fabs(f.y(shown) - f.y(0)), fill,
             std::string_view(tip));
    if (z[v] > axis.hi || z[v] < axis.lo) {
      marks.push_back({x + w / 2, z[v] > 0, signed_value(z[v]) + " sd", tip + ", beyond the axis"});
    }
  }
  beyond_marks(svg, f, marks, 4, 2, WIDTH);
  return figure("fig-offsets", "Figure 5. Do witnesses follow the offsets beside them?", plot(svg),
                escape_markup(desc) +
                    " Every line shows its 64 offsets beside its witnesses; if a witness were "
                    "tied to its offset, one difference would stand out here. Under the null the "
                    "bars stay mostly within the dotted +-3 lines. A bar beyond the axis ends in "
                    "a triangle, its value written above the plot.");
}

std::string drift_figure(const BatteryResult& b) {
  constexpr double CELL_W = 13;
  constexpr double LIMIT = 4;
  const std::size_t rows = b.windows.size();
  // A row is 220 / rows units high, but never less than 18: 4 windows give 55 each, 20 windows
  // give 18.
  const double cell_h = rows == 0 ? 20 : std::max(18.0, 220.0 / static_cast<double>(rows));
  std::string desc;
  if (rows > 0) {
    std::size_t worst = 0;
    for (std::size_t w = 0; w < rows; ++w) {
      // The window with the largest chi-square; the earlier window wins ties.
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
  if (rows == 0) {
    Svg svg("fig-drift", 1000, 120, "Position counts over time", desc);
    svg.text(500, 60, "not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines");
    return figure("fig-drift", "Figure 6. Does the stream change over time?", plot(svg),
                  escape_markup(desc));
  }
  Ticks y_ticks;
  for (std::size_t w = 0; w < rows; ++w) {
    y_ticks.emplace_back(static_cast<double>(w) + 0.5,
                         "from line " + std::to_string(b.windows[w].first_line));
  }
  const double left = left_margin(y_ticks, false);
  const Frame f{
      left, 16, CELL_W * 70, cell_h * static_cast<double>(rows), 0, 70, static_cast<double>(rows),
      0};
  Extremes extremes;
  for (std::size_t w = 0; w < rows; ++w) {
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      extremes.see(b.windows[w].residual[v], LIMIT,
                   "lines " + std::to_string(b.windows[w].first_line) + " to " +
                       std::to_string(b.windows[w].last_line) + ", position " + std::to_string(v));
    }
  }
  const double height = f.bottom() + 52 + beyond_key_height(extremes, LIMIT);
  const int width = static_cast<int>(f.right() + 100);
  Svg svg("fig-drift", width, static_cast<int>(height), "Position counts over time", desc);
  for (std::size_t w = 0; w < rows; ++w) {
    const std::string window = "lines " + std::to_string(b.windows[w].first_line) + " to " +
                               std::to_string(b.windows[w].last_line);
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      const double r = b.windows[w].residual[v];
      svg.rect(f.left + CELL_W * static_cast<double>(v), f.top + cell_h * static_cast<double>(w),
               CELL_W, cell_h, diverging(r, LIMIT),
               std::string_view(window + ", position " + std::to_string(v) + ": " +
                                signed_value(r) + " sd"));
    }
  }
  for (std::size_t w = 0; w < rows; ++w) {
    for (std::size_t v = 0; v < POSITIONS; ++v) {
      if (std::fabs(b.windows[w].residual[v]) <= LIMIT) continue;
      // These dots carry the "beyond" class but no tooltip of their own.
      svg.circle(f.left + CELL_W * (static_cast<double>(v) + 0.5),
                 f.top + cell_h * (static_cast<double>(w) + 0.5), 2.5, "#fff", {}, "beyond");
    }
  }
  axes(svg, f, position_ticks(), y_ticks, "position (0 to 69), all columns", "", false);
  colour_bar(svg, f.right() + 20, f.top, f.height, LIMIT, {{-4, "-4"}, {0, "0"}, {4, "+4"}},
             "residual (sd)");
  beyond_key(svg, f.left, f.bottom() + 56, extremes, LIMIT, " sd");
  return figure("fig-drift", "Figure 6. Does the stream change over time?", plot(svg),
                escape_markup(desc) +
                    " Each row is one window of consecutive lines, white where a position holds "
                    "its share, red above and blue below. A bias that moves, or reverses "
                    "half-way, shows as rows of different colours even when the whole stream's "
                    "counts look even. The colours stop at +-4: a cell beyond carries a white "
                    "dot. Each cell names its window, position and residual as a tooltip.");
}

std::string correlation_figure(const BatteryResult& b) {
  constexpr double LIMIT = 5;
  // lines is held at 1 or more so the scale is never zero. With 10000 lines root_n is 100, and r =
  // 0.03 becomes z = 3.
  const double root_n = std::sqrt(static_cast<double>(std::max<std::uint64_t>(b.lines, 1)));
  const Decision& worst = decision(b, "columns.worst_correlation");
  std::size_t ca = 0;
  std::size_t cb = 1;
  double largest = 0;
  Extremes extremes;
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    for (std::size_t c = a + 1; c < COLUMNS; ++c) {
      // Only the upper triangle is scanned for extremes and the largest |r|.
      extremes.see(b.cross_r[a][c] * root_n, LIMIT, pair_name(a, c));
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
                std::to_string(cb) + " (z = " + signed_value(largest * root_n).substr(1) + "), " +
                p_is(worst.p) + " after the correction over 2016 pairs."
          : "Pearson correlation of every pair of columns; not tested: " + worst.not_computed + ".";
  // 16 above the matrix, 512 for it, 52 below, and the key lines.
  Svg svg("fig-correlation", 760,
          static_cast<int>(16 + 512 + 52 + beyond_key_height(extremes, LIMIT)),
          "Correlation between columns", summary);
  const Frame f = column_matrix(
      svg, [&](std::size_t a, std::size_t c) { return diverging(b.cross_r[a][c] * root_n, LIMIT); },
      [&](std::size_t a, std::size_t c) {
        return pair_name(a, c) + ": r = " + significant(b.cross_r[a][c], 3) +
               ", z = " + signed_value(b.cross_r[a][c] * root_n);
      });
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    for (std::size_t c = 0; c < COLUMNS; ++c) {
      if (a == c || std::fabs(b.cross_r[a][c] * root_n) <= LIMIT) continue;
      svg.circle(f.left + 8 * (static_cast<double>(c) + 0.5),
                 f.top + 8 * (static_cast<double>(a) + 0.5), 1.8, "#fff", {}, "beyond");
    }
  }
  // The r at the scale's ends: with 10000 lines, 5 / 100 gives 0.05.
  const std::string r5 = significant(LIMIT / root_n, 2);
  colour_bar(svg, f.right() + 20, f.top, f.height, LIMIT,
             {{-5, "z -5: r = -" + r5}, {0, "0"}, {5, "z +5: r = +" + r5}}, "z = r x sqrt(lines)");
  beyond_key(svg, f.left, f.bottom() + 56, extremes, LIMIT, "", "pair");
  return figure("fig-correlation", "Figure 7. Correlation matrix of the 64 columns", plot(svg),
                escape_markup(summary) +
                    " Colours show z, r scaled by the square root of the number of lines, so "
                    "that chance looks the same at any length: under the null nearly every cell "
                    "is pale. The colours stop at z = +-5: a cell beyond carries a white dot, and "
                    "the line under the matrix gives the most extreme. The grey diagonal is each "
                    "column with itself. Each cell names its pair, r and z as a tooltip. The "
                    "statistics report's max_pair_abs_r is the largest |r| over a fixed subset of "
                    "32 pairs, so it can be smaller than the largest here, over all 2016 pairs.");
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
  constexpr double WIDTH = 1000;
  if (!lag1.computed) {
    Svg svg("fig-lag1", static_cast<int>(WIDTH), 120, "Lag-1 correlation per column", summary);
    svg.text(WIDTH / 2, 60, "not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines");
    return figure("fig-lag1", "Figure 8. Lag-1 correlation per column", plot(svg),
                  escape_markup(summary));
  }
  // The axis holds both bounds with room to spare and a bar up to three
  // times that; a bar further out ends in a triangle with its value.
  const double bound = std::max(b.lag1_bound, report_threshold) * 1.25;
  double span = bound;
  for (const double r : b.lag1_r) span = std::max(span, std::min(std::fabs(r), 3 * bound));
  const LinearAxis axis = linear_axis(-span, span, 6);
  const double left = left_margin(axis.ticks, true);
  const double legend = 170;
  const Frame f{left, 48, WIDTH - left - legend, 200, 0, 64, axis.lo, axis.hi};
  Svg svg("fig-lag1", static_cast<int>(WIDTH), static_cast<int>(f.bottom() + 44),
          "Lag-1 correlation per column", summary);
  axes(svg, f, column_ticks(), axis.ticks, "column", "r (lag 1)", true, true);
  std::vector<Beyond> marks;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    const double r = b.lag1_r[j];
    const double x = f.x(static_cast<double>(j)) + 2;
    const double w = f.width / 64 - 4;
    const double shown = std::clamp(r, axis.lo, axis.hi);
    // Bars past the flag bound are red; the report threshold changes no colour.
    const char* fill = std::fabs(r) > b.lag1_bound ? FLAG : POINT;
    const std::string tip =
        "column " + std::to_string(j) + ": r = " + significant(r, 3) + ", " + p_is(lag1.p[j]);
    svg.rect(x, std::min(f.y(shown), f.y(0)), w, std::fabs(f.y(shown) - f.y(0)), fill,
             std::string_view(tip));
    if (r > axis.hi || r < axis.lo) {
      marks.push_back({x + w / 2, r > 0, "r = " + significant(r, 3), tip + ", beyond the axis"});
    }
  }
  for (const double s : {-1.0, 1.0}) {
    svg.line(f.left, f.y(s * b.lag1_bound), f.right(), f.y(s * b.lag1_bound), FLAG, 1.5, "6 4");
    // The threshold line is drawn only when a threshold was passed above zero.
    if (report_threshold > 0) {
      svg.line(f.left, f.y(s * report_threshold), f.right(), f.y(s * report_threshold), "#555", 1,
               "2 3");
    }
  }
  // Labels are kept within f.right() + 10 so they stay clear of the legend column to the right.
  beyond_marks(svg, f, marks, 4, 2, f.right() + 10);
  // The legend sits 20 units right of the plot, inside the 170 units the frame leaves free.
  const double lx = f.right() + 20;
  const double ly = f.top + 10;
  svg.line(lx, ly, lx + 30, ly, FLAG, 1.5, "6 4");
  svg.text(lx + 36, ly + 4, "flag bound", "start");
  svg.text(lx + 36, ly + 20, "+-" + significant(b.lag1_bound, 3), "start");
  svg.line(lx, ly + 50, lx + 30, ly + 50, "#555", 1, "2 3");
  svg.text(lx + 36, ly + 54, "report threshold", "start");
  svg.text(lx + 36, ly + 70, "8/sqrt(lines)", "start");
  svg.rect(lx, ly + 94, 30, 12, POINT, " class=\"key\"");
  svg.text(lx + 36, ly + 105, "r of a column", "start");
  return figure("fig-lag1", "Figure 8. Lag-1 correlation per column", plot(svg),
                escape_markup(summary) +
                    " Each bar is one column's correlation with its own value on the previous "
                    "line. A bar past the dashed flag bound rejects independence for that "
                    "column at the verdict's level; a bar beyond the axis ends in a triangle, "
                    "its r written above the plot. Each bar names its column, r and p as a "
                    "tooltip.");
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
  constexpr double WIDTH = 1000;
  if (!b.extractor.computed) {
    Svg svg("fig-extractor", static_cast<int>(WIDTH), 120,
            "Extractor matches per column against the null rate", summary);
    svg.text(WIDTH / 2, 60,
             b.extractor_note.empty()
                 ? "not computed: needs " + std::to_string(VERDICT_MIN_LINES) + " lines"
                 : b.extractor_note);
    return figure("fig-extractor", "Figure 9. Could counting recover the credential?", plot(svg),
                  escape_markup(summary));
  }
  // From 0 to the band with room to spare, and a column up to three times
  // the null rate; a column further out ends in a triangle with its rate.
  double high = std::max(b.match_high, null_rate * 1.5);
  const double cap = std::max(high, null_rate * 3);
  for (const double r : b.match_rate) high = std::max(high, std::min(r, cap));
  // For example, a top of 0.0429 gives step 0.01 and an upper end of 0.05, labelled 0% to 5%.
  const LinearAxis axis = linear_axis(0, high, 5, 100, "%");
  const double left = left_margin(axis.ticks, true);
  const double legend = 170;
  const Frame f{left, 48, WIDTH - left - legend, 200, 0, 64, axis.lo, axis.hi};
  Svg svg("fig-extractor", static_cast<int>(WIDTH), static_cast<int>(f.bottom() + 44),
          "Extractor matches per column against the null rate", summary);
  axes(svg, f, column_ticks(), axis.ticks, "column", "match rate", true, true);
  // y(match_high) lies above y(match_low), so the band's height is positive.
  svg.rect(f.left, f.y(b.match_high), f.width, f.y(b.match_low) - f.y(b.match_high), "#fddbc7",
           " fill-opacity=\"0.7\"");
  svg.line(f.left, f.y(null_rate), f.right(), f.y(null_rate), FLAG, 1.5, "6 4");
  std::vector<Beyond> marks;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    const double r = b.match_rate[j];
    // Columns outside the band turn red whether or not they go past the axis.
    const bool out = r < b.match_low || r > b.match_high;
    const double x = f.x(static_cast<double>(j) + 0.5);
    const std::string tip = "column " + std::to_string(j) + ": " + significant(r * 100, 4) +
                            "% of lines match, " + p_is(b.extractor.p[j]);
    // Only rates above the axis top become triangles; the axis starts at zero.
    if (r > axis.hi) {
      marks.push_back({x, true, significant(r * 100, 3) + "%", tip + ", beyond the axis"});
    } else {
      svg.circle(x, f.y(r), 3.5, out ? FLAG : POINT, tip);
    }
  }
  beyond_marks(svg, f, marks, 4, 2, f.right() + 10);
  const double lx = f.right() + 20;
  const double ly = f.top + 10;
  svg.line(lx, ly, lx + 30, ly, FLAG, 1.5, "6 4");
  svg.text(lx + 36, ly + 4, "null rate 1/70", "start");
  svg.rect(lx, ly + 24, 30, 14, "#fddbc7", " class=\"key\"");
  svg.text(lx + 36, ly + 36, "band at the level", "start");
  svg.circle(lx + 15, ly + 62, 3.5, POINT);
  svg.text(lx + 36, ly + 66, "a column", "start");
  return figure("fig-extractor", "Figure 9. Could counting recover the credential?", plot(svg),
                escape_markup(summary) +
                    " An observer who counts how often each position appears learns nothing "
                    "about the credential when every column matches it at the null rate: all "
                    "points inside the band. A column beyond the axis is a triangle on its top "
                    "edge, its rate written above the plot. Each point names its column, rate "
                    "and p as a tooltip.");
}

}  // namespace kavor::report
