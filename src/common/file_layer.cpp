#include "file_layer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "exit_status.hpp"
#include "path_guard.hpp"

namespace kavor {

namespace {

FileError system_error(int error_number) {
  return FileError{false, os_error_text(error_number), error_number};
}

FileError walk_error(const WalkError& error) {
  if (error.refused) return FileError{true, std::string(REFUSAL_MESSAGE), 0};
  return system_error(error.error_number);
}

std::optional<FileId> lstat_id(int dir, const char* name, struct stat& st) {
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The first of others that id is, if any.
const NamedFile* same_as(const std::optional<FileId>& id, std::span<const NamedFile> others) {
  if (!id) return nullptr;
  for (const NamedFile& other : others) {
    if (other.id == id) return &other;
  }
  return nullptr;
}

FileError same_file(std::string_view label, const NamedFile& other) {
  return FileError{false, same_file_message(other.label, label)};
}

// The checks every output passes before it is emptied: its identity against
// the others, and the lock. The lock belongs to the open file, so the
// descriptor held keeps it after the writer has closed its own.
FileResult<OutputFile> checked_output(UniqueFd fd, std::string_view label,
                                      std::span<const NamedFile> others) {
  OutputFile file;
  file.id = regular_file_id(fd.get());
  if (const NamedFile* other = same_as(file.id, others)) return same_file(label, *other);
  if (file.id) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int error_number = errno;
      // A file system without locks is written unlocked, as before locks.
      if (error_number == EWOULDBLOCK) return FileError{false, std::string(LOCKED_MESSAGE)};
      if (error_number != EOPNOTSUPP && error_number != ENOSYS && error_number != ENOLCK) {
        return system_error(error_number);
      }
    }
    Result<UniqueFd> held = hold_open(fd.get());
    if (!held) return FileError{false, held.error().message};
    file.held = std::move(*held);
  }
  const Result<void> emptied = truncate_regular_file(fd.get());
  if (!emptied) return FileError{false, emptied.error().message};
  file.fd = std::move(fd);
  return file;
}

// The three signals that end a run at a user's request. A temporary being
// written when one arrives is removed first.
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The temporary being written: its directory and name, read by the signal
// handler. The name is set before the directory is published.
std::atomic<int> pending_dir{-1};
char pending_name[64];

void on_ending_signal(int signal_number) {
  remove_pending_temporary();
  // The handler was reset to the default on entry, and the signal is not
  // blocked inside it: raising it again ends the process by that signal.
  (void)::raise(signal_number);
}

// Installs the handler once, leaving alone any of the signals the process
// was started with ignored.
void handle_ending_signals() {
  static const bool installed = [] {
    for (const int signal_number : ENDING_SIGNALS) {
      struct sigaction current {};
      if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = on_ending_signal;
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
      ::sigemptyset(&action.sa_mask);
      (void)::sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// Keeps the ending signals waiting while a temporary is made, renamed or
// removed, so the handler never sees it half done.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal_number : ENDING_SIGNALS) ::sigaddset(&set, signal_number);
    (void)::pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_{};
};

constexpr std::string_view TEMPORARY_PREFIX = ".kavor-report-";
constexpr std::size_t TEMPORARY_SUFFIX = 6;
constexpr int TEMPORARY_ATTEMPTS = 100;

// A temporary file made in a directory, removed when it goes unless it was
// put in place.
class Temporary {
 public:
  // Makes the file (mode 0666 before the umask) under a fresh name.
  static FileResult<Temporary> make(int dir) {
    handle_ending_signals();
    constexpr std::string_view LETTERS =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
      unsigned char random[TEMPORARY_SUFFIX] = {};
      if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto mixed = static_cast<unsigned>(::getpid()) * 2654435761u +
                           static_cast<unsigned>(attempt) * 40503u;
        for (std::size_t i = 0; i < TEMPORARY_SUFFIX; ++i) {
          random[i] = static_cast<unsigned char>(mixed >> (4 * i));
        }
      }
      std::string name(TEMPORARY_PREFIX);
      for (const unsigned char byte : random) name += LETTERS[byte % LETTERS.size()];
      Temporary temporary;
      const SignalsHeld held;
      temporary.fd_ = UniqueFd(
          ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (!temporary.fd_) {
        if (errno == EEXIST) continue;
        return system_error(errno);
      }
      temporary.dir_ = dir;
      temporary.name_ = std::move(name);
      std::memcpy(pending_name, temporary.name_.c_str(), temporary.name_.size() + 1);
      pending_dir.store(dir);
      return temporary;
    }
    return system_error(EEXIST);
  }

  Temporary() = default;
  Temporary(Temporary&& other) noexcept
      : fd_(std::move(other.fd_)),
        dir_(std::exchange(other.dir_, -1)),
        name_(std::move(other.name_)) {}
  Temporary& operator=(Temporary&&) = delete;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (dir_ < 0) return;
    const SignalsHeld held;
    (void)::unlinkat(dir_, name_.c_str(), 0);
    pending_dir.store(-1);
  }

  UniqueFd& fd() { return fd_; }
  const std::string& name() const { return name_; }

  // The file is in place: nothing to remove any more. Called with the
  // signals held.
  void placed() {
    dir_ = -1;
    pending_dir.store(-1);
  }

 private:
  UniqueFd fd_;
  int dir_ = -1;
  std::string name_;
};

bool rename_unsupported(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP;
}

constexpr int PLACING_ATTEMPTS = 8;

// Renames the temporary over name in dir. What is replaced is compared with
// others at the rename itself: the two files are exchanged, and what came
// out is looked at under the temporary's name; should it be one of others
// or a directory, the exchange is undone. Where the file system cannot
// exchange, the name is compared just before a plain rename.
FileResult<void> put_in_place(int dir, Temporary& temporary, const std::string& name,
                              std::string_view label, std::span<const NamedFile> others) {
  const char* from = temporary.name().c_str();
  const char* to = name.c_str();
  const SignalsHeld held;
  const auto refuse = [&](const struct stat& st) -> std::optional<FileError> {
    if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
    if (const NamedFile* other = same_as(FileId{st.st_dev, st.st_ino}, others)) {
      return same_file(label, *other);
    }
    return std::nullopt;
  };
  bool exchange = true;
  for (int attempt = 0; attempt < PLACING_ATTEMPTS && exchange; ++attempt) {
    struct stat st {};
    if (!lstat_id(dir, to, st)) {
      if (errno != ENOENT) return system_error(errno);
      if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) {
        temporary.placed();
        return {};
      }
      if (errno == EEXIST) continue;  // made meanwhile: look at it
      if (!rename_unsupported(errno)) return system_error(errno);
      exchange = false;
      break;
    }
    if (const std::optional<FileError> refused = refuse(st)) return *refused;
    if (::renameat2(dir, from, dir, to, RENAME_EXCHANGE) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      if (!rename_unsupported(errno)) return system_error(errno);
      exchange = false;
      break;
    }
    struct stat out {};
    if (!lstat_id(dir, from, out)) return system_error(errno);
    if (const std::optional<FileError> refused = refuse(out)) {
      if (::renameat2(dir, from, dir, to, RENAME_EXCHANGE) != 0) {
        // Whatever the temporary's name holds now is not the report's to
        // remove.
        const int error_number = errno;
        temporary.placed();
        return system_error(error_number);
      }
      return *refused;
    }
    // The temporary's name now holds the file replaced.
    temporary.placed();
    (void)::unlinkat(dir, from, 0);
    return {};
  }
  if (exchange) return system_error(EAGAIN);  // the name kept changing
  struct stat st {};
  if (lstat_id(dir, to, st)) {
    if (const std::optional<FileError> refused = refuse(st)) return *refused;
  } else if (errno != ENOENT) {
    return system_error(errno);
  }
  if (::renameat(dir, from, dir, to) != 0) return system_error(errno);
  temporary.placed();
  return {};
}

