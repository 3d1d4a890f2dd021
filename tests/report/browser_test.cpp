// The HTML report in a real browser, Debian's chromium, headless. The report
// of the default stream must render every figure and the verdict, fetch
// nothing and show a real spread of colours. Then the page of a healthy
// stream and of a stream with planted leaks (p-values far below what a
// double can hold) are laid out at 1,400 px, at 390 px (a phone) and with
// the print rules in force, and measured in the browser: no text on other
// text or on a plot, nothing wider than the page, figure text readable,
// ticks at round values. What each page says is checked on its text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "default_seed.hpp"
#include "png_pixels.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::contains;
using test_support::default_stream;
using test_support::Outcome;
using test_support::read_file;
using test_support::report;
using test_support::run_with_limit;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

std::string find_chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// The flags that keep a headless browser quiet on a closed network and let
// it run as root in a container.
std::vector<std::string> browser_args(const TempDir& dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--hide-scrollbars",
                                   "--user-data-dir=" + (dir / "profile")};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The part of a page from the element with this id to the next figure or
// section heading.
std::string part_of(const std::string& page, const std::string& id) {
  const std::size_t from = page.find("id=\"" + id + "\"");
  if (from == std::string::npos) return "";
  const std::size_t to = std::min(page.find("<figure id=", from + 1), page.find("<h2>", from + 1));
  return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// One browser start for both checks: it prints the rendered document and
// takes the screenshot in the same run.
TEST(ReportBrowser, RendersEveryFigureAndTheVerdictAndShowsThem) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
  TempDir dir;
  const auto& files = default_stream();
  const Outcome made =
      report({"--in", files.challenges, "--stats", files.stats, "--html", "r.html"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string shot = dir / "shot.png";
  const Outcome run =
      run_with_limit(chromium,
                     browser_args(dir, {"--window-size=1280,5200", "--screenshot=" + shot,
                                        "--dump-dom", "file://" + (dir / "r.html")}),
                     dir.path(), 180);
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string& dom = run.out;
  for (const char* id : {"verdict", "tests-table", "comparisons", "statistics-table", "fig-heatmap",
                         "fig-pvalues", "fig-lags", "fig-pairs", "fig-offsets", "fig-drift",
                         "fig-correlation", "fig-lag1", "fig-extractor"}) {
    EXPECT_NE(dom.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
  }
  // Every figure is an SVG with its text alternative (the per-column
  // p-values one per test).
  for (const char* id : {"fig-heatmap", "fig-pvalues-position", "fig-pvalues-lag-table",
                         "fig-pvalues-extractor", "fig-lags", "fig-pairs", "fig-offsets",
                         "fig-drift", "fig-correlation", "fig-lag1", "fig-extractor"}) {
    EXPECT_NE(dom.find(std::string("aria-labelledby=\"") + id + "-title " + id + "-desc\""),
              std::string::npos)
        << id;
    EXPECT_NE(dom.find(std::string("<desc id=\"") + id + "-desc\">"), std::string::npos) << id;
  }
  EXPECT_NE(dom.find("Verdict: pass"), std::string::npos);
  EXPECT_NE(dom.find("identical, byte for byte"), std::string::npos);
  // Self-contained: nothing to fetch and no script.
  for (const char* outside : {"<script", "<img", "<link", "src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(dom.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(run.err.find("net::ERR"), std::string::npos) << run.err;

  std::string error;
  const auto image = test_support::decode_png(read_file(shot), error);
  ASSERT_TRUE(image.has_value()) << error;
  EXPECT_EQ(image->width, 1280u);
  EXPECT_EQ(image->height, 5200u);
  std::set<std::uint32_t> colours;
  std::size_t white = 0;
  for (const std::uint32_t p : image->rgb) {
    colours.insert(p);
    if (p == 0xffffff) ++white;
  }
  // Text, the verdict box and the diverging colour scales: hundreds of
  // colours and a good share of ink on the page.
  EXPECT_GT(colours.size(), 200u);
  EXPECT_LT(static_cast<double>(white) / static_cast<double>(image->rgb.size()), 0.9);
  // The heatmap's reds and blues are on the page.
  EXPECT_TRUE(colours.contains(0xb2182b) || colours.contains(0xd6604d));
  EXPECT_TRUE(colours.contains(0x2166ac) || colours.contains(0x4393c3));
}

// The numbers between "name":[ and ], rewritten by change.
void rewrite_array(std::string& line, const std::string& name,
                   const std::function<void(std::vector<int>&)>& change) {
  const std::string open = "\"" + name + "\":[";
  const std::size_t from = line.find(open) + open.size();
  const std::size_t to = line.find(']', from);
  std::vector<int> values;
  std::stringstream in(line.substr(from, to - from));
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoi(item));
  change(values);
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(values[i]);
  }
  line.replace(from, to - from, text);
}

// The first `lines` lines of the default stream with leaks planted in their
// witnesses and offsets: a copy of one column in another, a column stuck on
// one position, a column repeating its value of the line before on every
// other line, an offset equal to its witness, and a bias in the first half. Each drives its test
// far past what a double can hold, and its figure past the end of its scale.
std::string leaking_stream(std::size_t lines) {
  std::ifstream in(default_stream().challenges);
  std::string out;
  int previous = 0;
  std::size_t n = 0;
  for (std::string line; n < lines && std::getline(in, line); ++n) {
    std::vector<int> original;
    rewrite_array(line, "witnesses", [&](std::vector<int>& w) {
      original = w;
      w[5] = w[9];
      w[3] = 7;
      if (n % 2 == 1) w[12] = previous;
      previous = w[12];
      if (n < lines / 2 && n % 3 == 0) w[30] = 0;
    });
    rewrite_array(line, "offsets", [&](std::vector<int>& o) { o[20] = original[20]; });
    out += line + "\n";
  }
  return out;
}

// What the page says, read from its text: one way of writing a p-value,
// every key of the statistics file explained, the findings marked.
void expect_page_text(const std::string& page, const std::string& name) {
  SCOPED_TRACE(name);
  for (const char* outside : {"<script", "<img", "<link", "src=", "href=", "url(", "@import"}) {
    EXPECT_FALSE(contains(page, outside)) << outside;
  }
  // "p = 0.0052", "p = 3.1e-12" or "p < 1e-300"; never "p = < ..." nor a
  // bare "p 0.01".
  EXPECT_FALSE(contains(page, "p = &lt;"));
  EXPECT_FALSE(std::regex_search(page, std::regex("[^A-Za-z_]p [0-9]")));
  const std::regex stated("[^A-Za-z_]p = ([^ <]*)");
  std::size_t stated_count = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), stated);
       it != std::sregex_iterator(); ++it) {
    ++stated_count;
    const std::string value = (*it)[1];
    EXPECT_TRUE(std::regex_match(value, std::regex("([01]\\.[0-9]{4}|[0-9](\\.[0-9])?e-[0-9]+|"
                                                   "0\\.000[0-9]+)[.,;)]*")))
        << value;
  }
  EXPECT_GT(stated_count, 20u);

  const std::string table = part_of(page, "statistics-table");
  const std::regex row("<tr id=\"stat-([a-z0-9_]+)\"[^>]*>(.*?)</tr>");
  std::set<std::string> keys;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it) {
    keys.insert((*it)[1]);
    const std::string cells = (*it)[2];
    const std::size_t meaning = cells.find("data-label=\"what it measures\">");
    ASSERT_NE(meaning, std::string::npos) << (*it)[1];
    EXPECT_GT(cells.size() - meaning, 60u) << "no explanation for " << (*it)[1];
  }
  EXPECT_EQ(keys.size(), 16u);
  const std::string pair_row = part_of(table, "stat-max_pair_abs_r");
  EXPECT_TRUE(contains(pair_row.substr(0, pair_row.find("</tr>")), "32 column pairs"));
  // The long array may break after each comma.
  EXPECT_EQ(count(part_of(table, "stat-column_moduli"), "<wbr>"), 63u);
}

