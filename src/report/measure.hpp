#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "battery.hpp"

namespace kavor::report {

// The battery's counting on a second thread beside the reading: the lines
// are handed over in batches through a bounded queue, so the report costs
// about the larger of the two rather than both; memory stays fixed
// whatever the length. Without a second thread the lines are counted where
// they are read.
class BatteryFeed {
 public:
  explicit BatteryFeed(std::optional<Witnesses> credential);
  BatteryFeed(const BatteryFeed&) = delete;
  BatteryFeed& operator=(const BatteryFeed&) = delete;
  ~BatteryFeed();

  void add(std::uint64_t tau, const Witnesses& offsets, const Witnesses& witnesses);

  // Waits for every line handed over; the totals of the whole stream.
  const BatteryTotals& finish();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace kavor::report
