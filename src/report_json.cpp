/*
 * Writes the same facts and battery results as one JSON document. It uses nlohmann::ordered_json,
 * so keys come out in the order they are inserted here. Doubles pass through number, which turns
 * NaN and infinities into null, because JSON has no spelling for them. column_test serialises the
 * four per-column tests alike, while the cross-column test and the verdict are built inline.
 */
#include "report_json.hpp"

#include <nlohmann/json.hpp>

namespace kavor::report {

namespace {

using Json = nlohmann::ordered_json;

// A p-value or statistic; JSON has no spelling for the non-finite ones.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// An uncomputed test stops after its reason, so it carries no arrays or p-values. Otherwise it
// gets per-column arrays, the minimum, the Sidak value and a second_level object that is either
// computed or carries its own reason.
Json column_test(const ColumnTest& test) {
  Json j;
  j["name"] = test.name;
  j["null_hypothesis"] = test.null_hypothesis;
  j["method"] = test.method;
  j["computed"] = test.computed;
  if (!test.computed) {
    j["not_computed"] = test.not_computed;
    return j;
  }
  // degrees_of_freedom is written only when it is positive. A test that stores 0 there simply
  // lacks the key.
  if (test.degrees_of_freedom > 0) j["degrees_of_freedom"] = test.degrees_of_freedom;
  Json statistic = Json::array();
  Json p = Json::array();
  // Both arrays hold exactly COLUMNS entries, indexed by column. A non-finite entry becomes null
  // rather than being dropped, so positions stay aligned.
  for (std::size_t c = 0; c < COLUMNS; ++c) {
    statistic.push_back(number(test.statistic[c]));
    p.push_back(number(test.p[c]));
  }
  j["statistic"] = statistic;
  j["p"] = p;
  j["min_p"] = number(test.min_p);
  j["min_p_column"] = test.min_column;
  j["sidak_p_over_64_columns"] = number(test.family_p);
  Json second;
  second["method"] = "chi-square of the 64 p-values over 10 equal bins, 9 degrees of freedom";
  second["computed"] = test.second_level_computed;
  if (test.second_level_computed) {
    second["bins"] = test.bins;
    second["chi_square"] = number(test.uniformity_chi_square);
    second["p"] = number(test.uniformity_p);
  } else {
    second["not_computed"] = test.second_level_not_computed;
  }
  j["second_level"] = second;
  return j;
}

}  // namespace

std::string render_report_json(const ReportFacts& facts, const BatteryResult& battery) {
  Json j;
  j["input"] = facts.input;
  j["lines"] = facts.lines;
  // The counters are written as decimal strings, not as JSON numbers.
  j["first_tau"] = std::to_string(facts.first_tau);
  j["last_tau"] = std::to_string(facts.last_tau);
  j["credential_source"] = facts.credential_source;

  Json stats;
  stats["compared_with"] = facts.stats_file ? Json(*facts.stats_file) : Json(nullptr);
  // identical is null when no statistics file was given. Otherwise it is true exactly when no
  // difference was recorded.
  stats["identical"] = facts.stats_file ? Json(!facts.stats_difference) : Json(nullptr);
  if (facts.stats_difference) stats["difference"] = *facts.stats_difference;
  Json figures = Json::object();
  for (const auto& [key, value] : facts.statistics) {
    // Each stored value is parsed as JSON text, with exceptions off. For example, the text 0.5
    // becomes the number 0.5 and the text true becomes a boolean.
    figures[key] = Json::parse(value, nullptr, false);
  }
  stats["recomputed"] = figures;
  j["statistics"] = stats;

  Json engine;
  switch (facts.engine) {
    case ReportFacts::Engine::not_checked:
      engine["checked"] = false;
      break;
    case ReportFacts::Engine::identical:
      engine["checked"] = true;
      engine["tau0"] = facts.engine_tau0;
      engine["identical_lines"] = facts.engine_lines;
      break;
    // The differs and failed states share the checked, tau0 and line keys. Only differs stores
    // both texts; failed stores the engine text under "failure".
    case ReportFacts::Engine::differs:
    case ReportFacts::Engine::failed:
      engine["checked"] = true;
      engine["tau0"] = facts.engine_tau0;
      engine["first_difference_line"] = facts.engine_line;
      if (facts.engine == ReportFacts::Engine::differs) {
        engine["file_text"] = facts.engine_file_text;
        engine["engine_text"] = facts.engine_text;
      } else {
        engine["failure"] = facts.engine_text;
      }
      break;
  }
  j["engine"] = engine;

  Json tests;
  tests["position_chi_square"] = column_test(battery.position);
  tests["pair_independence"] = column_test(battery.pairs);
  tests["lag1_correlation"] = column_test(battery.lag1);
  tests["extractor_matches"] = column_test(battery.extractor);
  Json cross;
  cross["name"] = "cross-column correlation";
  cross["null_hypothesis"] = "no two columns of a line are correlated";
  cross["method"] =
      "largest |r| over the 2016 column pairs, two-sided p from Student's t with lines - 2 "
      "degrees of freedom, Sidak over 2016 pairs";
  cross["computed"] = battery.cross_computed;
  if (battery.cross_computed) {
    cross["max_abs_r"] = number(battery.cross_max_abs_r);
    cross["columns"] = {battery.cross_max_a, battery.cross_max_b};
    cross["min_p"] = number(battery.cross_min_p);
    cross["sidak_p_over_2016_pairs"] = number(battery.cross_family_p);
  } else {
    cross["not_computed"] = battery.cross_not_computed;
  }
  tests["cross_column_correlation"] = cross;
  j["tests"] = tests;

  Json verdict;
  verdict["family_wise_level"] = FAMILY_LEVEL;
  verdict["correction"] = "Bonferroni over the decisions below";
  verdict["computed"] = battery.verdict_computed;
  // Per-decision detail appears only when a verdict was computed. weakest is the name of the
  // decision at battery.weakest.
  if (battery.verdict_computed) {
    verdict["level_per_decision"] = battery.decision_level;
    verdict["pass"] = battery.pass;
    Json decisions = Json::array();
    for (const Decision& d : battery.decisions) {
      decisions.push_back({{"name", d.name}, {"p", number(d.p)}, {"flagged", d.flagged}});
    }
    verdict["decisions"] = decisions;
    verdict["weakest"] = battery.decisions[battery.weakest].name;
  }
  j["verdict"] = verdict;
  // dump with no indent gives one compact line, and a newline is appended to end the output.
  return j.dump() + "\n";
}

}  // namespace kavor::report
