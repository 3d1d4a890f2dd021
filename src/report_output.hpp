#pragma once

#include <string>
#include <string_view>

#include "tool_types.hpp"

namespace kavor::report {

// Writes content as the whole of path, or leaves path as it was: the bytes
// go to a temporary file beside the target (where a symbolic link leads, if
// path is one), which replaces the target only once it is written and
// closed. The new file has mode 0666 before the umask. A device or pipe is
// written directly. Errors read "message (os error N)".
Result<void> write_file_whole_or_not(const std::string& path, std::string_view content);

}  // namespace kavor::report
