/*
 * Writes a StatsSummary as one compact JSON object by appending each key and its value to a single
 * string in a fixed order. Counts go through append_decimal, doubles through append_f64_positional
 * and flags as bare literals, ending with the column moduli as an array.
 */
#include "stats_report.hpp"

#include "float_text.hpp"
#include "integer_text.hpp"

namespace kavor {

namespace {

// Flags become the JSON literals rather than 0 or 1.
void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

std::string render_stats_json(const StatsSummary& summary) {
  std::string out;
  // The moduli alone take 64 * 3 bytes; the rest stays well below 512.
  out.reserve(768);
  // Only the first key has no leading comma; every later key carries its own, so no separator
  // bookkeeping is needed.
  out += "{\"lines\":";
  append_decimal(out, summary.lines);
  out += ",\"max_position_chi_square\":";
  append_f64_positional(out, summary.max_position_chi_square);
  out += ",\"mean_position_chi_square\":";
  append_f64_positional(out, summary.mean_position_chi_square);
  out += ",\"position_chi_square_threshold\":";
  append_f64_positional(out, summary.position_chi_square_threshold);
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
  append_decimal(out, summary.extractor_whole_word_hits);
  out += ",\"extractor_mean_position_match\":";
  append_f64_positional(out, summary.extractor_mean_position_match);
  out += ",\"null_match_rate\":";
  append_f64_positional(out, summary.null_match_rate);
  out += ",\"chi_square_expectation\":";
  append_f64_positional(out, summary.chi_square_expectation);
  out += ",\"detection_scale\":";
  append_f64_positional(out, summary.detection_scale);
  out += ",\"profile\":\"";
  out += summary.profile;
  out += "\",\"column_moduli\":[";
  // A comma goes before every modulus but the first, so the array never ends in a trailing comma.
  for (std::size_t j = 0; j < summary.column_moduli.size(); ++j) {
    if (j > 0) {
      out += ',';
    }
    append_decimal(out, summary.column_moduli[j]);
  }
  // Closes both the array and the object with no newline; the driver adds one when it writes the
  // stats file.
  out += "]}";
  return out;
}

}  // namespace kavor
