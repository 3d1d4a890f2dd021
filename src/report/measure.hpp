#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "battery.hpp"
#include "reader.hpp"
#include "reissue.hpp"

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

// What has been read so far, shown on standard error while a long read
// lasts: from the second second on, once a second, on one line that is
// rewritten, and cleared at the end. Only when enabled (standard error is a
// terminal); the readers only store their figures, at every line (two
// plain stores; nothing when not enabled).
class Progress {
 public:
  // total_bytes: the input's size, 0 when not known (a pipe).
  Progress(bool enabled, std::uint64_t total_bytes, std::size_t readers = 1);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  void update(std::size_t reader, std::uint64_t bytes, std::uint64_t lines) {
    if (!enabled_) return;
    figures_[reader].bytes.store(bytes, std::memory_order_relaxed);
    figures_[reader].lines.store(lines, std::memory_order_relaxed);
  }
  // Stops showing and clears the line.
  void finish();

 private:
  struct Figures {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> lines{0};
  };
  void show();

  bool enabled_;
  std::uint64_t total_;
  std::unique_ptr<Figures[]> figures_;
  std::size_t readers_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool shown_ = false;
  std::thread thread_;
};

// How a stream is read and checked.
struct ReadPlan {
  std::string name;                     // the input as diagnostics show it
  std::optional<Witnesses> credential;  // the battery's extractor's, with --seed
  std::optional<std::string> seed_hex;  // with --seed: every line is issued again
  std::optional<u128> tau0;             // the run's first counter (with --seed)
  Progress* progress = nullptr;
};

// What reading a whole stream found.
struct StreamRead {
  std::unique_ptr<BatteryTotals> totals;
  ReissueOutcome engine;  // not_checked without --seed
};

// Reads a regular file in pieces, each on a processor of its own: piece k is
// bytes [cuts[k-1], cuts[k]) (cuts[-1] = 0), each cut just after a newline,
// the last at the file's end. Each piece is read, checked, counted and (with
// --seed) issued again on its own; the pieces' totals are merged in order,
// exactly, so the result does not depend on the cuts. The first fault of the
// file wins, named with its line number in the whole file.
Result<StreamRead> read_pieces(int fd, const std::vector<std::uint64_t>& cuts,
                               const ReadPlan& plan);

// Where to cut a regular file of size bytes into about `pieces` pieces of at
// least min_piece bytes, each cut just after a newline (read from fd); the
// last cut is size.
std::vector<std::uint64_t> piece_cuts(int fd, std::uint64_t size, std::size_t pieces,
                                      std::uint64_t min_piece);

// The processors this process may run on.
std::size_t usable_processors();

// Reads a stream that cannot be cut (standard input, gzip) through a
// pipeline: the reader here, the battery's two parts and the engine check
// each on a thread of their own.
Result<StreamRead> read_pipeline(ChallengeReader& reader, const ReadPlan& plan);

}  // namespace kavor::report
