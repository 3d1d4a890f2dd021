#include "engine_replica.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "challenge.hpp"
#include "challenge_issuer.hpp"
#include "challenge_line.hpp"
#include "circuit.hpp"
#include "integer_text.hpp"

namespace kavor::report {

struct EngineReplica::State {
  explicit State(Circuit built) : circuit(std::move(built)) {}

  Circuit circuit;
  u128 tau0 = 0;
  Witnesses positions{};
  std::string line;
  // How many records follow is not known ahead: the issuer hashes a full
  // batch ahead, at most a few challenges more than the file has, and
  // starts afresh whenever start_at moves the counters.
  ChallengeIssuer issuer{circuit, std::numeric_limits<std::uint64_t>::max()};
};

EngineReplica::EngineReplica(std::unique_ptr<State> state) : state_(std::move(state)) {}
EngineReplica::EngineReplica(EngineReplica&&) noexcept = default;
EngineReplica& EngineReplica::operator=(EngineReplica&&) noexcept = default;
EngineReplica::~EngineReplica() = default;

Result<EngineReplica> EngineReplica::build(std::string_view seed_hex) {
  // The pool and the credential depend on the seed alone; the counters are
  // set by start_at.
  Result<Circuit> built = build_circuit(seed_hex, 1);
  if (!built) return built.error();
  auto state = std::make_unique<State>(std::move(*built));
  for (std::size_t j = 0; j < COLUMNS; ++j) {
    state->positions[j] = state->circuit.credential_positions[j];
  }
  return EngineReplica(std::move(state));
}

const Witnesses& EngineReplica::credential_positions() const { return state_->positions; }

Result<void> EngineReplica::start_at(u128 tau0, std::uint64_t tau) {
  if (tau < tau0) {
    return fail("the file starts at counter " + u128_to_decimal(tau) + ", before --tau0 " +
                u128_to_decimal(tau0));
  }
  state_->tau0 = tau0;
  // A challenge depends on its counter and on how many the run issued
  // before it; nothing else in the engine moves between challenges.
  state_->circuit.tau = tau;
  state_->circuit.issue_counter = static_cast<std::uint64_t>(tau - state_->tau0);
  return {};
}

Result<std::optional<std::string>> EngineReplica::check_next(const ChallengeRecord& record) {
  const u128 tau = state_->circuit.tau;
  Result<IssuedChallenge> issued = state_->issuer.next();
  if (!issued) {
    return fail("the engine cannot issue counter " + u128_to_decimal(tau) + ": " +
                issued.error().message);
  }
  // A line that passed the reader is fixed, byte for byte, by its counter,
  // offsets and witnesses; comparing those is comparing the texts, without
  // writing the engine's line out unless it differs.
  if (tau == record.tau && issued->offsets == record.offsets &&
      issued->witnesses == record.witnesses) {
    return std::optional<std::string>();
  }
  render_challenge_line_into(state_->line, *issued);
  return std::optional<std::string>(state_->line);
}

}  // namespace kavor::report
