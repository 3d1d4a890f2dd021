/*
 * Runs a battery of statistical tests over a stream of lines, each holding a witness and an offset
 * per column, and turns the counts into a pass, weak or fail verdict. BatteryAccumulator counts
 * each line into narrow per-block tables and folds them into the 64-bit BatteryTotals at each
 * block's end. It keeps the last lines in a ring for lagged differences and feeds each line's
 * keyed vector hashes, one line late, into two RepeatSketch samples. BatteryTotals::merge joins
 * the totals of consecutive stream pieces, counting the lag pairs that straddle the seam from the
 * first piece's tail and the second's head. evaluate_battery builds every decision in a fixed
 * order, splits one family level over the computed decisions and picks the verdict and the
 * decision with the smallest p.
 */
#include "battery.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <type_traits>

#include "distributions.hpp"

namespace kavor::report {

namespace {

constexpr double MODULUS = static_cast<double>(COLUMN_MODULUS);
constexpr double COLUMN_COUNT = static_cast<double>(COLUMNS);
constexpr double PAIR_COUNT_D = static_cast<double>(COLUMN_PAIR_COUNT);
// A table's cell must expect at least this many counts to enter a
// contingency chi-square; a column whose table falls short is left out.
constexpr double LEAST_EXPECTED = 5.0;
// Drift windows: about ten, each expecting at least 20 counts per position.
constexpr std::size_t MOST_WINDOWS = 10;
constexpr std::uint64_t LINES_PER_WINDOW = 1400;
// With 14 lines a 16-bit cross sum could reach 14 · 69 · 69 = 66654 and wrap.
constexpr std::uint32_t NARROW_LINES = 13;
// The keys of the two repeat samples' hashes.
constexpr std::uint64_t WITNESS_KEY = 0x6b61766f722d7731ULL;
constexpr std::uint64_t OFFSET_KEY = 0x6b61766f722d6f31ULL;
// Lines per block of the pairs' one-byte counts.
constexpr std::uint32_t PAIR_BLOCK_LINES = 255;
// A vector seen this often is counted as seen this often or more.
constexpr std::uint32_t MOST_TIMES = 7;

__extension__ using i128 = __int128;
__extension__ using u128_t = unsigned __int128;

// 2^61 − 1 is prime, and 2^61 ≡ 1 modulo it, which is the identity mod61's folding relies on.
constexpr std::uint64_t MERSENNE_61 = (std::uint64_t{1} << 61) - 1;

// SplitMix64 step: advances state by the golden-ratio increment and returns a mixed 64-bit value;
// vector_hash draws its key-dependent coefficients from this sequence.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Reduces x modulo 2^61 − 1 by adding the bits above bit 61 to the low 61 bits, folding once more
// and subtracting the modulus at most once; e.g. x = 2^61 + 5 gives 5 + 1 = 6. Needs x >> 61 to
// fit 64 bits, which vector_hash's sums (below 2^98) do.
std::uint64_t mod61(u128_t x) {
  const std::uint64_t low = static_cast<std::uint64_t>(x) & MERSENNE_61;
  const std::uint64_t high = static_cast<std::uint64_t>(x >> 61);
  std::uint64_t r = low + high;
  r = (r & MERSENNE_61) + (r >> 61);
  return r >= MERSENNE_61 ? r - MERSENNE_61 : r;
}

// Clears a block of counts in place: assigning a fresh value would build
// the whole block on the stack first.
template <typename T>
void zero(T& counts) {
  // Only for plain count arrays, where all-zero bytes mean zero counts; the assert rejects types
  // that are not trivially copyable.
  static_assert(std::is_trivially_copyable_v<T>);
  std::memset(static_cast<void*>(&counts), 0, sizeof counts);
}

// Index of column pair a < b, in the order count_pairs walks; e.g. (0,63) gives 62, (1,2) gives 63
// and (62,63) gives 2015, the last of 2016. Requires a < b.
std::size_t pair_index(std::size_t a, std::size_t b) {
  // Pairs in order (0,1), (0,2), ..., (0,63), (1,2), ...
  return a * (2 * COLUMNS - a - 1) / 2 + (b - a - 1);
}

// (a − b) mod COLUMN_MODULUS for values already below the modulus, without going negative; e.g. a
// = 3, b = 10 gives 3 + 70 − 10 = 63.
std::uint32_t difference(std::uint32_t a, std::uint32_t b) {
  return a >= b ? a - b : a + COLUMN_MODULUS - b;
}

// Adds a narrow count array into 64-bit totals element by element; used both to fold blocks and to
// merge pieces.
template <typename T>
void add_counts(std::array<std::uint64_t, POSITIONS>& into, const std::array<T, POSITIONS>& from) {
  for (std::size_t v = 0; v < POSITIONS; ++v) into[v] += from[v];
}

// Pearson's r from exact integer sums over `count` samples. A series without
// variance has no correlation to measure and gives 0.
double pearson(std::uint64_t count, std::uint64_t sx, std::uint64_t sxx, std::uint64_t sy,
               std::uint64_t syy, std::uint64_t sxy) {
  // Works in 128-bit integers: n·Σx² − (Σx)² can pass 64 bits on long streams, and exact sums make
  // the zero-variance check exact rather than rounded.
  const i128 n = count;
  const i128 vx = n * static_cast<i128>(sxx) - static_cast<i128>(sx) * static_cast<i128>(sx);
  const i128 vy = n * static_cast<i128>(syy) - static_cast<i128>(sy) * static_cast<i128>(sy);
  if (vx <= 0 || vy <= 0) return 0.0;
  const i128 cov = n * static_cast<i128>(sxy) - static_cast<i128>(sx) * static_cast<i128>(sy);
  const double r = static_cast<double>(cov) / std::sqrt(static_cast<double>(vx)) /
                   std::sqrt(static_cast<double>(vy));
  // Rounding in the division can leave |r| a hair above 1.
  return std::clamp(r, -1.0, 1.0);
}

// The value of a count vector that stands out most against equal shares.
struct Standout {
  // Left at −1 (with empty direction and ratio 0) for an all-zero count vector; culprit_text then
  // prints no position.
  int value = -1;
  std::string direction;
  double ratio = 0;
};
Standout standout(const std::array<std::uint64_t, POSITIONS>& counts) {
  const std::uint64_t n = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
  Standout s;
  if (n == 0) return s;
  const double expected = static_cast<double>(n) / MODULUS;
  double worst = -1;
  // The largest |count − n/70| wins, the first value on ties; e.g. n = 700 expects 10 per value,
  // so a count of 16 has ratio 1.6 and is "over".
  for (std::size_t v = 0; v < POSITIONS; ++v) {
    const double d = std::fabs(static_cast<double>(counts[v]) - expected);
    if (d > worst) {
      worst = d;
      s.value = static_cast<int>(v);
      s.ratio = static_cast<double>(counts[v]) / expected;
    }
  }
  s.direction = s.ratio >= 1 ? "over" : "under";
  return s;
}

// Multiplies a per-member chi-square p by MULTINOMIAL_TAIL_FACTOR, capped at 1; calibration
// figures undo it with untightened.
double tail_adjusted(double p) { return std::min(1.0, p * MULTINOMIAL_TAIL_FACTOR); }
// The approximation's own p-value back from an adjusted one (exact below 1).
double untightened(double p) { return p / MULTINOMIAL_TAIL_FACTOR; }
// Bonferroni: p times the number of tests, capped at 1; e.g. p = 1e-5 over 704 tests gives
// 7.04e-3.
double bonferroni(double p, double tests) { return std::min(1.0, p * tests); }

// Raises the shift from the given one until counters first..last span fewer than DRIFT_BLOCKS
// block steps; it never lowers the shift and stops at 63.
std::uint32_t drift_shift_for(std::uint64_t first, std::uint64_t last, std::uint32_t shift) {
  while (shift < 63 && (last >> shift) - (first >> shift) >= DRIFT_BLOCKS) ++shift;
  return shift;
}

// A piece's drift blocks: counts per block of 2^shift counters, the first
// block holding counter base << shift.
struct DriftView {
  // References into the owning totals, so drift_rebin rewrites their blocks, shift and base in
  // place.
  std::vector<std::array<BatteryTotals::Counts, COLUMNS>>& blocks;
  std::uint32_t& shift;
  std::uint64_t& base;
};

// Moves drift blocks to a coarser shift, neighbouring blocks added; the
// blocks then cover the counters first..last.
void drift_rebin(DriftView d, std::uint32_t shift, std::uint64_t first, std::uint64_t last) {
  // Needs shift at least the current one and first..last covering every counted counter. Old block
  // i is block d.base + i at the old shift; shifting right by the difference finds its coarser
  // block. E.g. old shift 0, base 100, new shift 2: counter 104 lands in (104 >> 2) − (100 >> 2) =
  // 1.
  if (shift == d.shift) return;
  const std::uint64_t base = first >> shift;
  std::vector<std::array<BatteryTotals::Counts, COLUMNS>> blocks((last >> shift) - base + 1);
  for (std::size_t i = 0; i < d.blocks.size(); ++i) {
    const std::uint64_t absolute = (d.base + i) >> (shift - d.shift);
    auto& into = blocks[absolute - base];
    for (std::size_t j = 0; j < COLUMNS; ++j) add_counts(into[j], d.blocks[i][j]);
  }
  d.blocks = std::move(blocks);
  d.shift = shift;
  d.base = base;
}

// Rebins over first_tau..last_tau, so callers set last_tau first.
void drift_rebin(BatteryTotals& t, std::uint32_t shift) {
  drift_rebin(DriftView{t.drift, t.drift_shift, t.drift_base}, shift, t.first_tau, t.last_tau);
}

}  // namespace

// ---- repeated lines ------------------------------------------------------

std::uint64_t vector_hash(const std::array<std::uint8_t, COLUMNS>& values, std::uint64_t key) {
  // Multilinear over 16 words of 32 bits modulo 2^61 - 1: two distinct
  // vectors collide with chance 2^-61 over the keys.
  std::uint64_t state = key;
  // The first draw is the constant term and the next 16 the word coefficients, each masked to 61
  // bits; every product is below 2^93, so the 17 terms sum below 2^98 in 128 bits before a single
  // reduction.
  u128_t sum = splitmix(state) & MERSENNE_61;
  for (std::size_t w = 0; w < COLUMNS / 4; ++w) {
    // Four column bytes, little-endian, make one 32-bit word.
    const std::uint32_t word = static_cast<std::uint32_t>(values[4 * w]) |
                               static_cast<std::uint32_t>(values[4 * w + 1]) << 8 |
                               static_cast<std::uint32_t>(values[4 * w + 2]) << 16 |
                               static_cast<std::uint32_t>(values[4 * w + 3]) << 24;
    sum += static_cast<u128_t>(splitmix(state) & MERSENNE_61) * word;
  }
  const std::uint64_t h = mod61(sum);
  // Zero marks an empty slot in RepeatSketch, so a hash of zero becomes 1.
  return h == 0 ? 1 : h;
}

// At least 4 entries; grow keeps the table near four thirds of this.
RepeatSketch::RepeatSketch(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 4)) {}

