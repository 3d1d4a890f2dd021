#include <unistd.h>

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
    return kavor::run_driver(args, std::cout, std::cerr, kavor::NO_CHALLENGE_CAP, STDOUT_FILENO);
  } catch (const std::bad_alloc&) {
    // Unwinding has released the challenge file's writer, which put the
    // lines produced so far into it whole; nothing else is written.
    std::cerr << "out of memory\n";
    return kavor::EXIT_FAILED;
  }
}
