#pragma once

namespace kavor {

// How a run of the program ends, for the driver and the self-test alike.
enum ExitStatus : int {
  EXIT_OK = 0,       // success
  EXIT_FAILED = 1,   // a stage failed at run time, or a self-test check failed
  EXIT_USAGE = 2,    // the command line is wrong
  EXIT_REFUSED = 5,  // a path leads into withheld data
};

}  // namespace kavor
