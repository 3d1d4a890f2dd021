/*
 * Turns battery totals and the facts of how a piece was read into one binary totals file, reads
 * such files back, and merges them in counter order into one BatteryTotals. A file is a magic, a
 * version, flags and its own length, a fixed header ending at HEADER_SIZE, three length-prefixed
 * texts, the first and last lines, ten count tables and a drift table each stored at its narrowest
 * width, two repeat sketches, and an XXH3 checksum of everything before it. encode_totals writes
 * that layout and decode checks every part of it, down to the body being filled exactly, before
 * TotalsMerge::add adds a piece in. Whole-table counts from one-byte tables are staged in 16-bit
 * cells, so the merged tables include them only after flush_staged.
 */
#include "totals_file.hpp"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace kavor::report {

namespace {

constexpr std::size_t HEADER_SIZE = 192;
constexpr std::size_t CHECKSUM_SIZE = 8;
constexpr std::size_t MAX_TEXT = 1 << 16;
constexpr std::string_view FINGERPRINT_LABEL = "kavor-report seed fingerprint 1";
constexpr std::uint32_t SEEDED = 1;

// The sizes of the count tables, in file order.
constexpr std::size_t COLUMN_COUNTS = COLUMNS * POSITIONS;
// One table per lag, each holding a count per column and position.
constexpr std::size_t LAG_TABLE = LAG_COUNT * COLUMN_COUNTS;
constexpr std::size_t TRANSITION_TABLE = COLUMNS * PAIR_CELLS;
constexpr std::size_t PAIR_TABLE = COLUMN_PAIR_COUNT * POSITIONS;
constexpr std::size_t CROSS_TABLE = COLUMNS * COLUMNS;

// The codes written to the file, kept apart from ReissueOutcome::State so the file format stays
// fixed if that enum's order ever changes.
enum class EngineState : std::uint32_t { not_checked = 0, identical = 1, differs = 2, failed = 3 };

// The tables of BatteryTotals, each a flat run of 64-bit counts.
struct Tables {
  std::uint64_t* positions;
  std::uint64_t* offset_positions;
  std::uint64_t* minus_offset;
  std::uint64_t* lag_differences;
  std::uint64_t* transitions;
  std::uint64_t* pair_differences;
  std::uint64_t* cross;
  std::uint64_t* sum;
  std::uint64_t* lag_cross;
  std::uint64_t* matches;
};

// Views a fixed-size table of counts as a flat run of 64-bit cells; the number of cells used is
// given by TABLE_SIZES, not by the type's size.
template <class T>
std::uint64_t* flat(T& table) {
  static_assert(sizeof(T) % sizeof(std::uint64_t) == 0);
  return reinterpret_cast<std::uint64_t*>(&table);
}

Tables tables_of(BatteryTotals& t) {
  return {
      flat(t.positions),   flat(t.offset_positions), flat(t.minus_offset), flat(t.lag_differences),
      flat(t.transitions), flat(t.pair_differences), flat(t.cross),        flat(t.sum),
      flat(t.lag_cross),   flat(t.matches)};
}

// In the same order as tables_of and table_at; the staged offsets and the file layout both rely on
// the three lists matching.
constexpr std::size_t TABLE_SIZES[] = {COLUMN_COUNTS,    COLUMN_COUNTS, COLUMN_COUNTS, LAG_TABLE,
                                       TRANSITION_TABLE, PAIR_TABLE,    CROSS_TABLE,   COLUMNS,
                                       COLUMNS,          COLUMNS};
// Every table end to end, which is how staged_ is laid out.
constexpr std::size_t STAGED_CELLS = [] {
  std::size_t n = 0;
  for (const std::size_t size : TABLE_SIZES) n += size;
  return n;
}();

std::uint64_t* table_at(const Tables& t, std::size_t k) {
  std::uint64_t* const all[] = {
      t.positions,   t.offset_positions, t.minus_offset, t.lag_differences,
      t.transitions, t.pair_differences, t.cross,        t.sum,
      t.lag_cross,   t.matches};
  return all[k];
}

// ---- writing ------------------------------------------------------------

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { little(v, 4); }
  void u64(std::uint64_t v) { little(v, 8); }
  void bytes(const void* data, std::size_t size) {
    out_.append(static_cast<const char*>(data), size);
  }
  void text(std::string_view s) {
    const std::size_t size = std::min(s.size(), MAX_TEXT);
    u32(static_cast<std::uint32_t>(size));
    bytes(s.data(), size);
  }
  // A table at the narrowest width (1, 2, 4 or 8 bytes) that holds its
  // largest count, the width first.
  void table(const std::uint64_t* values, std::size_t count) {
    const std::uint64_t largest = count == 0 ? 0 : *std::max_element(values, values + count);
    const std::uint8_t width = largest <= 0xff            ? 1
                               : largest <= 0xffff        ? 2
                               : largest <= 0xffffffffULL ? 4
                                                          : 8;
    u8(width);
    const std::size_t at = out_.size();
    out_.resize(at + count * width);
    char* into = out_.data() + at;
    for (std::size_t i = 0; i < count; ++i) store(into + i * width, values[i], width);
  }
  static void store(char* into, std::uint64_t v, std::size_t width) {
    for (std::size_t b = 0; b < width; ++b) into[b] = static_cast<char>((v >> (8 * b)) & 0xff);
  }
  std::string& out() { return out_; }

