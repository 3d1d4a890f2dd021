#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "shown_text.hpp"
#include "tool_types.hpp"

namespace kavor {

// The parsed command line.
struct RunOptions {
  std::optional<std::uint32_t> count;
  std::optional<std::string> out;
  std::optional<std::string> stats;
  u128 tau0 = 0;
  std::string seed;
  bool self_test = false;
  std::optional<std::string> evidence;
};

inline constexpr std::uint32_t NO_CHALLENGE_CAP = std::numeric_limits<std::uint32_t>::max();

// The whole program: args holds the program name first, then the arguments.
// Diagnostics go to err (one line each, the usage text excepted); only the
// self-test writes to out. out_fd is the descriptor behind out, when there
// is one: no other output of the run may be that file. Returns the exit
// status (exit_status.hpp).
//
// challenge_cap is a knob for tests and fuzzers only: production then issues
// at most that many challenges, while the count is still parsed and checked
// exactly as given. The program itself never lowers it.
int run_driver(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               std::uint32_t challenge_cap = NO_CHALLENGE_CAP, int out_fd = -1);

}  // namespace kavor
