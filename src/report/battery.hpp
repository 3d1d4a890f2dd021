#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "distributions.hpp"
#include "tool_types.hpp"

namespace kavor::report {

using Witnesses = std::array<std::uint32_t, COLUMNS>;
inline constexpr std::size_t PAIR_CELLS = POSITIONS * POSITIONS;
inline constexpr std::size_t COLUMN_PAIR_COUNT = COLUMNS * (COLUMNS - 1) / 2;  // 2016

// The lags at which a column is compared with itself.
inline constexpr std::array<std::uint32_t, 11> LAGS = {1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64};
inline constexpr std::size_t LAG_COUNT = LAGS.size();
inline constexpr std::size_t MAX_LAG = 64;

// The family-wise level of the verdict, split evenly (Bonferroni) over the
// decisions computed.
inline constexpr double FAMILY_LEVEL = 0.001;
// Below this many lines there is no verdict: the per-column chi-square tests
// are held to their approximation only from here (expected count 100 per
// cell).
inline constexpr std::uint64_t VERDICT_MIN_LINES = 7000;
// The 70 x 70 table of consecutive positions, per column, from here
// (expected count above 14 per cell).
inline constexpr std::uint64_t LAG_TABLE_MIN_LINES = 70000;

// Drift: position counts kept per block of 2^k consecutive counters aligned
// to a multiple of 2^k, k the least that keeps the stream within this many
// blocks.
inline constexpr std::size_t DRIFT_BLOCKS = 64;
// Repeated lines: a line's vector is remembered while the sample holds at
// most this many distinct vectors; beyond, only those whose hash falls below
// a threshold that halves each time the sample overflows.
inline constexpr std::size_t REPEAT_SAMPLE = std::size_t{1} << 18;

// A sample of the distinct vectors of a stream, with how often each was
// seen: every vector while there are few, a hash-chosen share beyond.
// Mergeable: the sample of two pieces merged equals the sample of the whole.
class RepeatSketch {
 public:
  explicit RepeatSketch(std::size_t capacity = REPEAT_SAMPLE);
  void add(std::uint64_t hash, std::uint64_t tau);
  void merge(const RepeatSketch& other);

  struct Repeat {
    std::uint64_t first_tau = 0;  // the first line that holds the vector
    std::uint32_t times = 0;      // how often the vector was seen
  };
  // Vectors seen more than once, at the final level.
  std::vector<Repeat> repeats() const;
  std::uint32_t level() const { return level_; }  // a vector is kept with chance 2^-level
  std::size_t distinct() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // One vector as the sample holds it: its hash with how often it was seen
  // in the top 3 bits, and the first counter that held it.
  struct Entry {
    std::uint64_t hash_and_times = 0;
    std::uint64_t tau = 0;
  };
  static constexpr int TIMES_SHIFT = 61;
  static constexpr std::uint64_t HASH_MASK = (std::uint64_t{1} << TIMES_SHIFT) - 1;
  // Every entry, in increasing order of hash: the entries a sample keeps at
  // any higher level are a prefix of them.
  std::vector<Entry> entries() const;
  // The sample as it would be at a level at least this high.
  void raise_to(std::uint32_t level);
  // Adds an entry of another piece's sample, as merge does. False when the
  // sample drops it at its level, and with it every entry of a larger hash:
  // a caller adding entries in increasing order of hash may stop there.
  bool add_entry(const Entry& entry);

 private:
  // A hash takes 61 bits; the top 3 count the times seen, up to 7.
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty (a hash is never 0)
    std::uint64_t tau = 0;
  };

 public:
  // Starts fetching the slot a hash will land in, ahead of its add.
  void prefetch(std::uint64_t hash) const;

 private:
  std::size_t home(std::uint64_t hash) const;
  bool kept(std::uint64_t hash) const;
  void insert(Slot s);
  void grow();
  void raise_level();

  std::size_t capacity_;
  std::uint32_t level_ = 0;
  std::size_t size_ = 0;
  std::vector<Slot> slots_;
};

// The 61-bit keyed hash of a line's 64 values (each below 256) that the
// repeat sample keys on; never 0.
std::uint64_t vector_hash(const std::array<std::uint8_t, COLUMNS>& values, std::uint64_t key);

// Exact integer totals over a piece of a stream (consecutive counters),
// fixed in size whatever its length, that two consecutive pieces add up to
// the totals of the whole: everything the battery evaluates.
struct BatteryTotals {
  using Line = std::array<std::uint8_t, COLUMNS>;
  using Counts = std::array<std::uint64_t, POSITIONS>;