 private:
  void little(std::uint64_t v, std::size_t width) {
    char b[8];
    store(b, v, width);
    out_.append(b, width);
  }
  std::string out_;
};

std::uint8_t width_for(std::uint64_t largest) {
  return largest <= 0xff ? 1 : largest <= 0xffff ? 2 : largest <= 0xffffffffULL ? 4 : 8;
}

// The switch covers every state, so the trailing zero is reached only by a value outside the enum.
std::uint32_t state_code(ReissueOutcome::State s) {
  switch (s) {
    case ReissueOutcome::State::not_checked:
      return static_cast<std::uint32_t>(EngineState::not_checked);
    case ReissueOutcome::State::identical:
      return static_cast<std::uint32_t>(EngineState::identical);
    case ReissueOutcome::State::differs:
      return static_cast<std::uint32_t>(EngineState::differs);
    case ReissueOutcome::State::failed:
      return static_cast<std::uint32_t>(EngineState::failed);
  }
  return 0;
}

// Entry counters are stored as offsets from first_tau, at the width that holds the piece's span
// last_tau minus first_tau, after all the hash words.
void write_sketch(Writer& w, const RepeatSketch& sketch, std::uint64_t first_tau,
                  std::uint64_t last_tau) {
  const std::vector<RepeatSketch::Entry> entries = sketch.entries();
  w.u32(sketch.level());
  w.u32(static_cast<std::uint32_t>(entries.size()));
  const std::uint8_t width = width_for(last_tau - first_tau);
  w.u8(width);
  for (const RepeatSketch::Entry& e : entries) w.u64(e.hash_and_times);
  std::string& out = w.out();
  const std::size_t at = out.size();
  out.resize(at + entries.size() * width);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Writer::store(out.data() + at + i * width, entries[i].tau - first_tau, width);
  }
}

// ---- reading ------------------------------------------------------------

std::uint64_t load(const unsigned char* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t b = 0; b < width; ++b) v |= static_cast<std::uint64_t>(p[b]) << (8 * b);
  return v;
}

// A table as the file holds it.
struct Narrow {
  std::size_t width = 0;
  const unsigned char* data = nullptr;
  std::size_t count = 0;

  std::uint64_t at(std::size_t i) const { return load(data + i * width, width); }
};

// Adds counts of type From, as the file holds them, into counts of type
// Into, in runs of a fixed length that the compiler turns into vector adds.
template <class Into, class From>
void add_counts(Into* __restrict into, const unsigned char* __restrict from, std::size_t n) {
  constexpr std::size_t RUN = 64;
  const auto value = [from](std::size_t i) {
    From v;
    std::memcpy(&v, from + i * sizeof(From), sizeof(From));
    return v;
  };
  std::size_t i = 0;
  for (; i + RUN <= n; i += RUN) {
    for (std::size_t j = 0; j < RUN; ++j) into[i + j] += value(i + j);
  }
  for (; i < n; ++i) into[i] += value(i);
}

// Adds a narrow table into 64-bit counts.
void add_into(std::uint64_t* into, const Narrow& t) {
  switch (t.width) {
    case 1:
      add_counts<std::uint64_t, std::uint8_t>(into, t.data, t.count);
      break;
    case 2:
      add_counts<std::uint64_t, std::uint16_t>(into, t.data, t.count);
      break;
    case 4:
      add_counts<std::uint64_t, std::uint32_t>(into, t.data, t.count);
      break;
    default:
      add_counts<std::uint64_t, std::uint64_t>(into, t.data, t.count);
      break;
  }
}

