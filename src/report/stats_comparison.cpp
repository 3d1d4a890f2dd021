#include "stats_comparison.hpp"

#include "shown_text.hpp"
#include "stats.hpp"
#include "stats_report.hpp"

namespace kavor::report {

struct ObserverStatistics::State {
  explicit State(const Witnesses& positions) : accumulator(positions) {}
  StatsAccumulator accumulator;
};

ObserverStatistics::ObserverStatistics(const Witnesses& credential_positions)
    : state_(std::make_unique<State>(credential_positions)) {}
ObserverStatistics::ObserverStatistics(ObserverStatistics&&) noexcept = default;
ObserverStatistics& ObserverStatistics::operator=(ObserverStatistics&&) noexcept = default;
ObserverStatistics::~ObserverStatistics() = default;

void ObserverStatistics::observe(const Witnesses& w) { observe_witnesses(state_->accumulator, w); }

std::string ObserverStatistics::file_text() const {
  std::string text = render_stats_json(summarize(state_->accumulator));
  text.push_back('\n');
  return text;
}

std::string statistics_file_text(const BatteryTotals& t, const Witnesses& credential_positions) {
  auto accumulator = std::make_unique<StatsAccumulator>(credential_positions);
  StatsAccumulator& acc = *accumulator;
  acc.lines = t.lines;
  acc.position_counts = t.positions;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    acc.sum[j] = static_cast<double>(t.sum[j]);
    acc.sum_sq[j] = static_cast<double>(t.cross[j][j]);
    acc.lag_sum_cross[j] = static_cast<double>(t.lag_cross[j]);
    acc.credential_matches[j] = t.positions[j][credential_positions[j] % POSITIONS];
  }
  for (std::size_t k = 0; k < PAIR_COUNT; ++k) {
    const auto [a, b] = COLUMN_PAIRS[k];
    acc.pair_cross[k] = static_cast<double>(t.cross[a][b]);
  }
  if (t.lines > 0) {
    acc.has_previous = true;
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      acc.first[j] = t.head.front()[j];
      acc.previous[j] = t.tail.back()[j];
    }
  }
  // The lag sums are derived from the plain sums, as line by line, until a
  // stream of DERIVED_LINES_LIMIT lines; beyond, line by line keeps them,
  // and these are the same integers.
  if (t.lines >= DERIVED_LINES_LIMIT) {
    acc.lag_sums_derived = false;
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const std::uint64_t first = acc.first[j];
      const std::uint64_t last = acc.previous[j];
      acc.lag_sum_cur[j] = static_cast<double>(t.sum[j] - first);
      acc.lag_sum_prev[j] = static_cast<double>(t.sum[j] - last);
      acc.lag_sum_cur_sq[j] = static_cast<double>(t.cross[j][j] - first * first);
      acc.lag_sum_prev_sq[j] = static_cast<double>(t.cross[j][j] - last * last);
    }
  }
  std::string text = render_stats_json(summarize(acc));
  text.push_back('\n');
  return text;
}

namespace {

// Skips one JSON string starting at its opening quote; npos when unclosed.
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// One value: a string, an array or object (brackets balanced, strings
// skipped), or a bare scalar up to the next comma or closing brace.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return skip_string(text, at);
  if (text[at] == '[' || text[at] == '{') {
    int depth = 0;
    for (std::size_t i = at; i < text.size();) {
      const char c = text[i];
      if (c == '"') {
        i = skip_string(text, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      ++i;
      if (depth == 0) return i;
    }
    return std::string_view::npos;
  }
  std::size_t i = at;
  while (i < text.size() && text[i] != ',' && text[i] != '}') ++i;
  return i == at ? std::string_view::npos : i;
}

// Text from the statistics file as a difference shows it: at most 120
// bytes, cut before a character rather than inside one, and escaped as
// every echoed text is, so that any bytes in the file make a readable line
// and valid UTF-8 for the JSON and HTML reports.
std::string shorten(std::string_view value) {
  constexpr std::size_t LIMIT = 120;
  if (value.size() <= LIMIT) return shown_text(value);
  std::size_t cut = LIMIT;
  // Back to the start of the character the limit falls in (at most three
  // continuation bytes).
  for (std::size_t back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80; ++back) {
    --cut;
  }
  return shown_text(value.substr(0, cut)) + "...";
}

}  // namespace

std::optional<KeyValues> split_object_members(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  KeyValues members;
  std::size_t at = 1;
  if (text.size() == 2) return members;
  while (true) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t key_end = skip_string(text, at);
    if (key_end == std::string_view::npos || key_end >= text.size() || text[key_end] != ':') {
      return std::nullopt;
    }
    const std::size_t value_end = skip_value(text, key_end + 1);
    if (value_end == std::string_view::npos || value_end >= text.size()) return std::nullopt;
    members.emplace_back(std::string(text.substr(at + 1, key_end - at - 2)),
                         std::string(text.substr(key_end + 1, value_end - key_end - 1)));
    if (text[value_end] == '}') {
      if (value_end + 1 != text.size()) return std::nullopt;
      return members;
    }
    if (text[value_end] != ',') return std::nullopt;
    at = value_end + 1;
  }
}

std::optional<std::string> compare_statistics(std::string_view recomputed, std::string_view file) {
  if (recomputed == file) return std::nullopt;
  const std::optional<KeyValues> ours = split_object_members(recomputed);
  const std::optional<KeyValues> theirs = split_object_members(file);
  if (ours && theirs) {
    for (std::size_t i = 0; i < ours->size() || i < theirs->size(); ++i) {
      if (i >= theirs->size()) {
        return "key \"" + (*ours)[i].first + "\" is missing from the statistics file";
      }
      if (i >= ours->size()) {
        return "the statistics file has an extra key \"" + shorten((*theirs)[i].first) + "\"";
      }
      const auto& [key, value] = (*ours)[i];
      const auto& [their_key, their_value] = (*theirs)[i];
      if (key != their_key) {
        return "key " + std::to_string(i + 1) + " is \"" + shorten(their_key) +
               "\" in the statistics file, \"" + key + "\" recomputed";
      }
      if (value != their_value) {
        return "\"" + key + "\": " + shorten(their_value) + " in the statistics file, " +
               shorten(value) + " recomputed";
      }
    }
  }
  // Same members, or a file that is not a flat object: name the first byte.
  std::size_t i = 0;
  while (i < recomputed.size() && i < file.size() && recomputed[i] == file[i]) ++i;
  if (i == file.size() && i + 1 == recomputed.size()) {
    return "the statistics file lacks the final newline";
  }
  if (!theirs) {
    return "the statistics file is not a one-level JSON object; first difference at byte " +
           std::to_string(i + 1);
  }
  return "first difference at byte " + std::to_string(i + 1);
}

}  // namespace kavor::report
