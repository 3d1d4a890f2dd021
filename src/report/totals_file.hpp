#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "battery.hpp"
#include "reissue.hpp"
#include "tool_types.hpp"

namespace kavor::report {

// The totals file: everything a report needs of one piece of a stream, so
// that pieces read apart (on other processors or machines) give, merged in
// order, the report of the whole. Its layout is described in
// docs/totals-format.md; every count is exact.

inline constexpr std::string_view TOTALS_MAGIC = "KAVORTOT";
inline constexpr std::uint32_t TOTALS_VERSION = 1;
// Far above the largest totals file (about 15 MB): anything larger is not one.
inline constexpr std::size_t MAX_TOTALS_FILE = std::size_t{64} << 20;

using SeedFingerprint = std::array<std::uint8_t, 32>;

// The one-way fingerprint of a seed (32 bytes): SHA-256 over a fixed label
// and the seed's bytes. It tells whether two pieces were read with the same
// seed without holding the seed.
SeedFingerprint seed_fingerprint(std::string_view seed_hex);
std::string fingerprint_hex(const SeedFingerprint& fingerprint);

// What a piece carries beside its battery totals.
struct PieceFacts {
  bool seeded = false;            // read with --seed
  SeedFingerprint fingerprint{};  // of --seed, or of the built-in seed
  // The credential positions the statistics file is measured against (and,
  // when seeded, the battery's extractor): the seed's, or the built-in
  // seed's.
  Witnesses credential{};
  // The engine check of the piece's own lines, line numbers counted from its
  // first line; not_checked without --seed.
  ReissueOutcome engine;
};

// Where the credential positions came from, as the summary, the page and the
// JSON name it: the seed itself is never written anywhere.
std::string credential_source_text(const PieceFacts& facts);

// The totals file of a piece (totals as BatteryAccumulator::totals gives
// them).
std::string encode_totals(const BatteryTotals& totals, const PieceFacts& facts);

// Totals files added in order into the totals of the whole stream.
class TotalsMerge {
 public:
  TotalsMerge();
  TotalsMerge(const TotalsMerge&) = delete;
  TotalsMerge& operator=(const TotalsMerge&) = delete;
  ~TotalsMerge();

  // Checks one file's content and adds it after those added so far. Fails,
  // naming the file (name as shown), when the content is not a totals file,
  // of another version or damaged, when it was read with another seed (or
  // with one where the others had none) or checked from another run start,
  // or when its counters do not follow the previous file's: a gap, an
  // overlap or a wrong order, with both files and their counters.
  Result<void> add(std::string_view name, std::string_view content);

  std::uint64_t files() const { return files_; }
  BatteryTotals& totals() {
    flush_staged();
    return *totals_;
  }
  const PieceFacts& facts() const { return facts_; }

 private:
  void flush_staged();

  std::unique_ptr<BatteryTotals> totals_;
  // The count tables held at one byte a count are added here first, two
  // bytes a count, and into the 64-bit totals every few hundred files: a
  // quarter of the memory to go through per file, which is what a merge of
  // many files spends its time on.
  std::vector<std::uint16_t> staged_;
  std::uint32_t staged_files_ = 0;
  PieceFacts facts_;
  std::uint64_t files_ = 0;
  std::string last_name_;
  std::uint64_t last_first_ = 0;  // the first counter of the last file added
};

}  // namespace kavor::report