// Level L keeps hashes below 2^(61 − L): every 61-bit hash at level 0, about half at level 1. The
// guard keeps the shift count from going negative past level 61.
bool RepeatSketch::kept(std::uint64_t hash) const {
  return level_ >= 61 ? false : (hash >> (61 - level_)) == 0;
}

std::size_t RepeatSketch::home(std::uint64_t hash) const {
  // The top 32 bits of the mixed hash scaled to the table's size, which
  // need not be a power of two.
  const std::uint64_t mixed = (hash * 0x9e3779b97f4a7c15ULL) >> 32;
  // Kept hashes all have their top bits zero at higher levels, hence the multiplication before
  // taking the top 32 bits; that value times the size, shifted down 32, maps onto 0..size − 1,
  // e.g. 2^31 with 1000 slots gives slot 500.
  return static_cast<std::size_t>((mixed * slots_.size()) >> 32);
}

// Requests the home slot's cache line for writing; does nothing before the first insert makes the
// table.
void RepeatSketch::prefetch(std::uint64_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[home(hash)], 1);
}

void RepeatSketch::grow() {
  std::vector<Slot> old = std::move(slots_);
  // A full sample fills its table to three quarters, and no further: the
  // table is never larger than that, whatever the stream's length.
  const std::size_t most = capacity_ + capacity_ / 3 + 1;
  // The first growth makes 1024 slots (fewer if the cap is smaller) and later ones double, all
  // capped at most; e.g. capacity 3000 gives 1024, 2048, then 4001, where 3000 entries fill three
  // quarters.
  slots_.assign(old.empty() ? std::min<std::size_t>(1024, most) : std::min(old.size() * 2, most),
                Slot{});
  size_ = 0;
  for (const Slot& s : old) {
    // Reinserted at the same level, so every old entry stays, with its sightings and first
    // counter.
    if (s.hash != 0) insert(s);
  }
}

void RepeatSketch::insert(Slot s) {
  // The bits outside HASH_MASK hold the sighting count; lookups compare the masked hash only.
  const std::uint64_t hash = s.hash & HASH_MASK;
  if (!kept(hash)) return;
  if (slots_.empty()) grow();
  while (true) {
    const std::size_t size = slots_.size();
    std::size_t i = home(hash);
    // Linear probing with wrap-around; keeping the load at most three quarters guarantees an empty
    // slot ends each probe.
    for (; slots_[i].hash != 0; i = i + 1 == size ? 0 : i + 1) {
      Slot& at = slots_[i];
      if ((at.hash & HASH_MASK) == hash) {
        // A vector seen again: sightings add (a merged entry may bring several), capped at
        // MOST_TIMES, and the earlier counter is kept.
        const std::uint64_t times =
            std::min<std::uint64_t>((at.hash >> TIMES_SHIFT) + (s.hash >> TIMES_SHIFT), MOST_TIMES);
        at.hash = hash | times << TIMES_SHIFT;
        at.tau = std::min(at.tau, s.tau);
        return;
      }
    }
    // A new vector. A full sample first drops half of what it holds (the
    // new one with it, if its hash falls the wrong side); the table grows
    // while it is more than three quarters full.
    if (size_ == capacity_) {
      raise_level();
      if (!kept(hash)) return;
      // The probe restarts because raise_level refilled the table, so slot i no longer means
      // anything.
      continue;
    }
    // E.g. 1024 slots take 768 entries (768 · 4 = 3072, not above 3072); the 769th grows the table
    // first.
    if ((size_ + 1) * 4 > size * 3) {
      grow();
      continue;
    }
    slots_[i] = s;
    ++size_;
    return;
  }
}

void RepeatSketch::raise_level() {
  // The kept range halves, so about half the entries survive and later vectors are sampled at half
  // the rate.
  ++level_;
  // Only the entries that stay are copied out; the table is refilled in
  // place, so memory does not double.
  std::vector<Slot> staying;
  staying.reserve(size_ / 2 + 16);
  for (const Slot& s : slots_) {
    if (s.hash != 0 && kept(s.hash & HASH_MASK)) staying.push_back(s);
  }
  std::fill(slots_.begin(), slots_.end(), Slot{});
  size_ = 0;
  // Survivors number at most capacity, so reinserting them never raises the level again.
  for (const Slot& s : staying) insert(s);
}

void RepeatSketch::add(std::uint64_t hash, std::uint64_t tau) {
  // One sighting, with this line's counter as the first seen.
  insert(Slot{hash | std::uint64_t{1} << TIMES_SHIFT, tau});
}

// Raises this sample to the other's level first; insert drops the other's entries not kept there.
// Sampling depends on the hash alone, so both sides keep the same vectors at that level, and
// shared ones add their sightings.
void RepeatSketch::merge(const RepeatSketch& other) {
  while (level_ < other.level_) raise_level();
  for (const Slot& s : other.slots_) {
    if (s.hash != 0) insert(s);
  }
}

std::vector<RepeatSketch::Entry> RepeatSketch::entries() const {
  std::vector<Entry> out;
  out.reserve(size_);
  for (const Slot& s : slots_) {
    if (s.hash != 0) out.push_back({s.hash, s.tau});
  }
  // Sorted by masked hash, so the order depends on content only, not on table size or probing
  // history.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return (a.hash_and_times & HASH_MASK) < (b.hash_and_times & HASH_MASK);
  });
  return out;
}

void RepeatSketch::raise_to(std::uint32_t level) {
  while (level_ < level) raise_level();
}

// Returns false and inserts nothing when the entry's hash lies outside the current level's range;
// raise_to sets the level beforehand.
bool RepeatSketch::add_entry(const Entry& entry) {
  if (!kept(entry.hash_and_times & HASH_MASK)) return false;
  insert(Slot{entry.hash_and_times, entry.tau});
  return true;
}

std::vector<RepeatSketch::Repeat> RepeatSketch::repeats() const {
  std::vector<Repeat> out;
  for (const Slot& s : slots_) {
    const auto times = static_cast<std::uint32_t>(s.hash >> TIMES_SHIFT);
    // Only vectors seen more than once, ordered by the counter of their first sighting; empty
    // slots have a count of zero and drop out.
    if (s.hash != 0 && times > 1) out.push_back({s.tau, times});
  }
  std::sort(out.begin(), out.end(),
            [](const Repeat& a, const Repeat& b) { return a.first_tau < b.first_tau; });
  return out;
}

double repeat_bound(std::uint64_t lines) {
  // C(n, 2) pairs of lines, each alike with chance 70^-64 by chance and
  // hashed alike with chance 2^-61 when they differ.
  const double n = static_cast<double>(lines);
  const double pairs = n * (n - 1) / 2;
  // E.g. 10^6 lines make about 5·10^11 pairs; 2^-61 ≈ 4.3·10^-19 outweighs 70^-64, giving a bound
  // near 2.2·10^-7.
  return std::min(1.0, pairs * (std::pow(MODULUS, -64.0) + std::ldexp(1.0, -61)));
}

