#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "driver.hpp"
#include "exit_status.hpp"
#include "process_setup.hpp"

int main(int argc, char** argv) {
  kavor::prepare_process();
  try {
    const std::vector<std::string> args(argv, argv + argc);
    return kavor::report::run_report(args, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    // Each output is composed in memory before its file is touched, so the
    // files written so far are whole and no temporary is left behind.
    std::cerr << "out of memory\n";
    return kavor::EXIT_FAILED;
  }
}
