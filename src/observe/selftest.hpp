#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "file_layer.hpp"

namespace kavor {

// The evidence log of each check, in the order the checks run.
inline constexpr std::string_view HORNER_ROTATION_LOG = "horner-rotation.log.txt";
inline constexpr std::string_view ETP_VERIFY_LOG = "etp-verify.log.txt";
inline constexpr std::string_view WRONG_TAU_LOG = "wrong-tau.log.txt";
inline constexpr std::array<std::string_view, 3> EVIDENCE_LOGS{HORNER_ROTATION_LOG, ETP_VERIFY_LOG,
                                                               WRONG_TAU_LOG};

// Where an evidence log goes in dir: "/" is put in between unless dir is
// empty (the working directory) or already ends in "/".
std::string evidence_log_path(std::string_view dir, std::string_view log);

// Checks three properties of the engine built from the built-in seed: the
// Horner domain of one pool point rotates with tau, an issued artifact
// verifies only against its own pool hash, and offsets of tau+1 differ from
// those of tau. Prints five result lines (and "self-test ok") to out, writes
// the evidence logs into evidence_dir when given (even when out fails), and
// returns the exit status: 0 all passed, 1 a check or a step failed, 5 an
// evidence path is refused. No evidence log may be one of the run's files
// so far ("--out", "--stats", "standard output"); each log is added to them.
int run_self_test(const std::optional<std::string>& evidence_dir, std::ostream& out,
                  std::ostream& err, RunFiles& files);

}  // namespace kavor
