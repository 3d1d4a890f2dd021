#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"
#include "path_walk.hpp"
#include "tool_types.hpp"

namespace kavor {

// How both programs reach their files. Every path is walked and judged
// where it is opened (path_walk.hpp), the file is opened or made relative to
// the directory the walk checked, compared by identity with the run's other
// files, and held open so that its identity cannot pass to another file
// while the run lasts. Nothing here opens, renames or removes a file by a
// name that was not just walked.

// Another file of the same run that an output must not be: its label in
// messages ("--out", "--in", "standard output") and, when it is a regular
// file, its identity.
struct NamedFile {
  std::string_view label;
  std::optional<FileId> id;
};

// Why a file could not be opened, written or put in place: the path leads
// into withheld data (or where it leads cannot be told), or a message for
// the stage to print after its prefix.
struct FileError {
  bool refused = false;
  std::string message;
  int error_number = 0;  // when the system's error is the message
};

template <class T>
using FileResult = Result<T, FileError>;

// The message for a file that is locked by another run.
inline constexpr std::string_view LOCKED_MESSAGE = "locked by another process";

// A file opened to be written where it is.
struct OutputFile {
  UniqueFd fd;               // to write through; the writer may close it
  std::optional<FileId> id;  // when it is a regular file
  UniqueFd held;             // a second descriptor, kept while the run lasts
};

// Opens path for writing, creating it if missing (mode 0666 before the
// umask), and empties it only once it has passed every check: it is none of
// others (else the same-file message with label and the other's label), and
// no other process holds it. A regular file is locked (flock) for as long
// as held stays open, so that two runs never write one file at once; the
// second fails here, before it has changed anything.
FileResult<OutputFile> open_output(std::string_view path, std::string_view label,
                                   std::span<const NamedFile> others);

// The same for a name inside a directory already reached.
FileResult<OutputFile> open_output(const Place& dir, std::string_view name, std::string_view label,
                                   std::span<const NamedFile> others);

// Makes the directory path with its missing parents (mode 0777 before the
// umask), as make_directories does, for outputs to be opened in.
FileResult<Place> make_output_directories(std::string_view path);

// A file opened for reading.
struct InputFile {
  UniqueFd fd;
  std::optional<FileId> id;  // when it is a regular file
};

// Opens path for reading through the same walk.
FileResult<InputFile> open_input(std::string_view path);

// Reads what is left of fd to its end. More than limit bytes is an error
// with the message too_large.
Result<std::string> read_whole(int fd, std::size_t limit, std::string_view too_large);

// A file written whole by write_whole_file, and held.
struct WrittenFile {
  std::optional<FileId> id;  // when it is a regular file
  UniqueFd held;
};

// Writes content as the whole of path, or leaves path as it was. The bytes
// go to a temporary made in the directory the walk checked (where a symbolic
// link at the end leads, if path is one), which is renamed over the name
// within that same directory once it is written and closed. The new file has
// mode 0666 before the umask.
//
// At the rename itself the file replaced is compared with others: the two
// are exchanged in one step and, should the file taken out be one of
// others, exchanged back, so nothing that was to be read is lost even when
// the name is switched while the run works.
//
// A device, a pipe or a socket is written as it is, and one of this
// process's own descriptors named through /proc (/dev/stdout) is written
// through that descriptor, at its offset and in its append mode: neither is
// ever replaced or emptied.
//
// SIGTERM, SIGINT or SIGHUP while a temporary exists remove it before the
// process ends by the signal.
FileResult<WrittenFile> write_whole_file(std::string_view path, std::string_view content,
                                         std::string_view label, std::span<const NamedFile> others);

// Removes the temporary being written, if any. Safe in a signal handler and
// in a terminate handler.
void remove_pending_temporary() noexcept;

// The files one run has reached so far, each for the next to be compared
// with, and each regular file held open until the run ends (until this
// object goes): none of them, removed by someone else meanwhile, can then
// hand its identity to a file reached after it, and an output's lock lasts.
// Every file reached through it is added under its label.
class RunFiles {
 public:
  // A file the run did not open itself (standard output), to be compared.
  void note(std::string_view label, std::optional<FileId> id);
  std::span<const NamedFile> named() const { return named_; }

  // open_output, compared with the files so far; the descriptor returned is
  // to write through.
  FileResult<UniqueFd> open_output(std::string_view path, std::string_view label);
  // The same, then content written whole and the file closed.
  FileResult<void> write_output(std::string_view path, std::string_view label,
                                std::string_view content);
  FileResult<void> write_output(const Place& dir, std::string_view name, std::string_view label,
                                std::string_view content);
  // open_input, then the whole file read: at most limit bytes, else an error
  // with the message too_large. Unless held is false, the file is held open
  // until the run ends, so that its identity cannot pass to another file;
  // one not held is still compared while it exists (a run that reads
  // thousands of files would otherwise run out of descriptors).
  FileResult<std::string> read_input(std::string_view path, std::string_view label,
                                     std::size_t limit, std::string_view too_large,
                                     bool held = true);
  // write_whole_file, compared with the files so far.
  FileResult<void> write_whole_file(std::string_view path, std::string_view label,
                                    std::string_view content);

 private:
  FileResult<UniqueFd> add_output(FileResult<OutputFile> opened, std::string_view label);
  void add(std::string_view label, std::optional<FileId> id, UniqueFd held);

  std::vector<NamedFile> named_;
  std::vector<UniqueFd> held_;
};

// How a program ends on a file's failure: the refusal line and status 5 for
// a refused path, else stage followed by the message, and status 1.
int file_failure(const FileError& error, std::string_view stage, std::ostream& err);

}  // namespace kavor
