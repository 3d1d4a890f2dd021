#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "path_walk.hpp"

namespace kavor {

inline constexpr std::string_view REFUSAL_MESSAGE = "refusing withheld-field path";

// The components of a path as the system splits it: a leading "/" becomes the
// component "/", empty and "." components are dropped, ".." is kept.
std::vector<std::string> path_components(std::string_view path);

// True when path leads into withheld enrolment data: a component "grader",
// or a last component "enrollment.json", either as written or where the path
// actually leads now (see path_walk.hpp), or when where it leads cannot be
// established. On refusal prints "refusing withheld-field path" to err.
bool is_withheld_field_path(std::string_view path, std::ostream& err,
                            PathKind kind = PathKind::file);

// True when a and b lead to one file that is, or would be created as, a
// regular file: two names of one existing file (hard links, symbolic links
// and mounts included), or, while neither exists yet, one name in one
// directory. Devices and pipes do not count: writing one of them twice loses
// nothing.
bool names_same_regular_file(std::string_view a, std::string_view b);

// The same for two paths already probed (probe_path, PathKind::file).
bool same_regular_file(const Destination& a, const Destination& b);

// The message for two outputs of one run found to be one file, each named
// by its option or as "standard output": "--out and --stats name the same
// file". The two are put in the order the command line lists them.
std::string same_file_message(std::string_view a, std::string_view b);

}  // namespace kavor
