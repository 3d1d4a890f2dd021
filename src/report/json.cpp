/*
 * Turns the report's facts and the battery's result into one JSON object for machines.
 * render_report_json builds it top to bottom: the stream's lines and counters, the statistics
 * comparison, the engine check, the verdict, every decision through decision(), then the
 * per-column figures through column_figures(). ordered_json keeps keys in the order they are
 * inserted, so the dumped bytes depend only on the facts and the result passed in. Every p-value
 * or statistic passes through number(), so a non-finite one is written as null.
 */
#include "json.hpp"

#include <nlohmann/json.hpp>

namespace kavor::report {

namespace {

using Json = nlohmann::ordered_json;

// A p-value or statistic; JSON has no spelling for the non-finite ones.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Writes three arrays of COLUMNS entries each, where index c is column c. When the figure was not
// computed, only {"computed": false} is written, so a reader must check that key before looking
// for the arrays.
Json column_figures(const ColumnFigures& f) {
  Json j;
  j["computed"] = f.computed;
  if (!f.computed) return j;
  Json statistic = Json::array();
  Json p = Json::array();
  Json dof = Json::array();
  for (std::size_t c = 0; c < COLUMNS; ++c) {
    statistic.push_back(number(f.statistic[c]));
    p.push_back(number(f.p[c]));
    dof.push_back(number(f.degrees_of_freedom[c]));
  }
  j["statistic"] = statistic;
  j["p"] = p;
  j["degrees_of_freedom"] = dof;
  return j;
}

// The fields every decision has come first. A decision that was not computed carries its reason
// and stops there, so statistic, p, culprit, flagged and weak appear only for computed decisions.
Json decision(const Decision& d) {
  Json j;
  j["key"] = d.key;
  j["family"] = d.family;
  j["name"] = d.name;
  j["null_hypothesis"] = d.null_hypothesis;
  j["method"] = d.method;
  j["min_lines"] = d.min_lines;
  j["computed"] = d.computed;
  if (!d.computed) {
    j["not_computed"] = d.not_computed;
    return j;
  }
  j["statistic"] = number(d.statistic);
  // A degrees_of_freedom of zero or less is left out, so a test that has none shows no key rather
  // than a 0.
  if (d.degrees_of_freedom > 0) j["degrees_of_freedom"] = number(d.degrees_of_freedom);
  j["p"] = number(d.p);
  // member is always written. Each other culprit part is written only when it is set: value when
  // it is non-negative, direction when it is non-empty, and the ratio when it is positive.
  Json culprit;
  culprit["member"] = d.member;
  if (d.value >= 0) culprit["value"] = d.value;
  if (!d.direction.empty()) culprit["direction"] = d.direction;
  if (d.ratio > 0) culprit["observed_over_expected"] = number(d.ratio);
  j["culprit"] = culprit;
  j["flagged"] = d.flagged;
  j["weak"] = d.weak;
  return j;
}

}  // namespace

std::string render_report_json(const ReportFacts& facts, const BatteryResult& battery) {
  // The stream is named by what it is, its lines and counters, not by the
  // files it was read from: the report of totals files merged is the same
  // bytes as the report of the file they were counted from.
  Json j;
  j["lines"] = facts.lines;
  // The counters are written as decimal strings rather than JSON numbers, so a reader that parses
  // numbers as doubles keeps every digit of a large counter.
  j["first_tau"] = std::to_string(facts.first_tau);
  j["last_tau"] = std::to_string(facts.last_tau);
  j["credential_source"] = facts.credential_source;

  Json stats;
  // Both keys are null when no statistics file was given. Otherwise identical is true exactly when
  // no difference was recorded.
  stats["compared_with"] = facts.stats_file ? Json(*facts.stats_file) : Json(nullptr);
  stats["identical"] = facts.stats_file ? Json(!facts.stats_difference) : Json(nullptr);
  if (facts.stats_difference) stats["difference"] = *facts.stats_difference;
  Json recomputed = Json::object();
  for (const auto& [key, value] : facts.statistics) {
    // Each recomputed value is held as text and parsed back into JSON. Because exceptions are
    // turned off, text that is not valid JSON yields a discarded value instead of throwing.
    recomputed[key] = Json::parse(value, nullptr, false);
  }
  stats["recomputed"] = recomputed;
  j["statistics"] = stats;

  Json engine;
  // differs and failed both write tau0 and the first line that differs. Only differs writes both
  // texts; failed writes the engine's text as the failure.
  switch (facts.engine.state) {
    case ReissueOutcome::State::not_checked:
      engine["checked"] = false;
      break;
    case ReissueOutcome::State::identical:
      engine["checked"] = true;
      engine["tau0"] = facts.engine.tau0;
      engine["identical_lines"] = facts.engine.lines;
      break;
    case ReissueOutcome::State::differs:
    case ReissueOutcome::State::failed:
      engine["checked"] = true;
      engine["tau0"] = facts.engine.tau0;
      engine["first_difference_line"] = facts.engine.line;
      if (facts.engine.state == ReissueOutcome::State::differs) {
        engine["file_text"] = facts.engine.file_text;
        engine["engine_text"] = facts.engine.engine_text;
      } else {
        engine["failure"] = facts.engine.engine_text;
      }
      break;
  }
  j["engine"] = engine;

  Json verdict;
  verdict["tier"] = verdict_word(battery.verdict);
  verdict["family_wise_level"] = FAMILY_LEVEL;
  verdict["correction"] = "Bonferroni over the decisions computed";
  verdict["min_lines"] = VERDICT_MIN_LINES;
  verdict["computed_decisions"] = battery.computed_decisions;
  // With too few lines there is no per-decision level and no culprit, so those keys are left out.
  // weak_below is ten times the level: a level of 0.001 over 20 decisions is 5e-05, which gives a
  // weak bound of 5e-04.
  if (battery.verdict != BatteryResult::Verdict::not_enough_lines) {
    verdict["level_per_decision"] = battery.decision_level;
    verdict["weak_below"] = 10 * battery.decision_level;
    const Decision& c = battery.decisions[battery.culprit];
    // The key names the decision's role: culprit when the verdict is fail, weakest when it is pass
    // or weak.
    verdict[battery.verdict == BatteryResult::Verdict::fail ? "culprit" : "weakest"] = {
        {"key", c.key}, {"text", culprit_text(c)}, {"p", number(c.p)}};
    verdict["chance_under_the_null"] = {{"fail", "at most 0.001"}, {"weak_or_fail", "about 0.01"}};
  }
  if (!battery.extractor_note.empty()) verdict["extractor"] = battery.extractor_note;
  j["verdict"] = verdict;

  Json decisions = Json::array();
  for (const Decision& d : battery.decisions) decisions.push_back(decision(d));
  j["decisions"] = decisions;

  Json figures;
  figures["witness_positions"] = column_figures(battery.position);
  figures["offset_positions"] = column_figures(battery.offset_position);
  figures["witness_minus_offset"] = column_figures(battery.minus_offset);
  figures["witness_minus_offset_pooled_counts"] = battery.minus_offset_pooled;
  figures["drift"] = column_figures(battery.drift);
  Json windows = Json::array();
  for (const BatteryResult::Window& w : battery.windows) {
    windows.push_back({{"first_line", w.first_line},
                       {"last_line", w.last_line},
                       {"pooled_chi_square", number(w.chi_square)}});
  }
  figures["drift_windows"] = windows;
  figures["lag1_table"] = column_figures(battery.lag_table);
  figures["lag1_correlation"] = column_figures(battery.lag1_correlation);
  figures["extractor"] = column_figures(battery.extractor);
  // Lag p-values appear only when they were computed. Each lag's array is keyed by the lag value
  // from LAGS written as text, because JSON object keys are strings.
  if (battery.lag_computed) {
    Json lags = Json::object();
    for (std::size_t l = 0; l < LAG_COUNT; ++l) {
      Json p = Json::array();
      for (const double v : battery.lag_p[l]) p.push_back(number(v));
      lags[std::to_string(LAGS[l])] = p;
    }
    figures["serial_difference_p_by_lag"] = lags;
  }
  figures["repeats"] = {{"sample_level", battery.repeat_sample_level},
                        {"repeated_witness_vectors", battery.witness_repeats},
                        {"repeated_offset_vectors", battery.offset_repeats}};
  j["figures"] = figures;
  // dump() with no indent writes everything on one line, and the added newline ends it.
  return j.dump() + "\n";
}

}  // namespace kavor::report
