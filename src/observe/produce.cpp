#include "produce.hpp"

#include "challenge.hpp"
#include "challenge_issuer.hpp"
#include "challenge_line.hpp"
#include "circuit.hpp"
#include "stats.hpp"
#include "stats_report.hpp"

namespace kavor {

namespace {

inline constexpr std::size_t NONCE_LENGTH = 16;

// Every line must carry its nonce at a fixed byte offset, so a reader can
// find a challenge's counter without parsing the JSON.
bool nonce_in_place(std::string_view line, std::string_view nonce) {
  return line.size() >= NONCE_OFFSET + NONCE_LENGTH && nonce.size() == NONCE_LENGTH &&
         line.substr(NONCE_OFFSET, NONCE_LENGTH) == nonce;
}

}  // namespace

Result<std::string> produce(std::uint32_t count, u128 tau0, std::string_view seed,
                            OutputWriter& writer) {
  if (count == 0 || count > MAX_COUNT) {
    return fail("count must be 1..=" + std::to_string(MAX_COUNT));
  }
  Result<Circuit> built = build_circuit(seed, tau0);
  if (!built) return built.error();
  Circuit& circuit = *built;

  StatsAccumulator accumulator(circuit.credential_positions);
  // The record and the line keep their room from one challenge to the next.
  IssuedChallenge issued;
  std::string line;
  ChallengeIssuer issuer(circuit, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const Result<void> next = issuer.next_into(issued);
    if (!next) return next.error();
    render_challenge_line_into(line, issued);
    if (!nonce_in_place(line, issued.nonce)) return fail("nonce offset invariant failed");
    line.push_back('\n');
    const Result<void> written = writer.write(line);
    if (!written) return written.error();
    observe_witnesses(accumulator, issued.witnesses);
  }
  return render_stats_json(summarize(accumulator));
}

}  // namespace kavor
