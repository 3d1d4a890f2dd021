#include "path_walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Links of every kind, none of them into withheld data.
void scene(const fs::path& dir) {
  write_file((dir / "file").string(), "x");
  fs::create_directories(dir / "d/sub");
  fs::create_directory_symlink("d", dir / "dlink");
  fs::create_directory_symlink(dir / "d", dir / "abs");
  fs::create_directory_symlink("d/sub/..", dir / "dotted");
  fs::create_symlink("made-by-link", dir / "dangling");
  fs::create_symlink("file", dir / "to-file");
  fs::create_symlink("d/", dir / "to-d-slash");
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  // A link another user left in a directory everyone may write to: whether
  // it is followed is the system's setting (fs.protected_symlinks).
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
  fs::create_symlink("../file", dir / "shared/planted");
  (void)::lchown((dir / "shared/planted").c_str(), 65534, 65534);
}

// Everything below dir: each name with its kind and, for files, content.
void list_into(const fs::path& dir, const fs::path& top,
               std::map<std::string, std::string>& found) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(top).string();
    const fs::file_status st = fs::symlink_status(e.path());
    if (fs::is_symlink(st)) {
      found[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (fs::is_directory(st)) {
      found[name] = "dir " + std::to_string(static_cast<int>(st.permissions()));
      list_into(e.path(), top, found);
    } else {
      found[name] =
          read_file(e.path().string()) + " " + std::to_string(static_cast<int>(st.permissions()));
    }
  }
}

std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> found;
  list_into(dir, dir, found);
  return found;
}

// 0 for success, else the error number.
int system_open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int walked_open(const std::string& path) {
  const WalkResult<UniqueFd> fd = open_for_writing(path);
  if (fd) return 0;
  EXPECT_FALSE(fd.error().refused) << path;
  return fd.error().error_number;
}

// Where nothing is withheld, the walk opens, creates and fails exactly as
// the system's own open does, and leaves the same files behind.
TEST(PathWalk, OpensWhatTheSystemWouldOpen) {
  TempDir system;
  TempDir walked;
  scene(system.path());
  scene(walked.path());
  const std::vector<std::string> paths = {
      "new",         "file",          "d",          "d/",     "new/",     "file/",
      "file/x",      "missing/x",     "d/.",        "d/..",   "new/.",    "d/sub/../new2",
      "dangling",    "dlink/new3",    "dlink",      "dlink/", "abs/new4", "dotted/new5",
      "to-file",     "to-file/x",     "to-d-slash", "loop-a", "loop-a/x", "missing/../new6",
      "d//sub///x7", "./d/./x8",      "missing/./", "d/./",   "d/../",    "/",
      "//",          "shared/planted"};
  for (const std::string& p : paths) {
    EXPECT_EQ(walked_open(walked / p), system_open(system / p)) << p;
  }
  EXPECT_EQ(walked_open(""), system_open(""));
  EXPECT_EQ(listing(walked.path()).size(), listing(system.path()).size());
  auto expected = listing(system.path());
  // The absolute link names its own directory.
  expected["abs"] = "-> " + (walked.path() / "d").string();
  EXPECT_EQ(listing(walked.path()), expected);
}

TEST(PathWalk, DevicesAndOpenDescriptors) {
  EXPECT_TRUE(open_for_writing("/dev/null"));
  // A pipe reached through its descriptor's name: the same pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    const WalkResult<UniqueFd> fd = open_for_writing("/proc/self/fd/" + std::to_string(fds[1]));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd->get(), "x", 1), 1);
  }
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  ::close(fds[0]);
  ::close(fds[1]);

  // A file open in withheld data stays withheld by its descriptor's name;
  // one deleted since has no place left to withhold.
  TempDir dir;
  fs::create_directory(dir / "grader");
  const int key = ::open((dir / "grader/key").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(key, 0);
  for (const std::string prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    const WalkResult<UniqueFd> fd = open_for_writing(prefix + std::to_string(key));
    ASSERT_FALSE(fd) << prefix;
    EXPECT_TRUE(fd.error().refused) << prefix;
  }
  fs::remove(dir / "grader/key");
  EXPECT_TRUE(open_for_writing("/dev/fd/" + std::to_string(key)));
  ::close(key);
}