// Writes content through a descriptor, closing only the copy.
FileResult<WrittenFile> write_through(int fd, std::string_view content, std::string_view label,
                                      std::span<const NamedFile> others) {
  WrittenFile file;
  file.id = regular_file_id(fd);
  if (const NamedFile* other = same_as(file.id, others)) return same_file(label, *other);
  Result<UniqueFd> copy = hold_open(fd);
  if (!copy) return FileError{false, copy.error().message};
  if (file.id) {
    Result<UniqueFd> held = hold_open(fd);
    if (!held) return FileError{false, held.error().message};
    file.held = std::move(*held);
  }
  const Result<void> written = write_and_close(std::move(*copy), content);
  if (!written) return FileError{false, written.error().message};
  return file;
}

}  // namespace

FileResult<OutputFile> open_output(std::string_view path, std::string_view label,
                                   std::span<const NamedFile> others) {
  WalkResult<UniqueFd> fd = open_for_writing(path);
  if (!fd) return walk_error(fd.error());
  return checked_output(std::move(*fd), label, others);
}

FileResult<OutputFile> open_output(const Place& dir, std::string_view name, std::string_view label,
                                   std::span<const NamedFile> others) {
  WalkResult<UniqueFd> fd = open_for_writing(dir, name);
  if (!fd) return walk_error(fd.error());
  return checked_output(std::move(*fd), label, others);
}

FileResult<Place> make_output_directories(std::string_view path) {
  WalkResult<Place> place = make_directories(path);
  if (!place) return walk_error(place.error());
  return std::move(*place);
}

