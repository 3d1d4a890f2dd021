#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace kavor {

// Checks three properties of the engine built from the built-in seed: the
// Horner domain of one pool point rotates with tau, an issued artifact
// verifies only against its own pool hash, and offsets of tau+1 differ from
// those of tau. Prints five result lines (and "self-test ok") to out, writes
// the evidence logs into evidence_dir when given, and returns the exit status:
// 0 all passed, 1 a check or a step failed, 5 the evidence path is refused.
int run_self_test(const std::optional<std::string>& evidence_dir, std::ostream& out,
                  std::ostream& err);

}  // namespace kavor
