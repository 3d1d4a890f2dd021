#pragma once

#include <string>
#include <string_view>

#include "tool_types.hpp"

namespace kavor {

// The system's message for an error number followed by " (os error N)", the
// one form every input/output failure of the tool is reported in.
std::string os_error_text(int error_number);
Error os_error(int error_number);

// Opens path for writing: created if missing, emptied if present, mode 0666
// before the umask, close-on-exec. Returns the descriptor.
Result<int> create_output_file(const std::string& path);

// Creates or truncates path and writes content whole. Both the write and the
// close are checked, so a file that did not reach the system is an error.
Result<void> write_whole_file(const std::string& path, std::string_view content);

// Writes all of data to fd, retrying short writes and interrupted calls.
Result<void> write_all(int fd, std::string_view data);

// Creates dir and its missing parents (mode 0777 before the umask). An
// existing directory is fine; anything else already there is an error.
Result<void> create_directories(const std::string& dir);

}  // namespace kavor
