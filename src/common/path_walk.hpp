#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"
#include "tool_types.hpp"

namespace kavor {

// Paths are walked one component at a time, each looked up in the directory
// already reached through its descriptor, so that what is checked is what is
// then opened: symbolic links are followed by hand (at most 40 in one walk,
// as the system allows), ".." leads to the parent of the directory actually
// reached, and the file or directory at the end is created or opened
// relative to its checked parent. A path is refused when what the tool would
// create or write lies where withheld enrolment data lives (a directory
// named "grader" anywhere on its physical path, or a last name
// "enrollment.json"), and also when the walk cannot establish where it is:
// a working directory the system cannot name, or a directory that moved
// while it was walked.

// Where withheld enrolment data lives: a directory of this name anywhere on
// a path, or a file of this name at its end.
inline constexpr std::string_view WITHHELD_DIRECTORY = "grader";
inline constexpr std::string_view WITHHELD_FILE = "enrollment.json";

// What a walk is for: a file to write, or a directory to write files into.
enum class PathKind { file, directory };

// Why a walk ended without reaching its end.
struct WalkError {
  bool refused = false;  // leads into withheld data, or cannot tell where it leads
  int error_number = 0;  // otherwise: the system's error
};

template <class T>
using WalkResult = Result<T, WalkError>;

// One directory of a physical path: its name in its parent and what it is.
struct PathLevel {
  std::string name;  // empty for the root
  FileId id;
};

// A directory reached by a walk, open, with its physical path from the root.
struct Place {
  UniqueFd dir;
  std::vector<PathLevel> levels;
};

// Opens path for writing as open(2) with O_WRONLY | O_CREAT would (mode
// 0666 before the umask, close-on-exec), walking it as described above.
// Nothing is truncated: callers compare the file with the others they write
// before they empty it.
WalkResult<UniqueFd> open_for_writing(std::string_view path);

// The same for the file name inside a directory already reached.
WalkResult<UniqueFd> open_for_writing(const Place& dir, std::string_view name);

// Opens path for reading as open(2) with O_RDONLY would, walking it the same
// way: a file read is judged like a file written. A directory at the end is
// opened like any file (its reader finds out what it is).
WalkResult<UniqueFd> open_for_reading(std::string_view path);

// Where a file is to be put whole, by renaming a finished copy over it:
// the directory, held open, and the name in it, with any symbolic link at
// the end followed (the link stays, its target is replaced). What cannot be
// replaced by a rename is opened to be written as it is instead: a device,
// a pipe or a socket, or one of this process's own descriptors reached
// through /proc (/dev/stdout), which is written through that descriptor so
// that its offset and append mode hold.
struct Spot {
  Place dir;                // where name is, or is to be made
  std::string name;         // empty when the file is written as it is
  UniqueFd opened;          // a device, pipe or socket opened for writing
  int own_descriptor = -1;  // or one of this process's descriptors
};
WalkResult<Spot> locate_for_replacing(std::string_view path);

// Creates the directory path with its missing parents (mode 0777 before the
// umask) and returns it; an existing directory is fine. Only directories
// named in path itself are created: a missing one behind a symbolic link
// fails as mkdir -p does. An empty path is the working directory.
WalkResult<Place> make_directories(std::string_view path);

// Where a path leads now, judged by the same walk without changing
// anything. A walk that would fail before writing anything leads nowhere.
struct Destination {
  bool refused = false;
  std::optional<FileId> existing;  // the file that is there, when it is a regular file
  std::optional<FileId> new_in;    // nothing there yet: the directory it would be made in
  std::string new_name;            // and the name it would be given
};
Destination probe_path(std::string_view path, PathKind kind);

}  // namespace kavor
