#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine_replica.hpp"
#include "reader.hpp"
#include "tool_types.hpp"

namespace kavor::report {

// How a re-issue check ended; not_checked when there was none (no --seed).
struct ReissueOutcome {
  enum class State { not_checked, identical, differs, failed } state = State::not_checked;
  std::uint64_t lines = 0;  // lines compared and found identical
  std::string tau0;         // the run's first counter, in decimal
  std::uint64_t line = 0;   // the line that differs or could not be issued
  std::string file_text;    // that line as the file has it
  std::string engine_text;  // the engine's line, or why it could not issue one
};

// The check of a stream from the checks of two consecutive pieces, the
// later one's line numbers counted from its own first line: the first line
// that differs or could not be issued, or every line identical.
void join_engine_checks(ReissueOutcome& whole, const ReissueOutcome& next,
                        std::uint64_t lines_before);

// The re-issue check: every line the reader accepts is issued again by the
// engine and compared. It runs on a second thread beside the reading and
// measuring, handed the lines in batches through a bounded queue, so a
// check costs about the engine's own time rather than the engine's and the
// measurement's together; memory stays fixed whatever the length.
class ReissueCheck {
 public:
  // tau0: the counter the run started at; absent, the first line's.
  // own_thread false: every line is checked where it is handed over (a
  // piece of a file read on a processor of its own).
  ReissueCheck(EngineReplica engine, std::optional<u128> tau0, bool own_thread = true);
  ReissueCheck(const ReissueCheck&) = delete;
  ReissueCheck& operator=(const ReissueCheck&) = delete;
  ~ReissueCheck();

  // Hands over one line (its 1-based number in the file).
  void add(const ChallengeRecord& record, std::uint64_t line);

  // Waits for every line handed over and says how the check ended.
  ReissueOutcome finish();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace kavor::report