  std::uint64_t lines = 0;
  std::uint64_t first_tau = 0;
  std::uint64_t last_tau = 0;
  std::array<Counts, COLUMNS> positions{};         // witnesses
  std::array<Counts, COLUMNS> offset_positions{};  // offsets
  std::array<Counts, COLUMNS> minus_offset{};      // (w - o) mod 70
  // (w_t - w_{t-L}) mod 70 for each lag of LAGS, per column.
  std::array<std::array<Counts, COLUMNS>, LAG_COUNT> lag_differences{};
  // Consecutive lines, per column: [previous * 70 + current].
  std::array<std::array<std::uint64_t, PAIR_CELLS>, COLUMNS> transitions{};
  // (w_a - w_b) mod 70 for every pair a < b, in pair order.
  std::array<Counts, COLUMN_PAIR_COUNT> pair_differences{};
  // Sum over lines of w[a] * w[b]; the diagonal is the sum of squares.
  std::array<std::array<std::uint64_t, COLUMNS>, COLUMNS> cross{};
  std::array<std::uint64_t, COLUMNS> sum{};
  std::array<std::uint64_t, COLUMNS> lag_cross{};  // sum of w[j] * previous[j]
  std::array<std::uint64_t, COLUMNS> matches{};    // lines with w[j] == credential[j]
  bool has_credential = false;
  Witnesses credential{};
  // Drift: witness position counts per block of 2^drift_shift counters,
  // block index (tau >> drift_shift) - drift_base.
  std::uint32_t drift_shift = 0;
  std::uint64_t drift_base = 0;
  std::vector<std::array<Counts, COLUMNS>> drift;
  // The first and the last MAX_LAG lines (fewer in a shorter piece), to
  // count the lags across the seam when a following piece is merged.
  std::vector<Line> head;
  std::vector<Line> tail;  // oldest first
  RepeatSketch witness_repeats;
  RepeatSketch offset_repeats;

  // Takes the pairs' counts (differences and products) from the totals of
  // the same lines counted for the pairs' part alone.
  void take_pairs(const BatteryTotals& pairs);

  // Adds the piece that follows this one (its first counter is this one's
  // last plus one). Fails, changing nothing, when it does not follow.
  Result<void> merge(const BatteryTotals& next);

  // The steps of merge that are more than adding counts, for a following
  // piece held in another form (a totals file), in this order:
  // the lags that reach back from the next piece's first lines into this
  // piece's last ones;
  void count_seam(std::span<const Line> next_head);
  // the drift blocks moved to the shift the whole needs once a piece ending
  // at next_last, kept at next_shift, is joined (last_tau becomes
  // next_last); returns that shift;
  std::uint32_t extend_drift(std::uint64_t next_last, std::uint32_t next_shift);
  // the first and last lines of the whole.
  void join_ends(std::span<const Line> next_head, std::span<const Line> next_tail);
};

// Counts one piece of a stream line by line. The hottest counts are kept in
// 16 bits for a block of lines and folded into the 64-bit totals before
// they could wrap.
class BatteryAccumulator {
 public:
  // credential: the credential positions the extractor is measured
  // against, when the stream's issuer is known. block_lines: lines per
  // block of narrow counts; lowered only by tests, to reach the fold.
  //
  // parts: which counts to keep. The pairs' counts (their differences and
  // products) cost about as much as all the others, so two accumulators,
  // one for each part, can count the same lines on two processors; their
  // totals are then put together with take_pairs.
  static constexpr unsigned MAIN_PART = 1;
  static constexpr unsigned PAIR_PART = 2;
  static constexpr unsigned ALL_PARTS = MAIN_PART | PAIR_PART;
  explicit BatteryAccumulator(std::optional<Witnesses> credential = std::nullopt,
                              unsigned parts = ALL_PARTS,
                              std::uint32_t block_lines = MAX_BLOCK_LINES);
  static constexpr std::uint32_t MAX_BLOCK_LINES = 65535;
  BatteryAccumulator(const BatteryAccumulator&) = delete;
  BatteryAccumulator& operator=(const BatteryAccumulator&) = delete;
  ~BatteryAccumulator();

  void observe(std::uint64_t tau, const Witnesses& offsets, const Witnesses& witnesses);

  // One line as observe takes it.
  struct Observation {
    std::uint64_t tau = 0;
    Witnesses offsets{};
    Witnesses witnesses{};
  };
  // The same as observing each line in turn; with both parts, the batch is
  // counted for each part in turn, so that each part's tables stay in the
  // processor's caches through the batch, as on a thread of their own.
  void observe_batch(std::span<const Observation> lines);

  // The totals so far: folds the narrow block in (observing may go on).
  BatteryTotals& totals();

 private:
  struct Narrow;
  void fold_block();
  void fold_pairs();
  static void fold_narrow_cross(Narrow& h);
  void flush_pending();
  static BatteryTotals::Line narrow_line(const Witnesses& values);
  void start_line(std::uint64_t tau);
  void count_main(std::uint64_t tau, BatteryTotals::Line w, BatteryTotals::Line o);
  void count_pairs(BatteryTotals::Line w);
  void end_line(std::uint64_t tau, const BatteryTotals::Line& w);

  unsigned parts_;
  std::uint32_t block_limit_;
  std::uint32_t block_lines_ = 0;
  std::unique_ptr<BatteryTotals> cold_;
  std::unique_ptr<Narrow> narrow_;
  // The last MAX_LAG lines, a ring indexed by line number.
  std::array<BatteryTotals::Line, MAX_LAG> ring_{};
  // The last line's hashes, added to the repeat samples one line late.
  struct Pending {
    std::uint64_t witness_hash;
    std::uint64_t offset_hash;
    std::uint64_t tau;
  };
  std::optional<Pending> pending_;
};