// ---- accumulation --------------------------------------------------------

struct BatteryAccumulator::Narrow {
  using Counts16 = std::array<std::uint16_t, POSITIONS>;
  // 16-bit counts stay exact only while a block has at most 65535 lines; block_limit_ sets the
  // block length, and fold_block adds everything into the 64-bit totals and zeroes it.
  std::array<Counts16, COLUMNS> positions{};
  std::array<Counts16, COLUMNS> offset_positions{};
  // (witness − offset) mod 70 per column.
  std::array<Counts16, COLUMNS> minus_offset{};
  // lag_differences[l][j] counts (w now − w LAGS[l] lines back) mod 70 in column j.
  std::array<std::array<Counts16, COLUMNS>, LAG_COUNT> lag_differences{};
  // Cell previous · POSITIONS + current, over consecutive lines of one column.
  std::array<std::array<std::uint16_t, PAIR_CELLS>, COLUMNS> transitions{};
  // The pairs' counts take a byte each, which keeps the table every line
  // touches 2016 times at random in the processor's second-level cache; they
  // are folded every PAIR_BLOCK_LINES lines.
  std::array<std::array<std::uint8_t, POSITIONS>, COLUMN_PAIR_COUNT> pair_differences{};
  // Lines counted into pair_differences since their last fold; a byte reaches 255 only after 255
  // lines.
  std::uint32_t pair_lines = 0;
  // A block's products fit 32 bits: 65535 * 69 * 69 < 2^32; those of the
  // last few lines are summed in 16 bits first (13 * 69 * 69 < 2^16), which
  // the processor multiplies eight or more at a time.
  std::array<std::array<std::uint32_t, COLUMNS>, COLUMNS> cross{};
  std::array<std::array<std::uint16_t, COLUMNS>, COLUMNS> narrow_cross{};
  std::uint32_t narrow_lines = 0;
  // Witness sums per column; with the diagonal of cross they give each column's mean and variance.
  std::array<std::uint32_t, COLUMNS> sum{};
  // Σ w_t · w_{t−1} per column, for the lag-1 correlation.
  std::array<std::uint32_t, COLUMNS> lag_cross{};
  // Lines whose witness equals the credential's value in that column.
  std::array<std::uint32_t, COLUMNS> matches{};
};

// parts chooses which counts observe makes (MAIN_PART, PAIR_PART); block_lines is clamped to
// 1..MAX_BLOCK_LINES.
BatteryAccumulator::BatteryAccumulator(std::optional<Witnesses> credential, unsigned parts,
                                       std::uint32_t block_lines)
    : parts_(parts),
      block_limit_(std::clamp<std::uint32_t>(block_lines, 1, MAX_BLOCK_LINES)),
      cold_(std::make_unique<BatteryTotals>()),
      narrow_(std::make_unique<Narrow>()) {
  if (credential) {
    cold_->has_credential = true;
    cold_->credential = *credential;
  }
}

BatteryAccumulator::~BatteryAccumulator() = default;

// Each value must be below POSITIONS, since it indexes the count tables.
BatteryTotals::Line BatteryAccumulator::narrow_line(const Witnesses& values) {
  BatteryTotals::Line line{};
  for (std::size_t j = 0; j < COLUMNS; ++j) line[j] = static_cast<std::uint8_t>(values[j]);
  return line;
}

// start_line comes first because the first line sets the counter origin; end_line comes last
// because count_main reads the line index and earlier lines before end_line stores this one and
// advances.
void BatteryAccumulator::observe(std::uint64_t tau, const Witnesses& offsets,
                                 const Witnesses& witnesses) {
  const BatteryTotals::Line w = narrow_line(witnesses);
  start_line(tau);
  if ((parts_ & MAIN_PART) != 0) count_main(tau, w, narrow_line(offsets));
  if ((parts_ & PAIR_PART) != 0) count_pairs(w);
  end_line(tau, w);
}

void BatteryAccumulator::observe_batch(std::span<const Observation> lines) {
  // Reordering applies only when both parts run; otherwise lines go through observe one at a time.
  if (parts_ != ALL_PARTS) {
    for (const Observation& l : lines) observe(l.tau, l.offsets, l.witnesses);
    return;
  }
  // The pairs' counts of a line do not depend on the lines before it, and a
  // block folded in between only moves counts already made.
  for (const Observation& l : lines) {
    const BatteryTotals::Line w = narrow_line(l.witnesses);
    start_line(l.tau);
    count_main(l.tau, w, narrow_line(l.offsets));
    end_line(l.tau, w);
  }
  for (const Observation& l : lines) count_pairs(narrow_line(l.witnesses));
}

// Only the first line sets first_tau and the drift origin; later counters must not be smaller, or
// the block index in count_main wraps.
void BatteryAccumulator::start_line(std::uint64_t tau) {
  BatteryTotals& t = *cold_;
  if (t.lines == 0) {
    t.first_tau = tau;
    t.drift_base = tau;
    t.drift_shift = 0;
  }
}

void BatteryAccumulator::count_main(std::uint64_t tau, BatteryTotals::Line w,
                                    BatteryTotals::Line o) {
  BatteryTotals& t = *cold_;
  Narrow& h = *narrow_;
  // This line's index in the stream, since lines advances only in end_line.
  const std::uint64_t line = t.lines;
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    h.positions[j][w[j]] += 1;
    h.offset_positions[j][o[j]] += 1;
    h.minus_offset[j][difference(w[j], o[j])] += 1;
    h.sum[j] += w[j];
    if (t.has_credential && w[j] == t.credential[j]) h.matches[j] += 1;
  }
  // Differences are worked out a whole line at a time (vector code), then
  // counted one by one.
  std::array<std::uint8_t, COLUMNS> d{};
  const auto differences = [&d, &w](const BatteryTotals::Line& other) {
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const int x = static_cast<int>(w[j]) - static_cast<int>(other[j]);
      d[j] = static_cast<std::uint8_t>(x < 0 ? x + static_cast<int>(COLUMN_MODULUS) : x);
    }
  };
  for (std::size_t l = 0; l < LAG_COUNT; ++l) {
    // LAGS must be ascending: the first lag reaching before the stream's start ends the loop. The
    // ring holds the last MAX_LAG lines, so line − L is still stored for L ≤ MAX_LAG.
    if (line < LAGS[l]) break;
    differences(ring_[(line - LAGS[l]) % MAX_LAG]);
    auto& counts = h.lag_differences[l];
    for (std::size_t j = 0; j < COLUMNS; ++j) counts[j][d[j]] += 1;
  }
  // Lag 1 also feeds the 70 × 70 transition table and the lag-1 cross products; the first line has
  // no predecessor.
  if (line > 0) {
    const BatteryTotals::Line& previous = ring_[(line - 1) % MAX_LAG];
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      h.transitions[j][previous[j] * POSITIONS + w[j]] += 1;
      h.lag_cross[j] += static_cast<std::uint32_t>(w[j]) * previous[j];
    }
  }
  // Drift blocks by counter; a counter past the last block coarsens them.
  if ((tau >> t.drift_shift) - t.drift_base >= DRIFT_BLOCKS) {
    // last_tau is set first because drift_rebin sizes the new blocks up to it.
    t.last_tau = tau;
    drift_rebin(t, drift_shift_for(t.first_tau, tau, t.drift_shift));
  }
  // Offset from the first block; resize adds empty blocks when counters jump, so skipped counters
  // leave zero blocks.
  const std::uint64_t block = (tau >> t.drift_shift) - t.drift_base;
  if (block >= t.drift.size()) t.drift.resize(block + 1);
  auto& drift = t.drift[block];
  for (std::size_t j = 0; j < COLUMNS; ++j) drift[j][w[j]] += 1;

  // The sample's table is far larger than the caches: each line's slots
  // are fetched while the line is counted and filled at the next line.
  const std::uint64_t witness_hash = vector_hash(w, WITNESS_KEY);
  const std::uint64_t offset_hash = vector_hash(o, OFFSET_KEY);
  t.witness_repeats.prefetch(witness_hash);
  t.offset_repeats.prefetch(offset_hash);
  // The previous line's hashes go in now, their slots prefetched one line ago; this line's wait in
  // pending_ until the next line or totals().
  flush_pending();
  pending_ = Pending{witness_hash, offset_hash, tau};
}