// A frame of the probe's frame set: the page file at a width, with the
// boxes that may scroll sideways there ("plot": the figures' own).
std::string iframe(const std::string& id, const std::string& file, int width,
                   const std::string& may_scroll = "") {
  return "<iframe id=\"" + id + "\" src=\"" + file + "\" width=\"" + std::to_string(width) +
         "\" data-scroll=\"" + may_scroll + "\"></iframe>";
}

// Two pages at three widths, measured by the probe in one browser start.
TEST(ReportBrowser, PagesOfHealthyAndLeakingStreamsLayOutCleanlyOnEveryScreenAndInPrint) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
  TempDir dir;
  const auto& files = default_stream();
  Outcome made = report(
      {"--in", files.challenges, "--stats", files.stats, "--html", "healthy.html"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  write_file(dir / "leak.jsonl", leaking_stream(70000));
  // With the engine's seed the extractor is measured too; the lines differ
  // from the engine's, which the run reports with status 1.
  made =
      report({"--in", "leak.jsonl", "--seed", std::string(DEFAULT_SEED_HEX), "--html", "leak.html"},
             dir.path());
  ASSERT_EQ(made.status, 1) << made.err;
  ASSERT_TRUE(contains(made.out, "culprit:")) << made.out;

  const std::string healthy = read_file(dir / "healthy.html");
  const std::string leak = read_file(dir / "leak.html");
  expect_page_text(healthy, "healthy");
  expect_page_text(leak, "leaking");
  EXPECT_TRUE(contains(healthy, "Verdict: pass"));
  EXPECT_FALSE(contains(part_of(healthy, "statistics-table"), "class=\"finding\""));
  EXPECT_TRUE(contains(leak, "Verdict: FAIL"));
  // The gate's verdict outside the null is a finding, and says why.
  const std::string gate = part_of(leak, "stat-inside_null");
  EXPECT_TRUE(contains(gate.substr(0, gate.find("</tr>")), "class=\"finding\""));
  EXPECT_TRUE(contains(gate.substr(0, gate.find("</tr>")), "Finding: outside the null"));
  // The p-values below a double's range are drawn beyond a capped axis,
  // with their value, never as a tick of 1e-300.
  EXPECT_TRUE(contains(part_of(leak, "fig-pvalues"), "class=\"beyond\""));
  EXPECT_TRUE(contains(part_of(leak, "fig-pvalues"), "fill=\"#b2182b\">p &lt; 1e-300</text>"));
  EXPECT_FALSE(std::regex_search(leak, std::regex("class=\"ty\">1e-[0-9]{3}<")));
  // Magnitudes beyond a clipped scale are marked and their extremes written.
  for (const char* id :
       {"fig-heatmap", "fig-correlation", "fig-drift", "fig-offsets", "fig-lag1"}) {
    EXPECT_TRUE(contains(part_of(leak, id), "class=\"beyond\"")) << id;
  }
  EXPECT_TRUE(contains(part_of(leak, "fig-heatmap"), "largest +"));
  EXPECT_TRUE(contains(part_of(healthy, "fig-heatmap"), "every cell within the scale"));
  // Every cell and point names itself where a reader can find it.
  EXPECT_GE(count(part_of(healthy, "fig-heatmap"), "<title>column "), 4480u);
  EXPECT_GE(count(part_of(healthy, "fig-pairs"), "<title>columns "), 4032u);
  EXPECT_GE(count(part_of(healthy, "fig-lags"), "<title>column "), 704u);
  EXPECT_GE(count(part_of(healthy, "fig-pvalues"), "<title>column "), 6u * 64u);

  // The print rules applied to the screen: print is laid out on paper
  // about 960 px wide, and nothing on paper can scroll.
  for (const auto& [name, page] : {std::pair{"healthy", healthy}, std::pair{"leak", leak}}) {
    std::string printed = page;
    const std::size_t at = printed.find("@media print{");
    ASSERT_NE(at, std::string::npos);
    printed.replace(at, 13, "@media all{");
    write_file(dir / (std::string(name) + "-print.html"), printed);
  }
  std::string frames = "<!DOCTYPE html><html><body>";
  for (const char* page : {"healthy", "leak"}) {
    frames += iframe(std::string(page) + "-1400", std::string(page) + ".html", 1400);
    frames += iframe(std::string(page) + "-390", std::string(page) + ".html", 390, "plot");
    frames += iframe(std::string(page) + "-print", std::string(page) + "-print.html", 960);
  }
  frames += "<script>window.addEventListener('load', function () {\n" +
            read_file(KAVOR_PAGE_PROBE) + "\n});</script></body></html>\n";
  write_file(dir / "frames.html", frames);
  const Outcome run =
      run_with_limit(chromium,
                     browser_args(dir, {"--allow-file-access-from-files", "--window-size=1500,1000",
                                        "--dump-dom", "file://" + (dir / "frames.html")}),
                     dir.path(), 180);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string open = "<pre id=\"findings\">";
  const std::size_t from = run.out.find(open);
  ASSERT_NE(from, std::string::npos) << "the probe wrote nothing";
  std::string text = run.out.substr(from + open.size());
  text = text.substr(0, text.find("</pre>"));
  for (const auto& [escaped, plain] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                                       std::pair{"&quot;", "\""}, std::pair{"&amp;", "&"}}) {
    for (std::size_t at = text.find(escaped); at != std::string::npos;
         at = text.find(escaped, at + 1)) {
      text.replace(at, std::string(escaped).size(), plain);
    }
  }
  const nlohmann::json findings = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(findings.is_discarded()) << text.substr(0, 400);
  for (const char* frame :
       {"healthy-1400", "healthy-390", "healthy-print", "leak-1400", "leak-390", "leak-print"}) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(findings.contains(frame));
    const nlohmann::json& f = findings[frame];
    // The probe saw the page: its text and every figure's.
    EXPECT_GT(f.value("texts", 0), 500);
    EXPECT_GT(f.value("svgTexts", 0), 250);
    EXPECT_GT(f.value("frames", 0), 12);
    EXPECT_GT(f.value("ticks", 0), 30);
    const nlohmann::json problems = f.value("problems", nlohmann::json::array());
    std::string shown;
    for (std::size_t i = 0; i < problems.size() && i < 25; ++i) {
      shown += "\n  " + problems[i].get<std::string>();
    }
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:" << shown;
  }
}

}  // namespace
}  // namespace kavor
