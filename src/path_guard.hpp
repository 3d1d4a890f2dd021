#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kavor {

// The components of a path as the system splits it: a leading "/" becomes the
// component "/", empty and "." components are dropped, ".." is kept.
std::vector<std::string> path_components(std::string_view path);

// The absolute path the system would open for path: relative paths start at
// the working directory, symbolic links along the part that exists are
// followed (a dangling link too, since creating a file through it creates its
// target), and whatever does not exist yet is appended as written.
std::vector<std::string> resolved_path_components(std::string_view path);

// True when a and b lead to one file that is, or would be created as, a
// regular file: two names of one existing file (hard links and symbolic links
// included), or, while neither exists yet, the same path once resolved.
// Devices and pipes do not count: writing one of them twice loses nothing.
bool names_same_regular_file(std::string_view a, std::string_view b);

// True when path leads into withheld enrolment data: a component "grader",
// or a last component "enrollment.json", either as written or where the path
// actually leads. On refusal prints "refusing withheld-field path" to err.
bool is_withheld_field_path(std::string_view path, std::ostream& err);

}  // namespace kavor