void BatteryAccumulator::count_pairs(BatteryTotals::Line w) {
  Narrow& h = *narrow_;
  // Pair (a, b), a < b: (w_a - w_b) mod 70, from the line's differences
  // against a line of w_a everywhere.
  std::array<std::uint8_t, COLUMNS> d{};
  std::size_t pair = 0;
  for (std::size_t a = 0; a + 1 < COLUMNS; ++a) {
    const int wa = w[a];
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      const int x = wa - static_cast<int>(w[j]);
      d[j] = static_cast<std::uint8_t>(x < 0 ? x + static_cast<int>(COLUMN_MODULUS) : x);
    }
    // row points at pair (a, a + 1), so row[b − a − 1] is pair (a, b) in pair_index's order; pair
    // then skips a's COLUMNS − a − 1 pairs.
    std::array<std::uint8_t, POSITIONS>* row = &h.pair_differences[pair];
    for (std::size_t b = a + 1; b < COLUMNS; ++b) row[b - a - 1][d[b]] += 1;
    pair += COLUMNS - a - 1;
  }
  // Folding at PAIR_BLOCK_LINES = 255 keeps every byte cell exact.
  if (++h.pair_lines == PAIR_BLOCK_LINES) fold_pairs();
  // The full square rather than the triangle: a fixed-length inner loop the
  // compiler turns into vector code.
  std::array<std::uint16_t, COLUMNS> wide{};
  for (std::size_t j = 0; j < COLUMNS; ++j) wide[j] = w[j];
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    const std::uint16_t wa = wide[a];
    std::array<std::uint16_t, COLUMNS>& row = h.narrow_cross[a];
    for (std::size_t b = 0; b < COLUMNS; ++b) {
      // Both halves of the square get the same sums; readers use the upper triangle and the
      // diagonal, which holds the sums of squares.
      row[b] = static_cast<std::uint16_t>(row[b] + wa * wide[b]);
    }
  }
  if (++h.narrow_lines == NARROW_LINES) fold_narrow_cross(h);
}

void BatteryAccumulator::end_line(std::uint64_t tau, const BatteryTotals::Line& w) {
  BatteryTotals& t = *cold_;
  const std::uint64_t line = t.lines;
  // head keeps the piece's first MAX_LAG lines, which a merge needs to count lagged pairs across
  // the seam.
  if (line < MAX_LAG) t.head.push_back(w);
  ring_[line % MAX_LAG] = w;
  t.lines = line + 1;
  t.last_tau = tau;
  // A full block folds its narrow counts into the totals and starts afresh.
  if (++block_lines_ == block_limit_) fold_block();
}

void BatteryAccumulator::fold_narrow_cross(Narrow& h) {
  for (std::size_t a = 0; a < COLUMNS; ++a) {
    for (std::size_t b = 0; b < COLUMNS; ++b) h.cross[a][b] += h.narrow_cross[a][b];
  }
  zero(h.narrow_cross);
  h.narrow_lines = 0;
}

void BatteryAccumulator::fold_block() {
  BatteryTotals& t = *cold_;
  Narrow& h = *narrow_;
  // The 16-bit cross sums go first; zeroing narrow_ below would otherwise lose up to NARROW_LINES
  // − 1 lines of products.
  fold_narrow_cross(h);
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    add_counts(t.positions[j], h.positions[j]);
    add_counts(t.offset_positions[j], h.offset_positions[j]);
    add_counts(t.minus_offset[j], h.minus_offset[j]);
    for (std::size_t l = 0; l < LAG_COUNT; ++l) {
      add_counts(t.lag_differences[l][j], h.lag_differences[l][j]);
    }
    for (std::size_t c = 0; c < PAIR_CELLS; ++c) t.transitions[j][c] += h.transitions[j][c];
    for (std::size_t k = 0; k < COLUMNS; ++k) t.cross[j][k] += h.cross[j][k];
    t.sum[j] += h.sum[j];
    t.lag_cross[j] += h.lag_cross[j];
    t.matches[j] += h.matches[j];
  }
  fold_pairs();
  // Zeroes every narrow table and their line counters at once, after everything has been added.
  zero(*narrow_);
  block_lines_ = 0;
}

void BatteryAccumulator::fold_pairs() {
  BatteryTotals& t = *cold_;
  Narrow& h = *narrow_;
  for (std::size_t p = 0; p < COLUMN_PAIR_COUNT; ++p) {
    add_counts(t.pair_differences[p], h.pair_differences[p]);
  }
  zero(h.pair_differences);
  h.pair_lines = 0;
}

void BatteryAccumulator::flush_pending() {
  if (!pending_) return;
  cold_->witness_repeats.add(pending_->witness_hash, pending_->tau);
  cold_->offset_repeats.add(pending_->offset_hash, pending_->tau);
  pending_.reset();
}

BatteryTotals& BatteryAccumulator::totals() {
  // Makes the totals complete: the pending line's hashes enter the samples and the part-filled
  // block is folded, so counting may continue afterwards. tail is rebuilt as the last min(lines,
  // MAX_LAG) lines, oldest first.
  flush_pending();
  fold_block();
  BatteryTotals& t = *cold_;
  t.tail.clear();
  const std::uint64_t kept = std::min<std::uint64_t>(t.lines, MAX_LAG);
  // With zero lines the loop runs from 0 to 0 and tail stays empty.
  for (std::uint64_t i = t.lines - kept; i < t.lines; ++i) t.tail.push_back(ring_[i % MAX_LAG]);
  return t;
}

// cross, whose diagonal the lag-1 correlation reads, is filled only by count_pairs; totals whose
// pairs were counted separately take them here, replacing rather than adding.
void BatteryTotals::take_pairs(const BatteryTotals& pairs) {
  pair_differences = pairs.pair_differences;
  cross = pairs.cross;
}

// ---- merging -------------------------------------------------------------

Result<void> BatteryTotals::merge(const BatteryTotals& next) {
  // An empty side is taken as it stands. Otherwise next must start at the counter after this
  // piece's last and be measured against the same credential, or an error is returned with nothing
  // changed.
  if (next.lines == 0) return {};
  if (lines == 0) {
    *this = next;
    return {};
  }
  if (next.first_tau != last_tau + 1) {
    return fail("the pieces do not follow one another: counter " + std::to_string(last_tau) +
                " then " + std::to_string(next.first_tau));
  }
  if (next.has_credential != has_credential || next.credential != credential) {
    return fail("the pieces were measured against different credentials");
  }
  // Must run before join_ends, since it reads this piece's tail, which join_ends replaces.
  count_seam(next.head);
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    add_counts(positions[j], next.positions[j]);
    add_counts(offset_positions[j], next.offset_positions[j]);
    add_counts(minus_offset[j], next.minus_offset[j]);
    for (std::size_t l = 0; l < LAG_COUNT; ++l) {
      add_counts(lag_differences[l][j], next.lag_differences[l][j]);
    }
    for (std::size_t c = 0; c < PAIR_CELLS; ++c) transitions[j][c] += next.transitions[j][c];
    for (std::size_t k = 0; k < COLUMNS; ++k) cross[j][k] += next.cross[j][k];
    sum[j] += next.sum[j];
    lag_cross[j] += next.lag_cross[j];
    matches[j] += next.matches[j];
  }
  for (std::size_t p = 0; p < COLUMN_PAIR_COUNT; ++p) {
    add_counts(pair_differences[p], next.pair_differences[p]);
  }

  // Drift: both pieces on the shift the whole needs, then block by block.
  const std::uint32_t shift = extend_drift(next.last_tau, next.drift_shift);
  for (std::size_t i = 0; i < next.drift.size(); ++i) {
    // next's block i is at next's shift and is converted to the common one; e.g. next at shift 1,
    // base 60, common shift 3: block 2 (counters 124–125) goes to (62 >> 2) − drift_base = 15 −
    // drift_base.
    auto& into = drift[((next.drift_base + i) >> (shift - next.drift_shift)) - drift_base];
    for (std::size_t j = 0; j < COLUMNS; ++j) add_counts(into[j], next.drift[i][j]);
  }

  witness_repeats.merge(next.witness_repeats);
  offset_repeats.merge(next.offset_repeats);
  // head fills up to MAX_LAG with next's first lines; tail becomes the joined whole's last MAX_LAG
  // lines, so a later merge finds its seam lines again.
  join_ends(next.head, next.tail);
  lines += next.lines;
  return {};
}

void BatteryTotals::count_seam(std::span<const Line> next_head) {
  // Line i of the next piece against line i - L counted from this piece's
  // end.
  const std::uint64_t kept = tail.size();
  // Next's lines with i ≥ L were already counted by count_main; only its first L lines reach back
  // into this piece. E.g. L = 8, i = 3 pairs with tail[kept − 5], the fifth line from this piece's
  // end.
  for (std::size_t l = 0; l < LAG_COUNT; ++l) {
    const std::uint64_t lag = LAGS[l];
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(lag, next_head.size()); ++i) {
      if (lag - i > kept) continue;  // before the first line of this piece
      const Line& back = tail[kept - (lag - i)];
      const Line& w = next_head[i];
      for (std::size_t j = 0; j < COLUMNS; ++j) {
        lag_differences[l][j][difference(w[j], back[j])] += 1;
        // Lag 1 across the seam also feeds the transition table and lag_cross, as count_main would
        // have.
        if (lag == 1) {
          transitions[j][back[j] * POSITIONS + w[j]] += 1;
          lag_cross[j] += static_cast<std::uint64_t>(w[j]) * back[j];
        }
      }
    }
  }
}

