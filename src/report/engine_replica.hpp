#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "battery.hpp"
#include "reader.hpp"
#include "tool_types.hpp"

namespace kavor::report {

// The engine built from a seed, as kavor-observe builds it: the source of the
// credential positions the extractor figures are measured against, and of
// the re-issued challenges a stream is checked with. The report program
// reaches the engine only through this unit.
class EngineReplica {
 public:
  // Seed: 64 hexadecimal digits.
  static Result<EngineReplica> build(std::string_view seed_hex);

  EngineReplica(EngineReplica&& other) noexcept;
  EngineReplica& operator=(EngineReplica&& other) noexcept;
  ~EngineReplica();

  const Witnesses& credential_positions() const;

  // Positions the engine at counter tau, as if a run that started at tau0
  // had issued every challenge up to it. Fails when tau lies before tau0.
  Result<void> start_at(u128 tau0, std::uint64_t tau);

  // Issues the next challenge and compares its line with the record's.
  // Empty when identical; otherwise the engine's own line, or the engine's
  // failure to issue it.
  Result<std::optional<std::string>> check_next(const ChallengeRecord& record);

 private:
  struct State;
  explicit EngineReplica(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavor::report
