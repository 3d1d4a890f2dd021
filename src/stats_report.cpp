/*
 * Renders the statistics summary as compact JSON by appending text by hand, with no spaces and
 * keys in a fixed order. Counts go through std::to_chars, doubles through append_f64_positional
 * and booleans as true or false. The profile string and the column moduli array close the object.
 */
#include "stats_report.hpp"

#include <charconv>
#include <string_view>

#include "float_text.hpp"

namespace kavor {

namespace {

// Only written out under position_chi_square_threshold. Nothing in this function compares against
// it.
constexpr double POSITION_CHI_SQUARE_THRESHOLD = 160.0;
constexpr std::string_view PROFILE = "KAVOR-POISSON-ETP-HORNER-V1";

// Appends the decimal digits of value with no separators. For example, 64 becomes "64".
void append_u64(std::string& out, std::uint64_t value) {
  char buffer[20];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 20 digits hold every 64-bit value
  out.append(buffer, end);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

std::string render_stats_json(std::uint64_t lines, const StatsSummary& summary) {
  std::string out;
  // The moduli alone take 64 * 3 bytes; the rest stays well below 512.
  out.reserve(768);
  out += "{\"lines\":";
  append_u64(out, lines);
  out += ",\"max_position_chi_square\":";
  append_f64_positional(out, summary.max_position_chi_square);
  out += ",\"mean_position_chi_square\":";
  append_f64_positional(out, summary.mean_position_chi_square);
  out += ",\"position_chi_square_threshold\":";
  append_f64_positional(out, POSITION_CHI_SQUARE_THRESHOLD);
  out += ",\"max_lag1_abs_r\":";
  append_f64_positional(out, summary.max_lag1_abs_r);
  out += ",\"max_pair_abs_r\":";
  append_f64_positional(out, summary.max_pair_abs_r);
  out += ",\"pearson_threshold\":";
  append_f64_positional(out, summary.pearson_threshold);
  out += ",\"gate_applied\":";
  append_bool(out, summary.gate_applied);
  out += ",\"inside_null\":";
  append_bool(out, summary.inside_null);
  out += ",\"extractor_whole_word_hits\":";
  append_u64(out, summary.extractor_whole_word_hits);
  out += ",\"extractor_mean_position_match\":";
  append_f64_positional(out, summary.extractor_mean_position_match);
  out += ",\"null_match_rate\":";
  append_f64_positional(out, summary.null_match_rate);
  out += ",\"chi_square_expectation\":";
  append_f64_positional(out, summary.chi_square_expectation);
  out += ",\"detection_scale\":";
  append_f64_positional(out, summary.detection_scale);
  out += ",\"profile\":\"";
  out += PROFILE;
  out += "\",\"column_moduli\":[";
  // A comma goes before every element except the first, giving [a,b,c]. An empty COLUMN_MODULI
  // gives [].
  for (std::size_t j = 0; j < COLUMN_MODULI.size(); ++j) {
    if (j > 0) {
      out += ',';
    }
    append_u64(out, COLUMN_MODULI[j]);
  }
  out += "]}";
  return out;
}

}  // namespace kavor