// Takes the coarser of both shifts, coarsens further until first_tau..next_last fits, rebins this
// piece and extends it to cover next_last; returns the shift both pieces' blocks then share.
std::uint32_t BatteryTotals::extend_drift(std::uint64_t next_last, std::uint32_t next_shift) {
  const std::uint32_t shift =
      drift_shift_for(first_tau, next_last, std::max(drift_shift, next_shift));
  last_tau = next_last;
  drift_rebin(*this, shift);
  drift.resize((last_tau >> shift) - drift_base + 1);
  return shift;
}

void BatteryTotals::join_ends(std::span<const Line> next_head, std::span<const Line> next_tail) {
  for (const Line& w : next_head) {
    // A head shorter than MAX_LAG is the whole piece, so appending next's first lines keeps it the
    // stream's first lines.
    if (head.size() == MAX_LAG) break;
    head.push_back(w);
  }
  tail.insert(tail.end(), next_tail.begin(), next_tail.end());
  // The oldest lines are trimmed so only the last MAX_LAG remain.
  if (tail.size() > MAX_LAG) tail.erase(tail.begin(), tail.end() - MAX_LAG);
}

// ---- evaluation ----------------------------------------------------------

namespace {

std::string column_text(std::size_t j) { return "column " + std::to_string(j); }

// Builds every decision in its fixed order; which are computed depends on
// the number of lines and on whether the issuer's credential is known.
class Evaluation {
 public:
  // n_ is the line count every decision's min_lines is checked against.
  Evaluation(const BatteryTotals& t, BatteryResult& r) : t_(t), r_(r), n_(t.lines) {}

  void run() {
    // The decisions are handed out by reference while others are added.
    r_.decisions.reserve(32);
    // 22 decisions are added in all, within the 32 reserved, so no reference taken earlier moves.
    positions();
    serial();
    columns();
    offsets();
    drift();
    repeats();
    extractor();
    verdict();
  }

 private:
  Decision& add(std::string key, std::string family, std::string name, std::string null,
                std::string method, std::uint64_t min_lines) {
    Decision d;
    d.key = std::move(key);
    d.family = std::move(family);
    d.name = std::move(name);
    d.null_hypothesis = std::move(null);
    d.method = std::move(method);
    d.min_lines = min_lines;
    // computed here only means the stream is long enough; a family may clear it later, as
    // extractor does without a credential.
    d.computed = n_ >= min_lines;
    if (!d.computed) d.not_computed = "needs " + std::to_string(min_lines) + " lines";
    r_.decisions.push_back(std::move(d));
    return r_.decisions.back();
  }

  static void mark(Decision& d, const Standout& s) {
    d.value = s.value;
    d.direction = s.direction;
    d.ratio = s.ratio;
  }

  // Per column chi-square against equal shares; the worst column (Sidak),
  // the sum over columns and the counts pooled over columns.
  static void uniform_family(const std::array<BatteryTotals::Counts, COLUMNS>& counts,
                             ColumnFigures& figures, Decision& worst, Decision* sum,
                             Decision& pooled) {
    // Every caller gives worst, sum and pooled the same VERDICT_MIN_LINES, so worst alone decides
    // whether to compute.
    if (!worst.computed) return;
    figures.computed = true;
    double total = 0;
    std::size_t worst_column = 0;
    std::size_t largest = 0;
    BatteryTotals::Counts all{};
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      figures.statistic[j] = uniform_chi_square(counts[j]);
      figures.degrees_of_freedom[j] = MODULUS - 1;
      figures.p[j] = tail_adjusted(chi_square_upper_p(figures.statistic[j], MODULUS - 1));
      // The worst column has the smallest tail-adjusted p, the largest has the largest statistic;
      // both start at column 0 and keep the first on ties.
      if (figures.p[j] < figures.p[worst_column]) worst_column = j;
      if (figures.statistic[j] > figures.statistic[largest]) largest = j;
      total += figures.statistic[j];
      add_counts(all, counts[j]);
    }
    worst.statistic = figures.statistic[worst_column];
    worst.degrees_of_freedom = MODULUS - 1;
    // calibration_p applies the same sidak adjustment to the p without the tail factor.
    worst.p = sidak(figures.p[worst_column], COLUMN_COUNT);
    worst.calibration_p = sidak(untightened(figures.p[worst_column]), COLUMN_COUNT);
    worst.member = column_text(worst_column);
    mark(worst, standout(counts[worst_column]));
    if (sum != nullptr) {
      sum->statistic = total;
      sum->degrees_of_freedom = COLUMN_COUNT * (MODULUS - 1);
      sum->p = chi_square_upper_p(total, sum->degrees_of_freedom);
      sum->member = column_text(largest) + " contributes most";
      mark(*sum, standout(counts[largest]));
    }
    pooled.statistic = uniform_chi_square(all);
    pooled.degrees_of_freedom = MODULUS - 1;
    pooled.p = chi_square_upper_p(pooled.statistic, MODULUS - 1);
    pooled.member = "all columns";
    mark(pooled, standout(all));
  }

