#pragma once

#include <ostream>
#include <span>
#include <string>

namespace kavor::report {

// The whole kavor-report program: args holds the program name first. The
// summary goes to out, diagnostics to err. Returns the exit status: 0 the
// stream was read and measured (whatever the verdict), 1 a bad input line,
// a statistics or engine mismatch, or an input/output failure, 2 a
// command-line error, 3 a FAIL verdict when --fail-on-reject asks for it,
// 5 a refused path.
int run_report(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace kavor::report
