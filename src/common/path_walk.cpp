#include "path_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>

namespace kavor {

namespace {

// Symbolic links followed in one walk before giving up, as the system does.
constexpr int MAX_LINKS = 40;

// The file system type of /proc (PROC_SUPER_MAGIC). Its links to open files
// and to working directories are not text to follow: the system hands out
// the object itself, which the walk then judges by where it lies.
constexpr long PROC_FS_MAGIC = 0x9fa0;

std::optional<FileId> id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Files are created with mode 0666 before the umask.
constexpr mode_t NEW_FILE_MODE = 0666;

UniqueFd open_at(int dir, const char* name, int flags) {
  return UniqueFd(::openat(dir, name, flags | O_CLOEXEC, NEW_FILE_MODE));
}

std::optional<std::string> read_link_at(int dir, const char* name) {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(dir, name, buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> working_directory_text() {
  const std::unique_ptr<char, decltype(&std::free)> text(::getcwd(nullptr, 0), &std::free);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

bool passes_withheld_directory(const std::vector<PathLevel>& levels) {
  return std::any_of(levels.begin() + 1, levels.end(),
                     [](const PathLevel& level) { return level.name == WITHHELD_DIRECTORY; });
}

// True when the directory or file at the end of levels lies in withheld
// data.
bool withheld(const std::vector<PathLevel>& levels) {
  return passes_withheld_directory(levels) || levels.back().name == WITHHELD_FILE;
}

// True when name, to be made in the directory at the end of levels, would
// lie in withheld data.
bool withheld(const std::vector<PathLevel>& levels, std::string_view name) {
  return passes_withheld_directory(levels) || name == WITHHELD_DIRECTORY || name == WITHHELD_FILE;
}

// The same for directories that would be made below the end of levels, one
// inside the other.
bool withheld(const std::vector<PathLevel>& levels, const std::vector<std::string>& below) {
  if (below.empty()) return withheld(levels);
  return passes_withheld_directory(levels) || below.back() == WITHHELD_FILE ||
         std::find(below.begin(), below.end(), WITHHELD_DIRECTORY) != below.end();
}

// One component still to walk, and whether it came out of a link's target.
struct Step {
  std::string name;
  bool from_link = false;
};

// A path as text, taken apart for the walk.
struct Split {
  std::deque<Step> steps;  // without "." and empty components; ".." stays
  bool absolute = false;
  bool slash_tail = false;  // ends in a name and "/": never a file
  bool dot_tail = false;    // ends in "." or ".." (and maybe "/"): a directory
};

Split split(std::string_view path, bool from_link) {
  Split s;
  s.absolute = path.starts_with('/');
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty()) last = part;
    if (!part.empty() && part != ".") s.steps.push_back({std::string(part), from_link});
    start = end + 1;
  }
  s.dot_tail = last == "." || last == "..";
  s.slash_tail = path.ends_with('/') && !s.dot_tail;
  return s;
}

// The name of the directory child inside the directory parent, found by
// its identity, or none.
std::optional<std::string> name_in(int parent, FileId child) {
  UniqueFd copy(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  DIR* listing = copy ? ::fdopendir(copy.get()) : nullptr;
  if (listing == nullptr) return std::nullopt;
  (void)copy.release();  // the listing owns it now
  struct Close {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, Close> owned(listing);
  // The directory entry's inode number is the child's, unless the child is
  // the root of a file system mounted there; then only stat tells.
  for (const bool by_entry_number : {true, false}) {
    ::rewinddir(listing);
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (by_entry_number ? e->d_ino != child.ino
                          : e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) {
        continue;
      }
      struct stat st {};
      if (::fstatat(parent, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          FileId{st.st_dev, st.st_ino} == child) {
        return std::string(name);
      }
    }
  }
  return std::nullopt;
}

// The physical path of the directory open on dir, found by climbing ".."
// and looking each directory up in its parent. Needs to read every ancestor.
std::optional<std::vector<PathLevel>> climb_to_root(int dir) {
  std::vector<PathLevel> reversed;
  UniqueFd here = open_at(dir, ".", O_PATH | O_DIRECTORY);
  std::optional<FileId> here_id = here ? id_of(here.get()) : std::nullopt;
  while (here_id) {
    UniqueFd parent = open_at(here.get(), "..", O_RDONLY | O_DIRECTORY);
    if (!parent) return std::nullopt;
    const std::optional<FileId> parent_id = id_of(parent.get());
    if (!parent_id) return std::nullopt;
    if (*parent_id == *here_id) {
      reversed.push_back({"", *here_id});
      std::reverse(reversed.begin(), reversed.end());
      return reversed;
    }
    std::optional<std::string> name = name_in(parent.get(), *here_id);
    if (!name) return std::nullopt;
    reversed.push_back({std::move(*name), *here_id});
    here = std::move(parent);
    here_id = parent_id;
  }
  return std::nullopt;
}

// The physical path the system gives as text for the object open on fd,
// checked by walking it from the root: every component must be there and
// no link, and the walk must end at that very object.
std::optional<std::vector<PathLevel>> confirmed(std::string_view text, int fd) {
  if (!text.starts_with('/')) return std::nullopt;
  UniqueFd here = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  const std::optional<FileId> root = here ? id_of(here.get()) : std::nullopt;
  if (!root) return std::nullopt;
  std::vector<PathLevel> levels{{"", *root}};
  for (Step& step : split(text, false).steps) {
    if (step.name == "..") return std::nullopt;
    here = open_at(here.get(), step.name.c_str(), O_PATH | O_NOFOLLOW);
    const std::optional<FileId> id = here ? id_of(here.get()) : std::nullopt;
    if (!id) return std::nullopt;
    levels.push_back({std::move(step.name), *id});
  }
  if (levels.back().id != id_of(fd)) return std::nullopt;
  return levels;
}

// The physical path of the directory open on dir: from the system's text
// for it when that can be confirmed, else by climbing to the root.
std::optional<std::vector<PathLevel>> physical_path(int dir,
                                                    const std::optional<std::string>& text) {
  if (text) {
    std::optional<std::vector<PathLevel>> levels = confirmed(*text, dir);
    if (levels) return levels;
  }
  return climb_to_root(dir);
}

// The physical path as text.
std::string joined(const std::vector<PathLevel>& levels) {
  std::string text;
  for (std::size_t i = 1; i < levels.size(); ++i) text += "/" + levels[i].name;
  return text;
}

bool on_proc(int dir) {
  struct statfs fs {};
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_FS_MAGIC;
}

// The system does not follow a link that another user put in a sticky,
// world-writable directory such as /tmp, unless that user owns the
// directory (fs.protected_symlinks); a walk that follows links itself keeps
// to the same rule.
bool protected_link(int dir, const struct stat& link) {
  static const bool enabled = [] {
    const UniqueFd setting = open_at(AT_FDCWD, "/proc/sys/fs/protected_symlinks", O_RDONLY);
    char value = '1';  // protected unless the system says otherwise
    if (setting && ::read(setting.get(), &value, 1) != 1) value = '1';
    return value != '0';
  }();
  if (!enabled || link.st_uid == ::geteuid()) return false;
  struct stat parent {};
  if (::fstat(dir, &parent) != 0) return true;
  constexpr mode_t SHARED = S_ISVTX | S_IWOTH;
  return (parent.st_mode & SHARED) == SHARED && parent.st_uid != link.st_uid;
}

// The directory of this process's own descriptors as /proc shows it, seen
// from the process itself or from the calling thread.
bool own_descriptor_directory(int dir) {
  const std::optional<FileId> id = id_of(dir);
  if (!id) return false;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    const UniqueFd fd = open_at(AT_FDCWD, own, O_PATH | O_DIRECTORY);
    if (fd && id_of(fd.get()) == id) return true;
  }
  return false;
}

// The descriptor number a name in that directory stands for, if it is one.
std::optional<int> descriptor_number(std::string_view name) {
  constexpr int MAX_DIGITS = 9;
  if (name.empty() || name.size() > MAX_DIGITS) return std::nullopt;
  int number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

enum class Mode { probe, act };

// What an acting walk does with the file at the end.
enum class Intent { write, read, locate };

// What a walk reached.
struct Reached {
  UniqueFd file;            // act, file: the file opened
  Place place;              // act, directory: the directory
  Spot spot;                // act, locate: where the file is to be put
  Destination destination;  // probe
};

class Walker {
 public:
  Walker(Mode mode, PathKind kind, Intent intent = Intent::write)
      : mode_(mode), kind_(kind), intent_(intent) {}

  // Starts at the root or at the working directory.
  std::optional<WalkError> start(bool absolute) {
    if (absolute) return to_root();
    UniqueFd here = open_at(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
    if (!here) return WalkError{false, errno};
    std::optional<std::vector<PathLevel>> levels =
        physical_path(here.get(), working_directory_text());
    if (!levels) return refused();
    dir_ = std::move(here);
    levels_ = std::move(*levels);
    return std::nullopt;
  }

  // Starts in a directory reached before.
  std::optional<WalkError> start(const Place& place) {
    dir_ = UniqueFd(::fcntl(place.dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir_) return WalkError{false, errno};
    levels_ = place.levels;
    return std::nullopt;
  }

  WalkResult<Reached> walk(Split path) {
    steps_ = std::move(path.steps);
    slash_tail_ = path.slash_tail;
    dot_tail_ = path.dot_tail;
    while (!done_ && !steps_.empty()) {
      const Step step = std::move(steps_.front());
      steps_.pop_front();
      const std::optional<WalkError> stopped = take(step);
      if (stopped) return *stopped;
    }
    if (!done_) {
      const std::optional<WalkError> stopped = arrive();
      if (stopped) return *stopped;
    }
    return std::move(reached_);
  }

 private:
  static WalkError refused() { return WalkError{true, 0}; }

  // The walk cannot go on: an error when acting; when probing, the real
  // walk would stop there too, before writing anything.
  std::optional<WalkError> fail(int error_number) {
    if (mode_ == Mode::act) return WalkError{false, error_number};
    done_ = true;
    return std::nullopt;
  }

  std::optional<WalkError> to_root() {
    UniqueFd root = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    const std::optional<FileId> id = root ? id_of(root.get()) : std::nullopt;
    if (!id) return WalkError{false, errno};
    dir_ = std::move(root);
    levels_ = {{"", *id}};
    return std::nullopt;
  }

  bool file_at_end() const { return kind_ == PathKind::file && steps_.empty(); }

  std::optional<WalkError> take(const Step& step) {
    if (!virtual_.empty()) {
      // Below a directory that does not exist yet, as mkdir -p would go.
      if (step.name == "..") {
        virtual_.pop_back();
      } else {
        if (step.name == WITHHELD_DIRECTORY) return refused();
        virtual_.push_back(step.name);
      }
      return std::nullopt;
    }
    if (step.name == "..") return up();
    if (file_at_end() && slash_tail_) {
      // A file name with a trailing "/" is never created: the system says
      // it is a directory, whatever is there.
      if (withheld(levels_, std::string_view(step.name))) return refused();
      return fail(EISDIR);
    }
    if (file_at_end() && !dot_tail_) return open_file(step);
    return enter(step);
  }

  // All steps taken, and the end is the directory reached.
  std::optional<WalkError> arrive() {
    if (withheld(levels_, virtual_)) return refused();
    done_ = true;
    if (kind_ == PathKind::file) return fail(EISDIR);
    if (mode_ == Mode::act) {
      reached_.place.dir = std::move(dir_);
      reached_.place.levels = std::move(levels_);
    }
    return std::nullopt;
  }

  std::optional<WalkError> up() {
    if (levels_.size() == 1) return std::nullopt;  // ".." of the root is the root
    UniqueFd parent = open_at(dir_.get(), "..", O_PATH | O_DIRECTORY);
    if (!parent) return fail(errno);
    // The parent must be the directory this one was reached from; if not,
    // something moved while it was walked.
    if (id_of(parent.get()) != levels_[levels_.size() - 2].id) return refused();
    levels_.pop_back();
    dir_ = std::move(parent);
    return std::nullopt;
  }

  // A directory to pass through, or the directory at the end.
  std::optional<WalkError> enter(const Step& step) {
    const char* name = step.name.c_str();
    for (int attempt = 0; attempt <= MAX_LINKS; ++attempt) {
      UniqueFd next = open_at(dir_.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
      if (next) {
        const std::optional<FileId> id = id_of(next.get());
        if (!id) return fail(errno);
        levels_.push_back({step.name, *id});
        dir_ = std::move(next);
        return std::nullopt;
      }
      const int error_number = errno;
      if (error_number != ENOENT && error_number != ENOTDIR && error_number != ELOOP) {
        return fail(error_number);
      }
      struct stat st {};
      const bool there = ::fstatat(dir_.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (there && S_ISLNK(st.st_mode)) return follow(step);
      if (there && S_ISDIR(st.st_mode)) continue;  // became a directory meanwhile
      if (there) {
        // mkdir says a directory cannot be made where a file is; any other
        // walk that something there is not a directory.
        const bool making_end = kind_ == PathKind::directory && steps_.empty();
        return fail(making_end ? EEXIST : ENOTDIR);
      }
      if (step.name == WITHHELD_DIRECTORY || passes_withheld_directory(levels_)) return refused();
      if (mode_ == Mode::probe) {
        // Judged as if it were there: the path as a whole must not lead
        // into withheld data, even where opening it would fail.
        virtual_.push_back(step.name);
        return std::nullopt;
      }
      if (kind_ == PathKind::file) return fail(ENOENT);
      // A directory to create; one that only a link's target names is not,
      // as mkdir -p finds the link there and stops.
      if (step.from_link) return fail(EEXIST);
      if (::mkdirat(dir_.get(), name, 0777) != 0 && errno != EEXIST) return fail(errno);
    }
    return fail(ELOOP);  // it kept changing under the walk
  }

  // The file at the end.
  std::optional<WalkError> open_file(const Step& step) {
    if (withheld(levels_, std::string_view(step.name))) return refused();
    const char* name = step.name.c_str();
    if (mode_ == Mode::act && intent_ == Intent::locate) return locate_file(step);
    if (mode_ == Mode::act) {
      const int flags = intent_ == Intent::read ? O_RDONLY : O_WRONLY | O_CREAT;
      UniqueFd fd = open_at(dir_.get(), name, flags | O_NOFOLLOW | O_NOCTTY);
      if (fd) {
        reached_.file = std::move(fd);
        done_ = true;
        return std::nullopt;
      }
      // A symbolic link there fails so: ELOOP, or EACCES first when another
      // user's link sits in a sticky directory.
      const int error_number = errno;
      struct stat st {};
      if ((error_number == ELOOP || error_number == EACCES) &&
          ::fstatat(dir_.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return follow(step);
      }
      return fail(error_number);
    }
    struct stat st {};
    if (::fstatat(dir_.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(errno);
      reached_.destination.new_in = levels_.back().id;
      reached_.destination.new_name = step.name;
    } else if (S_ISLNK(st.st_mode)) {
      return follow(step);
    } else if (S_ISREG(st.st_mode)) {
      reached_.destination.existing = FileId{st.st_dev, st.st_ino};
    }
    done_ = true;
    return std::nullopt;
  }

  // The file at the end, to be replaced: nothing is opened or made unless it
  // cannot be replaced by a rename.
  std::optional<WalkError> locate_file(const Step& step) {
    struct stat st {};
    if (::fstatat(dir_.get(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(errno);
      return spot_here(step.name);
    }
    if (S_ISLNK(st.st_mode)) return follow(step);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (S_ISREG(st.st_mode)) return spot_here(step.name);
    UniqueFd fd = open_at(dir_.get(), step.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY);
    if (!fd) return fail(errno);
    reached_.spot.opened = std::move(fd);
    done_ = true;
    return std::nullopt;
  }

  std::optional<WalkError> spot_here(const std::string& name) {
    reached_.spot.dir.dir = std::move(dir_);
    reached_.spot.dir.levels = std::move(levels_);
    reached_.spot.name = name;
    done_ = true;
    return std::nullopt;
  }

  // A symbolic link at step: its target is walked in its place.
  std::optional<WalkError> follow(const Step& step) {
    if (++links_ > MAX_LINKS) return fail(ELOOP);
    if (on_proc(dir_.get())) return follow_object_link(step);
    // The link itself, held while it is judged and read.
    const UniqueFd link = open_at(dir_.get(), step.name.c_str(), O_PATH | O_NOFOLLOW);
    struct stat st {};
    if (!link || ::fstat(link.get(), &st) != 0) return fail(errno);
    if (!S_ISLNK(st.st_mode)) {
      // Replaced by something else meanwhile: take the name again.
      steps_.push_front(step);
      return std::nullopt;
    }
    if (protected_link(dir_.get(), st)) return fail(EACCES);
    std::optional<std::string> target = read_link_at(link.get(), "");
    if (!target) return fail(errno);
    Split spliced = split(*target, true);
    if (steps_.empty()) {
      // The link was the end; what its target ends in now decides.
      slash_tail_ = spliced.slash_tail;
      dot_tail_ = spliced.dot_tail;
    }
    if (spliced.absolute) {
      const std::optional<WalkError> stopped = to_root();
      if (stopped) return stopped;
    }
    steps_.insert(steps_.begin(), spliced.steps.begin(), spliced.steps.end());
    return std::nullopt;
  }

  // A link of /proc to an open file or a directory: the system follows it
  // to the object, which is then judged by its own physical path.
  std::optional<WalkError> follow_object_link(const Step& step) {
    const char* name = step.name.c_str();
    UniqueFd object = open_at(dir_.get(), name, O_PATH);
    if (!object) return fail(errno);
    struct stat st {};
    if (::fstat(object.get(), &st) != 0) return fail(errno);
    std::optional<std::string> text = read_link_at(dir_.get(), name);
    if (text && !text->starts_with('/') && text->find(':') == std::string::npos) {
      // A link within /proc itself ("self"): its target is a path from here.
      text = joined(levels_) + "/" + *text;
    }
    if (S_ISDIR(st.st_mode)) {
      std::optional<std::vector<PathLevel>> levels = physical_path(object.get(), text);
      if (!levels) return refused();
      dir_ = std::move(object);
      levels_ = std::move(*levels);
      return std::nullopt;
    }
    if (!steps_.empty()) return fail(ENOTDIR);
    if (kind_ == PathKind::directory) return fail(EEXIST);
    // Files no longer linked anywhere, pipes and sockets have no place in
    // the file system to withhold; anything else must show where it lies.
    const bool anonymous =
        S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (st.st_mode & S_IFMT) == 0;
    if (st.st_nlink != 0 && !(anonymous && text && !text->starts_with('/'))) {
      const std::optional<std::vector<PathLevel>> levels =
          text ? confirmed(*text, object.get()) : std::nullopt;
      if (!levels || withheld(*levels)) return refused();
    }
    if (mode_ == Mode::probe) {
      done_ = true;
      if (S_ISREG(st.st_mode)) reached_.destination.existing = FileId{st.st_dev, st.st_ino};
      return std::nullopt;
    }
    if (intent_ == Intent::locate) return locate_object(step, st, text);
    done_ = true;
    UniqueFd fd =
        open_at(dir_.get(), name, (intent_ == Intent::read ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (!fd) return fail(errno);
    // The link may lead elsewhere by now (another process's descriptors).
    if (id_of(fd.get()) != FileId{st.st_dev, st.st_ino}) return refused();
    reached_.file = std::move(fd);
    return std::nullopt;
  }

  // A file that /proc links to, to be replaced. One of this process's own
  // descriptors is written through that descriptor; a regular file of
  // another process is replaced where it lies, its physical path walked
  // like a link's target (it was confirmed above); anything else is opened
  // and written as it is.
  std::optional<WalkError> locate_object(const Step& step, const struct stat& st,
                                         const std::optional<std::string>& text) {
    const FileId object{st.st_dev, st.st_ino};
    const std::optional<int> number = descriptor_number(step.name);
    if (number && own_descriptor_directory(dir_.get()) && id_of(*number) == object) {
      reached_.spot.own_descriptor = *number;
      done_ = true;
      return std::nullopt;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink != 0 && text && text->starts_with('/')) {
      const std::optional<WalkError> stopped = to_root();
      if (stopped) return stopped;
      const Split spliced = split(*text, true);
      steps_.insert(steps_.begin(), spliced.steps.begin(), spliced.steps.end());
      slash_tail_ = false;
      dot_tail_ = false;
      return std::nullopt;
    }
    UniqueFd fd = open_at(dir_.get(), step.name.c_str(), O_WRONLY | O_NOCTTY);
    if (!fd) return fail(errno);
    if (id_of(fd.get()) != object) return refused();
    reached_.spot.opened = std::move(fd);
    done_ = true;
    return std::nullopt;
  }

  Mode mode_;
  PathKind kind_;
  Intent intent_;
  UniqueFd dir_;
  std::vector<PathLevel> levels_;
  std::vector<std::string> virtual_;  // probing: directories that would be created below dir_
  std::deque<Step> steps_;
  bool slash_tail_ = false;
  bool dot_tail_ = false;
  int links_ = 0;
  bool done_ = false;
  Reached reached_;
};

WalkResult<Reached> walk_path(std::string_view path, Mode mode, PathKind kind,
                              Intent intent = Intent::write) {
  Walker walker(mode, kind, intent);
  // An empty path names nothing to open, but is the working directory to
  // put files into.
  if (path.empty() && kind == PathKind::file) {
    if (mode == Mode::act) return WalkError{false, ENOENT};
    return Reached{};
  }
  const Split parts = split(path, false);
  const std::optional<WalkError> started = walker.start(parts.absolute);
  if (started) return *started;
  return walker.walk(parts);
}

}  // namespace

WalkResult<UniqueFd> open_for_writing(std::string_view path) {
  WalkResult<Reached> reached = walk_path(path, Mode::act, PathKind::file);
  if (!reached) return reached.error();
  return std::move(reached->file);
}

WalkResult<UniqueFd> open_for_writing(const Place& dir, std::string_view name) {
  Walker walker(Mode::act, PathKind::file);
  const std::optional<WalkError> started = walker.start(dir);
  if (started) return *started;
  WalkResult<Reached> reached = walker.walk(split(name, false));
  if (!reached) return reached.error();
  return std::move(reached->file);
}

WalkResult<UniqueFd> open_for_reading(std::string_view path) {
  WalkResult<Reached> reached = walk_path(path, Mode::act, PathKind::file, Intent::read);
  if (!reached) return reached.error();
  return std::move(reached->file);
}

WalkResult<Spot> locate_for_replacing(std::string_view path) {
  WalkResult<Reached> reached = walk_path(path, Mode::act, PathKind::file, Intent::locate);
  if (!reached) return reached.error();
  return std::move(reached->spot);
}

WalkResult<Place> make_directories(std::string_view path) {
  // Judged whole first, so that a path refused further on creates nothing
  // on its way there.
  if (probe_path(path, PathKind::directory).refused) return WalkError{true, 0};
  WalkResult<Reached> reached = walk_path(path, Mode::act, PathKind::directory);
  if (!reached) return reached.error();
  return std::move(reached->place);
}

Destination probe_path(std::string_view path, PathKind kind) {
  WalkResult<Reached> reached = walk_path(path, Mode::probe, kind);
  if (!reached) return Destination{reached.error().refused, {}, {}, {}};
  return std::move(reached->destination);
}

}  // namespace kavor
