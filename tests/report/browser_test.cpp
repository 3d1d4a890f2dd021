// The HTML report in a real browser: Debian's chromium, headless, loads the
// report of the default stream from a file and must render every figure,
// the verdict and nothing fetched from elsewhere; its screenshot at a fixed
// size must show a real spread of colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "png_pixels.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::default_stream;
using test_support::Outcome;
using test_support::read_file;
using test_support::run_with_limit;
using test_support::TempDir;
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

// One browser start for both checks: it prints the rendered document and
// takes the screenshot in the same run.
TEST(ReportBrowser, RendersEveryFigureAndTheVerdictAndShowsThem) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
  TempDir dir;
  const auto& files = default_stream();
  const Outcome made = run_with_limit(
      KAVOR_REPORT_BINARY, {"--in", files.challenges, "--stats", files.stats, "--html", "r.html"},
      dir.path(), 300);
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
  // Every figure is an SVG with its text alternative.
  for (const char* id : {"fig-heatmap", "fig-pvalues", "fig-lags", "fig-pairs", "fig-offsets",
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

}  // namespace
}  // namespace kavor
