#pragma once

namespace kavor {

// How a run of either program ends.
enum ExitStatus : int {
  EXIT_OK = 0,        // success
  EXIT_FAILED = 1,    // a stage failed at run time, or a self-test check failed
  EXIT_USAGE = 2,     // the command line is wrong
  EXIT_REJECTED = 3,  // kavor-report --fail-on-reject: the stream was read and the verdict is FAIL
  EXIT_REFUSED = 5,   // a path leads into withheld data
};

}  // namespace kavor