  void positions() {
    // Standardized residual (count − n/70) / √(n/70); e.g. n = 7000 gives e = 100, so a count of
    // 120 gives 2.0. Filled even when no decision is computed, and zero for an empty stream.
    const double e = static_cast<double>(n_) / MODULUS;
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      for (std::size_t v = 0; v < POSITIONS; ++v) {
        r_.residual[j][v] =
            n_ == 0 ? 0.0 : (static_cast<double>(t_.positions[j][v]) - e) / std::sqrt(e);
      }
    }
    Decision& worst = add(
        "positions.worst_column", "positions", "witness positions, worst column (Sidak over 64)",
        "each column's witnesses are uniform over 0..69",
        "Pearson's chi-square of a column's 70 counts, 69 degrees of freedom, tail x1.6",
        VERDICT_MIN_LINES);
    Decision& sum =
        add("positions.sum_over_columns", "positions", "witness positions, sum over the 64 columns",
            "every column's witnesses are uniform over 0..69",
            "the 64 columns' chi-squares added, 4416 degrees of freedom", VERDICT_MIN_LINES);
    Decision& pooled =
        add("positions.pooled", "positions", "witness positions, pooled over columns",
            "no position is favoured across the columns",
            "chi-square of the 70 counts summed over columns (multinomial of 64 x lines), 69 "
            "degrees of freedom",
            VERDICT_MIN_LINES);
    uniform_family(t_.positions, r_.position, worst, &sum, pooled);
  }

  void serial() {
    Decision& worst =
        add("serial.worst_lag", "serial",
            "serial differences, worst column and lag (Bonferroni "
            "over 704)",
            "a column's witness minus its own witness L lines back is uniform, for L = 1..8, 16, "
            "32, 64",
            "chi-square of the 70 counts of (w_t - w_t-L) mod 70, 69 degrees of freedom, tail x1.6",
            VERDICT_MIN_LINES);
    Decision& pooled =
        add("serial.pooled_lag", "serial",
            "serial differences pooled over columns, worst lag "
            "(Bonferroni over 11)",
            "no difference between a line and the line L back is favoured across the columns",
            "chi-square of the 70 difference counts summed over columns, 69 degrees of freedom",
            VERDICT_MIN_LINES);
    Decision& lag1 =
        add("serial.lag1_correlation", "serial", "lag-1 correlation, worst column (Sidak over 64)",
            "each column is uncorrelated with the same column one line earlier",
            "Pearson's r over consecutive lines, two-sided p from Student's t", VERDICT_MIN_LINES);
    Decision& table =
        add("serial.lag1_table", "serial", "consecutive pairs, worst column (Sidak over 64)",
            "each column's position does not depend on its position one line earlier",
            "chi-square of the 70 x 70 table of consecutive positions against the product of its "
            "margins, (rows - 1)(columns - 1) degrees of freedom per column, tail x1.6",
            LAG_TABLE_MIN_LINES);
    if (worst.computed) {
      r_.lag_computed = true;
      // 2 is above any p, so the first member tested always becomes the best.
      double best = 2;
      std::size_t bl = 0;
      std::size_t bj = 0;
      double pooled_best = 2;
      std::size_t pl = 0;
      std::array<BatteryTotals::Counts, LAG_COUNT> pooled_counts{};
      for (std::size_t l = 0; l < LAG_COUNT; ++l) {
        for (std::size_t j = 0; j < COLUMNS; ++j) {
          const double x = uniform_chi_square(t_.lag_differences[l][j]);
          const double p = tail_adjusted(chi_square_upper_p(x, MODULUS - 1));
          r_.lag_p[l][j] = p;
          if (p < best) {
            best = p;
            bl = l;
            bj = j;
            worst.statistic = x;
          }
          // Per lag, the 64 columns' difference counts are summed into one 70-cell table.
          add_counts(pooled_counts[l], t_.lag_differences[l][j]);
        }
        const double x = uniform_chi_square(pooled_counts[l]);
        const double p = chi_square_upper_p(x, MODULUS - 1);
        if (p < pooled_best) {
          pooled_best = p;
          pl = l;
          pooled.statistic = x;
        }
      }
      worst.degrees_of_freedom = MODULUS - 1;
      worst.p = bonferroni(best, COLUMN_COUNT * LAG_COUNT);
      worst.calibration_p = sidak(untightened(best), COLUMN_COUNT * LAG_COUNT);
      worst.member = column_text(bj) + ", lag " + std::to_string(LAGS[bl]);
      mark(worst, standout(t_.lag_differences[bl][bj]));
      pooled.degrees_of_freedom = MODULUS - 1;
      pooled.p = bonferroni(pooled_best, LAG_COUNT);
      // The pooled p carries no tail factor, so its calibration skips untightened.
      pooled.calibration_p = sidak(pooled_best, LAG_COUNT);
      pooled.member = "lag " + std::to_string(LAGS[pl]);
      mark(pooled, standout(pooled_counts[pl]));
    }
    if (lag1.computed) {
      ColumnFigures& f = r_.lag1_correlation;
      f.computed = true;
      const std::uint64_t m = n_ - 1;
      const BatteryTotals::Line& first = t_.head.front();
      const BatteryTotals::Line& last = t_.tail.back();
      std::size_t wj = 0;
      for (std::size_t j = 0; j < COLUMNS; ++j) {
        // The column's sum of squares, which only count_pairs fills.
        const std::uint64_t sq = t_.cross[j][j];
        const std::uint64_t a = first[j];
        const std::uint64_t z = last[j];
        const double r =
            pearson(m, t_.sum[j] - z, sq - z * z, t_.sum[j] - a, sq - a * a, t_.lag_cross[j]);
        r_.lag1_r[j] = r;
        f.statistic[j] = r;
        f.p[j] = correlation_p(r, static_cast<double>(m));
        f.degrees_of_freedom[j] = static_cast<double>(m) - 2;
        if (f.p[j] < f.p[wj]) wj = j;
      }
      lag1.statistic = r_.lag1_r[wj];
      lag1.degrees_of_freedom = static_cast<double>(m) - 2;
      lag1.p = sidak(f.p[wj], COLUMN_COUNT);
      lag1.member = column_text(wj);
      lag1.direction = r_.lag1_r[wj] >= 0 ? "positive" : "negative";
    }
    if (table.computed) {
      ColumnFigures& f = r_.lag_table;
      f.computed = true;
      std::size_t wj = 0;
      std::size_t left_out = 0;
      for (std::size_t j = 0; j < COLUMNS; ++j) {
        std::vector<BatteryTotals::Counts> rows(POSITIONS);
        for (std::size_t a = 0; a < POSITIONS; ++a) {
          for (std::size_t b = 0; b < POSITIONS; ++b) {
            rows[a][b] = t_.transitions[j][a * POSITIONS + b];
          }
        }
        double dof = 0;
        double smallest = 0;
        f.statistic[j] = homogeneity_chi_square(rows, dof, smallest);
        f.degrees_of_freedom[j] = dof;
        // A table with a cell expected below LEAST_EXPECTED, or with no degrees of freedom, gets p
        // = 1 and so never becomes the worst; its statistic still stays in the figures.
        if (smallest < LEAST_EXPECTED || dof == 0) {
          f.p[j] = 1;  // left out: its cells do not allow the approximation
          f.degrees_of_freedom[j] = 0;
          ++left_out;
        } else {
          f.p[j] = tail_adjusted(chi_square_upper_p(f.statistic[j], dof));
        }
        if (f.p[j] < f.p[wj]) wj = j;
      }
      table.statistic = f.statistic[wj];
      table.degrees_of_freedom = f.degrees_of_freedom[wj];
      table.p = sidak(f.p[wj], COLUMN_COUNT);
      table.calibration_p = sidak(untightened(f.p[wj]), COLUMN_COUNT);
      table.member = column_text(wj);
      if (left_out > 0) {
        table.member += " (" + std::to_string(left_out) +
                        " columns left out: a cell expects "
                        "fewer than 5)";
      }
    }
  }

  void columns() {
    Decision& worst = add(
        "columns.worst_pair", "columns",
        "differences between columns, worst pair (Bonferroni over 2016)",
        "for every pair of columns a < b of a line, w_a - w_b is uniform (holds when the columns "
        "are independent)",
        "chi-square of the 70 counts of (w_a - w_b) mod 70, 69 degrees of freedom, tail x1.6",
        VERDICT_MIN_LINES);
    Decision& sum =
        add("columns.pair_sum", "columns", "differences between columns, sum over the 2016 pairs",
            "no diffuse dependence between the columns of a line",
            "the 2016 pairs' chi-squares added, 139104 degrees of freedom (pairwise independent "
            "terms: exact mean and variance)",
            VERDICT_MIN_LINES);
    Decision& r2 = add("columns.correlation_sum", "columns",
                       "cross-column correlation, sum over the 2016 pairs of lines x r^2",
                       "no diffuse linear dependence between the columns of a line",
                       "sum of n r^2 over the pairs against chi-square with 2016 degrees of "
                       "freedom",
                       VERDICT_MIN_LINES);
    Decision& corr =
        add("columns.worst_correlation", "columns",
            "cross-column correlation, worst pair (Bonferroni over 2016)",
            "no two columns of a line are correlated",
            "largest |r| over the pairs, two-sided p from Student's t with lines - 2 degrees of "
            "freedom",
            VERDICT_MIN_LINES);
    const std::uint64_t n = n_;
    for (std::size_t a = 0; a < COLUMNS; ++a) {
      for (std::size_t b = 0; b < COLUMNS; ++b) {
        // The diagonal is 1 and the rest comes from the upper triangle of cross. This runs for any
        // n, and pearson gives 0 for a constant column.
        r_.cross_r[a][b] = a == b ? 1.0
                                  : pearson(n, t_.sum[a], t_.cross[a][a], t_.sum[b], t_.cross[b][b],
                                            t_.cross[std::min(a, b)][std::max(a, b)]);
      }
    }
    if (!worst.computed) return;
    r_.pairs_computed = true;
    double best = 2;
    std::size_t ba = 0;
    std::size_t bb = 1;
    double total = 0;
    double largest = -1;
    std::size_t la = 0;
    std::size_t lb = 1;
    double r2_total = 0;
    double largest_r = -1;
    std::size_t ra = 0;
    std::size_t rb = 1;
    for (std::size_t a = 0; a + 1 < COLUMNS; ++a) {
      for (std::size_t b = a + 1; b < COLUMNS; ++b) {
        const auto& counts = t_.pair_differences[pair_index(a, b)];
        const double x = uniform_chi_square(counts);
        const double p = tail_adjusted(chi_square_upper_p(x, MODULUS - 1));
        r_.pair_p[a][b] = p;
        r_.pair_p[b][a] = p;
        total += x;
        if (p < best) {
          best = p;
          ba = a;
          bb = b;
          worst.statistic = x;
        }
        if (x > largest) {
          largest = x;
          la = a;
          lb = b;
        }
        const double r = r_.cross_r[a][b];
        // n·r² per pair is set against chi-square with one degree of freedom each, hence 2016 for
        // the sum.
        r2_total += static_cast<double>(n) * r * r;
        if (std::fabs(r) > largest_r) {
          largest_r = std::fabs(r);
          ra = a;
          rb = b;
        }
      }
    }
    const auto pair_text = [](std::size_t a, std::size_t b) {
      return "columns " + std::to_string(a) + " and " + std::to_string(b);
    };
    worst.degrees_of_freedom = MODULUS - 1;
    worst.p = bonferroni(best, PAIR_COUNT_D);
    worst.calibration_p = sidak(untightened(best), PAIR_COUNT_D);
    worst.member = pair_text(ba, bb);
    mark(worst, standout(t_.pair_differences[pair_index(ba, bb)]));
    sum.statistic = total;
    sum.degrees_of_freedom = PAIR_COUNT_D * (MODULUS - 1);
    sum.p = chi_square_upper_p(total, sum.degrees_of_freedom);
    sum.member = pair_text(la, lb) + " contribute most";
    mark(sum, standout(t_.pair_differences[pair_index(la, lb)]));
    r2.statistic = r2_total;
    r2.degrees_of_freedom = PAIR_COUNT_D;
    r2.p = chi_square_upper_p(r2_total, PAIR_COUNT_D);
    r2.member = pair_text(ra, rb) + " contribute most";
    r2.direction = r_.cross_r[ra][rb] >= 0 ? "positive" : "negative";
    corr.statistic = r_.cross_r[ra][rb];
    corr.degrees_of_freedom = static_cast<double>(n) - 2;
    // The largest |r| gives the smallest p: Bonferroni gives the decision's p, Sidak its
    // calibration.
    corr.p = bonferroni(correlation_p(largest_r, static_cast<double>(n)), PAIR_COUNT_D);
    corr.calibration_p = sidak(correlation_p(largest_r, static_cast<double>(n)), PAIR_COUNT_D);
    corr.member = pair_text(ra, rb);
    corr.direction = r2.direction;
  }

  void offsets() {
    Decision& worst = add(
        "offsets.worst_difference", "offsets", "witness minus offset, worst column (Sidak over 64)",
        "a column's witness minus the offset beside it is uniform over 0..69",
        "chi-square of the 70 counts of (w - o) mod 70, 69 degrees of freedom, tail x1.6",
        VERDICT_MIN_LINES);
    Decision& pooled =
        add("offsets.pooled_difference", "offsets", "witness minus offset, pooled over columns",
            "no difference between witness and offset is favoured across the "
            "columns",
            "chi-square of the 70 difference counts summed over columns, 69 "
            "degrees of freedom",
            VERDICT_MIN_LINES);
    Decision& position =
        add("offsets.worst_position", "offsets", "offset positions, worst column (Sidak over 64)",
            "each column's offsets are uniform over 0..69",
            "chi-square of a column's 70 offset counts, 69 degrees of freedom, tail x1.6",
            VERDICT_MIN_LINES);
    Decision& position_sum =
        add("offsets.position_sum", "offsets", "offset positions, sum over the 64 columns",
            "every column's offsets are uniform over 0..69",
            "the 64 columns' chi-squares added, 4416 degrees of freedom", VERDICT_MIN_LINES);
    Decision& position_pooled =
        add("offsets.position_pooled", "offsets", "offset positions, pooled over columns",
            "no offset position is favoured across the columns",
            "chi-square of the 70 offset counts summed over columns, "
            "69 degrees of freedom",
            VERDICT_MIN_LINES);
    uniform_family(t_.minus_offset, r_.minus_offset, worst, nullptr, pooled);
    // The difference counts pooled over columns are also kept in the result, beside the per-column
    // figures.
    for (std::size_t j = 0; j < COLUMNS; ++j)
      add_counts(r_.minus_offset_pooled, t_.minus_offset[j]);
    uniform_family(t_.offset_positions, r_.offset_position, position, &position_sum,
                   position_pooled);
  }

  // Groups the drift blocks into windows of about equal length: which
  // blocks go together depends on the counters alone.
  std::vector<std::pair<std::size_t, std::size_t>> windows(std::vector<std::uint64_t>& lines) {
    std::vector<std::uint64_t> block_lines(t_.drift.size(), 0);
    for (std::size_t b = 0; b < t_.drift.size(); ++b) {
      // Each line adds one count to column 0 of its drift block, so that column's total is the
      // block's line count.
      block_lines[b] =
          std::accumulate(t_.drift[b][0].begin(), t_.drift[b][0].end(), std::uint64_t{0});
    }
    // E.g. n = 7000 gives 5 windows with target 1400; below 2800 lines there are 2 windows with
    // target n/2.
    const std::uint64_t count = std::clamp<std::uint64_t>(n_ / LINES_PER_WINDOW, 2, MOST_WINDOWS);
    const std::uint64_t target = n_ / count;
    std::vector<std::pair<std::size_t, std::size_t>> out;  // [first block, last block]
    std::size_t start = 0;
    std::uint64_t in = 0;
    for (std::size_t b = 0; b < block_lines.size(); ++b) {
      in += block_lines[b];
      // Windows close only at block ends, so their lengths vary with block size; at most count − 1
      // close here, which caps the windows at count.
      if (in >= target && out.size() + 1 < count) {
        out.emplace_back(start, b);
        lines.push_back(in);
        start = b + 1;
        in = 0;
      }
    }
    if (start < block_lines.size()) {
      // A remainder below half the target joins the last window, otherwise it forms its own; e.g.
      // with target 1400, 500 lines left join and 900 form a window.
      if (!out.empty() && in < target / 2) {
        out.back().second = block_lines.size() - 1;
        lines.back() += in;
      } else {
        out.emplace_back(start, block_lines.size() - 1);
        lines.push_back(in);
      }
    }
    return out;
  }

  void drift() {
    Decision& worst =
        add("drift.worst_column", "drift", "drift over the stream, worst column (Sidak over 64)",
            "a column's position counts are alike in every window of the stream",
            "chi-square of the windows x 70 table against the product of its margins, tail x1.6",
            VERDICT_MIN_LINES);
    Decision& sum =
        add("drift.sum_over_columns", "drift", "drift over the stream, sum over the 64 columns",
            "every column's position counts are alike in every window",
            "the 64 columns' homogeneity chi-squares added", VERDICT_MIN_LINES);
    Decision& pooled = add("drift.pooled", "drift", "drift over the stream, pooled over columns",
                           "the position counts summed over columns are alike in every window",
                           "homogeneity chi-square of the windows x 70 table of counts summed "
                           "over columns",
                           VERDICT_MIN_LINES);
    if (!worst.computed) return;
    std::vector<std::uint64_t> lines;
    const auto groups = windows(lines);
    std::vector<std::array<BatteryTotals::Counts, COLUMNS>> per_window(groups.size());
    std::vector<BatteryTotals::Counts> all(groups.size());
    // Window line numbers are 1-based and run on from one window to the next.
    std::uint64_t first_line = 1;
    for (std::size_t w = 0; w < groups.size(); ++w) {
      for (std::size_t b = groups[w].first; b <= groups[w].second; ++b) {
        for (std::size_t j = 0; j < COLUMNS; ++j) {
          add_counts(per_window[w][j], t_.drift[b][j]);
          add_counts(all[w], t_.drift[b][j]);
        }
      }
      BatteryResult::Window window;
      window.first_line = first_line;
      window.last_line = first_line + lines[w] - 1;
      first_line += lines[w];
      window.chi_square = uniform_chi_square(all[w]);
      // Pooled over 64 columns, a window of L lines expects L·64/70 per position; e.g. 1400 lines
      // expect 1280.
      const double e = static_cast<double>(lines[w]) * COLUMN_COUNT / MODULUS;
      for (std::size_t v = 0; v < POSITIONS; ++v) {
        window.residual[v] = e > 0 ? (static_cast<double>(all[w][v]) - e) / std::sqrt(e) : 0.0;
      }
      r_.windows.push_back(window);
    }
    ColumnFigures& f = r_.drift;
    f.computed = true;
    double total = 0;
    double total_dof = 0;
    std::size_t wj = 0;
    std::size_t largest = 0;
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      std::vector<BatteryTotals::Counts> rows(groups.size());
      for (std::size_t w = 0; w < groups.size(); ++w) rows[w] = per_window[w][j];
      double dof = 0;
      double smallest = 0;
      f.statistic[j] = homogeneity_chi_square(rows, dof, smallest);
      f.degrees_of_freedom[j] = dof;
      // Only the per-column p carries the tail factor; the sum and pooled p below are plain.
      f.p[j] = tail_adjusted(chi_square_upper_p(f.statistic[j], dof));
      total += f.statistic[j];
      total_dof += dof;
      if (f.p[j] < f.p[wj]) wj = j;
      if (f.statistic[j] > f.statistic[largest]) largest = j;
    }
    // The window and position that stand out most in a column's table.
    const auto culprit = [&](Decision& d, const std::vector<BatteryTotals::Counts>& rows,
                             const std::string& prefix) {
      BatteryTotals::Counts margin{};
      std::uint64_t n = 0;
      for (const auto& row : rows) {
        add_counts(margin, row);
        n += std::accumulate(row.begin(), row.end(), std::uint64_t{0});
      }
      double worst_z = -1;
      for (std::size_t w = 0; w < rows.size(); ++w) {
        // The expected cell is the window's share of lines times the position's margin. In one
        // column n = n_; e.g. a 1400-line window with margin 100 over 7000 lines expects 20, and a
        // count of 30 gives z ≈ 2.24. Pooled, n = 64·n_ and each window's share scales by 64.
        const double in =
            static_cast<double>(lines[w]) * (static_cast<double>(n) / static_cast<double>(n_));
        for (std::size_t v = 0; v < POSITIONS; ++v) {
          const double e = in * static_cast<double>(margin[v]) / static_cast<double>(n);
          if (e <= 0) continue;
          const double z = std::fabs(static_cast<double>(rows[w][v]) - e) / std::sqrt(e);
          if (z > worst_z) {
            worst_z = z;
            d.member = prefix + "window " + std::to_string(w + 1) + " of " +
                       std::to_string(rows.size()) + " (lines " +
                       std::to_string(r_.windows[w].first_line) + " to " +
                       std::to_string(r_.windows[w].last_line) + ")";
            d.value = static_cast<int>(v);
            d.ratio = static_cast<double>(rows[w][v]) / e;
            d.direction = d.ratio >= 1 ? "over" : "under";
          }
        }
      }
    };
    const auto column_rows = [&](std::size_t j) {
      std::vector<BatteryTotals::Counts> rows(groups.size());
      for (std::size_t w = 0; w < groups.size(); ++w) rows[w] = per_window[w][j];
      return rows;
    };
    worst.statistic = f.statistic[wj];
    worst.degrees_of_freedom = f.degrees_of_freedom[wj];
    worst.p = sidak(f.p[wj], COLUMN_COUNT);
    worst.calibration_p = sidak(untightened(f.p[wj]), COLUMN_COUNT);
    culprit(worst, column_rows(wj), column_text(wj) + ", ");
    sum.statistic = total;
    sum.degrees_of_freedom = total_dof;
    sum.p = chi_square_upper_p(total, total_dof);
    culprit(sum, column_rows(largest), column_text(largest) + " contributes most, ");
    double dof = 0;
    double smallest = 0;
    pooled.statistic = homogeneity_chi_square(all, dof, smallest);
    pooled.degrees_of_freedom = dof;
    pooled.p = chi_square_upper_p(pooled.statistic, dof);
    culprit(pooled, all, "all columns, ");
  }

  void repeats() {
    // Needs a single line, though the verdict still needs VERDICT_MIN_LINES.
    Decision& d = add("repeats.lines", "repeats", "repeated lines",
                      "no two lines share their 64 witnesses, nor their 64 offsets",
                      "a sample of the lines' vectors by keyed hash (every line up to 262144 "
                      "distinct vectors); p is the exact bound C(lines, 2) x (70^-64 + 2^-61)",
                      1);
    const auto witness = t_.witness_repeats.repeats();
    const auto offset = t_.offset_repeats.repeats();
    r_.witness_repeats = witness.size();
    r_.offset_repeats = offset.size();
    r_.repeat_sample_level = std::max(t_.witness_repeats.level(), t_.offset_repeats.level());
    if (!d.computed) return;
    // Counts distinct repeated vectors in both samples, not their sightings.
    d.statistic = static_cast<double>(witness.size() + offset.size());
    if (witness.empty() && offset.empty()) {
      // No repeat in the sample gives p = 1; level L means about one line in 2^L was compared,
      // e.g. level 3, one in 8.
      d.p = 1;
      d.member = r_.repeat_sample_level == 0
                     ? "every line compared"
                     : "a sample of about one line in " +
                           std::to_string(std::uint64_t{1} << r_.repeat_sample_level) + " compared";
      return;
    }
    // Any repeat gets the chance bound for the whole stream rather than a p for the count; member
    // names the earliest repeat, witnesses before offsets.
    d.p = repeat_bound(n_);
    const bool w = !witness.empty();
    const RepeatSketch::Repeat& first = w ? witness.front() : offset.front();
    d.member = std::string(w ? "witnesses" : "offsets") + " of the line at counter " +
               std::to_string(first.first_tau) + " seen " +
               (first.times >= MOST_TIMES ? std::to_string(MOST_TIMES) + " or more"
                                          : std::to_string(first.times)) +
               " times";
    d.direction = "over";
  }

  void extractor() {
    Decision& worst = add(
        "extractor.worst_column", "extractor", "extractor matches, worst column (Sidak over 64)",
        "each column equals the issuing credential's position in a fraction 1/70 of the lines",
        "exact two-sided binomial test (twice the smaller tail) at rate 1/70", VERDICT_MIN_LINES);
    Decision& total =
        add("extractor.total", "extractor", "extractor matches, total over the 64 columns",
            "the columns together match the credential in a fraction 1/70 of "
            "the 64 x lines values",
            "exact two-sided binomial test of the total at rate 1/70", VERDICT_MIN_LINES);
    // Both decisions are cleared after add may have set them, so they count neither way in the
    // verdict.
    if (!t_.has_credential) {
      r_.extractor_note =
          "left out: without --seed the credential that issued the stream is not known";
      for (Decision* d : {&worst, &total}) {
        d->computed = false;
        d->not_computed = "needs --seed, the credential that issued the stream";
      }
      return;
    }
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      r_.match_rate[j] =
          n_ == 0 ? 0.0 : static_cast<double>(t_.matches[j]) / static_cast<double>(n_);
    }
    if (!worst.computed) return;
    ColumnFigures& f = r_.extractor;
    f.computed = true;
    std::size_t wj = 0;
    std::uint64_t matches = 0;
    for (std::size_t j = 0; j < COLUMNS; ++j) {
      f.statistic[j] = static_cast<double>(t_.matches[j]);
      f.p[j] = binomial_two_sided_p(t_.matches[j], n_, r_.null_match_rate);
      if (f.p[j] < f.p[wj]) wj = j;
      matches += t_.matches[j];
    }
    worst.statistic = f.statistic[wj];
    worst.p = sidak(f.p[wj], COLUMN_COUNT);
    worst.member = column_text(wj);
    worst.value = static_cast<int>(t_.credential[wj]);
    // The match rate times 70: a rate of 2/70 gives 2, "over".
    worst.ratio = r_.match_rate[wj] * MODULUS;
    worst.direction = worst.ratio >= 1 ? "over" : "under";
    total.statistic = static_cast<double>(matches);
    total.p = binomial_two_sided_p(matches, n_ * COLUMNS, r_.null_match_rate);
    total.member = "all columns";
    total.ratio = static_cast<double>(matches) / (static_cast<double>(n_) * COLUMN_COUNT) * MODULUS;
    total.direction = total.ratio >= 1 ? "over" : "under";
  }

  void verdict() {
    for (Decision& d : r_.decisions) {
      r_.computed_decisions += d.computed ? 1 : 0;
      // A calibration_p still below zero was not set by its test and takes p.
      if (d.calibration_p < 0) d.calibration_p = d.p;
    }
    if (n_ < VERDICT_MIN_LINES || r_.computed_decisions == 0) {
      r_.verdict = BatteryResult::Verdict::not_enough_lines;
      return;
    }
    // FAMILY_LEVEL is split equally over the computed decisions. column_level is 1 − (1 −
    // share)^(1/64), worked through log1p and expm1 to keep precision; e.g. share 0.001 gives
    // about 1.563e-5.
    const double share = FAMILY_LEVEL / static_cast<double>(r_.computed_decisions);
    r_.decision_level = share;
    r_.column_level = -std::expm1(std::log1p(-share) / COLUMN_COUNT);
    bool any_flag = false;
    bool any_weak = false;
    double best = 2;
    for (std::size_t i = 0; i < r_.decisions.size(); ++i) {
      Decision& d = r_.decisions[i];
      if (!d.computed) continue;
      // Weak means not flagged but within ten times the share; the culprit is the smallest p even
      // when nothing is flagged.
      d.flagged = d.p < share;
      d.weak = !d.flagged && d.p < 10 * share;
      any_flag = any_flag || d.flagged;
      any_weak = any_weak || d.weak;
      if (d.p < best) {
        best = d.p;
        r_.culprit = i;
      }
    }
    r_.verdict = any_flag   ? BatteryResult::Verdict::fail
                 : any_weak ? BatteryResult::Verdict::weak
                            : BatteryResult::Verdict::pass;
    if (r_.lag1_correlation.computed) {
      r_.lag1_bound = correlation_bound(r_.column_level, static_cast<double>(n_ - 1));
    }
    if (r_.extractor.computed) {
      const auto [low, high] = binomial_band(n_, r_.null_match_rate, r_.column_level);
      r_.match_low = low;
      r_.match_high = high;
    }
  }

  const BatteryTotals& t_;
  BatteryResult& r_;
  std::uint64_t n_;
};

}  // namespace