TEST(PathWalk, WorkingDirectoryByItsLink) {
  TempDir dir;
  fs::create_directories(dir / "grader/work");
  fs::create_directories(dir / "plain");
  const fs::path before = fs::current_path();
  fs::current_path(dir / "plain");
  const bool plain = open_for_writing("/proc/self/cwd/x").has_value();
  fs::current_path(dir / "grader/work");
  const WalkResult<UniqueFd> inside = open_for_writing("/proc/self/cwd/x");
  const bool climbed_out = open_for_writing("/proc/self/cwd/../../plain/y").has_value();
  fs::current_path(before);
  EXPECT_TRUE(plain);
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().refused);
  EXPECT_TRUE(climbed_out);
  EXPECT_TRUE(fs::exists(dir / "plain/x"));
  EXPECT_TRUE(fs::exists(dir / "plain/y"));
  EXPECT_TRUE(fs::is_empty(dir / "grader/work"));
}

// Directories are made as mkdir -p makes them: only those the path names
// itself, each in the directory actually reached.
TEST(PathWalk, MakesDirectoriesWithTheirParents) {
  TempDir dir;
  scene(dir.path());
  struct Case {
    std::string path;
    int error;                // 0: made (or there)
    std::string then_exists;  // a directory that must be there afterwards
  };
  const std::vector<Case> cases = {
      {"a/b/c", 0, "a/b/c"},    {"d", 0, "d"},
      {"x/", 0, "x"},           {"dlink/new", 0, "d/new"},
      {"missing/../y", 0, "y"}, {"dotted/z", 0, "d/z"},
      {"file", EEXIST, ""},     {"file/x", ENOTDIR, ""},
      {"dangling", EEXIST, ""}, {"dangling/x", EEXIST, ""},
      {"loop-a", ELOOP, ""},
  };
  for (const Case& c : cases) {
    const WalkResult<Place> place = make_directories(dir / c.path);
    if (c.error == 0) {
      EXPECT_TRUE(place) << c.path;
      EXPECT_TRUE(fs::is_directory(dir / c.then_exists)) << c.path;
    } else {
      ASSERT_FALSE(place) << c.path;
      EXPECT_FALSE(place.error().refused) << c.path;
      EXPECT_EQ(place.error().error_number, c.error) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "made-by-link"));
  // Made with mode 0777 before the umask.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "a/b").permissions()), 0777 & ~umask);

  // Files are then opened inside the directory reached.
  const WalkResult<Place> logs = make_directories(dir / "dlink/logs");
  ASSERT_TRUE(logs);
  EXPECT_TRUE(open_for_writing(*logs, "one.txt"));
  EXPECT_TRUE(fs::exists(dir / "d/logs/one.txt"));
}

TEST(PathWalk, RefusesToMakeAnythingInWithheldData) {
  TempDir dir;
  fs::create_directory(dir / "grader");
  fs::create_directory_symlink("grader", dir / "link");
  write_file(dir / "grader/key", "secret");
  fs::create_directory(dir / "logs");
  fs::create_symlink("../grader/key", dir / "logs/log.txt");
  fs::create_symlink("../link/other", dir / "logs/dangling.txt");

  const auto refused = [](const auto& result) { return !result && result.error().refused; };
  EXPECT_TRUE(refused(make_directories(dir / "link/new")));
  EXPECT_TRUE(refused(make_directories(dir / "missing/../link/f")));
  EXPECT_TRUE(refused(make_directories(dir / "link")));
  EXPECT_TRUE(refused(open_for_writing(dir / "link/x")));
  EXPECT_TRUE(refused(open_for_writing(dir / "logs/log.txt")));
  EXPECT_TRUE(refused(open_for_writing(dir / "logs/dangling.txt")));
  const WalkResult<Place> logs = make_directories(dir / "logs");
  ASSERT_TRUE(logs);
  EXPECT_TRUE(refused(open_for_writing(*logs, "log.txt")));
  // Passing through is not writing there.
  EXPECT_TRUE(open_for_writing(dir / "link/../c.jsonl"));

  EXPECT_EQ(read_file(dir / "grader/key"), "secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "grader"), {}), 1);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace kavor
