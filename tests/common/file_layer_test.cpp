#include "file_layer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::optional<FileId> id_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Written whole, in place of the file a final link leads to, with the usual
// mode and no temporary left; or refused and failed as the walk says.
TEST(FileLayer, WritesWholeFilesWhereTheWalkLeads) {
  TempDir dir;
  fs::create_directories(dir / "d");
  fs::create_directory(dir / "grader");
  write_file(dir / "d/old.json", "old");
  fs::create_symlink("d/old.json", dir / "link.json");
  fs::create_directory_symlink("grader", dir / "withheld");

  ASSERT_TRUE(write_whole_file(dir / "link.json", "new\n", "--json", {}));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(dir / "d/old.json"), "new\n");
  ASSERT_TRUE(write_whole_file(dir / "made.json", "made\n", "--json", {}));
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "made.json").permissions()), 0666 & ~umask);

  struct Case {
    std::string path;
    bool refused;
    int error_number;
  };
  const std::vector<Case> failing = {
      {dir / "d", false, EISDIR},
      {dir / "missing/r.json", false, ENOENT},
      {dir / "made.json/x", false, ENOTDIR},
      {dir / "withheld/r.json", true, 0},
      {dir / "d/enrollment.json", true, 0},
  };
  for (const Case& c : failing) {
    const FileResult<WrittenFile> written = write_whole_file(c.path, "x", "--json", {});
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().refused, c.refused) << c.path;
    EXPECT_EQ(written.error().error_number, c.error_number) << c.path;
  }
  EXPECT_TRUE(fs::is_empty(dir / "grader"));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"d", "grader", "link.json", "made.json", "withheld"}));
  EXPECT_EQ(names_in(dir / "d"), std::set<std::string>{"old.json"});
}

// The file a name leads to when the report is put in place is compared with
// the run's inputs: one of them is never replaced, whatever the name.
TEST(FileLayer, NeverReplacesAnotherFileOfTheRun) {
  TempDir dir;
  write_file(dir / "c.jsonl", "input\n");
  fs::create_symlink("c.jsonl", dir / "r.json");
  fs::create_hard_link(dir / "c.jsonl", dir / "r.html");
  const std::array<NamedFile, 1> inputs{{{"--in", id_of(dir / "c.jsonl")}}};
  for (const std::string name : {"r.json", "r.html"}) {
    const FileResult<WrittenFile> written =
        write_whole_file(dir / name, "report", "--json", inputs);
    ASSERT_FALSE(written) << name;
    EXPECT_FALSE(written.error().refused);
    EXPECT_EQ(written.error().message, "--in and --json name the same file");
  }
  EXPECT_EQ(read_file(dir / "c.jsonl"), "input\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"c.jsonl", "r.html", "r.json"}));
}

// This process's own descriptors are written through, at their offset and
// in their append mode: never replaced, never emptied.
TEST(FileLayer, WritesOwnDescriptorsThrough) {
  TempDir dir;
  write_file(dir / "log.txt", "earlier\n");
  const int fd = ::open((dir / "log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    ASSERT_TRUE(write_whole_file(prefix + std::to_string(fd), "more\n", "--json", {})) << prefix;
  }
  const std::array<NamedFile, 1> inputs{{{"--in", id_of(dir / "log.txt")}}};
  EXPECT_FALSE(write_whole_file("/dev/fd/" + std::to_string(fd), "x", "--json", inputs));
  ::close(fd);
  EXPECT_EQ(read_file(dir / "log.txt"), "earlier\nmore\nmore\n");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"log.txt"});
}

// An output is emptied only once it has passed every check: it is none of
// the run's other files, and no other process holds it locked. The lock
// then lasts as long as the held descriptor.
TEST(FileLayer, OutputsAreCheckedAndLockedBeforeTheyAreEmptied) {
  TempDir dir;
  write_file(dir / "c.jsonl", "kept\n");
  const std::array<NamedFile, 1> others{{{"--out", id_of(dir / "c.jsonl")}}};
  FileResult<OutputFile> same = open_output(dir / "c.jsonl", "--stats", others);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message, "--out and --stats name the same file");

  const int holder = ::open((dir / "c.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  FileResult<OutputFile> locked = open_output(dir / "c.jsonl", "--out", {});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, LOCKED_MESSAGE);
  EXPECT_EQ(read_file(dir / "c.jsonl"), "kept\n");
  ::close(holder);

  FileResult<OutputFile> opened = open_output(dir / "c.jsonl", "--out", {});
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_file(dir / "c.jsonl"), "");
  opened->fd.reset();
  // Still locked through the held descriptor.
  EXPECT_FALSE(open_output(dir / "c.jsonl", "--out", {}));
  opened->held.reset();
  EXPECT_TRUE(open_output(dir / "c.jsonl", "--out", {}));
}

TEST(FileLayer, InputsAreJudgedLikeOutputs) {
  TempDir dir;
  fs::create_directory(dir / "grader");
  write_file(dir / "grader/key", "secret");
  write_file(dir / "c.jsonl", "lines\n");
  fs::create_symlink("grader/key", dir / "link");
  FileResult<InputFile> in = open_input(dir / "c.jsonl");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->id, id_of(dir / "c.jsonl"));
  const Result<std::string> content = read_whole(in->fd.get(), 100, "too large");
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "lines\n");
  const FileResult<InputFile> again = open_input(dir / "c.jsonl");
  ASSERT_TRUE(again);
  const Result<std::string> small = read_whole(again->fd.get(), 3, "too large");
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message, "too large");
  for (const std::string path : {"link", "grader/key"}) {
    const FileResult<InputFile> refused = open_input(dir / path);
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(refused.error().refused) << path;
  }
}

}  // namespace
}  // namespace kavor
