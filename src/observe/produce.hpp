#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output_writer.hpp"
#include "tool_types.hpp"

namespace kavor {

// The largest number of challenges one run may produce; the smallest is 1.
inline constexpr std::uint32_t MAX_COUNT = 200000;

// The starting challenge counter when none is given; the self-test's fixed
// counter is the same value.
inline constexpr u128 DEFAULT_TAU0 = 1700000000000000ULL;

// Builds one engine from seed and tau0, issues count challenges in a row and
// writes each as one line (with its newline) into writer, never flushing it.
// Returns the statistics report without a trailing newline, or the message of
// the first failure; lines written before a failure stay in writer.
Result<std::string> produce(std::uint32_t count, u128 tau0, std::string_view seed,
                            OutputWriter& writer);

}  // namespace kavor
