#include "measure.hpp"

#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "handoff.hpp"

namespace kavor::report {

namespace {

constexpr std::size_t BATCH_LINES = 512;
constexpr std::size_t BATCHES = 8;  // in flight at most per worker: about 2 MB of lines

struct Slot {
  std::uint64_t tau = 0;
  Witnesses offsets{};
  Witnesses witnesses{};
};

using Batch = std::vector<Slot>;
using SharedBatch = std::shared_ptr<const Batch>;

// One part of the counting on a thread of its own, fed the same batches as
// the other part.
struct Worker {
  Worker(std::optional<Witnesses> credential, unsigned parts) : accumulator(credential, parts) {}

  void count(const Batch& batch) {
    for (const Slot& slot : batch) accumulator.observe(slot.tau, slot.offsets, slot.witnesses);
  }

  void work() {
    SharedBatch batch;
    while (queue.take(batch)) {
      if (out_of_memory) continue;  // drain, so the reader is never held up
      try {
        count(*batch);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
  }

  void push(const SharedBatch& batch) {
    {
      std::unique_lock lock(queue.mutex);
      queue.changed.wait(lock, [&] { return queue.full.size() < BATCHES; });
      queue.full.push_back(batch);
    }
    queue.changed.notify_all();
  }

  void end() {
    {
      std::lock_guard lock(queue.mutex);
      queue.ended = true;
    }
    queue.changed.notify_all();
    thread.join();
  }

  BatteryAccumulator accumulator;
  Handoff<SharedBatch> queue;
  bool out_of_memory = false;  // the counting thread's own; read after the join
  std::thread thread;
};

}  // namespace

struct BatteryFeed::Shared {
  explicit Shared(std::optional<Witnesses> credential)
      : main(credential, BatteryAccumulator::MAIN_PART),
        pairs(credential, BatteryAccumulator::PAIR_PART) {}

  Worker main;
  Worker pairs;
  bool threaded = false;
  Batch filling;
};

BatteryFeed::BatteryFeed(std::optional<Witnesses> credential)
    : shared_(std::make_unique<Shared>(credential)) {
  Shared& s = *shared_;
  s.filling.reserve(BATCH_LINES);
  try {
    s.main.thread = std::thread([w = &s.main] { w->work(); });
    try {
      s.pairs.thread = std::thread([w = &s.pairs] { w->work(); });
      s.threaded = true;
    } catch (const std::system_error&) {
      s.main.end();
    }
  } catch (const std::system_error&) {
    // No second thread to be had: the lines are counted where they are read.
  }
}

BatteryFeed::~BatteryFeed() {
  Shared& s = *shared_;
  if (s.threaded) {
    s.main.end();
    s.pairs.end();
  }
}

void BatteryFeed::add(std::uint64_t tau, const Witnesses& offsets, const Witnesses& witnesses) {
  Shared& s = *shared_;
  s.filling.push_back({tau, offsets, witnesses});
  if (s.filling.size() < BATCH_LINES) return;
  if (!s.threaded) {
    s.main.count(s.filling);
    s.pairs.count(s.filling);
    s.filling.clear();
    return;
  }
  const auto batch = std::make_shared<const Batch>(std::move(s.filling));
  s.main.push(batch);
  s.pairs.push(batch);
  s.filling = Batch();
  s.filling.reserve(BATCH_LINES);
}

const BatteryTotals& BatteryFeed::finish() {
  Shared& s = *shared_;
  if (s.threaded) {
    if (!s.filling.empty()) {
      const auto batch = std::make_shared<const Batch>(std::move(s.filling));
      s.main.push(batch);
      s.pairs.push(batch);
      s.filling = Batch();
    }
    s.main.end();
    s.pairs.end();
    s.threaded = false;
    // Memory ran out on a counting thread: it ends the run as it would have
    // here.
    if (s.main.out_of_memory || s.pairs.out_of_memory) throw std::bad_alloc();
  }
  if (!s.filling.empty()) {
    s.main.count(s.filling);
    s.pairs.count(s.filling);
    s.filling.clear();
  }
  BatteryTotals& totals = s.main.accumulator.totals();
  totals.take_pairs(s.pairs.accumulator.totals());
  return totals;
}

}  // namespace kavor::report
