#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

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

// True when text is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The whole program: args holds the program name first, then the arguments.
// Diagnostics go to err (one line each, the usage text excepted); only the
// self-test writes to out. Returns the exit status: 0 success, 1 a failed
// stage or check, 2 a command-line error, 5 a refused path.
//
// challenge_cap is a knob for tests and fuzzers only: production then issues
// at most that many challenges, while the count is still parsed and checked
// exactly as given. The program itself never lowers it.
int run_driver(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               std::uint32_t challenge_cap = std::numeric_limits<std::uint32_t>::max());

}  // namespace kavor