class Cursor {
 public:
  explicit Cursor(std::string_view content)
      : data_(reinterpret_cast<const unsigned char*>(content.data())), size_(content.size()) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

  // Comparing n with the bytes left avoids overflowing at_ plus n; once a take fails every later
  // take fails too, so callers can check ok once after a run of reads.
  const unsigned char* take(std::size_t n) {
    if (!ok_ || n > size_ - at_) {
      ok_ = false;
      return nullptr;
    }
    const unsigned char* p = data_ + at_;
    at_ += n;
    return p;
  }
  std::uint64_t number(std::size_t width) {
    const unsigned char* p = take(width);
    return p == nullptr ? 0 : load(p, width);
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::uint64_t u64() { return number(8); }
  // A length above MAX_TEXT marks the cursor failed, so the following take returns null and the
  // text comes back empty.
  std::string text() {
    const std::uint32_t n = u32();
    if (n > MAX_TEXT) ok_ = false;
    const unsigned char* p = take(n);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
  }
  Narrow table(std::size_t count) {
    Narrow t;
    t.width = static_cast<std::size_t>(number(1));
    if (t.width != 1 && t.width != 2 && t.width != 4 && t.width != 8) {
      ok_ = false;
      return t;
    }
    // Widths are at most 8, counts far below 2^60: no overflow.
    t.data = take(count * t.width);
    t.count = t.data == nullptr ? 0 : count;
    return t;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Sketch {
  std::uint32_t level = 0;
  std::uint32_t count = 0;
  std::size_t tau_width = 0;
  const unsigned char* hashes = nullptr;
  const unsigned char* taus = nullptr;
};

// One totals file, read and checked; its tables still point into the
// content.
struct Piece {
  std::uint64_t lines = 0;
  std::uint64_t first_tau = 0;
  std::uint64_t last_tau = 0;
  PieceFacts facts;
  std::uint32_t drift_shift = 0;
  std::uint64_t drift_base = 0;
  std::uint64_t drift_blocks = 0;
  std::vector<BatteryTotals::Line> head;
  std::vector<BatteryTotals::Line> tail;
  std::array<Narrow, std::size(TABLE_SIZES)> tables;
  Narrow drift;
  Sketch sketches[2];
};

bool read_lines(Cursor& c, std::uint32_t count, std::vector<BatteryTotals::Line>& into) {
  const unsigned char* p = c.take(static_cast<std::size_t>(count) * COLUMNS);
  if (p == nullptr) return false;
  into.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memcpy(into[i].data(), p + static_cast<std::size_t>(i) * COLUMNS, COLUMNS);
    for (const std::uint8_t v : into[i]) {
      if (v >= POSITIONS) return false;
    }
  }
  return true;
}

// Checks the sketch entries against the piece they came from.
bool read_sketch(Cursor& c, Sketch& s, const Piece& piece) {
  s.level = c.u32();
  s.count = c.u32();
  s.tau_width = static_cast<std::size_t>(c.number(1));
  if (!c.ok() || s.level > 61 || s.count > REPEAT_SAMPLE ||
      (s.tau_width != 1 && s.tau_width != 2 && s.tau_width != 4 && s.tau_width != 8)) {
    return false;
  }
  s.hashes = c.take(std::size_t{s.count} * 8);
  s.taus = c.take(std::size_t{s.count} * s.tau_width);
  if (!c.ok()) return false;
  // Kept at its level, in increasing order of hash, seen 1 to 7 times, at a
  // counter of the piece.
  const std::uint64_t bound =
      s.level >= 61 ? 0 : (std::uint64_t{1} << (RepeatSketch::TIMES_SHIFT - s.level));
  std::uint64_t previous = 0;
  for (std::uint32_t i = 0; i < s.count; ++i) {
    const std::uint64_t v = load(s.hashes + std::size_t{i} * 8, 8);
    const std::uint64_t hash = v & RepeatSketch::HASH_MASK;
    const std::uint64_t times = v >> RepeatSketch::TIMES_SHIFT;
    const std::uint64_t tau = load(s.taus + i * s.tau_width, s.tau_width);
    // Hashes must strictly increase, so a repeated hash is rejected as well as one out of order.
    if (hash <= previous || hash >= bound || times == 0 || tau > piece.last_tau - piece.first_tau) {
      return false;
    }
    previous = hash;
  }
  return true;
}

// The facts a consistent piece holds whatever its content.
std::optional<std::string> inconsistency(const Piece& p) {
  if (p.lines == 0) return "no lines";
  if (p.last_tau < p.first_tau || p.last_tau - p.first_tau != p.lines - 1) {
    return "its counters do not span its lines";
  }
  // A piece shorter than MAX_LAG keeps all its lines at both ends.
  const std::uint64_t ends = std::min<std::uint64_t>(p.lines, MAX_LAG);
  if (p.head.size() != ends || p.tail.size() != ends) return "its first and last lines";
  // The drift blocks must run exactly from the block of first_tau to the block of last_tau at the
  // piece's shift.
  if (p.drift_shift > 63 || p.drift_blocks == 0 || p.drift_blocks > DRIFT_BLOCKS ||
      p.drift_base != (p.first_tau >> p.drift_shift) ||
      p.drift_base + p.drift_blocks - 1 != (p.last_tau >> p.drift_shift)) {
    return "its drift blocks";
  }
  for (const std::uint8_t v : p.facts.credential) {
    if (v >= POSITIONS) return "its credential positions";
  }
  // Every column's positions add up to the lines.
  const Narrow& positions = p.tables[0];
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    std::uint64_t total = 0;
    for (std::size_t v = 0; v < POSITIONS; ++v) total += positions.at(j * POSITIONS + v);
    if (total != p.lines) return "its position counts";
  }
  return std::nullopt;
}

// The checks run in this order: magic, version, length, checksum, flags, header, engine state,
// texts, lines, tables, sketches, fill and consistency.
Result<Piece> decode(std::string_view name, std::string_view content) {
  const std::string who(name);
  if (content.size() < TOTALS_MAGIC.size() ||
      content.substr(0, TOTALS_MAGIC.size()) != TOTALS_MAGIC) {
    return fail(who + ": not a totals file");
  }
  Cursor c(content);
  c.take(TOTALS_MAGIC.size());
  const std::uint32_t version = c.u32();
  if (!c.ok()) return fail(who + ": damaged totals file (cut short)");
  if (version != TOTALS_VERSION) {
    return fail(who + ": totals format version " + std::to_string(version) +
                ", this kavor-report reads version " + std::to_string(TOTALS_VERSION));
  }
  const std::uint32_t flags = c.u32();
  const std::uint64_t length = c.u64();
  // The length field guards against a truncated or extended file before the checksum is computed
  // over it.
  if (!c.ok() || content.size() < HEADER_SIZE + CHECKSUM_SIZE || length != content.size()) {
    return fail(who + ": damaged totals file (" + std::to_string(content.size()) +
                " bytes, its header says " + std::to_string(length) + ")");
  }
  const std::size_t body = content.size() - CHECKSUM_SIZE;
  const std::uint64_t stored =
      load(reinterpret_cast<const unsigned char*>(content.data()) + body, CHECKSUM_SIZE);
  if (XXH3_64bits(content.data(), body) != stored) {
    return fail(who + ": damaged totals file (its checksum does not match)");
  }
  const std::string damaged = who + ": damaged totals file (";
  // Flags are checked only after the checksum, so a damaged byte is reported as such rather than
  // as an unknown flag.
  if ((flags & ~SEEDED) != 0) return fail(damaged + "unknown flags)");

  Piece p;
  p.facts.seeded = (flags & SEEDED) != 0;
  p.lines = c.u64();
  p.first_tau = c.u64();
  p.last_tau = c.u64();
  const unsigned char* fingerprint = c.take(p.facts.fingerprint.size());
  const unsigned char* credential = c.take(COLUMNS);
  p.drift_shift = c.u32();
  const std::uint32_t head = c.u32();
  const std::uint32_t tail = c.u32();
  const std::uint32_t state = c.u32();
  p.drift_base = c.u64();
  p.drift_blocks = c.u64();
  ReissueOutcome& engine = p.facts.engine;
  engine.lines = c.u64();
  engine.line = c.u64();
  // Reading past the engine line must land exactly at the end of the fixed header.
  if (!c.ok() || c.at() != HEADER_SIZE) return fail(damaged + "header)");
  std::memcpy(p.facts.fingerprint.data(), fingerprint, p.facts.fingerprint.size());
  for (std::size_t j = 0; j < COLUMNS; ++j) p.facts.credential[j] = credential[j];
  switch (static_cast<EngineState>(state)) {
    case EngineState::not_checked:
      engine.state = ReissueOutcome::State::not_checked;
      break;
    case EngineState::identical:
      engine.state = ReissueOutcome::State::identical;
      break;
    case EngineState::differs:
      engine.state = ReissueOutcome::State::differs;
      break;
    case EngineState::failed:
      engine.state = ReissueOutcome::State::failed;
      break;
    default:
      return fail(damaged + "engine check)");
  }
  // A seeded piece must carry an engine check result, and an unseeded one must carry none.
  if ((engine.state == ReissueOutcome::State::not_checked) == p.facts.seeded) {
    return fail(damaged + "engine check)");
  }
  engine.tau0 = c.text();
  engine.file_text = c.text();
  engine.engine_text = c.text();
  if (head > MAX_LAG || tail > MAX_LAG || !read_lines(c, head, p.head) ||
      !read_lines(c, tail, p.tail)) {
    return fail(damaged + "first and last lines)");
  }
  for (std::size_t k = 0; k < p.tables.size(); ++k) p.tables[k] = c.table(TABLE_SIZES[k]);
  // An oversized block count is left unread here; inconsistency reports it once the rest is read.
  if (p.drift_blocks <= DRIFT_BLOCKS) p.drift = c.table(p.drift_blocks * COLUMN_COUNTS);
  if (!c.ok()) return fail(damaged + "count tables)");
  for (Sketch& s : p.sketches) {
    if (!read_sketch(c, s, p)) return fail(damaged + "repeat samples)");
  }
  // Every byte between the header and the checksum must belong to some part.
  if (c.at() != body) return fail(damaged + "its parts do not fill it)");
  if (const std::optional<std::string> wrong = inconsistency(p)) {
    return fail(damaged + *wrong + ")");
  }
  return p;
}

std::string counters(std::uint64_t first, std::uint64_t last) {
  return "counters " + std::to_string(first) + " to " + std::to_string(last);
}

}  // namespace