FileResult<InputFile> open_input(std::string_view path) {
  WalkResult<UniqueFd> fd = open_for_reading(path);
  if (!fd) return walk_error(fd.error());
  InputFile file;
  file.id = regular_file_id(fd->get());
  file.fd = std::move(*fd);
  return file;
}

Result<std::string> read_whole(int fd, std::size_t limit, std::string_view too_large) {
  constexpr std::size_t CHUNK = 1 << 16;
  // A regular file is read straight into a buffer of its size (one byte
  // more, to see the end without growing); the size is only a hint, since
  // the file may change while it is read.
  std::size_t room = CHUNK;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    room = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1;
  }
  std::string content(room, '\0');
  std::size_t size = 0;
  while (true) {
    if (size == content.size()) content.resize(content.size() + std::max(CHUNK, size / 2));
    const ssize_t n = ::read(fd, content.data() + size, content.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
    if (size > limit) return fail(std::string(too_large));
  }
  content.resize(size);
  return content;
}

FileResult<WrittenFile> write_whole_file(std::string_view path, std::string_view content,
                                         std::string_view label,
                                         std::span<const NamedFile> others) {
  WalkResult<Spot> spot = locate_for_replacing(path);
  if (!spot) return walk_error(spot.error());
  if (spot->own_descriptor >= 0) return write_through(spot->own_descriptor, content, label, others);
  if (spot->opened) return write_through(spot->opened.get(), content, label, others);

  const int dir = spot->dir.dir.get();
  FileResult<Temporary> temporary = Temporary::make(dir);
  if (!temporary) return temporary.error();
  WrittenFile file;
  Result<UniqueFd> held = hold_open(temporary->fd().get());
  if (!held) return FileError{false, held.error().message};
  file.held = std::move(*held);
  file.id = regular_file_id(file.held.get());
  const Result<void> written = write_and_close(std::move(temporary->fd()), content);
  if (!written) return FileError{false, written.error().message};
  FileResult<void> placed = put_in_place(dir, *temporary, spot->name, label, others);
  if (!placed) return placed.error();
  return file;
}

void remove_pending_temporary() noexcept {
  const int dir = pending_dir.exchange(-1);
  if (dir >= 0) (void)::unlinkat(dir, pending_name, 0);
}

void RunFiles::note(std::string_view label, std::optional<FileId> id) {
  named_.push_back({label, id});
}

void RunFiles::add(std::string_view label, std::optional<FileId> id, UniqueFd held) {
  named_.push_back({label, id});
  if (held) held_.push_back(std::move(held));
}

FileResult<UniqueFd> RunFiles::add_output(FileResult<OutputFile> opened, std::string_view label) {
  if (!opened) return opened.error();
  add(label, opened->id, std::move(opened->held));
  return std::move(opened->fd);
}

FileResult<UniqueFd> RunFiles::open_output(std::string_view path, std::string_view label) {
  return add_output(kavor::open_output(path, label, named_), label);
}

namespace {

FileResult<void> write_to(FileResult<UniqueFd> fd, std::string_view content) {
  if (!fd) return fd.error();
  const Result<void> written = write_and_close(std::move(*fd), content);
  if (!written) return FileError{false, written.error().message};
  return {};
}

}  // namespace

FileResult<void> RunFiles::write_output(std::string_view path, std::string_view label,
                                        std::string_view content) {
  return write_to(open_output(path, label), content);
}

FileResult<void> RunFiles::write_output(const Place& dir, std::string_view name,
                                        std::string_view label, std::string_view content) {
  return write_to(add_output(kavor::open_output(dir, name, label, named_), label), content);
}

FileResult<std::string> RunFiles::read_input(std::string_view path, std::string_view label,
                                             std::size_t limit, std::string_view too_large,
                                             bool held) {
  FileResult<InputFile> opened = open_input(path);
  if (!opened) return opened.error();
  Result<std::string> read = read_whole(opened->fd.get(), limit, too_large);
  if (!read) return FileError{false, read.error().message};
  add(label, opened->id, held ? std::move(opened->fd) : UniqueFd());
  return std::move(*read);
}

FileResult<void> RunFiles::write_whole_file(std::string_view path, std::string_view label,
                                            std::string_view content) {
  FileResult<WrittenFile> written = kavor::write_whole_file(path, content, label, named_);
  if (!written) return written.error();
  add(label, written->id, std::move(written->held));
  return {};
}

int file_failure(const FileError& error, std::string_view stage, std::ostream& err) {
  if (error.refused) {
    err << REFUSAL_MESSAGE << '\n';
    return EXIT_REFUSED;
  }
  err << stage << error.message << '\n';
  return EXIT_FAILED;
}

}  // namespace kavor