std::unique_ptr<BatteryResult> evaluate_battery(const BatteryTotals& totals) {
  auto result = std::make_unique<BatteryResult>();
  result->lines = totals.lines;
  Evaluation(totals, *result).run();
  return result;
}

// not_enough_lines falls through to the final return, which also answers any value outside the
// four named.
std::string verdict_word(BatteryResult::Verdict verdict) {
  switch (verdict) {
    case BatteryResult::Verdict::pass:
      return "pass";
    case BatteryResult::Verdict::weak:
      return "weak";
    case BatteryResult::Verdict::fail:
      return "FAIL";
    case BatteryResult::Verdict::not_enough_lines:
      break;
  }
  return "not enough lines";
}

std::string culprit_text(const Decision& d) {
  std::string out = d.name;
  if (!d.member.empty()) out += ": " + d.member;
  if (d.value >= 0) {
    // Difference tests report their value as a difference mod 70; the others, drift and extractor
    // included, report it as a position.
    const bool difference_test = d.family == "serial" || d.family == "columns" ||
                                 d.key == "offsets.worst_difference" ||
                                 d.key == "offsets.pooled_difference";
    // "%.3g" gives three significant digits, e.g. 1.2345 prints as 1.23.
    char ratio[32];
    (void)std::snprintf(ratio, sizeof ratio, "%.3g", d.ratio);
    out += std::string(", ") + (difference_test ? "difference " : "position ") +
           std::to_string(d.value) + " " + d.direction + "-represented (" + ratio + " x expected)";
  } else if (d.direction == "positive" || d.direction == "negative") {
    // Correlation decisions carry no value, only a sign.
    out += ", " + d.direction + " correlation";
  }
  return out;
}

}  // namespace kavor::report