// Hashes the label, a NUL byte and the seed's bytes with SHA-256.
SeedFingerprint seed_fingerprint(std::string_view seed_hex) {
  // The seed's bytes, from its 64 hexadecimal digits in either case.
  std::string input(FINGERPRINT_LABEL);
  input.push_back('\0');
  const auto nibble = [](char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return 0;
  };
  // Digits are paired high nibble first, so "0a" becomes the byte 10.
  for (std::size_t i = 0; i + 1 < seed_hex.size(); i += 2) {
    input.push_back(static_cast<char>(nibble(seed_hex[i]) << 4 | nibble(seed_hex[i + 1])));
  }
  SeedFingerprint out{};
  unsigned int size = 0;
  // A failed digest is reported as an allocation failure.
  if (::EVP_Digest(input.data(), input.size(), out.data(), &size, ::EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return out;
}

std::string fingerprint_hex(const SeedFingerprint& fingerprint) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : fingerprint) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

// Writes the header fields in the same order decode reads them; the texts are cut to MAX_TEXT
// bytes, which decode still accepts.
std::string encode_totals(const BatteryTotals& totals, const PieceFacts& facts) {
  BatteryTotals& t = const_cast<BatteryTotals&>(totals);  // read only: tables_of is not const
  Writer w;
  w.bytes(TOTALS_MAGIC.data(), TOTALS_MAGIC.size());
  w.u32(TOTALS_VERSION);
  w.u32(facts.seeded ? SEEDED : 0);
  // A placeholder, so the header has its final size before the body is written.
  w.u64(0);  // the length, filled in at the end
  w.u64(t.lines);
  w.u64(t.first_tau);
  w.u64(t.last_tau);
  w.bytes(facts.fingerprint.data(), facts.fingerprint.size());
  // Each credential position is written as one byte; decode rejects any byte at or above
  // POSITIONS.
  for (const std::uint32_t v : facts.credential) w.u8(static_cast<std::uint8_t>(v));
  w.u32(t.drift_shift);
  w.u32(static_cast<std::uint32_t>(t.head.size()));
  w.u32(static_cast<std::uint32_t>(t.tail.size()));
  w.u32(state_code(facts.engine.state));
  w.u64(t.drift_base);
  w.u64(t.drift.size());
  w.u64(facts.engine.lines);
  w.u64(facts.engine.line);
  w.text(facts.engine.tau0);
  w.text(facts.engine.file_text);
  w.text(facts.engine.engine_text);
  for (const BatteryTotals::Line& line : t.head) w.bytes(line.data(), line.size());
  for (const BatteryTotals::Line& line : t.tail) w.bytes(line.data(), line.size());
  const Tables tables = tables_of(t);
  for (std::size_t k = 0; k < std::size(TABLE_SIZES); ++k)
    w.table(table_at(tables, k), TABLE_SIZES[k]);
  w.table(t.drift.empty() ? nullptr : flat(t.drift.front()), t.drift.size() * COLUMN_COUNTS);
  write_sketch(w, t.witness_repeats, t.first_tau, t.last_tau);
  write_sketch(w, t.offset_repeats, t.first_tau, t.last_tau);
  std::string& out = w.out();
  const std::uint64_t length = out.size() + CHECKSUM_SIZE;
  // Offset 16 is where the placeholder went, after the magic, version and flags; the length counts
  // the checksum still to be appended.
  Writer::store(out.data() + 16, length, 8);
  // The checksum covers everything written so far, the patched length included.
  const std::uint64_t checksum = XXH3_64bits(out.data(), out.size());
  w.u64(checksum);
  return std::move(out);
}

std::string credential_source_text(const PieceFacts& facts) {
  if (!facts.seeded) return "the built-in seed";
  // The first 16 hex digits are the first 8 bytes of the fingerprint.
  return "--seed with fingerprint " + fingerprint_hex(facts.fingerprint).substr(0, 16);
}

TotalsMerge::TotalsMerge() : totals_(std::make_unique<BatteryTotals>()) {}
TotalsMerge::~TotalsMerge() = default;

// Each piece must continue the previous one: the same seed use, fingerprint, credential and tau0,
// starting at the counter right after the last one merged. Nothing is added to the totals until
// those checks pass.
Result<void> TotalsMerge::add(std::string_view name, std::string_view content) {
  Result<Piece> decoded = decode(name, content);
  if (!decoded) return decoded.error();
  Piece& p = *decoded;
  BatteryTotals& t = *totals_;
  const std::string who(name);
  const std::uint64_t lines_before = t.lines;
  // The first piece sets the facts, counter range and drift layout that later pieces are checked
  // against.
  if (files_ == 0) {
    facts_ = p.facts;
    t.first_tau = p.first_tau;
    t.last_tau = p.last_tau;
    t.drift_shift = p.drift_shift;
    t.drift_base = p.drift_base;
    // Zeroed blocks, to be filled by the drift loop below.
    t.drift.assign(p.drift_blocks, {});
    t.has_credential = p.facts.seeded;
    if (t.has_credential) t.credential = p.facts.credential;
  } else {
    const std::string before = " but " + last_name_;
    if (p.facts.seeded != facts_.seeded) {
      return fail(who + ": read " + (p.facts.seeded ? "with --seed" : "without --seed") + before +
                  (facts_.seeded ? " with one" : " without") +
                  ": pieces read with different seeds, or with and without one, do not merge");
    }
    if (p.facts.fingerprint != facts_.fingerprint || p.facts.credential != facts_.credential) {
      return fail(who + ": read with the seed of fingerprint " +
                  fingerprint_hex(p.facts.fingerprint).substr(0, 16) + before +
                  " with fingerprint " + fingerprint_hex(facts_.fingerprint).substr(0, 16) +
                  ": pieces read with different seeds do not merge");
    }
    if (p.facts.engine.tau0 != facts_.engine.tau0) {
      return fail(who + ": checked against a run started at counter " + p.facts.engine.tau0 +
                  before + " against one started at " + facts_.engine.tau0 +
                  ": give every piece the run's --tau0");
    }
    const std::string here = who + " (" + counters(p.first_tau, p.last_tau) + ")";
    // Only the previous file's own range is shown, from last_first_ to the merged last counter.
    const std::string there = last_name_ + " (" + counters(last_first_, t.last_tau) + ")";
    // Comparing with UINT64_MAX first keeps last_tau plus one from wrapping.
    if (t.last_tau == UINT64_MAX || p.first_tau != t.last_tau + 1) {
      if (p.last_tau < last_first_) {
        return fail("wrong order: " + here + " comes before " + there +
                    "; give the files in the order of their counters");
      }
      if (p.first_tau <= t.last_tau) {
        // Example: merged counters ending at 199 and a piece spanning 150 to 250 share min(250,
        // 199) - 150 + 1 = 50 counters.
        const std::uint64_t shared = std::min(p.last_tau, t.last_tau) - p.first_tau + 1;
        return fail("overlap: " + here + " and " + there + " share " + std::to_string(shared) +
                    " counter" + (shared == 1 ? "" : "s"));
      }
      // Example: merged counters ending at 199 and a piece starting at 210 leave counters 200 to
      // 209 missing.
      return fail("gap: " + here + " does not follow " + there + ": counters " +
                  std::to_string(t.last_tau + 1) + " to " + std::to_string(p.first_tau - 1) +
                  " are missing");
    }
    t.count_seam(p.head);
  }

  const Tables tables = tables_of(t);
  // Allocated on the first add and reused after each flush.
  if (staged_.empty()) staged_.assign(STAGED_CELLS, 0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < p.tables.size(); ++k) {
    const Narrow& table = p.tables[k];
    // One-byte tables go to the 16-bit staging cells, which cost less to add into; wider tables go
    // straight into the 64-bit totals.
    if (table.width == 1) {
      add_counts<std::uint16_t, std::uint8_t>(staged_.data() + at, table.data, table.count);
    } else {
      add_into(table_at(tables, k), table);
    }
    at += TABLE_SIZES[k];
  }
  // 257 files of counts up to 255 stay below 65,536.
  if (++staged_files_ == 257) flush_staged();
  // The merged shift may grow as the counter span grows; a piece block then folds into the coarser
  // merged block holding it.
  const std::uint32_t shift =
      files_ == 0 ? p.drift_shift : t.extend_drift(p.last_tau, p.drift_shift);
  for (std::uint64_t i = 0; i < p.drift_blocks; ++i) {
    // Example: with a piece shift of 10 and a merged shift of 12, piece block 4097 falls into
    // merged block 4097 >> 2 = 1024, indexed from t.drift_base.
    auto& into = t.drift[((p.drift_base + i) >> (shift - p.drift_shift)) - t.drift_base];
    Narrow block = p.drift;
    // Each block is COLUMN_COUNTS cells of the same width, laid end to end.
    block.data += i * COLUMN_COUNTS * block.width;
    block.count = COLUMN_COUNTS;
    add_into(flat(into), block);
  }
  RepeatSketch* const samples[2] = {&t.witness_repeats, &t.offset_repeats};
  for (std::size_t k = 0; k < 2; ++k) {
    const Sketch& s = p.sketches[k];
    // The merged sketch is raised to the piece's level first, and the piece's entries then go in
    // until add_entry refuses one.
    samples[k]->raise_to(s.level);
    for (std::uint32_t i = 0; i < s.count; ++i) {
      const RepeatSketch::Entry e{load(s.hashes + std::size_t{i} * 8, 8),
                                  p.first_tau + load(s.taus + i * s.tau_width, s.tau_width)};
      if (!samples[k]->add_entry(e)) break;
    }
  }
  if (files_ == 0) {
    t.head = p.head;
    t.tail = p.tail;
  } else {
    t.join_ends(p.head, p.tail);
  }
  t.lines += p.lines;

  // The engine check of the whole: the first line that differs, or every
  // line identical.
  if (files_ > 0) join_engine_checks(facts_.engine, p.facts.engine, lines_before);
  last_name_ = who;
  last_first_ = p.first_tau;
  ++files_;
  return {};
}

// Moves the staged 16-bit counts into the 64-bit tables and zeroes them, so that 257 more files
// can be staged before the next flush.
void TotalsMerge::flush_staged() {
  if (staged_files_ == 0) return;
  const Tables tables = tables_of(*totals_);
  std::size_t at = 0;
  for (std::size_t k = 0; k < std::size(TABLE_SIZES); ++k) {
    std::uint64_t* into = table_at(tables, k);
    for (std::size_t i = 0; i < TABLE_SIZES[k]; ++i) into[i] += staged_[at + i];
    at += TABLE_SIZES[k];
  }
  std::fill(staged_.begin(), staged_.end(), 0);
  staged_files_ = 0;
}

}  // namespace kavor::report
