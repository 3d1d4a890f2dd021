#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "battery.hpp"

namespace kavor::report {

// The statistics report exactly as kavor-observe computes and writes it,
// recomputed from the witnesses. The report program reaches that code only
// through this unit.
class ObserverStatistics {
 public:
  explicit ObserverStatistics(const Witnesses& credential_positions);
  ObserverStatistics(const ObserverStatistics&) = delete;
  ObserverStatistics& operator=(const ObserverStatistics&) = delete;
  ObserverStatistics(ObserverStatistics&& other) noexcept;
  ObserverStatistics& operator=(ObserverStatistics&& other) noexcept;
  ~ObserverStatistics();

  void observe(const Witnesses& w);
  // The report text followed by its newline: the whole statistics file.
  std::string file_text() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The statistics file of a stream from its battery totals, byte for byte
// what ObserverStatistics gives line by line: every running sum of the
// statistics is a sum of integers, held exactly (below 2^53) whatever the
// order they are added in, and the totals hold each of them as an exact
// count. credential_positions: the positions the extractor figures are
// measured against.
std::string statistics_file_text(const BatteryTotals& totals,
                                 const Witnesses& credential_positions);

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The members of a one-level JSON object, each key with the text of its
// value as written (arrays and strings included), in file order; nullopt when
// the text is not such an object (a trailing newline is allowed).
std::optional<KeyValues> split_object_members(std::string_view text);

// Compares a statistics file with the recomputed one. Empty when they are
// the same bytes; otherwise what differs: the first key whose value differs,
// with both values, or the first key present on one side only.
std::optional<std::string> compare_statistics(std::string_view recomputed, std::string_view file);

}  // namespace kavor::report