// One decision of the verdict: a test's p-value held against its share of
// the family-wise level, with what stands out most.
struct Decision {
  std::string key;     // machine name, e.g. "serial.worst_lag"
  std::string family;  // positions, serial, columns, offsets, drift, repeats, extractor
  std::string name;
  std::string null_hypothesis;
  std::string method;
  std::uint64_t min_lines = 0;
  bool computed = false;
  std::string not_computed;  // why not, when not
  double statistic = 0;
  double degrees_of_freedom = 0;  // 0 where it does not apply
  double p = 1;                   // after the correction over its members
  // The same test's p-value as its approximation gives it, without the
  // tail factor, members combined by Sidak: uniform under the null where
  // the approximation holds, which the calibration benchmark checks.
  double calibration_p = -1;
  // The culprit: which member (column, pair, lag, window), which value
  // (position or difference, -1 for none) and whether it came up more or
  // less often than expected; ratio = observed / expected.
  std::string member;
  int value = -1;
  std::string direction;
  double ratio = 0;
  bool flagged = false;  // p below the decision's share
  bool weak = false;     // p below ten times the share, not flagged
};

// Per-member figures the page draws.
struct ColumnFigures {
  bool computed = false;
  std::array<double, COLUMNS> statistic{};
  std::array<double, COLUMNS> p{};  // per column, before the correction over columns
  std::array<double, COLUMNS> degrees_of_freedom{};
};

struct BatteryResult {
  std::uint64_t lines = 0;
  // (count - E) / sqrt(E) per column and position, E = lines / 70.
  std::array<std::array<double, POSITIONS>, COLUMNS> residual{};
  ColumnFigures position;
  ColumnFigures offset_position;
  ColumnFigures minus_offset;
  ColumnFigures drift;
  ColumnFigures lag_table;
  ColumnFigures lag1_correlation;
  ColumnFigures extractor;
  std::array<std::array<double, COLUMNS>, LAG_COUNT> lag_p{};  // per lag and column
  bool lag_computed = false;
  // Pooled over columns: (w - o) mod 70 counts against the uniform share.
  std::array<std::uint64_t, POSITIONS> minus_offset_pooled{};
  // Per pair a < b: the difference test's p (before the correction), laid
  // out [a][b]; and Pearson's r of every pair (1 on the diagonal).
  std::array<std::array<double, COLUMNS>, COLUMNS> pair_p{};
  std::array<std::array<double, COLUMNS>, COLUMNS> cross_r{};
  bool pairs_computed = false;
  std::array<double, COLUMNS> lag1_r{};
  double lag1_bound = 0;  // |r| above which one column alone is flagged
  std::array<double, COLUMNS> match_rate{};
  double null_match_rate = 1.0 / 70.0;
  double match_low = 0;  // the band a single column stays in at its level
  double match_high = 0;
  // Drift windows: first and last line (1-based) and the pooled standardized
  // residual of every position in each window against its own share.
  struct Window {
    std::uint64_t first_line = 0;
    std::uint64_t last_line = 0;
    std::array<double, POSITIONS> residual{};
    double chi_square = 0;
  };
  std::vector<Window> windows;
  std::size_t repeat_sample_level = 0;
  std::uint64_t witness_repeats = 0;  // vectors seen more than once in the sample
  std::uint64_t offset_repeats = 0;
  std::string extractor_note;  // why the extractor is left out, when it is

  std::vector<Decision> decisions;  // every decision, computed or not
  std::size_t computed_decisions = 0;
  double decision_level = 0;  // FAMILY_LEVEL / computed decisions
  double column_level = 0;    // decision_level split (Sidak) over 64 columns
  enum class Verdict { not_enough_lines, pass, weak, fail };
  Verdict verdict = Verdict::not_enough_lines;
  std::size_t culprit = 0;  // index of the decision with the smallest p / share
};

// Runs every test on the totals. The result is large, so it lives on the
// heap.
std::unique_ptr<BatteryResult> evaluate_battery(const BatteryTotals& totals);

// The verdict's word: "pass", "weak", "FAIL" or "not enough lines".
std::string verdict_word(BatteryResult::Verdict verdict);
// One line naming the culprit decision and what stands out.
std::string culprit_text(const Decision& d);

// The exact upper bound on the chance that a stream of `lines` independent
// uniform vectors of 64 values 0..69 holds any vector twice, plus the chance
// that two distinct vectors share a 61-bit hash.
double repeat_bound(std::uint64_t lines);

// The factor per-member chi-square p-values of an equal-share multinomial
// are multiplied by: the largest ratio of the exact tail to the chi-square
// tail at the levels the verdict uses (down to 1e-8), measured exactly at
// 1400 lines and falling with the length.
inline constexpr double MULTINOMIAL_TAIL_FACTOR = 1.6;

}  // namespace kavor::report
